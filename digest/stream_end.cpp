// The end of a stream's reading: the size taken at the start, the reads, the failure.
#include "digest/stream_end.h"

StreamEnd::Step StreamEnd::AfterRead(int32_t n)
{
    total_ += n;
    if (total_ > size_) return Step::StopNow; // the file grew (or reports no size): no end to wait for
    // A short read at the size is the end; a full one may hide growth, so the next read
    // must come back empty.
    if (n != 0 && !(total_ == size_ && n < kDigestBlockSize)) return Step::ReadOn;
    return Step::LastRead;
}

// A failed read, or a file cut or grown while it was read: the bytes are of no content
// the file ever had whole.
bool StreamEnd::Whole() const { return !stream_->Failed() && total_ == size_; }
