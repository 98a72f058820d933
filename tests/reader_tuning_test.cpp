// How many files are read at once from a disk: the tuning over modelled disks, on a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "runs/reader_tuning.h"

namespace {

using std::chrono::nanoseconds;

constexpr int kWorkers = 15;
constexpr double kMB = 1e6;

// A disk by the bytes a second it gives so many readers at once.
using Disk = std::function<double(int readers)>;

// What the readers have read so far, as DigestQueue::ReadBy tells it (the model's readers
// read alike, and none is left finishing what it holds).
struct Reads {
    int64_t bytes = 0;
    int64_t files = 0;
};
std::function<Reads(int)> ReadSoFar(const int64_t& bytes, const int64_t& files)
{
    return [&bytes, &files](int) { return Reads{bytes, files}; };
}

struct Outcome {
    int kept = 0;                    // at the end
    std::map<int, double> secondsAt; // the readers, after the first two seconds
    double seconds = 0;              // for all the bytes
    int changes = 0;                 // of the readers, after the first two seconds
    int changesLastHalf = 0;         // in the second half of the time
    int keptChanges = 0;             // of the count kept, after the first two seconds
    std::vector<double> triesAt;     // when each try (readers other than the count kept) began
    double secondsTrying = 0;        // with such readers
};

// What the disk's file system says of its files' first reads.
enum class Probes {
    Answered,   // they waited for the disk
    Unanswered, // nothing (FUSE): ReaderTuning::Unanswered before the first file
};

// Files of fileBytes read from the disk one after another for the bytes given; each ends
// after its bytes at the disk's rate for the readers then, give or take noise (a share,
// drawn anew for each file). rests, where given: those a run before left on the disk, the
// run starting at start seconds; this run's left there at its end.
Outcome Read(const Disk& disk, bool rotating, double totalBytes, double fileBytes, double noise, unsigned seed,
             Probes probes = Probes::Answered, ReaderTuning::Rests* rests = nullptr, double start = 0)
{
    double now = start; // seconds
    ReaderTuning tuning(
        kWorkers, rotating, [&now] { return nanoseconds(int64_t(now * 1e9)); }, rests ? *rests : ReaderTuning::Rests{});
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(1 - noise, 1 + noise);
    Outcome outcome;
    int readers = probes == Probes::Unanswered ? tuning.Unanswered() : tuning.Readers();
    int64_t bytes = 0, files = 0;
    const double warmUp = start + 2, half = start + totalBytes / disk(1) / 2;
    for (double read = 0; read < totalBytes; read += fileBytes) {
        const double took = fileBytes / disk(readers) * jitter(random);
        if (now >= warmUp) outcome.secondsAt[readers] += took;
        if (readers != tuning.Kept()) outcome.secondsTrying += took;
        now += took;
        bytes += int64_t(fileBytes);
        ++files;
        const int kept = tuning.Kept();
        const std::optional<int> count = tuning.FileEnded(true, ReadSoFar(bytes, files));
        if (now >= warmUp && tuning.Kept() != kept) ++outcome.keptChanges;
        if (count) {
            readers = *count;
            if (readers != tuning.Kept()) outcome.triesAt.push_back(now);
            if (now >= warmUp) ++outcome.changes;
            if (now >= half) ++outcome.changesLastHalf;
        }
    }
    outcome.kept = tuning.Kept();
    outcome.seconds = now - start;
    if (rests) *rests = tuning.Left();
    return outcome;
}

// The share of the time (after the first seconds) spent with fewest..most readers.
double Share(const Outcome& outcome, int fewest, int most)
{
    double all = 0, within = 0;
    for (const auto& [count, seconds] : outcome.secondsAt) {
        all += seconds;
        if (count >= fewest && count <= most) within += seconds;
    }
    return all > 0 ? within / all : 0;
}

// The fastest the disk reads, with the count that reads it fastest.
double Fastest(const Disk& disk)
{
    double fastest = 0;
    for (int r = 1; r <= kWorkers; ++r) fastest = std::max(fastest, disk(r));
    return fastest;
}

TEST(ReaderTuning, KeepsTheReadersEachDiskRewards)
{
    struct Case {
        const char* name;
        bool rotating;
        Disk disk;
        int fewest, most; // the counts it may keep: those that read as fast as any
        Probes probes = Probes::Answered;
    };
    const Case cases[] = {
        {"faster up to 4 readers, as fast with more, says it rotates", true,
         [](int r) { return 200 * kMB * std::min(r, 4); }, 4, kWorkers},
        {"faster up to every reader (a virtual disk that says it rotates)", true, [](int r) { return 100 * kMB * r; },
         kWorkers, kWorkers},
        {"ever less faster: 1.5 GB/s alone, 2.7 GB/s with 15 (this machine's virtual disk)", true,
         [](int r) { return 1500 * kMB * std::pow(r, 0.22); }, kWorkers, kWorkers},
        {"slower with more than one (a spinning disk)", true, [](int r) { return 150 * kMB / (1 + 0.4 * (r - 1)); }, 1,
         1},
        {"as fast with any number, says it rotates", true, [](int) { return 500 * kMB; }, 1, kWorkers},
        {"as fast with any number, does not say it rotates", false, [](int) { return 500 * kMB; }, 1, kWorkers},
        {"faster up to every reader, does not say it rotates", false, [](int r) { return 100 * kMB * r; }, kWorkers,
         kWorkers},
        {"four spinning disks in an array: faster up to 4, slower with more", true,
         [](int r) { return r <= 4 ? 150 * kMB * r : 600 * kMB / (1 + 0.3 * (r - 4)); }, 4, 4},
        {"a spinning disk that does not say it rotates (behind a USB bridge)", false,
         [](int r) { return 150 * kMB / (1 + 0.4 * (r - 1)); }, 1, 1},
        // File systems whose files cannot say whether they wait (FUSE, where the disk
        // behind says nothing of rotating either).
        {"no answers: a spinning disk behind a FUSE file system, one reader sweeps, two make it seek", false,
         [](int r) { return r == 1 ? 100 * kMB : 30 * kMB; }, 1, 1, Probes::Unanswered},
        {"no answers: a spinning disk, slower with each reader more", false,
         [](int r) { return 150 * kMB / (1 + 0.4 * (r - 1)); }, 1, 1, Probes::Unanswered},
        {"no answers: a server whose reads take the same time each (every reader pays)", false,
         [](int r) { return 20 * kMB * r; }, kWorkers, kWorkers, Probes::Unanswered},
        {"no answers: a server that gives 4 readers their most", false, [](int r) { return 50 * kMB * std::min(r, 4); },
         4, kWorkers, Probes::Unanswered},
        {"no answers: as fast with any number (files in memory)", false, [](int) { return 2000 * kMB; }, 1, kWorkers,
         Probes::Unanswered},
    };
    for (const Case& c : cases)
        for (const unsigned seed : {1u, 2u, 3u}) {
            // 1 MiB files, each taking its time give or take 30 %, for 30 seconds at the best count.
            const double bytes = 30 * Fastest(c.disk);
            const Outcome outcome = Read(c.disk, c.rotating, bytes, 1 << 20, 0.3, seed, c.probes);
            EXPECT_GE(outcome.kept, c.fewest) << c.name << ", seed " << seed;
            EXPECT_LE(outcome.kept, c.most) << c.name << ", seed " << seed;
            // Past the first seconds, the time goes to such a count, but for the tries; the
            // whole takes little longer than with the best count from the start.
            EXPECT_GT(Share(outcome, c.fewest, c.most), 0.9) << c.name << ", seed " << seed;
            EXPECT_LT(outcome.seconds, bytes / Fastest(c.disk) * 1.1) << c.name << ", seed " << seed;
        }
}

TEST(ReaderTuning, ASpinningDiskReadsNoSlowerThanWithOneReader)
{
    const Disk spinning = [](int r) { return 150 * kMB / (1 + 0.4 * (r - 1)); };
    const double oneReader = 30.0; // seconds for the bytes, by the model
    for (const unsigned seed : {1u, 2u, 3u}) {
        const Outcome outcome = Read(spinning, true, 30 * spinning(1), 1 << 20, 0.3, seed);
        EXPECT_LT(outcome.seconds, oneReader * 1.03) << "seed " << seed;
    }
    // Small files: a reader count is judged over more of them.
    const Outcome small = Read(spinning, true, 30 * spinning(1), 16 << 10, 0.5, 4);
    EXPECT_EQ(small.kept, 1);
    EXPECT_LT(small.seconds, oneReader * 1.03);
}

TEST(ReaderTuning, ATryThatLosesClearlyIsShortAndNotRepeatedForLong)
{
    // One head behind a file system that cannot say (FUSE), as support/slow_seek_fs.py: one
    // reader sweeps each file at 70 MB/s, two make every read seek (30 MB/s together).
    struct Case {
        const char* name;
        double seconds; // of reading with one reader
        size_t mostTries;
        double mostSecondsATry; // on average, with two readers
        double noise = 0.3;     // each file's time, give or take
        double twoReaders = 30 * kMB;
    };
    const Case cases[] = {
        {"3 seconds (200 files of 1 MiB): two tries, each judged at its first files' end", 3, 2, 0.1},
        {"a minute: four tries, two and then one after each rest of the way", 60, 4, 0.1},
        {"a minute on a busy machine (each file give or take 50 %, two readers 45 % slower): still four tries", 60, 4,
         0.1, 0.5, 38 * kMB},
    };
    for (const Case& c : cases)
        for (const unsigned seed : {1u, 2u, 3u}) {
            const Disk head = [&c](int r) { return r == 1 ? 70 * kMB : c.twoReaders; };
            const Outcome outcome = Read(head, false, c.seconds * head(1), 1 << 20, c.noise, seed, Probes::Unanswered);
            EXPECT_EQ(outcome.kept, 1) << c.name << ", seed " << seed;
            EXPECT_GE(outcome.triesAt.size(), 1u) << c.name << ", seed " << seed;
            EXPECT_LE(outcome.triesAt.size(), c.mostTries) << c.name << ", seed " << seed;
            EXPECT_LE(outcome.secondsTrying, c.mostSecondsATry * double(outcome.triesAt.size()))
                << c.name << ", seed " << seed;
        }
}

TEST(ReaderTuning, AWayThatLostClearlyIsTriedAgainAfterItsRest)
{
    // A list naming the files of two disks: 10 s of one head's (two readers clearly
    // slower), then a server's that rewards every reader. More readers are found again
    // once the way up has rested.
    const Disk head = [](int r) { return r == 1 ? 70 * kMB : 30 * kMB; };
    const int headFiles = 700;
    for (const unsigned seed : {1u, 2u, 3u}) {
        int filesRead = -1; // the first call is for the time with one reader
        const Disk twoDisks = [&](int r) { return filesRead++ < headFiles ? head(r) : 20 * kMB * r; };
        const Outcome outcome =
            Read(twoDisks, false, (headFiles + 1000) * double(1 << 20), 1 << 20, 0.3, seed, Probes::Unanswered);
        EXPECT_EQ(outcome.kept, kWorkers) << "seed " << seed;
        EXPECT_LT(outcome.seconds, 10 + 30) << "seed " << seed;
    }
}

TEST(ReaderTuning, TheNextRunOnAHeadWhoseWayRestsTriesNothingUntilTheRestEndsAndEachRestAfterIsLonger)
{
    // One head behind FUSE, as above: runs of 3 s one after another on it, each taking the
    // rests the one before left.
    const Disk head = [](int r) { return r == 1 ? 70 * kMB : 30 * kMB; };
    for (const unsigned seed : {1u, 2u, 3u}) {
        ReaderTuning::Rests rests;
        const double bytes = 3 * head(1);
        const Outcome first = Read(head, false, bytes, 1 << 20, 0.3, seed, Probes::Unanswered, &rests);
        EXPECT_EQ(first.triesAt.size(), 2u) << "seed " << seed; // two clear losses: the way up rests 20 s
        // 5 s after: within the rest, nothing tried.
        const Outcome second = Read(head, false, bytes, 1 << 20, 0.3, seed + 10, Probes::Unanswered, &rests, 8);
        EXPECT_EQ(second.triesAt.size(), 0u) << "seed " << seed;
        EXPECT_EQ(second.kept, 1) << "seed " << seed;
        // After the rest: one try, and a clear loss rests the way again at once, for twice
        // as long (40 s, then 80 s).
        const Outcome third = Read(head, false, bytes, 1 << 20, 0.3, seed + 20, Probes::Unanswered, &rests, 40);
        EXPECT_EQ(third.triesAt.size(), 1u) << "seed " << seed;
        const Outcome fourth = Read(head, false, bytes, 1 << 20, 0.3, seed + 30, Probes::Unanswered, &rests, 70);
        EXPECT_EQ(fourth.triesAt.size(), 0u) << "seed " << seed;
        const Outcome fifth = Read(head, false, bytes, 1 << 20, 0.3, seed + 40, Probes::Unanswered, &rests, 90);
        EXPECT_EQ(fifth.triesAt.size(), 1u) << "seed " << seed;
        const Outcome sixth = Read(head, false, bytes, 1 << 20, 0.3, seed + 50, Probes::Unanswered, &rests, 160);
        EXPECT_EQ(sixth.triesAt.size(), 0u) << "seed " << seed;
    }
}

TEST(ReaderTuning, RestsLeftForAnotherCountHoldNoRunBack)
{
    // A server that rewards every reader, after a run that kept 4 readers on the disk and
    // rested its way up from them: this run starts from one reader, and climbs.
    const Disk server = [](int r) { return 20 * kMB * r; };
    for (const unsigned seed : {1u, 2u, 3u}) {
        ReaderTuning::Rests rests;
        rests.kept = 4;
        rests.clearLosses[1] = 2;
        rests.until[1] = std::chrono::seconds(100);
        const Outcome outcome =
            Read(server, false, 1500 * double(1 << 20), 1 << 20, 0.3, seed, Probes::Unanswered, &rests, 1);
        EXPECT_EQ(outcome.kept, kWorkers) << "seed " << seed;
        EXPECT_LT(outcome.seconds, 10) << "seed " << seed;
    }
    // The rests are kept by disk and by whether its files answer the probe.
    ReaderTuning::Rests resting;
    resting.kept = 1;
    resting.clearLosses[1] = 2;
    ReaderTuning::Remember(1234, true, resting);
    EXPECT_EQ(ReaderTuning::RestsOf(1234, true).clearLosses[1], 2);
    EXPECT_EQ(ReaderTuning::RestsOf(1234, false).kept, 0);
    EXPECT_EQ(ReaderTuning::RestsOf(1235, true).kept, 0);
}

TEST(ReaderTuning, OneClearLossAloneHoldsNoServerBack)
{
    // A server that rewards every reader, its first file with two readers met by a pause
    // of the machine (ten times as long): that try loses clearly, the next one wins.
    for (const unsigned seed : {1u, 2u, 3u}) {
        int pausedLeft = 1;
        const Disk paused = [&](int r) { return 20 * kMB * r / (r == 2 && pausedLeft-- > 0 ? 10 : 1); };
        const Outcome outcome = Read(paused, false, 1500 * double(1 << 20), 1 << 20, 0.3, seed, Probes::Unanswered);
        EXPECT_EQ(outcome.kept, kWorkers) << "seed " << seed;
        // Fifteen readers read it in 5.2 s; one in 79 s.
        EXPECT_LT(outcome.seconds, 10) << "seed " << seed;
    }
}

TEST(ReaderTuning, DoesNotFlapOnANoisyDisk)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        // As fast with any count, each file's time give or take 50 %: any count is right,
        // and the tries grow rarer (a try and its return are two changes, kLongestHold
        // intervals of 40 ms apart at most: 2 x 60 / 2.56 in the last minute).
        const Disk flat = [](int) { return 300 * kMB; };
        const Outcome outcome = Read(flat, true, 120 * flat(1), 1 << 20, 0.5, seed);
        EXPECT_LE(outcome.changesLastHalf, 2 * 60 / 2.56 + 4) << "seed " << seed;
        EXPECT_LE(outcome.keptChanges, 10) << "seed " << seed;
        // A little slower with more readers (by 15 %), each file give or take 30 %: one
        // reader stays but for the tries.
        const Disk seeking = [](int r) { return 300 * kMB / (1 + 0.15 * (r > 1)); };
        const Outcome seeks = Read(seeking, true, 120 * seeking(1), 1 << 20, 0.3, seed);
        EXPECT_EQ(seeks.kept, 1) << "seed " << seed;
        EXPECT_GT(Share(seeks, 1, 1), 0.95) << "seed " << seed;
        EXPECT_LT(seeks.seconds, 120 * 1.02) << "seed " << seed;
    }
}

TEST(ReaderTuning, EveryWorkerReadsFilesInMemoryAndTheCountLearntComesBack)
{
    std::chrono::nanoseconds now{};
    ReaderTuning tuning(kWorkers, true, [&now] { return now; });
    int64_t bytes = 0, files = 0;
    int asked = 0;
    const auto readBy = [&](int) {
        ++asked;
        return Reads{bytes, files};
    };
    // In memory: nothing changes, and the reads are never asked for.
    for (int i = 0; i < 1000; ++i) {
        now += std::chrono::microseconds(10);
        bytes += 4096;
        ++files;
        EXPECT_EQ(tuning.FileEnded(false, readBy), std::nullopt);
    }
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(tuning.Readers(), kWorkers);
    // From the disk: one reader at once, then more while they pay (each 1 MiB file takes
    // 4 ms divided by the readers, up to 4 of them).
    int readers = tuning.Readers();
    const auto fromDisk = [&](int count) {
        for (int i = 0; i < count; ++i) {
            now += std::chrono::microseconds(4000 / std::min(readers, 4));
            bytes += 1 << 20;
            ++files;
            if (const std::optional<int> changed = tuning.FileEnded(true, readBy)) readers = *changed;
        }
    };
    fromDisk(1);
    EXPECT_EQ(readers, 1);
    fromDisk(2000);
    const int learnt = tuning.Kept();
    EXPECT_GE(learnt, 4);
    // In memory again: every worker; from the disk again: the count learnt.
    if (readers != kWorkers) {
        EXPECT_EQ(tuning.FileEnded(false, readBy), kWorkers);
    }
    readers = kWorkers;
    fromDisk(1);
    EXPECT_EQ(tuning.Readers(), learnt);
}

TEST(ReaderTuning, AFileSystemWithoutAnswersStartsFromOneReaderUnlessACountWasLearnt)
{
    std::chrono::nanoseconds now{};
    int64_t bytes = 0, files = 0;
    // Not rotating by its disk's word, nothing measured: one reader, at once.
    ReaderTuning fresh(kWorkers, false, [&now] { return now; });
    EXPECT_EQ(fresh.Readers(), kWorkers);
    EXPECT_EQ(fresh.Unanswered(), 1);
    EXPECT_EQ(fresh.Kept(), 1);
    // Its files read as from the disk from then on: tuned, more readers tried once one
    // reader has been measured over an interval.
    int readers = 1, changes = 0;
    for (int i = 0; i < 400 && changes == 0; ++i) {
        now += std::chrono::milliseconds(20);
        bytes += 1 << 20;
        ++files;
        if (const std::optional<int> count = fresh.FileEnded(true, ReadSoFar(bytes, files))) {
            readers = *count;
            ++changes;
        }
    }
    EXPECT_EQ(readers, 2);
    // A count learnt from the disk before (a folder of the run's own disk first) stays.
    ReaderTuning learnt(kWorkers, false, [&now] { return now; });
    for (int i = 0; i < 40; ++i) {
        now += std::chrono::milliseconds(20);
        bytes += 1 << 20;
        ++files;
        learnt.FileEnded(true, ReadSoFar(bytes, files));
    }
    const int kept = learnt.Kept();
    EXPECT_GT(kept, 1);
    EXPECT_EQ(learnt.FileEnded(false, ReadSoFar(bytes, files)).value_or(learnt.Readers()), kWorkers);
    EXPECT_EQ(learnt.Unanswered(), kept);
}

TEST(ReaderTuning, OneWorkerHasNothingToTry)
{
    std::chrono::nanoseconds now{};
    ReaderTuning tuning(1, false, [&now] { return now; });
    int64_t bytes = 0, files = 0;
    for (int i = 0; i < 10000; ++i) {
        now += std::chrono::milliseconds(1);
        bytes += 1 << 20;
        ++files;
        EXPECT_EQ(tuning.FileEnded(true, ReadSoFar(bytes, files)).value_or(1), 1);
    }
    EXPECT_EQ(tuning.Readers(), 1);
}

} // namespace
