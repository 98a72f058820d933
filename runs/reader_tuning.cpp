// The readers of a run's files from the disk, tuned by the throughput they give.
#include "runs/reader_tuning.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

ReaderTuning::ReaderTuning(int workers, bool rotating, Clock clock, const Rests& rests)
    : workers_(std::max(1, workers)), clock_(std::move(clock)), readers_(workers_), kept_(rotating ? 1 : workers_),
      // One reader is measured twice (how much the rates differ by chance) before more are
      // tried; every worker is held longer.
      holdLeft_(rotating ? 2 : kFirstHold), rests_(rests)
{
    Resume();
}

void ReaderTuning::Resume()
{
    if (rests_.kept != kept_) return;
    for (int way = 0; way < 2; ++way) {
        clearLosses_[way] = rests_.clearLosses[way];
        restUntil_[way] = rests_.until[way];
    }
}

ReaderTuning::Rests ReaderTuning::Left() const
{
    Rests rests;
    rests.kept = kept_;
    for (int way = 0; way < 2; ++way) {
        rests.clearLosses[way] = clearLosses_[way];
        rests.until[way] = restUntil_[way];
    }
    return rests;
}

namespace {

std::mutex restsLock;
std::map<std::pair<uint64_t, bool>, ReaderTuning::Rests>& RestsByDisk()
{
    static std::map<std::pair<uint64_t, bool>, ReaderTuning::Rests> rests;
    return rests;
}

} // namespace

ReaderTuning::Rests ReaderTuning::RestsOf(uint64_t disk, bool unanswered)
{
    const std::lock_guard lock(restsLock);
    const auto found = RestsByDisk().find({disk, unanswered});
    return found != RestsByDisk().end() ? found->second : Rests{};
}

void ReaderTuning::Remember(uint64_t disk, bool unanswered, const Rests& rests)
{
    const std::lock_guard lock(restsLock);
    RestsByDisk()[{disk, unanswered}] = rests;
}

std::chrono::nanoseconds ReaderTuning::SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

int ReaderTuning::Up(int readers) const { return std::min(workers_, readers * 2); }
int ReaderTuning::Down(int readers) const { return std::max(1, (readers + 1) / 2); }

void ReaderTuning::TryBegun(int64_t bytes, int64_t files)
{
    tryMarked_ = true;
    tryMarkTime_ = now_;
    tryMarkWork_ = bytes + files * kBytesAFile;
    tryMarkFiles_ = files;
}

std::optional<int> ReaderTuning::Apply(int readers)
{
    // Whatever was measured so far was with other readers; fewer share the disk with the
    // others' last files for a while.
    tryMarked_ = false;
    settleUntil_ = now_ + (readers < readers_ ? kSettleFewer : kSettle);
    marked_ = false;
    if (readers == readers_) return std::nullopt;
    readers_ = readers;
    return readers;
}

int ReaderTuning::Unanswered()
{
    now_ = clock_();
    if (!measured_) {
        // Nothing learnt yet: one reader, measured once before two are tried (a spinning
        // disk behind the file system reads fastest so; a server that rewards more
        // readers gets them doubled an interval at a time).
        kept_ = 1;
        holdLeft_ = 1;
        Resume();
    }
    fromDisk_ = true;
    Apply(kept_);
    return readers_;
}

std::optional<int> ReaderTuning::Sample(bool fromDisk, int64_t bytes, int64_t files)
{
    now_ = clock_();
    if (!fromDisk) {
        fromDisk_ = false;
        tried_ = confirming_ = 0; // a try cut short proves nothing
        return Apply(workers_);
    }
    if (!fromDisk_) {
        fromDisk_ = true;
        return Apply(kept_); // the count learnt so far, whatever came from memory meanwhile
    }
    measured_ = true;
    const int64_t work = bytes + files * kBytesAFile;
    // A try's first files ended kInterval after it began, unsettled: a clear loss is judged
    // from them at once (each interval of it costs the disk the most).
    if (tryMarked_ && now_ - tryMarkTime_ >= kInterval && files > tryMarkFiles_) {
        tryMarked_ = false;
        const double rate = double(work - tryMarkWork_) / std::chrono::duration<double>(now_ - tryMarkTime_).count();
        if (tried_ != 0 && ClearlyLost(rate)) return JudgeTry(rate);
    }
    if (now_ < settleUntil_) return std::nullopt;
    if (!marked_ || now_ - markTime_ < kInterval) {
        if (!marked_) {
            marked_ = true;
            markTime_ = now_;
            markWork_ = work;
            markFiles_ = files;
        }
        return std::nullopt;
    }
    if (files - markFiles_ < kFilesAnInterval) return std::nullopt;
    const double rate = double(work - markWork_) / std::chrono::duration<double>(now_ - markTime_).count();
    // The next interval follows at once, unless the readers change.
    markTime_ = now_;
    markWork_ = work;
    markFiles_ = files;
    return Judge(rate);
}

std::optional<int> ReaderTuning::Judge(double rate)
{
    if (tried_ != 0) return JudgeTry(rate);
    // With the count kept: its rate over its last two intervals, once it has had two.
    if (keptIntervals_++ > 0) Spread(lastKeptRate_, rate);
    keptRate_ = keptIntervals_ == 1 ? rate : (lastKeptRate_ + rate) / 2;
    lastKeptRate_ = rate;
    if (const int fewer = std::exchange(confirming_, 0)) {
        // Fewer readers read faster than the count kept before their try: and than after it?
        if (confirmedRate_ >= rate * (1 + confirmedGain_)) return Keep(fewer, confirmedRate_);
        return Decline(false, false);
    }
    if (--holdLeft_ > 0) return std::nullopt;
    const bool upOpen = kept_ < workers_ && now_ >= restUntil_[1], downOpen = kept_ > 1 && now_ >= restUntil_[0];
    if (!upOpen && !downOpen) { // one worker, or both ways resting: nothing to try yet
        holdLeft_ = 1;
        return std::nullopt;
    }
    return Try(upOpen && (nextUp_ || !downOpen) ? Up(kept_) : Down(kept_));
}

std::optional<int> ReaderTuning::JudgeTry(double rate)
{
    // Over two intervals, or over the first where it is clear already.
    if (triedIntervals_ > 0) Spread(firstTriedRate_, rate);
    const double tryRate = triedIntervals_++ == 0 ? rate : (firstTriedRate_ + rate) / 2;
    const double slowerTried = triedIntervals_ == 1 ? rate : std::min(firstTriedRate_, rate);
    firstTriedRate_ = rate;
    // The gain that counts grows with the noise (rates that differ by chance as much would
    // make the count wander); fewer readers need more of it (kGain at least), as they read
    // faster only where more make the disk seek.
    const bool up = tried_ > kept_;
    const double gain =
        up ? std::max(kGain / 2, kSpreadsForMore * spread_) : std::max(kGain, kSpreadsForFewer * spread_);
    const bool clear = (up && rate >= keptRate_ * (1 + ClearGain())) || ClearlyLost(rate);
    if (triedIntervals_ < kTryIntervals && !clear) return std::nullopt;
    const int tried = std::exchange(tried_, 0);
    if (tryRate < keptRate_ * (1 + gain) || (!up && slowerTried <= keptRate_)) return Decline(up, ClearlyLost(tryRate));
    if (up) return Keep(tried, tryRate);
    // Fewer readers, faster in both intervals: the count kept once more first, as the files
    // of a tree may read faster for a while by themselves (a folder of larger ones).
    confirming_ = tried;
    confirmedRate_ = tryRate;
    confirmedGain_ = gain;
    keptIntervals_ = 0;
    return Apply(kept_);
}

std::optional<int> ReaderTuning::Keep(int readers, double rate)
{
    const bool up = readers > kept_;
    kept_ = readers;
    // Both ways open again from a new count.
    restUntil_[0] = restUntil_[1] = {};
    clearLosses_[0] = clearLosses_[1] = 0;
    keptRate_ = lastKeptRate_ = rate;
    keptIntervals_ = 1;
    // Sooner again, but less soon for each count that a try left.
    holdSpan_ = std::max(kFirstHold, holdSpan_ / 2);
    holdLeft_ = holdSpan_;
    // On the way that paid, while there is room.
    const int further = up ? Up(kept_) : Down(kept_);
    if (further != kept_) return Try(further);
    return Apply(kept_);
}

std::optional<int> ReaderTuning::Decline(bool up, bool clearly)
{
    nextUp_ = !up; // the other way next time
    // After a second clear loss in a row that way rests (each try of two readers costs a
    // spinning disk half its speed while it lasts, however short); one alone may be a pause
    // of the machine. The rest ends, so a disk misjudged, or a list's files moving on to
    // another, gets its readers in a long run.
    int& losses = clearLosses_[up];
    losses = clearly ? losses + 1 : 0;
    if (losses >= kClearLossesToRest)
        restUntil_[up] = now_ + std::min<std::chrono::nanoseconds>(
                                    kLongestRest, kRest * (1 << std::min(losses - kClearLossesToRest, 3)));
    holdSpan_ = std::min(holdSpan_ * 2, kLongestHold);
    holdLeft_ = holdSpan_;
    return Apply(kept_);
}

double ReaderTuning::ClearGain() const { return std::max(kClearGain, kClearSpreads * spread_); }

bool ReaderTuning::ClearlyLost(double rate) const
{
    return rate <= keptRate_ * (1 - std::max(kClearGain, kSpreadsForAClearLoss * spread_));
}

void ReaderTuning::Spread(double before, double after)
{
    const double difference = std::min(kWidestSpread, std::abs(after - before) / ((after + before) / 2));
    spread_ = spreadSeen_ ? spread_ * 0.875 + difference * 0.125 : difference;
    spreadSeen_ = true;
}

std::optional<int> ReaderTuning::Try(int readers)
{
    tried_ = readers;
    triedIntervals_ = 0;
    return Apply(readers);
}
