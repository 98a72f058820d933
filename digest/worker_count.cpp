// Worker counts from the processor, the environment and the memory limits; the refused
// thread; rotating disks from sysfs.
#include "digest/worker_count.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/file_services.h"
#include "base/file_system_kind.h"

namespace {

std::atomic<int> forced{0};
std::atomic<int> refused{0}; // the seam: 0, or the start refused
std::atomic<int> started{0}; // thread starts counted since the seam was set

// Address space a thread's malloc arena reserves (glibc: twice the largest mmap threshold,
// 64 MiB on 64-bit systems); counted against RLIMIT_AS though little of it is used.
constexpr int64_t kArenaReserve = int64_t(64) << 20;
// Of the arena, what a thread's own allocations make writable (counted as data).
constexpr int64_t kArenaUsed = int64_t(1) << 20;

// A soft limit, or -1 where there is none.
int64_t SoftLimit(int resource)
{
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return int64_t(limit.rlim_cur);
}

// The named field of /proc/self/status in bytes ("VmSize", "VmData"), or 0.
int64_t StatusBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atoll(line.c_str() + field.size() + 1) << 10;
    return 0;
}

// The stack a new thread gets: the stack limit, or glibc's default where there is none.
int64_t ThreadStack()
{
    const int64_t stack = SoftLimit(RLIMIT_STACK);
    return stack > 0 ? stack : int64_t(8) << 20;
}

// Threads of cost bytes each in half of what the limit leaves beside used (the other
// half for the run's items, its list and the window); INT_MAX without a limit.
int FitIn(int resource, const char* used, int64_t cost)
{
    const int64_t limit = SoftLimit(resource);
    if (limit < 0) return INT_MAX;
    const int64_t room = limit - StatusBytes(used);
    return room <= 0 ? 0 : int(std::min<int64_t>(INT_MAX, room / 2 / cost));
}

// The first character of the file, or 0.
char FirstCharacter(const std::string& path)
{
    std::ifstream in(path);
    char c = 0;
    in.get(c);
    return c;
}

} // namespace

int DigestWorkerCount()
{
    if (const int count = forced.load(); count > 0) return count;
    if (const char* value = std::getenv("MD5Z_WORKERS")) {
        const int count = std::atoi(value);
        if (count > 0) return count;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? int(cores) : 1;
}

void ForceWorkers(int count) { forced.store(count > 0 ? count : 0); }

int WorkersThatFit(int wanted, int64_t perThread)
{
    const int64_t stack = ThreadStack();
    const int fit = std::min(FitIn(RLIMIT_AS, "VmSize", stack + kArenaReserve + perThread),
                             FitIn(RLIMIT_DATA, "VmData", stack + kArenaUsed + perThread));
    return std::clamp(fit, 1, std::max(1, wanted));
}

ThreadNotStarted::ThreadNotStarted(int error)
    : std::runtime_error("Не удалось запустить поток обработки: " + ErrorReason(error))
{
}

void RefuseThread(int nth)
{
    started.store(0);
    refused.store(nth > 0 ? nth : 0);
}

void ThreadStartAllowed()
{
    const int nth = refused.load();
    if (nth > 0 && started.fetch_add(1) + 1 == nth)
        throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
}

bool OnRotatingDisk(dev_t device)
{
    // /sys/dev/block/MAJ:MIN leads to the device's folder; a partition's has no queue,
    // its disk is the folder above.
    char resolved[PATH_MAX];
    const std::string link = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    if (!::realpath(link.c_str(), resolved)) return false;
    std::string folder = resolved;
    for (int up = 0; up < 2 && folder.size() > 1; ++up) {
        const std::string flag = folder + "/queue/rotational";
        if (::access(flag.c_str(), R_OK) == 0) return FirstCharacter(flag) == '1';
        folder.erase(folder.rfind('/'));
    }
    return false;
}

bool OnRotatingDiskAt(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && OnRotatingDisk(st.st_dev);
}

bool ProbesUnansweredAt(int fd)
{
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && uint32_t(fs.f_type) == kFuseFileSystem;
}

bool OnABlockFileSystemAt(int fd) { return FileSystemKindAt(fd).onABlockDevice; }
