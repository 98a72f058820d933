// POSIX implementation of the file services.
#include "base/file_services.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

#include "base/file_system_kind.h"

bool FileExists(const std::string& path)
{
    if (path.empty()) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    // A folder on the way that cannot be searched, an I/O error: the path may well name
    // a file, and opening it tells the user why it cannot be read.
    return errno != ENOENT && errno != ENOTDIR;
}

bool DirectoryExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// O_NONBLOCK has no effect on the reads of a regular file, the only kind kept.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

} // namespace

OpenFile::OpenFile(const std::string& path)
{
    if (path.empty()) {
        error_ = ENOENT;
        return;
    }
    Adopt(::open(path.c_str(), kOpenFlags));
}

OpenFile::OpenFile(int folderFd, const std::string& name) : OpenFile(folderFd, name.c_str()) {}

OpenFile::OpenFile(int folderFd, const char* name) { Adopt(::openat(folderFd, name, kOpenFlags)); }

void OpenFile::ReadAhead() const
{
    if (fd_ >= 0 && size_ > 0) ::posix_fadvise(fd_, 0, size_, POSIX_FADV_WILLNEED);
}

void OpenFile::Adopt(int fd)
{
    if (fd < 0) {
        error_ = errno;
        return;
    }
    struct stat st;
    const bool looked = ::fstat(fd, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
        // A file whose attributes cannot be read (an I/O error) is there, but unreadable.
        error_ = looked ? ENODEV : errno;
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = int64_t(st.st_size);
    device_ = uint64_t(st.st_dev);
    modified_ = st.st_mtim;
    changed_ = st.st_ctim;
}

namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// FUSE sets a file's size to where a read came back short, when the file system had
// reported it larger: the size changes, the file does not.
bool OnFuse(int fd)
{
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && uint32_t(fs.f_type) == kFuseFileSystem;
}

} // namespace

bool OpenFile::ChangedSinceOpen(int64_t bytesRead) const
{
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return true;
    if (!SameTime(st.st_mtim, modified_) || !SameTime(st.st_ctim, changed_)) return true;
    const int64_t size = int64_t(st.st_size);
    return size != size_ && !(size == bytesRead && OnFuse(fd_));
}

bool OpenFile::SizeIsItsOwn() const { return fd_ >= 0 && FileSystemKindOf(device_, fd_).keepsItsSizes; }

bool OpenFile::OnABlockFileSystem() const { return fd_ >= 0 && FileSystemKindOf(device_, fd_).onABlockDevice; }

OpenFile OpenFile::Failed(int error)
{
    OpenFile file;
    file.error_ = error;
    return file;
}

int OpenFile::OpenFlags() { return kOpenFlags; }

OpenFile OpenFile::Adopted(int fd, int error)
{
    if (fd < 0) return Failed(error);
    OpenFile file;
    file.Adopt(fd);
    return file;
}

OpenFile::~OpenFile()
{
    if (fd_ >= 0) ::close(fd_);
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), device_(other.device_), error_(other.error_),
      modified_(other.modified_), changed_(other.changed_)
{
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        device_ = other.device_;
        error_ = other.error_;
        modified_ = other.modified_;
        changed_ = other.changed_;
    }
    return *this;
}

bool OpenFile::NamesNoFile() const
{
    return !IsOpen() && (error_ == ENOENT || error_ == ENOTDIR || error_ == ENODEV || error_ == ENAMETOOLONG ||
                         error_ == ELOOP || error_ == ENXIO);
}

bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

void RaiseOpenFileLimit()
{
    // The reasons come from a catalogue file, read when one is first asked for: asked here,
    // while descriptors are free, one given when none is left is in Russian too.
    (void)ErrorReason(EIO);
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

size_t DescriptorsLeft()
{
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    // Those open now below the limit (one numbered above it, inherited from a shell, takes
    // no place of a new one): the entries of /proc/self/fd but the one that lists them, or
    // where there is no /proc, the numbers below the limit that name one (up to a bound).
    size_t open = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.') continue;
            const unsigned long fd = std::strtoul(entry->d_name, nullptr, 10);
            if (fd < limit.rlim_cur && fd != static_cast<unsigned long>(own)) ++open;
        }
        ::closedir(fds);
    } else {
        const int bound = int(std::min<rlim_t>(limit.rlim_cur, 65536));
        for (int fd = 0; fd < bound; ++fd)
            if (::fcntl(fd, F_GETFD) != -1) ++open;
    }
    return open >= limit.rlim_cur ? 0 : size_t(limit.rlim_cur - open);
}

std::string ErrorReason(int error)
{
    if (error == ENODEV) return "это не обычный файл";
    // The messages' language and their character set both come from the locale object.
    static const locale_t russian = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "ru_RU.UTF-8", locale_t(0));
    if (russian) return strerror_l(error, russian);
    char buffer[256]; // the reasons are asked for on several threads: strerror's own buffer is shared
    return strerror_r(error, buffer, sizeof buffer);
}
