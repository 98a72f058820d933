// The end of a stream's reading: blocks filled read by read, the zero read, the failure,
// the change seen.
#include "digest/stream_end.h"

int32_t StreamEnd::ReadBlock(uint8_t* buffer, Step& step)
{
    int32_t filled = 0;
    do {
        const int32_t n = stream_->Read(buffer + filled, kDigestBlockSize - filled);
        filled += n;
        step = AfterRead(n);
    } while (step == Step::ReadOn && filled < kDigestBlockSize);
    return filled;
}

StreamEnd::Step StreamEnd::AfterRead(int32_t n)
{
    total_ += n;
    // Not even a short read at the size ends it: file systems that report a size of a
    // page (sysfs) or none (/proc) may serve more in pieces of that size.
    if (n == 0) {
        // The end, or a failed read. Either way, what was read is the content only if the
        // file stayed as it was at the open: a file cut, grown or rewritten meanwhile gives
        // bytes it never held whole.
        whole_ = !stream_->Failed() && !stream_->ChangedSinceOpen(total_);
        return Step::LastRead;
    }
    // Past the size at the open: a size reported wrong (FUSE, network file systems, /proc)
    // reads on to the end; a file that grows (a log being written) is not waited for.
    if (total_ > size_ && stream_->ChangedSinceOpen(total_)) return Step::StopNow;
    return Step::ReadOn;
}
