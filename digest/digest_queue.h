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
        std::unique_ptr<FileStream> stream; // null: nothing to digest
        MD5Digest digest{};                 // the stream's, once it has ended
        bool ready = false;
    };

    explicit DigestQueue(DigestProgress& progress) : lanes_(progress) {}

    // Room for another item: a free lane, and not too many items waiting behind the oldest.
    bool HasRoom() const { return lanes_.HasFreeLane() && slots_.size() < kMostWaiting; }
    bool Empty() const { return slots_.empty(); }
    void Put(Item item, std::unique_ptr<FileStream> stream)
    {
        Slot& slot = slots_.emplace_back(Slot{std::move(item), std::move(stream)});
        if (slot.stream)
            lanes_.Start(*slot.stream, first_ + slots_.size() - 1);
        else
            slot.ready = true;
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
            slot.ready = true;
        }
    }
    // The oldest item, once its digest is known.
    bool Take(Slot& slot)
    {
        if (slots_.empty() || !slots_.front().ready) return false;
        slot = std::move(slots_.front());
        slots_.pop_front();
        ++first_;
        return true;
    }

private:
    // Digested items wait behind one long file at most this many: the memory stays small.
    static constexpr size_t kMostWaiting = 4096;

    LaneDigest lanes_;
    std::deque<Slot> slots_;
    uint64_t first_ = 0; // the tag of the oldest slot
    std::vector<LaneDigest::Ended> ended_;
};
