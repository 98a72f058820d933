// POSIX implementation of the read-only file stream. The size is read once at the
// open and the position is kept here, so a small file costs open, fstat, read, close.
#include "digest/file_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

#include "digest/worker_count.h"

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
    if (position >= 0) position_ = position;
}

int32_t FileStream::Read(void* buffer, int32_t count)
{
    if (held_) {
        const std::unique_ptr<uint8_t[]> held = std::move(held_);
        if (position_ == 0 && count >= heldBytes_ && probed_ && !pageFirst_) {
            std::memcpy(buffer, held.get(), size_t(heldBytes_));
            position_ = heldBytes_;
            return heldBytes_;
        }
    }
    if (pageFirst_) {
        pageFirst_ = false;
        if (probed_) count = std::min(count, kFirstReadOfAPage); // a probe's read tells of the block it asks for
    }
    // Reads at the stream's own position (pread), so a seek costs no call. A probed first
    // read asks for bytes already in memory only and tells whether they were (the folder
    // run and the check then ask the kernel to read the coming files ahead).
    if (!probed_) {
        probed_ = true;
        iovec piece{buffer, size_t(count)};
        const ssize_t n = ::preadv2(file_.Descriptor(), &piece, 1, off_t(position_), RWF_NOWAIT);
        if (n >= 0) {
            // Short of the size: the rest is not in memory (or the file was cut).
            if (n < count && position_ + n < file_.Size()) waited_ = true;
            position_ += n;
            return int32_t(n);
        }
        if (errno == EAGAIN)
            waited_ = true;
        else // not supported here: read as usual
            unanswered_ = ProbesUnansweredAt(file_.Descriptor());
    }
    for (int interrupted = 0;; ++interrupted) {
        const ssize_t n = ::pread(file_.Descriptor(), buffer, size_t(count), off_t(position_));
        if (n >= 0) {
            position_ += n;
            return int32_t(n);
        }
        if (errno == EINTR && interrupted < kInterruptedReads) continue;
        readError_ = errno != 0 ? errno : EIO;
        return 0;
    }
}
