// How many digest threads read at once while files come from the disk: grown while the
// throughput grows with them, shrunk while fewer read faster.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// The ways of ReaderTuning resting from a count kept (by way: 0 fewer, 1 more), and the
// clear losses in a row that led there: what a run leaves to the next one on its disk
// (ReaderTuning::RestsOf, Remember). A new run takes them where it starts from the same
// count, and where it does not, nothing.
struct ReaderRests {
    int kept = 0; // the count they are for (0: none)
    int clearLosses[2] = {0, 0};
    std::chrono::nanoseconds until[2]{};
};

// One a run, for the disk of its root (or of its list's folder): the throughput is that of
// every file the run reads, wherever it lies. Files in memory are read by every worker.
// From the disk the tuning starts from one reader where the disk says it rotates (parallel
// reads would make a spinning disk seek), from every worker where it does not. Now and
// then it tries twice or half as many readers and keeps the count tried where it read
// faster: the bytes the readers read and their files, over intervals of kInterval as the
// files end, the readers settled first. What counts as faster grows with how much the
// rates of two intervals in a row differ by chance (the spread): fewer readers need more
// of it than more do, in both intervals of the try, and against the count kept measured
// once more after it too (a folder of larger files reads faster by itself for a while). A
// count kept is kept until a try beats it; the tries come ever further apart while none
// does (kFirstHold intervals, twice as many after each try that did not, up to
// kLongestHold), and sooner after one that did. A try that loses clearly (kClearGain, or
// kSpreadsForAClearLoss spreads) is judged at its first files' end, and after two such
// losses in a row that way rests for kRest, longer after each more (two readers on a
// spinning disk: each try costs half its speed while it lasts). The rests go on into the next run on the same
// disk (Rests): a run of a few seconds on one head would pay for two tries again, each
// run. Where the file system cannot say whether the
// files come from its disk (Unanswered), they are taken as from the disk, from one reader.
class ReaderTuning {
public:
    using Clock = std::function<std::chrono::nanoseconds()>;

    using Rests = ReaderRests;

    // workers: the most readers (at least one); clock: the steady clock, a fake one in
    // tests; rests: those a run before left on the same disk.
    ReaderTuning(int workers, bool rotating, Clock clock = SteadyNow, const Rests& rests = {});

    // At each digested file's end, on the run's thread: fromDisk as ReadAheadPolicy::ReadingAhead
    // says; readBy(n) what the first n workers have read so far ({bytes, files} ended, as
    // DigestWorkers::ReadBy), asked only while files come from the disk. The readers
    // from now on, when they change.
    template <class ReadBy>
    std::optional<int> FileEnded(bool fromDisk, ReadBy readBy)
    {
        if (!fromDisk && !fromDisk_) return std::nullopt; // in memory: every worker, as at the start
        const auto reads = readBy(readers_);
        const std::optional<int> changed = Sample(fromDisk, reads.bytes, reads.files);
        if (changed && *changed == tried_) { // a try begun: what its readers have read so far
            const auto tryReads = readBy(tried_);
            TryBegun(tryReads.bytes, tryReads.files);
        }
        return changed;
    }
    // The files' file system cannot say whether they wait for its disk (FUSE refuses the
    // probe): they are taken as from the disk from now on (FileEnded's fromDisk is to say
    // so while it lasts), from one reader where nothing was measured from the disk yet.
    // The readers from now on.
    int Unanswered();
    int Readers() const { return readers_; } // as last returned (every worker at the start)
    int Kept() const { return kept_; }       // the count kept for reads from the disk
    // Those to leave to the next run on the disk, where it starts from the count kept now.
    Rests Left() const;

    // The rests runs left on each disk (by st_dev and whether its files answer the probe),
    // over the process's life, on the steady clock; Remember keeps those of the last run.
    static Rests RestsOf(uint64_t disk, bool unanswered);
    static void Remember(uint64_t disk, bool unanswered, const Rests& rests);

    static std::chrono::nanoseconds SteadyNow();

    // A file counts as so many bytes beside its own: its open and first read cost the disk
    // a request, as a block of a large file does, so a folder of small files after one of
    // large ones reads as a change of files, not of the disk.
    static constexpr int64_t kBytesAFile = 16 << 10;
    // The gains that count: kGain, or so many spreads where they are wider; more readers
    // need half of kGain, and one spread.
    static constexpr double kGain = 0.10;
    static constexpr double kSpreadsForMore = 1;
    static constexpr double kSpreadsForFewer = 1.5;
    // A try is judged over kTryIntervals, or over its first where it gains or loses
    // kClearGain (or kClearSpreads) at once.
    static constexpr int kTryIntervals = 2;
    static constexpr double kClearGain = 0.25;
    static constexpr double kClearSpreads = 3;
    // A try clearly loses where it reads kClearGain slower, or kSpreadsForAClearLoss spreads
    // where they are wider (two readers on a spinning disk lose half, however noisy the
    // machine: three spreads would miss that at load 12). Such a try is judged at its first
    // files' end kInterval after it began, unsettled; after kClearLossesToRest clear losses
    // in a row its way from the count kept rests for kRest, twice as long after each more
    // (the first try after a rest lost clearly again), up to kLongestRest.
    static constexpr double kSpreadsForAClearLoss = 1.5;
    static constexpr int kClearLossesToRest = 2;
    static constexpr std::chrono::seconds kRest{20};
    static constexpr std::chrono::seconds kLongestRest{160};
    // One odd pair of intervals (a large file's end, a pause of the machine) widens the
    // spread by so much of their mean at most.
    static constexpr double kWidestSpread = 0.5;
    static constexpr std::chrono::milliseconds kInterval{40};
    static constexpr int kFilesAnInterval = 4; // at least, however long they take
    // After the readers change, unmeasured: more start their files; fewer share the disk
    // with the others' last files (each finishes what it holds).
    static constexpr std::chrono::milliseconds kSettle{30};
    static constexpr std::chrono::milliseconds kSettleFewer{100};
    static constexpr int kFirstHold = 4;
    static constexpr int kLongestHold = 64;

private:
    void Resume(); // those of a run before (rests_), where they are for kept_
    std::optional<int> Sample(bool fromDisk, int64_t bytes, int64_t files);
    void TryBegun(int64_t bytes, int64_t files); // what the tried readers have read so far
    std::optional<int> Judge(double rate);       // an interval's
    std::optional<int> JudgeTry(double rate);    // an interval's while a count is tried
    std::optional<int> Keep(int readers, double rate);
    std::optional<int> Decline(bool up, bool clearly);
    double ClearGain() const;            // what a try gains to be clear at once
    bool ClearlyLost(double rate) const; // a tried count's rate, against the count kept
    std::optional<int> Try(int readers);
    void Spread(double before, double after); // two intervals in a row with the same readers
    std::optional<int> Apply(int readers);
    int Up(int readers) const;
    int Down(int readers) const;

    const int workers_;
    Clock clock_;
    bool fromDisk_ = false;
    int readers_;        // applied
    int kept_;           // the count kept for the disk
    int tried_ = 0;      // the count being tried, or 0
    bool nextUp_ = true; // which way the next try goes where both are open
    // By way (0 fewer, 1 more): clear losses in a row of its tries from kept_, and until
    // when it rests after them.
    int clearLosses_[2] = {0, 0};
    std::chrono::nanoseconds restUntil_[2]{};
    int holdLeft_; // intervals before the next try
    int holdSpan_ = kFirstHold;
    double keptRate_ = 0; // work a second with kept_ readers, over its last two intervals
    double lastKeptRate_ = 0;
    int keptIntervals_ = 0; // measured with kept_ readers
    int triedIntervals_ = 0;
    double firstTriedRate_ = 0;
    int confirming_ = 0; // fewer readers that read faster, until the count kept is measured again
    double confirmedRate_ = 0, confirmedGain_ = 0;
    double spread_ = 0; // how much those rates differ, a share of their mean, lately
    bool spreadSeen_ = false;
    std::chrono::nanoseconds now_{}, settleUntil_{};
    bool marked_ = false; // an interval is being measured, from:
    std::chrono::nanoseconds markTime_{};
    int64_t markWork_ = 0, markFiles_ = 0;
    bool tryMarked_ = false; // a try is measured from its start too, until its first files end:
    std::chrono::nanoseconds tryMarkTime_{};
    int64_t tryMarkWork_ = 0, tryMarkFiles_ = 0;
    // A file from the disk has ended (Unanswered starts from one reader until then).
    bool measured_ = false;
    Rests rests_; // left by a run before, for the count this one starts from
};
