// Lanes over streams: each lane reads its stream one block at a time, and the engine runs
// over all lanes that hold whole blocks, as long as enough of them do.
#include "digest/lane_digest.h"

#include <algorithm>
#include <chrono>
#include <cstring>

struct LaneDigest::Lane {
    ReadStream* stream = nullptr; // null: the lane is free
    uint64_t tag = 0;
    int64_t size = 0, entry = 0, total = 0;
    uint32_t state[4] = {};
    uint8_t* buffer = nullptr;     // kDigestBlockSize bytes of its own
    const uint8_t* next = nullptr; // whole blocks read and not yet transformed
    size_t blocks = 0;
    uint8_t tail[128] = {}; // the bytes of an incomplete block, then the padding
    size_t tailLength = 0;
    bool padded = false; // the stream has ended whole: the tail holds the final blocks
    bool final = false;  // the blocks now pending are the final ones
};

namespace {

constexpr std::chrono::milliseconds kEventsEvery{10};

void Store32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

} // namespace

LaneDigest::LaneDigest(DigestProgress& progress)
    : progress_(progress), lanes_(std::make_unique<Lane[]>(kMD5Lanes)),
      // Not zeroed: every byte fed to the engine was read first.
      buffers_(std::make_unique_for_overwrite<uint8_t[]>(size_t(kMD5Lanes) * kDigestBlockSize))
{
    for (int l = 0; l < kMD5Lanes; ++l) lanes_[l].buffer = buffers_.get() + size_t(l) * kDigestBlockSize;
}

LaneDigest::~LaneDigest() = default;

bool LaneDigest::HasFreeLane() const { return busy_ < kMD5Lanes; }

bool LaneDigest::Idle() const { return busy_ == 0; }

void LaneDigest::Start(ReadStream& stream, uint64_t tag)
{
    Lane* lane = std::find_if(lanes_.get(), lanes_.get() + kMD5Lanes, [](const Lane& l) { return !l.stream; });
    uint8_t* buffer = lane->buffer;
    *lane = Lane{};
    lane->buffer = buffer;
    lane->stream = &stream;
    lane->tag = tag;
    lane->size = stream.Size();
    lane->entry = stream.Position();
    std::copy(kMD5InitialState, kMD5InitialState + 4, lane->state);
    stream.Seek(0);
    ++busy_;
}

void LaneDigest::End(Lane& lane, const MD5Digest& digest, std::vector<Ended>& ended)
{
    lane.stream->Seek(lane.entry);
    ended.push_back({lane.tag, digest});
    std::memset(lane.tail, 0, sizeof lane.tail);
    lane.stream = nullptr;
    --busy_;
}

bool LaneDigest::Read(Lane& lane, std::vector<Ended>& ended)
{
    const int32_t n = lane.stream->Read(lane.buffer, kDigestBlockSize);
    lane.total += n;
    if (lane.total > lane.size) { // the file grew (or reports no size): no end to wait for
        End(lane, MD5Digest{}, ended);
        return false;
    }
    const uint8_t* p = lane.buffer;
    size_t left = size_t(n);
    if (lane.tailLength > 0) { // only after a short read that was not the end
        const size_t take = std::min(64 - lane.tailLength, left);
        std::memcpy(lane.tail + lane.tailLength, p, take);
        lane.tailLength += take;
        p += take;
        left -= take;
        if (lane.tailLength == 64) {
            MD5Transform(lane.state, lane.tail, 1);
            lane.tailLength = 0;
        }
    }
    lane.next = p;
    lane.blocks = left / 64;
    std::memcpy(lane.tail + lane.tailLength, p + lane.blocks * 64, left % 64);
    lane.tailLength += left % 64;
    // A short read at the size is the end; a full one may hide growth, so the next
    // read must come back empty.
    if (n != 0 && !(lane.total == lane.size && n < kDigestBlockSize)) return true;
    if (lane.stream->Failed() || lane.total != lane.size) {
        End(lane, MD5Digest{}, ended);
        return false;
    }
    // The padding: a one bit, zeros to 56 bytes modulo 64, the length in bits.
    const uint64_t bits = uint64_t(lane.total) << 3;
    lane.tail[lane.tailLength++] = 0x80;
    const size_t lengthAt = lane.tailLength <= 56 ? 56 : 120;
    std::memset(lane.tail + lane.tailLength, 0, lengthAt - lane.tailLength);
    Store32(lane.tail + lengthAt, uint32_t(bits));
    Store32(lane.tail + lengthAt + 4, uint32_t(bits >> 32));
    lane.tailLength = lengthAt + 8;
    lane.padded = true;
    return true;
}

void LaneDigest::Step(std::vector<Ended>& ended)
{
    bool read = false;
    const Lane* oldest = nullptr;
    auto events = std::chrono::steady_clock::now();
    for (int l = 0; l < kMD5Lanes; ++l) {
        Lane& lane = lanes_[l];
        if (!lane.stream) continue;
        if (lane.blocks == 0 && !lane.padded) {
            read = true;
            const bool goesOn = Read(lane, ended);
            // Reads from a slow disk wait: events run between them once they take long.
            // (Not after every read: a pass with a repaint pending costs microseconds.)
            const auto now = std::chrono::steady_clock::now();
            if (now - events >= kEventsEvery) {
                progress_.BlockDone();
                events = now;
            }
            if (!goesOn) continue;
        }
        if (!oldest || lane.tag < oldest->tag) oldest = &lane;
    }
    if (oldest && oldest->size > 0) progress_.ShowPercent(int(oldest->total * 100 / oldest->size));
    Transform(ended, !read);
    progress_.BlockDone();
}

void LaneDigest::Transform(std::vector<Ended>& ended, bool readNone)
{
    for (;;) {
        int active[kMD5Lanes];
        int count = 0;
        size_t blocks = SIZE_MAX;
        for (int l = 0; l < kMD5Lanes; ++l) {
            Lane& lane = lanes_[l];
            if (!lane.stream) continue;
            if (lane.blocks == 0 && lane.padded && !lane.final) {
                lane.next = lane.tail;
                lane.blocks = lane.tailLength / 64;
                lane.final = true;
            }
            if (lane.blocks == 0) continue;
            active[count++] = l;
            blocks = std::min(blocks, lane.blocks);
        }
        if (count == 0) return;
        if (count >= MD5LanesWorthIt()) {
            uint32_t spare[kMD5Lanes][4] = {};
            uint32_t* state[kMD5Lanes];
            const uint8_t* data[kMD5Lanes];
            for (int l = 0; l < kMD5Lanes; ++l) { // idle lanes transform a copy into a spare state
                state[l] = spare[l];
                data[l] = lanes_[active[0]].next;
            }
            for (int i = 0; i < count; ++i) {
                state[active[i]] = lanes_[active[i]].state;
                data[active[i]] = lanes_[active[i]].next;
            }
            MD5TransformLanes(state, data, blocks);
        } else if (readNone) {
            // Too few lanes to fill the vector, and no more to come before the next read.
            for (int i = 0; i < count; ++i) {
                Lane& lane = lanes_[active[i]];
                MD5Transform(lane.state, lane.next, lane.blocks);
            }
            blocks = SIZE_MAX;
        } else {
            return; // the next step reads for the free and waiting lanes first
        }
        for (int i = 0; i < count; ++i) {
            Lane& lane = lanes_[active[i]];
            const size_t done = std::min(blocks, lane.blocks);
            lane.next += 64 * done;
            lane.blocks -= done;
            if (lane.blocks > 0 || !lane.final) continue;
            MD5Digest digest;
            for (int w = 0; w < 4; ++w) Store32(digest.bytes + 4 * w, lane.state[w]);
            End(lane, digest, ended);
        }
    }
}
