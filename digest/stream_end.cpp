// The end of a stream's reading: the zero read, the failure, the change seen.
#include "digest/stream_end.h"

StreamEnd::Step StreamEnd::AfterRead(int32_t n)
{
    total_ += n;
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
