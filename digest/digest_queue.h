// Items taken in order, those with a file digested on the worker threads (several at a
// time in the lanes of each), and handed back in the order they were put.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "digest/chunk_queue.h"
#include "digest/digest_shares.h"
#include "digest/digest_workers.h"
#include "digest/file_outcome.h"
#include "digest/file_stream.h"
#include "digest/lane_digest.h"
#include "digest/worker_count.h"

template <class Item>
class DigestQueue {
public:
    struct Slot {
        Item item;
        bool digested = false; // it had a file to digest, and that file was opened
        // That file's, once it has ended; NotOpened for an item put without a file (its
        // caller knows why).
        FileOutcome outcome;
        bool firstReadWaited = false; // FileStream::FirstReadWaited of that file
        // FileStream::FirstReadUnanswered of that file
        bool firstReadUnanswered = false;
        bool ready = false;

        // Emptied for reuse where the queue keeps it (ChunkQueue::pop_front): an item with
        // a Reset of its own keeps what it would allocate again.
        void Reset()
        {
            if constexpr (requires(Item & i) { i.Reset(); })
                item.Reset();
            else
                item = Item{};
            digested = false;
            outcome = {};
            firstReadWaited = false;
            ready = false;
        }
    };

    // Digested items wait behind one long file at most this many: the memory stays small
    // (a few hundred bytes each), and the walk goes on far enough that a large file later
    // in it is begun while the long one is still read (4,096 left a /usr/share of 65,000
    // files waiting a fifth of its time).
    static constexpr size_t kMostWaiting = 16384;

    // The progress is told the percent of the oldest file being digested, and the pass
    // after each block from the digest threads; one call at a time. shares: the files in
    // the workers and those waiting to be opened, and how an open that finds no descriptor
    // waits, from the run's DescriptorBudget.
    DigestQueue(DigestProgress& progress, const DigestShares& shares, int workers = DigestWorkerCount())
        : workers_(workers, shares.mostStreams, &progress, shares.mostToOpen, shares.retry)
    {
    }
    // With the shares where descriptors are plenty (tests).
    explicit DigestQueue(DigestProgress& progress, int workers = DigestWorkerCount())
        : DigestQueue(progress, DigestShares{}, workers)
    {
    }

    // Room for another item: the workers hold fewer files than the most, and not too
    // many items wait behind the oldest.
    bool HasRoom() const { return workers_.HasRoom() && !WaitingForTheOldest(); }
    // So many items wait behind the oldest that no more are taken until it is done: the
    // time goes to the oldest (and the few still in the workers).
    bool WaitingForTheOldest() const { return slots_.size() >= kMostWaiting; }
    const Item& Oldest() const { return slots_.front().item; }
    bool Empty() const { return slots_.empty(); }
    size_t Size() const { return slots_.size(); } // items put and not yet taken
    void Put(Item item, std::unique_ptr<FileStream> stream)
    {
        Slot& slot = slots_.emplace_back();
        slot.item = std::move(item);
        slot.digested = stream != nullptr;
        slot.ready = !stream;
        if (stream) workers_.Start(std::move(stream), first_ + slots_.size() - 1);
    }
    // The same for a file the workers open themselves (DigestWorkers::ToOpen), described
    // by describe(item) from the item as the queue keeps it; one that cannot be opened comes
    // back not digested:
    // the item stays where it is until it is taken, after its file has ended, so the open
    // may refer to it (nothing of it is then moved to, or freed on, another thread).
    template <class Describe>
    void PutToOpen(Item item, Describe describe)
    {
        Slot& slot = slots_.emplace_back();
        slot.item = std::move(item);
        slot.digested = true;
        workers_.Start(describe(std::as_const(slot.item)), first_ + slots_.size() - 1);
    }
    // The same two, the item built where the queue keeps it (its room reused from an item
    // taken before): fill(item) fills it and returns its file's stream, or none.
    template <class Fill>
    void Emplace(Fill fill)
    {
        Slot& slot = slots_.emplace_back();
        std::unique_ptr<FileStream> stream = fill(slot.item);
        slot.digested = stream != nullptr;
        slot.ready = !stream;
        if (stream) workers_.Start(std::move(stream), first_ + slots_.size() - 1);
    }
    // fill(item) fills it, describe(item) then describes its file, as PutToOpen's does.
    template <class Fill, class Describe>
    void EmplaceToOpen(Fill fill, Describe describe)
    {
        Slot& slot = slots_.emplace_back();
        fill(slot.item);
        slot.digested = true;
        workers_.Start(describe(std::as_const(slot.item)), first_ + slots_.size() - 1);
    }
    // Waits until a file in the workers has ended (at most kLookEvery), and marks those
    // that ended; the bar follows the oldest file not ended.
    void Step()
    {
        if (workers_.Idle()) return;
        endsTaken_.clear();
        workers_.TakeEnded(endsTaken_, kLookEvery);
        for (const DigestWorkers::Ended& end : endsTaken_) {
            Slot& slot = slots_[size_t(end.tag - first_)];
            slot.outcome = end.outcome;
            slot.firstReadWaited = end.firstReadWaited;
            slot.firstReadUnanswered = end.firstReadUnanswered;
            if (end.outcome.kind == FileOutcome::Kind::NotOpened) slot.digested = false;
            slot.ready = true;
        }
        filesClosed_ += endsTaken_.size();
        for (uint64_t tag = first_; tag < first_ + slots_.size(); ++tag)
            if (!slots_[size_t(tag - first_)].ready) {
                if (const std::optional<int> percent = workers_.PercentOf(tag)) workers_.ShowPercent(*percent);
                break;
            }
    }
    // Waits until a file in the workers has ended and closed its file, which gives a
    // descriptor back; false when there is none in the workers (the wait of the run's
    // rule for an open that finds no descriptor, DescriptorBudget::TryAgain).
    bool GiveBackADescriptor()
    {
        workers_.CloseReturned(); // the folders idle threads let go, too
        if (workers_.Idle()) return false;
        for (const uint64_t before = filesClosed_; filesClosed_ == before;) Step();
        return true;
    }
    // At most so many files read at once (DigestWorkers::LimitReaders), of Workers().
    void LimitReaders(int readers, int filesEach = 0) { workers_.LimitReaders(readers, filesEach); }
    // The files come from the disk now (DigestWorkers::ReadAheadWaiting).
    void ReadAheadWaiting() { workers_.ReadAheadWaiting(); }
    int Workers() const { return workers_.Workers(); }
    // What the first workers have read so far (DigestWorkers::ReadBy).
    DigestWorkers::Reads ReadBy(int first) const { return workers_.ReadBy(first); }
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
    // more; record gets every item in order once digested; waiting gets the item that
    // takes the time: the oldest when the others wait for it (WaitingForTheOldest), and
    // one whose read has waited kWaitShownAfter, once each time.
    template <class PutNext, class Record, class Waiting>
    void Run(PutNext putNext, Record record, Waiting waiting)
    {
        bool more = true, shownOldest = false;
        uint64_t shownWaiting = kNone; // the tag of the item named for its waiting read
        for (;;) {
            while (more && HasRoom()) {
                more = putNext();
                shownWaiting = kNone;
            }
            workers_.Flush();
            // Recorded where they are (an item is not moved for it).
            for (; !slots_.empty() && slots_.front().ready; slots_.pop_front(), ++first_) {
                record(slots_.front());
                shownOldest = false;
            }
            if (!more && Empty()) return;
            if (WaitingForTheOldest() && !shownOldest) {
                waiting(Oldest());
                shownOldest = true;
            }
            Step();
            const std::optional<uint64_t> reading = workers_.ReadWaitingSince(kWaitShownAfter);
            if (reading && *reading != shownWaiting && *reading >= first_ && *reading < first_ + slots_.size()) {
                waiting(slots_[size_t(*reading - first_)].item);
                shownWaiting = *reading;
            }
        }
    }

private:
    static constexpr std::chrono::milliseconds kLookEvery{50};
    static constexpr uint64_t kNone = UINT64_MAX;

    // Before the workers: the items stay until the threads have stopped (an open may refer to its item).
    ChunkQueue<Slot> slots_;
    DigestWorkers workers_;
    uint64_t first_ = 0;                          // the tag of the oldest slot
    uint64_t filesClosed_ = 0;                    // files ended and closed
    std::vector<DigestWorkers::Ended> endsTaken_; // the last Step's, kept for its memory
};
