// Where the reading of a stream ends, and whether its bytes are its content: the one
// rule that the one-stream digest and the lanes both follow.
#pragma once

#include <cstdint>

#include "digest/read_stream.h"

// The bytes asked for by every read of a digest.
constexpr int kDigestBlockSize = 65536;

class StreamEnd {
public:
    enum class Step {
        ReadOn,   // the stream goes on: feed the bytes and read again
        LastRead, // feed the bytes; the stream has ended, Whole() tells how
        StopNow,  // a read problem seen at once: the bytes are not to be fed
    };

    StreamEnd() = default;
    // Taken before the first read, from the stream's reported size.
    explicit StreamEnd(ReadStream& stream) : stream_(&stream), size_(stream.Size()) {}

    // After every read of n bytes (each read asks for kDigestBlockSize).
    Step AfterRead(int32_t n);
    // After the last read: the bytes read are the stream's content, and no read problem.
    bool Whole() const;
    int64_t Total() const { return total_; }
    // The share read, for the bar: only when the stream reports a size.
    bool HasPercent() const { return size_ > 0; }
    int Percent() const { return int(total_ * 100 / size_); }

private:
    ReadStream* stream_ = nullptr;
    int64_t size_ = 0;
    int64_t total_ = 0;
};
