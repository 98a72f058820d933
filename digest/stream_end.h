// Where the reading of a stream ends, and whether its bytes are its content: the one
// rule that the one-stream digest and the lanes both follow.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "digest/file_outcome.h"
#include "digest/read_stream.h"

// The bytes asked for by every read of a digest.
constexpr int kDigestBlockSize = 65536;

// Buffers for count blocks, not zeroed, the first at the start of a page as the page
// cache's pages are: the kernel copies a read into it a cache line at a time (into a
// buffer 16 bytes into a page, as malloc gives one, the copy took four times as long).
struct FreeBlocks {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using DigestBlocks = std::unique_ptr<uint8_t[], FreeBlocks>;
inline DigestBlocks AllocateDigestBlocks(size_t count)
{
    void* bytes = std::aligned_alloc(4096, count * kDigestBlockSize);
    if (!bytes) throw std::bad_alloc();
    return DigestBlocks(static_cast<uint8_t*>(bytes));
}

class StreamEnd {
public:
    enum class Step {
        ReadOn,   // the stream goes on: feed the bytes and read again
        LastRead, // feed the bytes; the stream has ended, Whole() tells how
        StopNow,  // a read problem seen at once: the bytes are not to be fed
    };

    StreamEnd() = default;
    // Taken before the first read, from the stream's reported size.
    explicit StreamEnd(ReadStream& stream)
        : stream_(&stream), size_(stream.Size()), sizeIsItsOwn_(stream.SizeIsItsOwn())
    {
    }

    // Reads the next block into buffer (up to kDigestBlockSize bytes): one read, and after
    // a short one a second at once, so that the empty read at the end comes with the last
    // bytes. The stream is read so until a read gives none, whatever its size said; past
    // that size it is tested for a change at every read, so a file that keeps growing
    // ends at once. Where its size is its own (ReadStream::SizeIsItsOwn), a read that
    // reaches that size is the last, tested for a change as the empty one would be (a
    // file that grew since has another size, or times, then). Returns the bytes of the
    // block; step tells what they are.
    int32_t ReadBlock(uint8_t* buffer, Step& step);
    // After the last read: no read failed and the stream did not change while it was read,
    // so the bytes read are its content.
    bool Whole() const { return ended_ == FileOutcome::Kind::Whole; }
    // After StopNow, or a last read that was not Whole: why the bytes are not the content
    // (the stream changed while it was read, or a read failed).
    FileOutcome WhyNotWhole() const
    {
        return ended_ == FileOutcome::Kind::ReadFailed ? FileOutcome::ReadFailedWith(readError_)
                                                       : FileOutcome::Changed();
    }
    int64_t Total() const { return total_; }
    // The share read, for the bar (100 past the size): only when the stream reports a size.
    bool HasPercent() const { return size_ > 0; }
    int Percent() const { return total_ >= size_ ? 100 : int(total_ * 100 / size_); }

private:
    Step AfterRead(int32_t n);

    ReadStream* stream_ = nullptr;
    int64_t size_ = 0;
    bool sizeIsItsOwn_ = false;
    int64_t total_ = 0;
    // How it ended: NotOpened until it has.
    FileOutcome::Kind ended_ = FileOutcome::Kind::NotOpened;
    int readError_ = 0;
};
