// The pool's threads: each takes streams into the free lanes of its own LaneDigest,
// steps them, and hands back those that ended.
//
// Two sides: the run's thread (the one that calls Start, Flush, TakeEnded) and the
// workers. What they share, and under which lock (mutex_ unless said):
//
// | state                          | written by                                | read by                     |
// |--------------------------------|-------------------------------------------|-----------------------------|
// | staged_                        | the run's thread (Stage, Flush), no lock  | the run's thread            |
// | pending_                       | the run's thread pushes (Flush), workers  | both                        |
// |                                | pop                                       |                             |
// | large_                         | workers push (HandBack) and pop           | workers, WakeOneMore        |
// | done_                          | workers append (Publish), the run's       | the run's thread (TakeEnded)|
// |                                | thread clears                             |                             |
// | idle_, idleReaders_ (those of  | a worker around its wait                  | WakeOneMore, TakeEnded,     |
// | them that wait on work_)       |                                           | HandBack                    |
// | unstarted_                     | the constructor adds those made, each     | HandBack                    |
// |                                | worker takes itself off at its first look |                             |
// | waking_                        | WakeOneMore sets, a worker that wakes     | WakeOneMore                 |
// |                                | from its wait clears                      |                             |
// | runThreadWaiting_              | the run's thread around its wait          | workers (Publish)           |
// | readers_, perWorker_ (perAll_  | the run's thread (LimitReaders)           | workers                     |
// | set once)                      |                                           |                             |
// | stop_                          | the destructor                            | workers                     |
// | closedSoFar_, streamsOpen_     | workers (Publish, HandBack; streamsOpen_  | a worker waiting for a      |
// |                                | and Worker::opened, as they open)         | descriptor (Open)           |
// | letGo_, toClose_ (returned_    | workers append (Return: at Publish, idle, | the run's thread            |
// | says they hold some, atomic)   | at the end), the run's thread empties     | (CloseReturned)             |
// | inFlight_, openInFlight_       | the run's thread, no lock                 | the run's thread            |
// | Worker::reading, readSinceNs,  | its worker, atomic                        | the run's thread (the       |
// | bytesRead, filesEnded (and of  |                                           | status line, the bar,       |
// | the small files opened), its   |                                           | ReadBy)                     |
// | percent                        |                                           |                             |
// | Worker::streams, lanes, table, | its worker only                           | its worker                  |
// | toClose                        |                                           |                             |
//
// Conditions: work_ (idle readers wait for a share), othersWork_ (idle workers past the
// readers' limit wait for a share of the files any worker takes), endsPublished_ (the run's
// thread waits for an end), fileClosed_ (a worker whose open found no descriptor waits for a
// file to close). told_ lets one call at a time reach the progress. The hand-over:
//
//   run's thread  Flush:     lock; pending_ += staged_ (or swapped, when empty); w = WakeOneMore(); unlock; notify w
//                 TakeEnded: Flush; lock; if no end: notify_all the idle workers that can take
//                            any of what waits (WakeAllThatCanTake), wait endsPublished_ with
//                            runThreadWaiting_ set; move done_ out
//   worker loop:      lock; while nothing to do: idle_++ (idleReaders_++ if a reader), wait work_
//                     (a reader) or othersWork_, the counts back, waking_ = false; still nothing:
//                     notify WakeOneMore()   (a wake it cannot use goes on to one that can)
//                     take one of large_ (alone in the lanes) or a share of pending_
//                     w = WakeOneMore(); unlock; notify w   (the woken wakes the next)
//                     open what it took; a large file beside another: HandBack (to large_, wake)
//                     step the lanes; Publish: lock; done_ += ends, letGo_ and toClose_ += what it
//                     returns; notify the run's thread if it waits
//   WakeOneMore (locked): if !waking_ and an idle worker can take a large file or a share
//                     waiting: waking_ = true, wake one of that kind: a reader for a large file,
//                     else one of the others for a share any worker takes, else a reader
//
// waking_ says a wake is on its way, so a share is not woken for twice; any worker back
// from its wait clears it, found it work or not, and one that found none passes the wake
// on. Only those that can take are woken (with one reader, the others sleep through the
// files held to it): an idle worker that could take a share or a large file waiting is
// left asleep only while a wake is on its way or while a busy worker that can take it
// will at its next step; less than a share waits for the run's thread (TakeEnded).
#include "digest/digest_workers.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

#include "base/file_system_kind.h"
#include "base/thread_priority.h"
#include "digest/lane_digest.h"
#include "digest/md5_lanes.h"
#include "digest/stream_end.h"
#include "digest/thread_table.h"
#include "digest/worker_count.h"

namespace {

// Files in the threads at once, a thread, from which they take tables of their own: with
// fewer (few descriptors left, as under ulimit -n 64), a thread holds one file at a time
// and goes idle after each, and bringing its folder in again each time cost more than the
// shared table's lock (a run of 2,000 files 18 % slower, twice the futex calls).
constexpr int kOwnTablesFrom = 2;

// Whether a thread's own table has room for all it may hold under the open-file limit,
// which each table meets on its own: its files (its lanes' and a share being opened), its
// folders and its pidfd. Under a lower limit the files it is handed open could not be
// brought in, so the threads keep the process's table, where the walk's own opens meet
// the limit first.
bool RoomForOwnTables()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= rlim_t(4 * kMD5Lanes);
}

// Read this far, a file is large: its worker takes no newcomers into its lanes.
constexpr int64_t kLargeStream = 2 << 20;

// Files read ahead are asked of the kernel whole at their open only below this size;
// larger ones are left to its read-ahead of their reads, with a page read first: a share
// of 18 files of 1 MiB asked for at once a thread made a cold tree of them slower (median
// 1.33 s against 1.06 s with the larger left to the reads, 7 interleaved rounds), and the
// 975 files of 128-512 KiB of a /usr/share copy read cold 1.5x faster with a page first
// than asked whole (15 threads, no digest: 0.21 against 0.31 s; the copy's cold run and
// check 4 % and 10 % faster, 15 rounds in turn), where many small files gain from their
// requests in flight at once.
constexpr int64_t kAskedAheadBelow = 128 << 10;

// The process's table of descriptors is grown to this many once, at its start, while it
// is one thread: the kernel grows a table that threads share only once every one of them
// has let go of the old (about 30 ms here, every open and close of the digest threads
// stopped meanwhile, three times in a run of many small files).
constexpr int kTableGrownTo = 4096;

bool GrowDescriptorTable()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2) return false;
    const int highest = int(std::min<rlim_t>(limit.rlim_cur - 1, kTableGrownTo - 1));
    // The lowest free number from highest on, never one in use; closed at once.
    const int any = ::open("/", O_PATH | O_CLOEXEC);
    if (any < 0) return false;
    const int high = ::fcntl(any, F_DUPFD_CLOEXEC, highest);
    if (high >= 0) ::close(high);
    ::close(any);
    return high >= 0;
}

// Before main, so before any thread of the process (and no run waits for it).
[[maybe_unused]] const bool tableGrown = GrowDescriptorTable();

// The coarse clock (a tick of a few ms) is enough for waits of kWaitShownAfter, and costs
// less at each read and open.
int64_t NowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A stream in a lane, telling its worker while one of its reads is in progress.
class WatchedStream final : public ReadStream {
public:
    // bytesReadByAny: also counted there (a small file that any worker takes), or none.
    WatchedStream(std::unique_ptr<FileStream> stream, uint64_t tag, std::atomic<uint64_t>& reading,
                  std::atomic<int64_t>& sinceNs, std::atomic<int64_t>& bytesRead, std::atomic<int64_t>* bytesReadByAny)
        : stream_(std::move(stream)), tag_(tag), reading_(reading), sinceNs_(sinceNs), bytesRead_(bytesRead),
          bytesReadByAny_(bytesReadByAny)
    {
    }
    int64_t Size() override { return stream_->Size(); }
    int64_t Position() override { return stream_->Position(); }
    void Seek(int64_t position) override { stream_->Seek(position); }
    int32_t Read(void* buffer, int32_t count) override
    {
        sinceNs_.store(NowNs(), std::memory_order_relaxed);
        reading_.store(tag_ + 1, std::memory_order_release);
        const int32_t n = stream_->Read(buffer, count);
        reading_.store(0, std::memory_order_release);
        if (n > 0) {
            bytesRead_.store(bytesRead_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
            if (bytesReadByAny_)
                bytesReadByAny_->store(bytesReadByAny_->load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
        }
        return n;
    }
    int ReadError() const override { return stream_->ReadError(); }
    bool ChangedSinceOpen(int64_t bytesRead) override { return stream_->ChangedSinceOpen(bytesRead); }
    bool SizeIsItsOwn() override { return stream_->SizeIsItsOwn(); }
    uint64_t Tag() const { return tag_; }
    bool FirstReadWaited() const { return stream_->FirstReadWaited(); }
    bool FirstReadUnanswered() const { return stream_->FirstReadUnanswered(); }
    // Large by its size at the open, or read past that size since.
    bool Large() { return stream_->Size() >= kLargeStream || stream_->Position() >= kLargeStream; }
    bool ReadByAny() const { return bytesReadByAny_ != nullptr; }
    int ReleaseDescriptor() { return stream_->ReleaseDescriptor(); }
    bool cameOpen = false; // handed to the workers open

private:
    std::unique_ptr<FileStream> stream_;
    uint64_t tag_;
    std::atomic<uint64_t>& reading_;
    std::atomic<int64_t>& sinceNs_;
    std::atomic<int64_t>& bytesRead_; // its worker's, written by that worker only
    std::atomic<int64_t>* bytesReadByAny_;
};

// What a worker's lanes report: the percent of its oldest stream, kept for the run's thread;
// the pass after each block goes on to the progress the workers were given.
class PercentKept final : public DigestProgress {
public:
    PercentKept(DigestProgress* progress, std::mutex& told) : progress_(progress), told_(told) {}
    // On the worker's thread, before each step: the stream whose percent its lanes report.
    void Follow(uint64_t tag) { following_ = tag + 1; }
    void ShowPercent(int percent) override
    {
        kept_.store(following_ << 8 | uint64_t(std::clamp(percent, 0, 100)), std::memory_order_relaxed);
    }
    void LetEventsRun() override
    {
        if (!progress_) return;
        const std::lock_guard lock(told_);
        progress_->LetEventsRun();
    }
    // On the run's thread: the percent last reported of the stream of tag, if any.
    std::optional<int> PercentOf(uint64_t tag) const
    {
        const uint64_t kept = kept_.load(std::memory_order_relaxed);
        if (kept >> 8 != tag + 1) return std::nullopt;
        return int(kept & 0xff);
    }

private:
    DigestProgress* progress_;
    std::mutex& told_;
    uint64_t following_ = 0;
    // The worker's thread writes it and the run's thread reads it: the stream's tag (plus one)
    // and its percent in one word, so that a percent is never taken for another stream's.
    std::atomic<uint64_t> kept_{0};
};

} // namespace

struct DigestWorkers::Worker {
    Worker(DigestProgress* progress, std::mutex& told) : percent(progress, told) {}
    int index = 0;
    PercentKept percent;
    LaneDigest lanes{percent};
    std::vector<std::unique_ptr<WatchedStream>> streams; // those in its lanes
    bool holdsLarge = false;                             // one of them is read past kLargeStream
    std::atomic<uint64_t> reading{0};                    // the tag of the stream being read, plus one
    std::atomic<int64_t> readSinceNs{0};
    std::atomic<int64_t> bytesRead{0};  // by its streams' reads, all together
    std::atomic<int64_t> filesEnded{0}; // of its streams, read to their end or not
    // Of them, those of the small files that any worker takes (DigestWorkers::AnyWorkerTakes).
    std::atomic<int64_t> bytesReadByAny{0};
    std::atomic<int64_t> filesEndedByAny{0};
    // Files it opened itself, written by it only (StreamsOpen).
    std::atomic<int> opened{0};
    ThreadTable table; // its own where the system allows, taken on its thread
    ThreadRing ring;   // its own after its table, where allowed and given
    // The last folders its ring was asked to open in, with whether it may (FolderByRing).
    const void* ringFolders[2] = {nullptr, nullptr};
    bool ringMay[2] = {false, false};
    std::vector<int> toClose; // descriptors of the process's table it let go, for the run's thread
    bool Returns() { return !table.LetGo().empty() || !toClose.empty(); }
    std::thread thread;
};

DigestWorkers::DigestWorkers(int workers, int mostStreams, DigestProgress* progress, int mostToOpen,
                             DescriptorRetry retry)
    : ownTables_(mostStreams >= kOwnTablesFrom * std::max(1, workers) && RoomForOwnTables() && OwnTablesAllowed()),
      rings_(ownTables_ && RingsAllowed()), mostStreams_(std::max(1, mostStreams)),
      mostToOpen_(std::max(0, mostToOpen)), retry_(retry), progress_(progress)
{
    // As many as the memory limits leave room for; a thread or its buffers that cannot be
    // had leave the run to those made, and only with none is it an error.
    const int wanted = WorkersThatFit(std::max(1, workers), int64_t(kMD5Lanes) * kDigestBlockSize);
    for (int i = 0; i < wanted; ++i) {
        try {
            workers_.push_back(std::make_unique<Worker>(progress, told_));
        } catch (const std::bad_alloc&) {
            if (i == 0) throw;
            break;
        }
        workers_.back()->index = i;
    }
    readers_ = int(workers_.size());
    perWorker_ = perAll_ = std::clamp((mostStreams_ + readers_ - 1) / readers_, 1, kMD5Lanes);
    int made = 0;
    int refusal = 0;
    try {
        for (; made < int(workers_.size()); ++made) {
            ThreadStartAllowed();
            Worker* worker = workers_[size_t(made)].get();
            worker->thread = std::thread([this, worker] { Work(*worker); });
        }
    } catch (const std::system_error& error) {
        refusal = error.code().value() != 0 ? error.code().value() : EAGAIN;
    } catch (...) {
        StopAndJoin(); // the threads made wait on members about to go
        throw;
    }
    if (made == 0) throw ThreadNotStarted(refusal);
    const std::lock_guard lock(mutex_);
    unstarted_ += made; // (those that have begun took themselves off already)
    // Those without a thread go; the threads made read the count under the lock only.
    workers_.resize(size_t(made));
    readers_ = made;
    perWorker_ = perAll_ = std::clamp((mostStreams_ + made - 1) / made, 1, kMD5Lanes);
}

void DigestWorkers::StopAndJoin()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    othersWork_.notify_all();
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

DigestWorkers::~DigestWorkers()
{
    ChunkQueue<Pending> dropped; // the run ended early: files not yet begun are closed unread
    {
        const std::lock_guard lock(mutex_);
        dropped.swap(pending_);
    }
    StopAndJoin();
    CloseReturned();
}

DigestWorkers::WakeUp DigestWorkers::WakeOneMore()
{
    if (waking_ || idle_ == 0) return WakeUp::None;
    const bool shareWaits = !pending_.empty() && int(pending_.size()) >= ShareOf(pending_.front());
    // A large file and a share of files held to the readers are the readers' alone; a share
    // that any worker takes goes to one past their limit first, the readers kept for the rest.
    WakeUp wake = WakeUp::None;
    if (!large_.empty() && idleReaders_ > 0)
        wake = WakeUp::Reader;
    else if (shareWaits && AnyWorkerTakes(pending_.front()) && idle_ > idleReaders_)
        wake = WakeUp::Other;
    else if (shareWaits && large_.empty() && idleReaders_ > 0)
        wake = WakeUp::Reader;
    waking_ = wake != WakeUp::None;
    return wake;
}

void DigestWorkers::Wake(WakeUp wake)
{
    if (wake == WakeUp::Reader) work_.notify_one();
    if (wake == WakeUp::Other) othersWork_.notify_one();
}

void DigestWorkers::WakeAllThatCanTake()
{
    if (idleReaders_ > 0 && (!pending_.empty() || !large_.empty())) work_.notify_all();
    if (idle_ > idleReaders_ && !pending_.empty() && AnyWorkerTakes(pending_.front())) othersWork_.notify_all();
}

bool DigestWorkers::CanTake(const Worker& worker) const
{
    // A large file keeps its lanes only where another worker takes the rest; while a large
    // file waits, the readers finish what they hold, and the first whose lanes empty takes it
    // (the others go on with the files read ahead).
    if (pending_.empty() || (!large_.empty() && worker.index < readers_)) return false;
    const Pending& next = pending_.front();
    const bool anyWorker = AnyWorkerTakes(next);
    const bool othersTake = readers_ > 1 || (anyWorker && Workers() > 1);
    return !(worker.holdsLarge && othersTake) && int(worker.streams.size()) < ShareOf(next) &&
           (anyWorker || worker.index < readers_);
}

bool DigestWorkers::CanTakeLarge(const Worker& worker) const
{
    return !large_.empty() && !stop_ && worker.streams.empty() && worker.index < readers_;
}

void DigestWorkers::Start(std::unique_ptr<FileStream> stream, uint64_t tag)
{
    ++openInFlight_;
    Pending& p = staged_.emplace_back();
    p.tag = tag;
    p.stream = std::move(stream);
    p.cameOpen = true;
    Staged(p);
}

void DigestWorkers::Start(ToOpen file, uint64_t tag)
{
    Pending& p = staged_.emplace_back();
    p.tag = tag;
    p.file = std::move(file);
    Staged(p);
}

void DigestWorkers::Staged(Pending& pending)
{
    ++inFlight_;
    // The files come from the disk now: those waiting to be opened are read ahead too.
    if (!pending.stream && !pending.file.probe) {
        if (pending.file.readAhead && !readingAhead_) markWaiting_ = true;
        readingAhead_ = pending.file.readAhead;
    }
    pending.anyWorker = !pending.stream && readingAhead_;
    // Handed over without waiting while the workers hold the lock (they have streams
    // enough then); the run's thread waits for it only once many are kept back.
    if (int(staged_.size()) >= perWorker_) Flush(staged_.size() < kMostStaged);
}

void DigestWorkers::ReadAheadWaiting()
{
    markWaiting_ = readingAhead_ = true;
    Flush();
}

void DigestWorkers::Flush(bool unlessBusy)
{
    CloseReturned(unlessBusy);
    if (staged_.empty() && !markWaiting_) return;
    std::unique_lock lock(mutex_, std::defer_lock);
    if (unlessBusy) {
        if (!lock.try_lock()) return;
    } else {
        lock.lock();
    }
    if (std::exchange(markWaiting_, false)) {
        const auto mark = [](Pending& p) {
            if (p.stream) return;
            p.anyWorker = true;
            if (!p.file.probe) p.file.readAhead = true;
        };
        for (size_t i = 0; i < pending_.size(); ++i) mark(pending_[i]);
        for (size_t i = 0; i < staged_.size(); ++i) mark(staged_[i]);
    }
    // Where the workers have taken all before, the staged chunks become theirs as they are.
    if (pending_.empty()) {
        pending_.swap(staged_);
    } else {
        for (size_t i = 0; i < staged_.size(); ++i) pending_.push_back(std::move(staged_[i]));
    }
    // A busy worker takes them at its next step; an idle one is woken for a worker's
    // share, and wakes the next while a share is left (a wake costs the thread that
    // wakes; the run's thread's time is the run's). The run's thread wakes them for less before it waits.
    const WakeUp wake = WakeOneMore();
    lock.unlock();
    while (!staged_.empty()) staged_.pop_front();
    Wake(wake);
}

bool DigestWorkers::Open(Worker& worker, Pending& p, std::vector<Ended>& failed)
{
    const auto open = [&p, &worker]() -> std::optional<OpenFile> {
        // An open that waits is named as a read that waits is (ReadWaitingSince).
        worker.readSinceNs.store(NowNs(), std::memory_order_relaxed);
        worker.reading.store(p.tag + 1, std::memory_order_release);
        std::optional<OpenFile> opened;
        if (std::exchange(p.ringOpened, false)) {
            // Its open made by the ring already: taken once (one tried again is made plainly).
            OpenFile first = OpenFile::Adopted(p.ringOpen, -p.ringOpen);
            if (p.file.finder)
                opened = p.file.finder->OpenAfter(p.file.kept, worker.table, std::move(first));
            else
                opened = std::move(first);
        } else if (p.file.finder) {
            opened = p.file.finder->Open(p.file.kept, worker.table);
        } else {
            // In the worker's table, from its own descriptor of the folder (the same open folder).
            const int folderFd = worker.table.FolderFd(p.file.folder);
            opened = folderFd >= 0 ? OpenFile(folderFd, p.file.name) : OpenFile::Failed(errno);
        }
        worker.reading.store(0, std::memory_order_release);
        return opened;
    };
    std::optional<OpenFile> file = open();
    const auto outOfDescriptors = [&file] { return file && file->OutOfDescriptors(); };
    if (outOfDescriptors()) {
        // A worker with files of its own goes on with them and tries again after its
        // step; one without waits for a file of another to close, while there is one,
        // and a while longer when there is none (the walk's folders and the files
        // waiting to be opened hold descriptors too, and give them back as it goes on).
        std::unique_lock lock(mutex_);
        if (!worker.streams.empty()) return false;
        for (int patience = 0; outOfDescriptors() && !stop_ && (StreamsOpen() > 0 || patience < retry_.patience);) {
            if (StreamsOpen() == 0) ++patience;
            const uint64_t closed = closedSoFar_;
            fileClosed_.wait_for(lock, StreamsOpen() > 0 ? retry_.closeWaitedAtMost : retry_.tryEvery,
                                 [&] { return closedSoFar_ != closed || stop_; });
            lock.unlock();
            file = open();
            lock.lock();
        }
    }
    if (!file) {
        Opened(worker, p);
        failed.push_back({p.tag, FileOutcome::NotOpenedFor(ENOENT), false});
        return true;
    }
    if (!file->IsOpen()) {
        Opened(worker, p);
        failed.push_back({p.tag, FileOutcome::NotOpenedFor(file->Error() != 0 ? file->Error() : EIO), false});
        return true;
    }
    // Counted at once: another worker whose open finds no descriptor waits for this one.
    // On the worker's own count (one shared by all cost each open a wait for its line).
    worker.opened.store(worker.opened.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (p.file.readAhead && file->Size() < kAskedAheadBelow) file->ReadAhead();
    p.stream = std::make_unique<FileStream>(std::move(*file));
    if (p.file.probe) p.stream->ProbeTheFirstRead();
    return true;
}

int DigestWorkers::StreamsOpen() const
{
    int open = streamsOpen_.load(std::memory_order_relaxed);
    for (const auto& worker : workers_) open += worker->opened.load(std::memory_order_relaxed);
    return open;
}

void DigestWorkers::Opened(Worker& worker, Pending& p)
{
    p.file.finder = nullptr;
    worker.table.Release(p.file.folder);
}

bool DigestWorkers::BringIn(Worker& worker, Pending& p, std::vector<Ended>& failed)
{
    const int fd = worker.table.Bring(p.stream->Descriptor());
    const int error = errno;
    // The process's descriptor is closed by the run's thread: here it may be another file's.
    worker.toClose.push_back(p.stream->ExchangeDescriptor(fd));
    if (fd >= 0) return true;
    p.stream.reset();
    streamsOpen_.fetch_sub(1, std::memory_order_relaxed);
    failed.push_back({p.tag, FileOutcome::NotOpenedFor(error != 0 ? error : EIO), false, true});
    return false;
}

void DigestWorkers::Return(Worker& worker)
{
    std::vector<ThreadTable::Folder>& letGo = worker.table.LetGo();
    if (letGo.empty() && worker.toClose.empty()) return;
    for (ThreadTable::Folder& folder : letGo) letGo_.push_back(std::move(folder));
    letGo.clear();
    toClose_.insert(toClose_.end(), worker.toClose.begin(), worker.toClose.end());
    worker.toClose.clear();
    returned_.store(true, std::memory_order_release);
}

void DigestWorkers::CloseReturned(bool unlessBusy)
{
    if (!returned_.load(std::memory_order_acquire)) return;
    std::vector<ThreadTable::Folder> letGo; // the last references close the folders here
    std::vector<int> toClose;
    {
        std::unique_lock lock(mutex_, std::defer_lock);
        if (unlessBusy) {
            if (!lock.try_lock()) return;
        } else {
            lock.lock();
        }
        letGo.swap(letGo_);
        toClose.swap(toClose_);
        returned_.store(false, std::memory_order_relaxed);
    }
    for (const int fd : toClose) ::close(fd);
}

void DigestWorkers::LimitReaders(int readers, int filesEach)
{
    {
        const std::lock_guard lock(mutex_);
        readers_ = std::clamp(readers, 1, Workers());
        // The streams are shared out among the readers: one reader alone fills its lanes
        // (the files to open among all, perAll_).
        perWorker_ = std::clamp((mostStreams_ + readers_ - 1) / readers_, 1, kMD5Lanes);
        if (filesEach > 0) perWorker_ = std::min(perWorker_, filesEach);
    }
    // Each waits again as what it is now, a reader or not.
    work_.notify_all();
    othersWork_.notify_all();
}

void DigestWorkers::TakeEnded(std::vector<Ended>& ended, std::chrono::milliseconds timeout)
{
    Flush();
    std::unique_lock lock(mutex_);
    if (done_.empty() && inFlight_ > 0) {
        WakeAllThatCanTake();
        runThreadWaiting_ = true;
        endsPublished_.wait_for(lock, timeout, [this] { return !done_.empty(); });
        runThreadWaiting_ = false;
    }
    ended.insert(ended.end(), done_.begin(), done_.end());
    inFlight_ -= int(done_.size());
    openInFlight_ -= int(std::count_if(done_.begin(), done_.end(), [](const Ended& e) { return e.cameOpen; }));
    done_.clear();
    lock.unlock();
    CloseReturned();
}

DigestWorkers::Reads DigestWorkers::ReadBy(int first) const
{
    Reads reads;
    for (size_t i = 0; i < workers_.size(); ++i) {
        const Worker& worker = *workers_[i];
        const int64_t byAny = worker.bytesReadByAny.load(std::memory_order_relaxed);
        const int64_t byAnyEnded = worker.filesEndedByAny.load(std::memory_order_relaxed);
        if (int(i) < first) {
            reads.bytes += worker.bytesRead.load(std::memory_order_relaxed);
            reads.files += worker.filesEnded.load(std::memory_order_relaxed);
        } else {
            reads.bytes += byAny;
            reads.files += byAnyEnded;
        }
    }
    return reads;
}

void DigestWorkers::ShowPercent(int percent)
{
    if (!progress_) return;
    const std::lock_guard lock(told_);
    progress_->ShowPercent(percent);
}

std::optional<int> DigestWorkers::PercentOf(uint64_t oldest) const
{
    for (const auto& worker : workers_)
        if (const std::optional<int> percent = worker->percent.PercentOf(oldest)) return percent;
    return std::nullopt;
}

std::optional<uint64_t> DigestWorkers::ReadWaitingSince(std::chrono::milliseconds atLeast) const
{
    const int64_t now = NowNs();
    std::optional<uint64_t> longest;
    int64_t longestSince = now;
    for (const auto& worker : workers_) {
        const uint64_t reading = worker->reading.load(std::memory_order_acquire);
        const int64_t since = worker->readSinceNs.load(std::memory_order_relaxed);
        if (reading == 0 || now - since < std::chrono::nanoseconds(atLeast).count() || since >= longestSince) continue;
        longest = reading - 1;
        longestSince = since;
    }
    return longest;
}

void DigestWorkers::Publish(Worker& worker, std::vector<Ended>& results, int closed)
{
    bool wake;
    {
        const std::lock_guard lock(mutex_);
        Return(worker);
        done_.insert(done_.end(), results.begin(), results.end());
        streamsOpen_ -= closed;
        closedSoFar_ += uint64_t(closed);
        wake = runThreadWaiting_;
    }
    results.clear();
    if (closed > 0) fileClosed_.notify_all();
    if (wake) endsPublished_.notify_one();
}

void DigestWorkers::StartInLanes(Worker& worker, Pending& p, std::vector<Ended>& failed)
{
    Opened(worker, p);
    // Handed over open: its descriptor is the process's table's.
    if (p.cameOpen && worker.table.Own() && !BringIn(worker, p, failed)) return;
    // The larger files are left to the kernel's read-ahead of their reads, which a first
    // read of one page starts small and grows, where it asks a disk (in memory, it costs one
    // call more; from a server, such as FUSE's, more round trips).
    if (p.stream->Size() >= kAskedAheadBelow && p.stream->OnABlockFileSystem()) p.stream->ReadAPageFirst();
    const bool readByAny = p.anyWorker && p.stream->Size() < kLargeStream;
    worker.streams.push_back(std::make_unique<WatchedStream>(std::move(p.stream), p.tag, worker.reading,
                                                             worker.readSinceNs, worker.bytesRead,
                                                             readByAny ? &worker.bytesReadByAny : nullptr));
    worker.streams.back()->cameOpen = p.cameOpen;
    worker.lanes.Start(*worker.streams.back(), p.tag);
}

void DigestWorkers::HandBack(std::vector<Pending>& large, bool all)
{
    std::unique_lock lock(mutex_);
    // One for each idle worker not yet served; the rest stay where they fill enough lanes
    // beside the large file this worker holds to beat a message a thread, else they wait
    // for the next thread whose lanes empty. A thread not yet begun counts as idle: on a
    // busy machine the first files come before most threads have run at all (kept here,
    // 13 files of 1 GiB went through one thread's lanes, the run 3-5x slower than 15
    // md5sum processes beside it).
    const size_t idle = size_t(idle_ + unstarted_);
    const size_t forIdle = idle > large_.size() ? idle - large_.size() : 0;
    size_t given = std::min(large.size(), forIdle);
    if (all || large.size() - given + 1 < size_t(MD5LanesWorthIt())) given = large.size();
    bool closed = false;
    for (size_t i = 0; i < given; ++i) {
        // Open in this worker's table, which the thread that takes it may not share (its
        // own, or the process's where this one was refused its own): closed, and opened
        // again by that thread, as the walk left it (the same folder).
        if (ownTables_ && !large[i].cameOpen) {
            large[i].stream.reset();
            streamsOpen_.fetch_sub(1, std::memory_order_relaxed);
            ++closedSoFar_;
            closed = true;
        }
        large_.push_back(std::move(large[i]));
    }
    const WakeUp wake = WakeOneMore();
    lock.unlock();
    large.erase(large.begin(), large.begin() + ptrdiff_t(given));
    if (closed) fileClosed_.notify_all();
    Wake(wake);
}

namespace {

// Files under this size have their first read made by the ring, into a buffer of their
// own whose bytes the lane's read takes (a copy of a few KiB costs less than the call).
constexpr int64_t kReadByRingBelow = 8 << 10;

// Whether the ring may open in a folder (its descriptor folderFd, told apart by folder):
// on a file system that keeps its files' sizes (a local one, where an open in memory is
// made at once, and one not in memory by one thread of the ring's); elsewhere (FUSE, a
// network) the opens are made plainly, as before. The worker's last two folders kept.
bool FolderByRing(const void* folder, int folderFd, const void* (&folders)[2], bool (&may)[2])
{
    for (int i = 0; i < 2; ++i)
        if (folders[i] == folder) return may[i];
    folders[1] = folders[0];
    may[1] = may[0];
    folders[0] = folder;
    may[0] = FileSystemKindAt(folderFd).keepsItsSizes;
    return may[0];
}

// An open's failure that tells of the file or its path, as the plain open would fail.
bool AboutTheFile(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENAMETOOLONG:
    case ENXIO:
    case ENODEV:
    case EISDIR:
    case EIO: return true;
    default: return false;
    }
}

} // namespace

void DigestWorkers::OpenByRing(Worker& worker, std::vector<Pending>& taken)
{
    const int flags = OpenFile::OpenFlags();
    unsigned queued = 0;
    size_t sent[ThreadRing::kMostQueued];
    // The opens sent together are all in one folder (or of one finder, whose files are all
    // in its one folder): the table keeps a few folders' descriptors, and bringing in
    // another closes the oldest, whose number an open not yet sent would name.
    const void* from = nullptr;
    for (size_t i = 0; i < taken.size() && queued < ThreadRing::kMostQueued; ++i) {
        Pending& p = taken[i];
        // Probes and files read ahead (from the disk) are opened as before.
        if (p.stream || p.file.probe || p.file.readAhead) continue;
        const void* source = p.file.finder ? static_cast<const void*>(p.file.finder) : p.file.folder.get();
        if (from && source != from) break;
        from = source;
        FileFinder::FirstOpen at;
        if (p.file.finder) {
            if (!p.file.finder->FirstOpenOf(p.file.kept, worker.table, at)) continue;
        } else {
            at = {worker.table.FolderFd(p.file.folder), p.file.name, p.file.folder.get()};
        }
        if (at.folderFd < 0 || !FolderByRing(at.folder, at.folderFd, worker.ringFolders, worker.ringMay)) continue;
        if (!worker.ring.Open(at.folderFd, at.name, flags, i)) break;
        sent[queued++] = i;
    }
    if (queued == 0) return;
    std::vector<bool> answered(taken.size());
    const auto took = [&taken, &answered](uint64_t i, int result) {
        answered[i] = true;
        // An open the ring could not make for a reason of its own (its thread not started
        // under a process limit, a signal, no memory) is made plainly, which tells the file's.
        if (result < 0 && !AboutTheFile(-result)) return;
        taken[i].ringOpened = true;
        taken[i].ringOpen = result;
    };
    // The opens in memory are made at once; the others wait for the disk or for their file
    // system, each in turn on a thread of the ring's: named as an open that waits is
    // (ReadWaitingSince), by the first of them, while the worker waits for them.
    worker.ring.Send(took);
    const auto waits = std::find_if(sent, sent + queued, [&answered](size_t i) { return !answered[i]; });
    if (waits == sent + queued) return;
    worker.readSinceNs.store(NowNs(), std::memory_order_relaxed);
    worker.reading.store(taken[*waits].tag + 1, std::memory_order_release);
    worker.ring.Complete(took);
    worker.reading.store(0, std::memory_order_release);
}

void DigestWorkers::ReadByRing(Worker& worker, std::vector<Pending>& opened)
{
    std::unique_ptr<uint8_t[]> into[ThreadRing::kMostQueued];
    size_t of[ThreadRing::kMostQueued];
    unsigned queued = 0;
    for (size_t i = 0; i < opened.size() && queued < ThreadRing::kMostQueued; ++i) {
        FileStream& stream = *opened[i].stream;
        // Only a small file the workers opened (in this table), read from its start as
        // usual (no probe), in memory (not read ahead), where a read ends short only at
        // its size: a byte more is asked, as the lane's read asks more, so a file grown
        // since reads past its size and is found changed as it would be.
        const Pending& p = opened[i];
        if (p.cameOpen || p.file.probe || p.file.readAhead || stream.Size() >= kReadByRingBelow ||
            !stream.SizeIsItsOwn())
            continue;
        const auto bytes = uint32_t(stream.Size() + 1);
        into[queued] = std::make_unique_for_overwrite<uint8_t[]>(bytes);
        if (!worker.ring.Read(stream.Descriptor(), into[queued].get(), bytes, queued)) {
            into[queued].reset();
            break;
        }
        of[queued++] = i;
    }
    if (queued == 0) return;
    // A read that failed (EAGAIN: not all in memory; an I/O error) is made again by the lane.
    worker.ring.Complete([&](uint64_t k, int result) {
        if (result >= 0) opened[of[k]].stream->HoldFirstRead(std::move(into[k]), result);
    });
}

void DigestWorkers::Work(Worker& worker)
{
    ::pthread_setname_np(::pthread_self(), "md5z-digest"); // as ps and debuggers show it
    BeginBackgroundWork();                                 // a step below the window's and the run's thread
    // Its files opened and closed in a table of its own: no other thread waits for its lock.
    if (ownTables_) worker.table.Take();
    // Its ring after its table, so that the ring's threads take that table too.
    if (rings_ && worker.table.Own()) worker.ring.Start();
    std::vector<LaneDigest::Ended> ended;
    std::vector<Ended> results;
    std::vector<Pending> taken, unopened; // unopened: files whose open found no descriptor yet
    std::vector<Pending> large;           // large files opened here for other threads
    bool unstarted = true;                // counted in unstarted_ until its first look
    for (;;) {
        // A large file shares the vector with no newcomer: alone in its worker it is digested
        // as one message, faster than a lane's share, while the others take the rest.
        worker.holdsLarge =
            std::any_of(worker.streams.begin(), worker.streams.end(), [](const auto& s) { return s->Large(); });
        bool spread = false; // large files go one a thread
        bool reader = true;  // it may read large files
        {
            std::unique_lock lock(mutex_);
            if (std::exchange(unstarted, false)) --unstarted_;
            const auto busy = [&] {
                return !worker.lanes.Idle() || !unopened.empty() || CanTakeLarge(worker) || CanTake(worker);
            };
            if (!stop_ && !busy()) {
                // Idle, it keeps no folder open: the run's thread lets them go (Flush).
                worker.table.LetGoFolders();
                Return(worker);
                // Not the predicate wait: a worker woken for a share that a busy one took
                // first would sleep on in it with waking_ set, and no share after would
                // wake anyone. Whoever wakes is the one woken; with nothing it can take (a
                // busy one took it, or the readers changed), it wakes one that can.
                for (;;) {
                    const bool asReader = worker.index < readers_;
                    ++idle_;
                    idleReaders_ += int(asReader);
                    (asReader ? work_ : othersWork_).wait(lock);
                    --idle_;
                    idleReaders_ -= int(asReader);
                    waking_ = false;
                    if (stop_ || busy()) break;
                    Wake(WakeOneMore());
                }
            }
            if (!busy()) { // stopped, and nothing left
                worker.ring.Leave();
                worker.table.Leave();
                Return(worker);
                return;
            }
            spread = readers_ > 1;
            reader = worker.index < readers_;
            const bool tookLarge = CanTakeLarge(worker);
            if (tookLarge) { // opened and counted already, and alone in the lanes
                taken.push_back(std::move(large_.front()));
                large_.pop_front();
            }
            while (!tookLarge && CanTake(worker) &&
                   int(taken.size() + unopened.size() + worker.streams.size()) < ShareOf(pending_.front())) {
                if (pending_.front().stream) ++streamsOpen_; // open already: the descriptor is the workers' now
                taken.push_back(std::move(pending_.front()));
                pending_.pop_front();
            }
            const WakeUp wakeNext = WakeOneMore();
            lock.unlock();
            Wake(wakeNext);
        }
        for (Pending& p : unopened) taken.push_back(std::move(p));
        unopened.clear();
        if (worker.ring.Ready()) OpenByRing(worker, taken);
        size_t opened = 0; // those open, at the front of taken
        for (Pending& p : taken) {
            if (!p.stream) {
                if (!Open(worker, p, results)) {
                    unopened.push_back(std::move(p));
                    continue;
                }
                if (!p.stream) continue; // it could not be opened: its end is in results
            }
            if (&taken[opened] != &p) taken[opened] = std::move(p);
            ++opened;
        }
        taken.resize(opened);
        if (worker.ring.Ready()) ReadByRing(worker, taken);
        for (Pending& p : taken) {
            // A second large file goes to a thread of its own: one message a core, which
            // the lanes of one thread shared by a few cannot reach; one opened by a worker
            // that is no reader, to a reader.
            if (((spread && !worker.streams.empty()) || !reader) && p.stream->Size() >= kLargeStream) {
                large.push_back(std::move(p));
                continue;
            }
            StartInLanes(worker, p, results);
        }
        taken.clear();
        if (!large.empty()) HandBack(large, !reader); // what it leaves is this worker's
        for (Pending& p : large) StartInLanes(worker, p, results);
        large.clear();
        int closed = 0;
        if (!worker.lanes.Idle()) {
            const auto oldest = std::min_element(worker.streams.begin(), worker.streams.end(),
                                                 [](const auto& a, const auto& b) { return a->Tag() < b->Tag(); });
            worker.percent.Follow((*oldest)->Tag());
            ended.clear();
            int64_t endedByAny = 0;
            worker.lanes.Step(ended);
            for (const LaneDigest::Ended& end : ended) {
                const auto it = std::find_if(worker.streams.begin(), worker.streams.end(),
                                             [&](const auto& s) { return s->Tag() == end.tag; });
                results.push_back(
                    {end.tag, end.outcome, (*it)->FirstReadWaited(), (*it)->cameOpen, (*it)->FirstReadUnanswered()});
                if ((*it)->ReadByAny()) ++endedByAny;
                // Its file closed now (by the ring, all of the step's together, where its
                // file system keeps its sizes: a local one, whose close never waits): the
                // descriptor is free again.
                if (worker.ring.Ready() && (*it)->SizeIsItsOwn()) {
                    const int fd = (*it)->ReleaseDescriptor();
                    if (!worker.ring.Close(fd)) ::close(fd);
                }
                worker.streams.erase(it);
                ++closed;
            }
            if (worker.ring.Ready()) worker.ring.Complete([](uint64_t, int) {});
            if (!ended.empty())
                worker.filesEnded.store(worker.filesEnded.load(std::memory_order_relaxed) + int64_t(ended.size()),
                                        std::memory_order_relaxed);
            if (endedByAny > 0)
                worker.filesEndedByAny.store(worker.filesEndedByAny.load(std::memory_order_relaxed) + endedByAny,
                                             std::memory_order_relaxed);
        }
        if (!results.empty() || closed > 0 || worker.Returns()) Publish(worker, results, closed);
    }
}
