// The end of a stream's reading: the reads of a block, the zero read, the failure, the
// change seen.
#include "digest/stream_end.h"

int32_t StreamEnd::ReadBlock(uint8_t* buffer, Step& step)
{
    int32_t n = stream_->Read(buffer, kDigestBlockSize);
    step = AfterRead(n);
    // After a short read one more comes at once: at the end, the empty one. No more than
    // that, so that a file system serving small pieces slowly still lets events run.
    if (step == Step::ReadOn && n < kDigestBlockSize) {
        const int32_t more = stream_->Read(buffer + n, kDigestBlockSize - n);
        n += more;
        step = AfterRead(more);
    }
    return n;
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
        readError_ = stream_->ReadError();
        ended_ = readError_ != 0                     ? FileOutcome::Kind::ReadFailed
                 : stream_->ChangedSinceOpen(total_) ? FileOutcome::Kind::ChangedWhileRead
                                                     : FileOutcome::Kind::Whole;
        return Step::LastRead;
    }
    // At the size, where it is the file's own: a read of no bytes after it would come from
    // that very size, so the test for a change tells all it would (and a file grown since
    // has another size).
    if (sizeIsItsOwn_ && total_ == size_) {
        ended_ = stream_->ChangedSinceOpen(total_) ? FileOutcome::Kind::ChangedWhileRead : FileOutcome::Kind::Whole;
        return Step::LastRead;
    }
    // Past the size at the open: a size reported wrong (FUSE, network file systems, /proc)
    // reads on to the end; a file that grows (a log being written) is not waited for.
    if (total_ > size_ && stream_->ChangedSinceOpen(total_)) {
        ended_ = FileOutcome::Kind::ChangedWhileRead;
        return Step::StopNow;
    }
    return Step::ReadOn;
}
