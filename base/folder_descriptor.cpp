// POSIX implementation of the folder descriptors.
#include "base/folder_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

} // namespace

bool IdentityOf(const std::string& path, FileIdentity& identity)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    identity = {st.st_dev, st.st_ino};
    return true;
}

FolderDescriptor FolderDescriptor::AtPath(const std::string& path)
{
    FolderDescriptor folder;
    folder.Adopt(::open(path.empty() ? "." : path.c_str(), kFolderFlags));
    return folder;
}

FolderDescriptor FolderDescriptor::Below(int parentFd, const std::string& name)
{
    FolderDescriptor folder;
    folder.Adopt(::openat(parentFd, name.c_str(), kFolderFlags | O_NOFOLLOW));
    return folder;
}

FolderDescriptor FolderDescriptor::Duplicate(int fd)
{
    FolderDescriptor folder;
    folder.Adopt(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return folder;
}

void FolderDescriptor::Adopt(int fd)
{
    fd_ = fd;
    error_ = fd < 0 ? errno : 0;
}

FolderDescriptor::~FolderDescriptor() { Close(); }

FolderDescriptor::FolderDescriptor(FolderDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_)
{
}

FolderDescriptor& FolderDescriptor::operator=(FolderDescriptor&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

FileIdentity FolderDescriptor::Identity() const
{
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

void FolderDescriptor::Close()
{
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}
