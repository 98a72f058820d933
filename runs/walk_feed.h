// The one loop that feeds a walk (FolderWalk, ListWalk) into a DigestQueue: what the
// walk gives is put, and each item recorded in the walk's order once digested; meanwhile
// the walk waits for descriptors on the queue, the probes' first reads go back to its
// read-ahead policy, and once files come from the disk only as many digest threads read
// at once as read them fastest (ReaderTuning, from one where the walk's disk rotates).
// Where the file system cannot say whether the files come from its disk (FUSE refuses the
// probe: the walk's folder tells so, or a probe's first read), they are taken as from the
// disk from then on, from one reader, each reader one file at a time: a spinning disk
// behind it then reads each file in one sweep, and a server that rewards more readers
// gets them as the throughput grows. (tmpfs and overlayfs refuse the probe too: their
// files count as in memory, as before.) The walk's folder tells the disk of its files; the
// first file of another disk (a list's first entry, wherever it leads; a folder run's in a
// mount below its root) tells its own as the walk hands it on, before it is read.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "digest/digest_queue.h"
#include "runs/reader_tuning.h"

// Files a reader holds at once while the file system cannot say (FeedWalk): more would
// make it read them a block each in turn, a seek between each two on a spinning disk.
inline constexpr int kUnansweredFilesEach = 1;

// Walk::Next(Walked&) gives the next thing walked, false after the last; Walked has
// diskUnanswered (std::optional<bool>); Item has probe (its file's first read tests
// whether the files are in memory). put(walked) puts at most
// one item into the queue (or none: a line only counted); record(slot) and waiting(item)
// as DigestQueue::Run's. What the
// walk's Next throws ends the walk: it is returned after every item put before it is
// recorded.
template <class Walked, class Walk, class Item, class Put, class Record, class Waiting>
std::exception_ptr FeedWalk(Walk& walk, DigestQueue<Item>& queue, Put put, Record record, Waiting waiting)
{
    // The walk's waits for a descriptor, on this queue for as long as the feed runs.
    struct DescriptorWait {
        Walk& walk;
        explicit DescriptorWait(Walk& w, DigestQueue<Item>& q) : walk(w)
        {
            walk.SetDescriptorWait([&q] { return q.GiveBackADescriptor(); });
        }
        ~DescriptorWait() { walk.SetDescriptorWait({}); }
        DescriptorWait(const DescriptorWait&) = delete;
        DescriptorWait& operator=(const DescriptorWait&) = delete;
    } const descriptorWait(walk, queue);
    std::exception_ptr walkError;
    Walked walked;
    // The rests of the tries a run before left on the walk's disk (ReaderTuning::Rests),
    // and those of this one for the next, where its files stayed as the walk's disk
    // answers (a list naming files of another kind of disk taught nothing of its own).
    const uint64_t disk = walk.Device();
    const bool unansweredAtStart = walk.ProbesUnanswered();
    ReaderTuning readers(queue.Workers(), walk.Rotating(), ReaderTuning::SteadyNow,
                         ReaderTuning::RestsOf(disk, unansweredAtStart));
    bool unanswered = unansweredAtStart, crossed = false;
    // One file a reader while the file system cannot say, but where more than one reader
    // paid up to every worker (a server that rewards them all): their lanes filled again,
    // as for files in memory.
    const auto filesEach = [&](int count) {
        return unanswered && (count < queue.Workers() || count == 1) ? kUnansweredFilesEach : 0;
    };
    const auto unansweredFromNow = [&] {
        const int count = readers.Unanswered();
        queue.LimitReaders(count, filesEach(count));
    };
    if (unanswered) unansweredFromNow();
    // Into such a file system or out of it, told by a probe's first read or by the walk.
    uint64_t itemsPut = 0, itemsRecorded = 0, toldFrom = 0;
    const auto answeredNow = [&](bool unansweredNow) {
        if (unansweredNow == unanswered) return;
        unanswered = unansweredNow;
        crossed = true;
        if (unanswered)
            unansweredFromNow();
        else
            queue.LimitReaders(readers.Readers()); // the lanes filled again
    };
    queue.Run(
        [&] {
            try {
                if (!walk.Next(walked)) return false;
            } catch (...) {
                walkError = std::current_exception();
                return false;
            }
            // The first file of a disk other than the last one's (Walked::diskUnanswered)
            // whose file system cannot answer: FUSE's rule before a thread takes it (every
            // thread, each with several files in its lanes, made a one-head disk behind
            // FUSE seek at almost every read before the eighth file's probe told). The
            // verdicts of the probes put before it are not the disk's; out of it again
            // only by a probe put after it (recorded once the files before it have ended).
            if (walked.diskUnanswered.value_or(false) && !unanswered) {
                answeredNow(true);
                toldFrom = itemsPut;
            }
            const size_t before = queue.Size();
            put(walked);
            itemsPut += queue.Size() - before;
            return true;
        },
        [&](typename DigestQueue<Item>::Slot& slot) {
            const bool stale = itemsRecorded++ < toldFrom;
            if (slot.digested && slot.item.probe) {
                if (!stale) answeredNow(slot.firstReadUnanswered);
                // A probe that could not tell says nothing of the files in memory.
                if (!unanswered) {
                    const bool wasReadingAhead = walk.ReadingAhead();
                    walk.ProbeRead(slot.firstReadWaited);
                    // The files put before (all of a tree the queue holds whole) are read
                    // ahead too, though the walk puts none after.
                    if (!wasReadingAhead && walk.ReadingAhead()) queue.ReadAheadWaiting();
                }
            }
            record(slot);
            if (!slot.digested) return;
            if (const std::optional<int> count = readers.FileEnded(walk.ReadingAhead() || unanswered,
                                                                   [&](int first) { return queue.ReadBy(first); }))
                queue.LimitReaders(*count, filesEach(*count));
        },
        waiting);
    if (!crossed) ReaderTuning::Remember(disk, unansweredAtStart, readers.Left());
    return walkError;
}
