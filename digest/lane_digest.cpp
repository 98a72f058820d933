// Lanes over streams: each lane reads its stream one block at a time, and the engine runs
// over all lanes that hold whole blocks, as long as enough of them do.
#include "digest/lane_digest.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "digest/md5_bytes.h"

struct LaneDigest::Lane {
    enum class Stage {
        Reading,   // the stream's blocks come from its reads
        Padded,    // the stream has ended whole: the tail holds the final blocks
        Finishing, // the blocks now pending are the final ones
    };

    ReadStream* stream = nullptr; // null: the lane is free
    uint64_t tag = 0;
    int64_t entry = 0;
    StreamEnd end;
    uint32_t state[4] = {};
    uint8_t* buffer = nullptr;     // kDigestBlockSize bytes of its own
    const uint8_t* next = nullptr; // whole blocks read and not yet transformed
    size_t blocks = 0;
    uint8_t tail[128] = {}; // the bytes of an incomplete block, then the padding
    size_t tailLength = 0;
    Stage stage = Stage::Reading;
};

namespace {

constexpr std::chrono::milliseconds kEventsEvery{10};

} // namespace

LaneDigest::LaneDigest(DigestProgress& progress)
    : progress_(progress), lanes_(std::make_unique<Lane[]>(kMD5Lanes)),
      // Not zeroed: every byte fed to the engine was read first.
      buffers_(AllocateDigestBlocks(kMD5Lanes))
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
    lane->entry = stream.Position();
    std::copy(kMD5InitialState, kMD5InitialState + 4, lane->state);
    stream.Seek(0);
    lane->end = StreamEnd(stream);
    ++busy_;
}

void LaneDigest::End(Lane& lane, const FileOutcome& outcome, std::vector<Ended>& ended)
{
    lane.stream->Seek(lane.entry);
    ended.push_back({lane.tag, outcome});
    WipeBytes(lane.tail, 0, sizeof lane.tail);
    lane.stream = nullptr;
    --busy_;
}

bool LaneDigest::Read(Lane& lane, std::vector<Ended>& ended)
{
    StreamEnd::Step step;
    const int32_t n = lane.end.ReadBlock(lane.buffer, step);
    if (step == StreamEnd::Step::StopNow) {
        End(lane, lane.end.WhyNotWhole(), ended);
        return false;
    }
    const uint8_t* p = lane.buffer;
    size_t left = size_t(n);
    if (lane.tailLength > 0) { // only after a block cut short that was not the last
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
    if (step == StreamEnd::Step::ReadOn) return true;
    if (!lane.end.Whole()) {
        End(lane, lane.end.WhyNotWhole(), ended);
        return false;
    }
    lane.tailLength = PadFinalBlocks(lane.tail, lane.tailLength, uint64_t(lane.end.Total()) << 3);
    lane.stage = Lane::Stage::Padded;
    return true;
}

void LaneDigest::Step(std::vector<Ended>& ended)
{
    bool readNone = true;
    const Lane* oldest = nullptr;
    auto events = std::chrono::steady_clock::now();
    for (int l = 0; l < kMD5Lanes; ++l) {
        Lane& lane = lanes_[l];
        if (!lane.stream) continue;
        if (lane.blocks == 0 && lane.stage == Lane::Stage::Reading) {
            readNone = false;
            const bool goesOn = Read(lane, ended);
            // Reads from a slow disk wait: events run between them once they take long.
            // (Not after every read: a pass with a repaint pending costs microseconds.)
            const auto now = std::chrono::steady_clock::now();
            if (now - events >= kEventsEvery) {
                progress_.LetEventsRun();
                events = now;
            }
            if (!goesOn) continue;
        }
        if (!oldest || lane.tag < oldest->tag) oldest = &lane;
    }
    if (oldest && oldest->end.HasPercent()) progress_.ShowPercent(oldest->end.Percent());
    Transform(ended, readNone);
    progress_.LetEventsRun();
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
            if (lane.blocks == 0 && lane.stage == Lane::Stage::Padded) {
                lane.next = lane.tail;
                lane.blocks = lane.tailLength / 64;
                lane.stage = Lane::Stage::Finishing;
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
            if (lane.blocks > 0 || lane.stage != Lane::Stage::Finishing) continue;
            MD5Digest digest;
            for (int w = 0; w < 4; ++w) StoreLittle32(digest.bytes + 4 * w, lane.state[w]);
            End(lane, FileOutcome::ReadWhole(digest), ended);
        }
    }
}
