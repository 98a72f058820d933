// Streams and progress records over memory, for the digest loops' tests.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "digest/stream_digest.h"

class RecordingProgress : public DigestProgress {
public:
    std::vector<int> percents;
    int blocks = 0;
    void ShowPercent(int percent) override { percents.push_back(percent); }
    void LetEventsRun() override { ++blocks; }
};

// A stream over bytes in memory that counts its reads and can fail, run short, misreport
// its size or say it changed.
class MemoryStream : public ReadStream {
public:
    explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}
    int reads = 0;
    int64_t reportedSize = -1; // a size other than the real one
    int failAtRead = -1;       // the read (counted from 1) that fails
    int changeAtRead = -1;     // from this read (counted from 1) on, the stream says it changed
    int32_t mostPerRead = 0;   // reads return at most this many bytes (0: as many as asked)
    bool sizeIsItsOwn = false; // ReadStream::SizeIsItsOwn

    int64_t Size() override { return reportedSize >= 0 ? reportedSize : int64_t(bytes_.size()); }
    int64_t Position() override { return position_; }
    void Seek(int64_t position) override { position_ = position; }
    int32_t Read(void* buffer, int32_t count) override
    {
        if (++reads == failAtRead) {
            failed_ = true;
            return 0;
        }
        if (mostPerRead > 0) count = std::min(count, mostPerRead);
        int64_t n = std::min<int64_t>(count, int64_t(bytes_.size()) - position_);
        std::memcpy(buffer, bytes_.data() + position_, size_t(n));
        position_ += n;
        return int32_t(n);
    }
    int ReadError() const override { return failed_ ? EIO : 0; }
    bool ChangedSinceOpen(int64_t) override
    {
        ++changeTests;
        return changeAtRead > 0 && reads >= changeAtRead;
    }
    int changeTests = 0; // ChangedSinceOpen calls
    bool SizeIsItsOwn() override { return sizeIsItsOwn; }

private:
    std::string bytes_;
    int64_t position_ = 0;
    bool failed_ = false;
};

// Bytes with no period a digest could hide a fault in.
inline std::string Pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = char((i * 2654435761u) >> 13);
    return bytes;
}
