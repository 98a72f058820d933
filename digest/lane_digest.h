// Digests of several streams at once, each read block by block into a lane of the
// vector engine, with the rules of DigestStream for every stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "digest/file_outcome.h"
#include "digest/md5.h"
#include "digest/md5_lanes.h"
#include "digest/read_stream.h"
#include "digest/stream_digest.h"
#include "digest/stream_end.h"

class LaneDigest {
public:
    struct Ended {
        uint64_t tag;
        FileOutcome outcome; // read whole with its digest, changed while read, or a read failed
    };

    // The most streams in the lanes at once (each holds its file open).
    static constexpr int kMostStreams = kMD5Lanes;

    explicit LaneDigest(DigestProgress& progress);
    ~LaneDigest();
    LaneDigest(const LaneDigest&) = delete;
    LaneDigest& operator=(const LaneDigest&) = delete;

    bool HasFreeLane() const;
    bool Idle() const; // no stream in a lane
    // Starts digesting stream (which must live until it has ended) in a free lane. Tags
    // rise in the order streams start; the bar follows the oldest stream not ended.
    void Start(ReadStream& stream, uint64_t tag);
    // Reads the next block of every stream that needs one, feeds the engine and appends
    // the streams that ended, each left where it was when it started. LetEventsRun ends
    // the step, and comes between its reads too once 10 ms have passed.
    void Step(std::vector<Ended>& ended);

private:
    struct Lane;
    bool Read(Lane& lane, std::vector<Ended>& ended); // false when the stream ended with it
    void Transform(std::vector<Ended>& ended, bool readNone);
    void End(Lane& lane, const FileOutcome& outcome, std::vector<Ended>& ended);

    DigestProgress& progress_;
    std::unique_ptr<Lane[]> lanes_;
    DigestBlocks buffers_; // a block buffer for each lane
    int busy_ = 0;
};
