// Items taken in order, those with a file digested several at a time in the lanes, and
// handed back in the order they were put.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "digest/file_stream.h"
#include "digest/lane_digest.h"

template <class Item>
class DigestQueue {
public:
    struct Slot {
        Item item;
        bool digested = false;        // it had a file to digest
        MD5Digest digest{};           // that file's, once it has ended
        bool firstReadWaited = false; // FileStream::FirstReadWaited of that file
        bool ready = false;
        std::unique_ptr<FileStream> stream; // closed as soon as it has ended
    };

    explicit DigestQueue(DigestProgress& progress) : lanes_(progress) {}

    // Room for another item: a free lane, and not too many items waiting behind the oldest.
    bool HasRoom() const { return lanes_.HasFreeLane() && !WaitingForTheOldest(); }
    // So many items wait behind the oldest that no more are taken until it is done: the
    // time goes to the oldest (and the few still in the lanes).
    bool WaitingForTheOldest() const { return slots_.size() >= kMostWaiting; }
    const Item& Oldest() const { return slots_.front().item; }
    bool Empty() const { return slots_.empty(); }
    void Put(Item item, std::unique_ptr<FileStream> stream)
    {
        Slot& slot = slots_.emplace_back();
        slot.item = std::move(item);
        slot.digested = stream != nullptr;
        slot.ready = !stream;
        slot.stream = std::move(stream);
        if (slot.stream) lanes_.Start(*slot.stream, first_ + slots_.size() - 1);
    }
    // Reads and digests a block of every file in the lanes (LaneDigest::Step).
    void Step()
    {
        if (lanes_.Idle()) return;
        ended_.clear();
        lanes_.Step(ended_);
        for (const LaneDigest::Ended& end : ended_) {
            Slot& slot = slots_[size_t(end.tag - first_)];
            slot.digest = end.digest;
            slot.firstReadWaited = slot.stream->FirstReadWaited();
            slot.stream.reset(); // items may wait long behind a long file: no descriptor waits with them
            slot.ready = true;
        }
        closed_ += ended_.size();
    }
    // Steps until a stream in the lanes has ended and closed its file, which gives a
    // descriptor back; false when there is none in the lanes.
    bool GiveBackADescriptor()
    {
        if (lanes_.Idle()) return false;
        for (const uint64_t ended = closed_; closed_ == ended;) Step();
        return true;
    }
    // The oldest item, once its digest is known (its file closed).
    bool Take(Slot& slot)
    {
        if (slots_.empty() || !slots_.front().ready) return false;
        slot = std::move(slots_.front());
        slots_.pop_front();
        ++first_;
        return true;
    }

    // The whole loop: putNext puts at most one item and returns false once there are no
    // more; record gets every item in order once digested; waiting gets the oldest item
    // when the others wait for it (WaitingForTheOldest), once each time.
    template <class PutNext, class Record, class Waiting>
    void Run(PutNext putNext, Record record, Waiting waiting)
    {
        Slot slot;
        bool more = true, shownOldest = false;
        for (;;) {
            while (more && HasRoom()) more = putNext();
            while (Take(slot)) {
                record(slot);
                shownOldest = false;
            }
            if (!more && Empty()) return;
            if (WaitingForTheOldest() && !shownOldest) {
                waiting(Oldest());
                shownOldest = true;
            }
            Step();
        }
    }

private:
    // Digested items wait behind one long file at most this many: the memory stays small.
    static constexpr size_t kMostWaiting = 4096;

    LaneDigest lanes_;
    std::deque<Slot> slots_;
    uint64_t first_ = 0;  // the tag of the oldest slot
    uint64_t closed_ = 0; // streams ended and closed
    std::vector<LaneDigest::Ended> ended_;
};
