// Fuzz target: streams of any length, read in pieces of any size, misreporting their size, changing or failing,
// digested side by side in the lanes must each give what the one-stream digest gives.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "digest/lane_digest.h"
#include "digest/stream_digest.h"

namespace {

// The shape of one stream, taken from four input bytes.
struct Shape {
    size_t length;
    int32_t mostPerRead; // 0: whole blocks
    int64_t sizeShift;   // reported size minus the real one
    int failAtRead;      // 0: never
    int changeAtRead;    // from this read on the stream reports a change; 0: never
};

class ShapedStream : public ReadStream {
public:
    ShapedStream(const std::string& bytes, const Shape& shape) : bytes_(bytes), shape_(shape) {}
    int64_t Size() override { return std::max<int64_t>(0, int64_t(bytes_.size()) + shape_.sizeShift); }
    int64_t Position() override { return position_; }
    void Seek(int64_t position) override { position_ = position; }
    int32_t Read(void* buffer, int32_t count) override
    {
        if (++reads_ == shape_.failAtRead) {
            failed_ = true;
            return 0;
        }
        if (shape_.mostPerRead > 0) count = std::min(count, shape_.mostPerRead);
        const int64_t n = std::min<int64_t>(count, int64_t(bytes_.size()) - position_);
        std::memcpy(buffer, bytes_.data() + position_, size_t(n));
        position_ += n;
        return int32_t(n);
    }
    int ReadError() const override { return failed_ ? EIO : 0; }
    bool ChangedSinceOpen(int64_t) override { return shape_.changeAtRead > 0 && reads_ >= shape_.changeAtRead; }

private:
    const std::string& bytes_;
    Shape shape_;
    int64_t position_ = 0;
    int reads_ = 0;
    bool failed_ = false;
};

class Quiet : public DigestProgress {
    void ShowPercent(int) override {}
    void LetEventsRun() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<Shape> shapes;
    size_t at = 0;
    for (; at + 4 <= size && shapes.size() < 24; at += 4) {
        const uint8_t* p = data + at;
        if (p[0] == 0xFF) { // the rest is content
            at += 1;
            break;
        }
        // Lengths cluster round the block and buffer borders, where the faults would be.
        static const size_t kBases[] = {0, 64, 128, 4096, 65536, 131072, 200000, 262144};
        const size_t length = kBases[p[0] % 8] + (p[1] % 2 ? size_t(p[1]) : 0) -
                              (p[1] % 2 ? 0 : std::min<size_t>(p[1] / 2, kBases[p[0] % 8]));
        int32_t piece = p[2] < 128 ? 0 : int32_t(p[2] - 127) * (p[2] % 3 == 0 ? 997 : 1);
        if (piece > 0 && length / size_t(piece) > 20000) piece = int32_t(length / 20000 + 1); // time-outs find nothing
        const int64_t shift = p[3] < 200 ? 0 : int64_t(p[3]) - 228;
        const int fail = p[3] >= 192 && p[3] < 200 ? int(p[3] - 190) : 0;
        const int change = p[3] >= 184 && p[3] < 192 ? int(p[3] - 182) : 0;
        shapes.push_back({length, piece, shift, fail, change});
    }
    std::string pattern(data + std::min(at, size), data + size);
    if (pattern.empty()) pattern.push_back('x');
    std::vector<std::string> contents;
    for (const Shape& shape : shapes) {
        std::string bytes;
        while (bytes.size() < shape.length) bytes += pattern;
        bytes.resize(shape.length);
        contents.push_back(bytes);
    }
    std::vector<std::unique_ptr<ShapedStream>> streams;
    for (size_t i = 0; i < shapes.size(); ++i)
        streams.push_back(std::make_unique<ShapedStream>(contents[i], shapes[i]));
    Quiet quiet;
    LaneDigest lanes(quiet);
    std::vector<MD5Digest> digests(shapes.size());
    std::vector<int> ends(shapes.size(), 0);
    std::vector<LaneDigest::Ended> ended;
    size_t next = 0;
    while (next < streams.size() || !lanes.Idle()) {
        while (next < streams.size() && lanes.HasFreeLane()) {
            lanes.Start(*streams[next], next);
            ++next;
        }
        ended.clear();
        lanes.Step(ended);
        for (const LaneDigest::Ended& end : ended) {
            digests[end.tag] = end.outcome.Whole() ? end.outcome.digest : MD5Digest{};
            ++ends[end.tag];
        }
    }
    for (size_t i = 0; i < shapes.size(); ++i) {
        ShapedStream alone(contents[i], shapes[i]);
        const MD5Digest expected = DigestStream(alone, quiet);
        if (ends[i] != 1 || !(digests[i] == expected)) std::abort();
        // Read to the end whatever the size said: a stream that neither failed nor changed
        // gets the digest of its bytes.
        const bool sound = shapes[i].failAtRead == 0 && shapes[i].changeAtRead == 0;
        if (sound && !(expected == MD5Of(contents[i].data(), contents[i].size()))) std::abort();
    }
    return 0;
}
