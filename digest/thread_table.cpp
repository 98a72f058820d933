// The thread's own table by close_range(CLOSE_RANGE_UNSHARE); the process's files
// brought in by pidfd_getfd (a thread of the same process needs no ptrace rights).
#include "digest/thread_table.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int PidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdGetfd(int pidfd, int fd) { return int(::syscall(SYS_pidfd_getfd, pidfd, fd, 0)); }

// Before main, while the process is one thread: 0-2 closed at the start are given
// /dev/null, so that no file of the process's takes their numbers, which a thread's table
// keeps (a thread may write to 2 too).
bool StandardNumbersTaken()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) ::close(null);
        }
    return true;
}

[[maybe_unused]] const bool standardNumbersTaken = StandardNumbersTaken();

// Whether pidfd_open and pidfd_getfd work on this process now (a kernel without them, or
// a seccomp filter, refuses with ENOSYS or EPERM; a table without two descriptors left
// refuses for this once).
bool SystemGivesPidfds()
{
    const int pidfd = PidfdOpen(::getpid());
    if (pidfd < 0) return false;
    const int brought = PidfdGetfd(pidfd, pidfd);
    const int error = errno;
    if (brought >= 0) ::close(brought);
    ::close(pidfd);
    errno = error;
    return brought >= 0;
}

std::atomic<bool> refused{false};
// The system refused for good (not for want of descriptors): not asked again.
std::atomic<bool> systemRefused{false};

} // namespace

bool OwnTablesAllowed()
{
    const char* shared = std::getenv("MD5Z_SHARED_TABLE");
    if (!kOwnTablesBuilt || refused.load(std::memory_order_relaxed) || systemRefused.load(std::memory_order_relaxed) ||
        (shared && *shared && std::strcmp(shared, "0") != 0))
        return false;
    if (SystemGivesPidfds()) return true;
    if (errno == ENOSYS || errno == EPERM || errno == EACCES || errno == EINVAL)
        systemRefused.store(true, std::memory_order_relaxed);
    return false;
}

void RefuseOwnTables(bool refuse) { refused.store(refuse, std::memory_order_relaxed); }

bool ThreadTable::Take()
{
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_UNSHARE) != 0) return false;
    own_ = true;
    pidfd_ = PidfdOpen(::getpid()); // tried again where it is needed, if it failed here
    return true;
}

int ThreadTable::Bring(int fd)
{
    if (!own_) return fd;
    if (pidfd_ < 0 && (pidfd_ = PidfdOpen(::getpid())) < 0) return -1;
    return PidfdGetfd(pidfd_, fd);
}

int ThreadTable::FolderFd(const Folder& folder)
{
    if (!own_) return folder->Descriptor();
    for (size_t i = 0; i < kept_.size(); ++i)
        if (kept_[i].folder == folder) {
            if (i + 1 != kept_.size()) std::swap(kept_[i], kept_.back());
            return kept_.back().fd;
        }
    const int fd = Bring(folder->Descriptor());
    if (fd < 0) return -1;
    if (kept_.size() == kFoldersKept) {
        ::close(kept_.front().fd);
        letGo_.push_back(std::move(kept_.front().folder));
        kept_.erase(kept_.begin());
    }
    kept_.push_back({folder, fd});
    return fd;
}

void ThreadTable::Release(Folder& folder)
{
    if (!folder) return;
    const bool keptHere = std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.folder == folder; });
    if (!own_ || keptHere) {
        folder.reset();
        return;
    }
    letGo_.push_back(std::move(folder));
}

void ThreadTable::LetGoFolders()
{
    for (Kept& kept : kept_) {
        ::close(kept.fd);
        letGo_.push_back(std::move(kept.folder));
    }
    kept_.clear();
}

void ThreadTable::Leave()
{
    LetGoFolders();
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
}
