// POSIX implementation of the read-only file stream. The size is read once at the
// open and the position is kept here, so a small file costs open, fstat, read, close.
#include "digest/file_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileStream::FileStream(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever. It has
    // no effect on the reads of a regular file, the only kind accepted.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) throw FileOpenError(path + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw FileOpenError(path + ": not a regular file");
    }
    size_ = int64_t(st.st_size);
    if (size_ > 1 << 20) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileStream::~FileStream()
{
    if (fd_ >= 0) ::close(fd_);
}

int64_t FileStream::Size() { return size_; }

int64_t FileStream::Position() { return position_; }

void FileStream::Seek(int64_t position)
{
    if (position == position_) return;
    if (::lseek(fd_, off_t(position), SEEK_SET) >= 0) position_ = position;
}

int32_t FileStream::Read(void* buffer, int32_t count)
{
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size_t(count));
        if (n >= 0) {
            position_ += n;
            return int32_t(n);
        }
        if (errno == EINTR) continue;
        failed_ = true;
        return 0;
    }
}
