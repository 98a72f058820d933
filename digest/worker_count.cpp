// Worker counts from the processor and the environment; rotating disks from sysfs.
#include "digest/worker_count.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> forced{0};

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
