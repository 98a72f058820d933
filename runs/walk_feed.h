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
// files count as in memory, as before.) Files whose disk the walk's folder cannot tell (a
// list's, wherever its entries lead; a folder run's once it comes to a mount below its
// root) are read by one reader one at a time until the first one's probe has told.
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

// Walk::Next(Walked&) gives the next thing walked, false after the last; Item has probe
// (its file's first read tests whether the files are in memory). put(walked) puts at most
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
    // Where the walk's files may lie on any device (a list's entries), or where it comes to
    // a folder on a device it has not read from (WalkedFile::firstOfADevice), the first file
    // there tells the kind of its disk by a probe before a second one is read: until its
    // verdict one reader reads the files one at a time (every thread, each holding
    // several, would make a one-head disk behind FUSE seek at almost every read before
    // the verdict came).
    constexpr uint64_t kNoProbe = UINT64_MAX;
    bool untold = false;
    uint64_t itemsPut = 0, itemsRecorded = 0, tellingProbe = kNoProbe;
    const auto hold = [&] {
        untold = true;
        tellingProbe = kNoProbe;
        queue.LimitReaders(1, 1);
    };
    if constexpr (requires { Walk::kFilesOnAnyDevice; })
        if (Walk::kFilesOnAnyDevice && !unanswered) hold();
    queue.Run(
        [&] {
            try {
                if (!walk.Next(walked)) return false;
            } catch (...) {
                walkError = std::current_exception();
                return false;
            }
            if constexpr (requires { walked.firstOfADevice; })
                if (walked.firstOfADevice) hold();
            // The first with a file is the probe (a line without one: the next).
            const bool tells = untold && tellingProbe == kNoProbe;
            if (tells) walked.probe = true;
            const size_t before = queue.Size();
            put(walked);
            if (queue.Size() == before) return true; // a line only counted
            if (tells && queue.NewestHasAFile()) tellingProbe = itemsPut;
            ++itemsPut;
            return true;
        },
        [&](typename DigestQueue<Item>::Slot& slot) {
            const bool told = itemsRecorded++ == tellingProbe;
            if (slot.digested && slot.item.probe) {
                if (slot.firstReadUnanswered != unanswered) { // into such a file system, or out of it
                    unanswered = slot.firstReadUnanswered;
                    crossed = true;
                    if (unanswered)
                        unansweredFromNow();
                    else
                        queue.LimitReaders(readers.Readers()); // the lanes filled again
                }
                // A probe that could not tell says nothing of the files in memory.
                if (!unanswered) {
                    const bool wasReadingAhead = walk.ReadingAhead();
                    walk.ProbeRead(slot.firstReadWaited);
                    // The files put before (all of a tree the queue holds whole) are read
                    // ahead too, though the walk puts none after.
                    if (!wasReadingAhead && walk.ReadingAhead()) queue.ReadAheadWaiting();
                }
            }
            if (told) {
                // Told, or not opened (no such file: untold, but no longer held, as before the
                // rule): the readers as the tuning has them.
                untold = false;
                tellingProbe = kNoProbe;
                queue.LimitReaders(readers.Readers(), filesEach(readers.Readers()));
            }
            record(slot);
            if (!slot.digested) return;
            const std::optional<int> count =
                readers.FileEnded(walk.ReadingAhead() || unanswered, [&](int first) { return queue.ReadBy(first); });
            if (count && !untold) queue.LimitReaders(*count, filesEach(*count));
        },
        waiting);
    if (!crossed) ReaderTuning::Remember(disk, unansweredAtStart, readers.Left());
    return walkError;
}
