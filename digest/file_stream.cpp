// POSIX implementation of the read-only file stream. The size is read once at the
// open and the position is kept here, so a small file costs open, fstat, read, close.
#include "digest/file_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

FileStream::FileStream(const std::string& path) : file_(path)
{
    if (!file_.IsOpen()) throw FileOpenError(path + ": " + ErrorReason(file_.Error()));
    if (file_.Size() > 1 << 20) ::posix_fadvise(file_.Descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileStream::FileStream(OpenFile file) : file_(std::move(file))
{
    if (file_.Size() > 1 << 20) ::posix_fadvise(file_.Descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileStream::~FileStream() = default;

int64_t FileStream::Size() { return file_.Size(); }

int64_t FileStream::Position() { return position_; }

void FileStream::Seek(int64_t position)
{
    if (position == position_) return;
    if (::lseek(file_.Descriptor(), off_t(position), SEEK_SET) >= 0) position_ = position;
}

int32_t FileStream::Read(void* buffer, int32_t count)
{
    for (;;) {
        ssize_t n = ::read(file_.Descriptor(), buffer, size_t(count));
        if (n >= 0) {
            position_ += n;
            return int32_t(n);
        }
        if (errno == EINTR) continue;
        failed_ = true;
        return 0;
    }
}
