// POSIX implementation of the read-only file stream.
#include "digest/file_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileStream::FileStream(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) throw FileOpenError(path + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw FileOpenError(path + ": not a regular file");
    }
    ::fcntl(fd_, F_SETFL, 0);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileStream::~FileStream()
{
    if (fd_ >= 0) ::close(fd_);
}

int64_t FileStream::Size()
{
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : 0;
}

int64_t FileStream::Position() { return int64_t(::lseek(fd_, 0, SEEK_CUR)); }

void FileStream::Seek(int64_t position) { ::lseek(fd_, off_t(position), SEEK_SET); }

int32_t FileStream::Read(void* buffer, int32_t count)
{
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size_t(count));
        if (n >= 0) return int32_t(n);
        if (errno == EINTR) continue;
        failed_ = true;
        return 0;
    }
}
