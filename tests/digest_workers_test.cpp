// The pool of digest threads: every stream's digest is md5sum's whatever the number of
// threads, each ends once, and the worker count and rotating disks are found as told; the
// queue their files are handed over in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/ioprio.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "base/ansi_text.h"
#include "base/file_services.h"
#include "base/folder_descriptor.h"
#include "base/thread_priority.h"
#include "digest/chunk_queue.h"
#include "digest/digest_workers.h"
#include "digest/md5_lanes.h"
#include "digest/worker_count.h"
#include "support/child_process.h"
#include "support/script_mount.h"
#include "support/temp_tree.h"

namespace {

// Sizes at the borders of a block, of the padding and of a read.
const size_t kSizes[] = {0, 1, 55, 56, 63, 64, 65, 127, 128, 4096, 65535, 65536, 65537, 300000, 1 << 20};

// The streams' ends taken once (a second's wait at most) into got, each digest in hex by
// its tag, each tag ending once: how many were taken.
size_t TakeEndsInto(DigestWorkers& workers, std::map<uint64_t, std::string>& got)
{
    std::vector<DigestWorkers::Ended> ended;
    workers.TakeEnded(ended, std::chrono::milliseconds(1000));
    for (const auto& end : ended)
        EXPECT_TRUE(got.emplace(end.tag, DigestToHex(end.outcome.digest)).second) << "twice " << end.tag;
    return ended.size();
}

// Every stream's end taken until the workers are idle.
std::map<uint64_t, std::string> DigestOfEachEnd(DigestWorkers& workers)
{
    std::map<uint64_t, std::string> got;
    while (!workers.Idle()) TakeEndsInto(workers, got);
    return got;
}

// 900 small files f0, f1, ... of i * step % most bytes each, in the tree: their names.
std::vector<std::string> WriteSmallFiles(TempTree& tree, int step, int most)
{
    std::vector<std::string> names;
    for (int i = 0; i < 900; ++i) {
        names.push_back("f" + std::to_string(i));
        tree.Write(names.back(), std::string(size_t(i * step % most), char('a' + i % 26)));
    }
    return names;
}

TEST(DigestWorkers, EveryStreamEndsOnceWithMd5sumsDigestWhateverTheThreads)
{
    TempTree tree;
    std::vector<std::string> names;
    for (int copy = 0; copy < 6; ++copy)
        for (size_t size : kSizes) {
            names.push_back("f" + std::to_string(names.size()));
            std::string bytes(size, '\0');
            for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + names.size() * 7) % 251);
            tree.Write(names.back(), bytes);
        }
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(AnsiUpperCase(Md5sumOf(tree / name)));
    struct Row {
        const char* what;
        int workers, mostStreams;
    };
    for (const Row& row :
         {Row{"one thread, one stream", 1, 1}, Row{"one thread, all lanes", 1, 32}, Row{"three threads", 3, 32},
          Row{"more threads than streams", 15, 8}, Row{"fifteen threads", 15, 64}}) {
        DigestWorkers workers(row.workers, row.mostStreams);
        std::map<uint64_t, std::string> got;
        std::vector<DigestWorkers::Ended> ended;
        size_t next = 0;
        while (got.size() < names.size()) {
            while (next < names.size() && workers.HasRoom()) {
                workers.Start(std::make_unique<FileStream>(tree / names[next]), next);
                ++next;
            }
            ended.clear();
            workers.TakeEnded(ended, std::chrono::milliseconds(1000));
            for (const auto& end : ended) {
                EXPECT_TRUE(got.emplace(end.tag, DigestToHex(end.outcome.digest)).second)
                    << row.what << ": twice " << end.tag;
                EXPECT_FALSE(end.firstReadWaited);
            }
            ASSERT_FALSE(ended.empty() && !workers.Idle() && got.size() < names.size()) << row.what << ": no end";
        }
        EXPECT_TRUE(workers.Idle());
        for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(got[i], expected[i]) << row.what << ": " << names[i];
    }
}

// The threads the workers' steps ran on (the pass ends each step, on the worker's thread).
class StepThreads final : public DigestProgress {
public:
    void ShowPercent(int) override {}
    void LetEventsRun() override
    {
        const std::lock_guard lock(mutex_);
        threads_.insert(std::this_thread::get_id());
    }
    size_t Threads() const
    {
        const std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    mutable std::mutex mutex_;
    std::set<std::thread::id> threads_;
};

TEST(DigestWorkers, OneReaderTakesEveryStreamOnceTheOthersAreHeldBack)
{
    TempTree tree;
    for (int i = 0; i < 40; ++i) tree.Write("f" + std::to_string(i), std::string(size_t(1000 * i), 'x'));
    StepThreads threads;
    DigestWorkers workers(4, 16, &threads);
    workers.LimitReaders(1);
    size_t ended = 0;
    std::vector<DigestWorkers::Ended> ends;
    for (int i = 0; i < 40 || !workers.Idle();) {
        while (i < 40 && workers.HasRoom()) {
            workers.Start(std::make_unique<FileStream>(tree / ("f" + std::to_string(i))), uint64_t(i));
            ++i;
        }
        ends.clear();
        workers.TakeEnded(ends, std::chrono::milliseconds(1000));
        ended += ends.size();
    }
    EXPECT_EQ(ended, 40u);
    // Every step, each of which reads, ran on one worker's thread.
    EXPECT_EQ(threads.Threads(), 1u);
}

TEST(DigestWorkers, FilesToOpenAreTakenByEveryWorkerWhileOneReadsAndTheLargeOnesByThatReader)
{
    // Files handed over to open, as the runs hand them, with the readers at one as on a
    // disk that says it rotates: the small ones are taken by every worker (each a request
    // or a few), the large ones (a stream of requests each) by the reader alone, whoever
    // opened them; each ends once with md5sum's digest.
    TempTree tree;
    std::vector<std::string> names;
    int64_t bytes = 0;
    for (int i = 0; i < 1200; ++i) {
        names.push_back("f" + std::to_string(i));
        tree.Write(names.back(), std::string(size_t(i * 37 % 9000), char('a' + i % 26)));
        bytes += i * 37 % 9000;
        if (i % 300 == 150) { // large ones among them
            names.push_back("large" + std::to_string(i));
            tree.Write(names.back(), std::string(size_t(i), 'L'));
            ASSERT_EQ(::truncate((tree / names.back()).c_str(), off_t(3 << 20) + i), 0);
            bytes += (3 << 20) + i;
        }
    }
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(AnsiUpperCase(Md5sumOf(tree / name)));
    const auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(tree.path()));
    ASSERT_TRUE(folder->IsOpen());
    StepThreads threads;
    DigestWorkers workers(4, 64, &threads);
    workers.LimitReaders(1);
    std::map<uint64_t, std::string> got;
    size_t next = 0;
    while (got.size() < names.size()) {
        while (next < names.size() && workers.HasRoom()) {
            workers.Start(DigestWorkers::ToOpen{folder, names[next].c_str(), false, true}, next);
            ++next;
        }
        const size_t taken = TakeEndsInto(workers, got);
        ASSERT_FALSE(taken == 0 && !workers.Idle() && got.size() < names.size()) << "no end";
    }
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(got[i], expected[i]) << names[i];
    EXPECT_GT(threads.Threads(), 1u) << "the small files were read by the reader alone";
    // What the reader read, with what the others read of the small files, is every byte
    // and file: no other worker read a large one.
    const DigestWorkers::Reads byTheReader = workers.ReadBy(1);
    EXPECT_EQ(byTheReader.bytes, bytes);
    EXPECT_EQ(byTheReader.files, int64_t(names.size()));
}

TEST(DigestWorkers, FilesToOpenNotReadAheadKeepToTheReaderUntilOneIsAndThenTheWaitingOnesAreReadAheadToo)
{
    // Files to open that are not read ahead (in memory, or on a file system whose probe
    // tells nothing) are read by the readers alone; once one to be read ahead is started
    // (the files come from the disk), those waiting are read ahead too, by every worker.
    TempTree tree;
    const std::vector<std::string> names = WriteSmallFiles(tree, 53, 20000);
    const auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(tree.path()));
    ASSERT_TRUE(folder->IsOpen());
    for (const bool lastReadAhead : {false, true}) {
        StepThreads threads;
        DigestWorkers workers(4, 64, &threads, 2048);
        workers.LimitReaders(1);
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_TRUE(workers.HasRoom());
            const bool readAhead = lastReadAhead && i + 1 == names.size();
            workers.Start(DigestWorkers::ToOpen{folder, names[i].c_str(), false, readAhead}, i);
        }
        std::map<uint64_t, std::string> got = DigestOfEachEnd(workers);
        ASSERT_EQ(got.size(), names.size());
        for (size_t i = 0; i < names.size(); i += 37)
            EXPECT_EQ(got[i], AnsiUpperCase(Md5sumOf(tree / names[i]))) << names[i];
        if (lastReadAhead)
            EXPECT_GT(threads.Threads(), 1u) << "the files waiting were left to the reader";
        else
            EXPECT_EQ(threads.Threads(), 1u) << "files not read ahead went past the readers' limit";
    }
}

TEST(DigestWorkers, FilesWaitingWhenTheDiskIsFoundAreReadAheadByEveryWorkerThoughNoneIsStartedAfter)
{
    // A tree the queue holds whole: every file was started before the probes said the
    // files come from the disk, none after. Told so, the workers read those waiting ahead,
    // each its share, past the one reader; each ends once with md5sum's digest.
    TempTree tree;
    const std::vector<std::string> names = WriteSmallFiles(tree, 71, 30000);
    const auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(tree.path()));
    ASSERT_TRUE(folder->IsOpen());
    StepThreads threads;
    DigestWorkers workers(4, 64, &threads, 2048);
    workers.LimitReaders(1);
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(workers.HasRoom());
        workers.Start(DigestWorkers::ToOpen{folder, names[i].c_str(), i % 64 == 7, false}, i);
    }
    workers.Flush();
    workers.ReadAheadWaiting();
    std::map<uint64_t, std::string> got = DigestOfEachEnd(workers);
    ASSERT_EQ(got.size(), names.size());
    for (size_t i = 0; i < names.size(); i += 29)
        EXPECT_EQ(got[i], AnsiUpperCase(Md5sumOf(tree / names[i]))) << names[i];
    EXPECT_GT(threads.Threads(), 1u) << "the files waiting were left to the reader";
}

// The read calls this process has made so far (all its threads, those ended too), or
// nothing where the kernel does not count them.
std::optional<long long> ReadCallsSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string field;
    long long count = 0;
    while (io >> field >> count)
        if (field == "syscr:") return count;
    return std::nullopt;
}

TEST(DigestWorkers, AFileOf128KiBOrMoreHasAPageReadFirstAndTheRestOfItsBlockAtOnce)
{
    // The kernel's read-ahead of a file read so starts small and grows, which a virtual
    // disk serves faster than the larger requests a first read of a block starts with. A
    // read more a file: the page, the rest of its block, each block after; a smaller
    // file is read a block at a time as before, and so is a probe (its first read tells
    // whether a block is in memory). The digests are md5sum's.
    if (!ReadCallsSoFar()) GTEST_SKIP() << "the kernel does not count the read calls here";
    {
        TempTree probe;
        const FolderDescriptor where = FolderDescriptor::AtPath(probe.path());
        if (!OnABlockFileSystemAt(where.Descriptor()))
            GTEST_SKIP() << "the temporary folder is on no block device's file system";
    }
    struct Row {
        const char* what;
        size_t size;
        bool probe;
        long long readsEach; // the reads of the blocks, the last one's short read or the empty one after
    };
    // Where the file system keeps its files' sizes, the read that reaches the size is the last.
    for (const Row& row :
         {Row{"just under 128 KiB", (128 << 10) - 1, false, 2 + 1}, Row{"128 KiB", 128 << 10, false, 1 + 2 + 1},
          Row{"512 KiB and a byte", (512 << 10) + 1, false, 1 + 9 + 1}, Row{"1 MiB", 1 << 20, false, 1 + 16 + 1},
          Row{"1 MiB and a byte", (1 << 20) + 1, false, 1 + 17 + 1}, Row{"1 MiB, probes", 1 << 20, true, 16 + 1}}) {
        SCOPED_TRACE(row.what);
        TempTree tree;
        constexpr int kFiles = 12;
        for (int i = 0; i < kFiles; ++i) {
            std::string bytes(row.size, '\0');
            for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = char((b * 29 + size_t(i)) % 253);
            tree.Write("f" + std::to_string(i), bytes);
        }
        const auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(tree.path()));
        ASSERT_TRUE(folder->IsOpen());
        std::vector<std::string> names, expected;
        for (int i = 0; i < kFiles; ++i) {
            names.push_back("f" + std::to_string(i));
            expected.push_back(AnsiUpperCase(Md5sumOf(tree / names.back())));
        }
        std::map<uint64_t, std::string> got;
        // The count's own reads, counted once it is read again.
        const long long first = *ReadCallsSoFar();
        const long long own = *ReadCallsSoFar() - first;
        const long long before = *ReadCallsSoFar();
        {
            DigestWorkers workers(3, 8, nullptr, 64);
            // Opened by the workers, and handed over open.
            for (int i = 0; i < kFiles; ++i) {
                if (i % 2 == 0) {
                    workers.Start(DigestWorkers::ToOpen{folder, names[size_t(i)].c_str(), row.probe}, uint64_t(i));
                    continue;
                }
                auto stream = std::make_unique<FileStream>(tree / names[size_t(i)]);
                if (row.probe) stream->ProbeTheFirstRead();
                workers.Start(std::move(stream), uint64_t(i));
            }
            got = DigestOfEachEnd(workers);
        }
        const long long after = *ReadCallsSoFar();
        const long long emptyRead = OpenFile(tree / names[0]).SizeIsItsOwn() ? 1 : 0;
        EXPECT_EQ(after - before - own, kFiles * (row.readsEach - emptyRead));
        ASSERT_EQ(got.size(), size_t(kFiles));
        for (int i = 0; i < kFiles; ++i) EXPECT_EQ(got.at(uint64_t(i)), expected[size_t(i)]) << names[size_t(i)];
    }
}

TEST(DigestWorkers, ReadersChangedWhileFilesAreReadLoseNoneAndCountWhatTheyRead)
{
    // The readers go up and down as the tuning of a cold run sets them, a few files apart,
    // among small files, files of a few blocks and large ones (each alone on a thread).
    TempTree tree;
    std::vector<std::string> names;
    int64_t bytes = 0;
    for (int copy = 0; copy < 4; ++copy)
        for (size_t size : kSizes) {
            names.push_back("f" + std::to_string(names.size()));
            tree.Write(names.back(), std::string(size, char('a' + names.size() % 26)));
            bytes += int64_t(size);
        }
    for (int i = 0; i < 3; ++i) {
        names.push_back("large" + std::to_string(i));
        tree.Write(names.back(), std::string(size_t(i + 1), 'L'));
        ASSERT_EQ(::truncate((tree / names.back()).c_str(), off_t(3 << 20) + i), 0);
        bytes += (3 << 20) + i;
    }
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(AnsiUpperCase(Md5sumOf(tree / name)));
    const int readersInTurn[] = {1, 2, 4, 8, 15, 8, 4, 2, 1, 15, 1, 3};
    DigestWorkers workers(15, 64);
    std::map<uint64_t, std::string> got;
    size_t next = 0, turn = 0;
    DigestWorkers::Reads before;
    while (got.size() < names.size()) {
        while (next < names.size() && workers.HasRoom()) {
            if (next % 5 == 0) workers.LimitReaders(readersInTurn[turn++ % std::size(readersInTurn)]);
            workers.Start(std::make_unique<FileStream>(tree / names[next]), next);
            ++next;
        }
        const size_t taken = TakeEndsInto(workers, got);
        ASSERT_FALSE(taken == 0 && !workers.Idle() && got.size() < names.size()) << "no end";
        // What the readers read only grows; the first few read no more than all (counted
        // first: the threads read on meanwhile).
        const DigestWorkers::Reads firstTwo = workers.ReadBy(2);
        const DigestWorkers::Reads all = workers.ReadBy(workers.Workers());
        EXPECT_GE(all.bytes, before.bytes);
        EXPECT_GE(all.files, before.files);
        EXPECT_LE(firstTwo.bytes, all.bytes);
        before = all;
    }
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(got[i], expected[i]) << names[i];
    // Once every end is taken, every byte and every file is counted by one worker.
    const DigestWorkers::Reads all = workers.ReadBy(workers.Workers());
    EXPECT_EQ(all.bytes, bytes);
    EXPECT_EQ(all.files, int64_t(names.size()));
}

TEST(DigestWorkers, LargeFilesAreDigestedAtOnceEachOnAThreadOfItsOwn)
{
    // As many large files as workers, handed over at once in one share: each is read on a
    // thread of its own (one message a core), not in the lanes of the one that took them.
    TempTree tree;
    const int kWorkers = 4;
    for (int i = 0; i < kWorkers; ++i) {
        tree.Write("large" + std::to_string(i), std::string(size_t(i + 1), char('a' + i)));
        ASSERT_EQ(::truncate((tree / ("large" + std::to_string(i))).c_str(), off_t(32 << 20) + i), 0);
    }
    StepThreads threads;
    DigestWorkers workers(kWorkers, 8 * kWorkers, &threads);
    for (int i = 0; i < kWorkers; ++i)
        workers.Start(std::make_unique<FileStream>(tree / ("large" + std::to_string(i))), uint64_t(i));
    std::map<uint64_t, std::string> got = DigestOfEachEnd(workers);
    EXPECT_EQ(threads.Threads(), size_t(kWorkers));
    ASSERT_EQ(got.size(), size_t(kWorkers));
    for (int i = 0; i < kWorkers; ++i)
        EXPECT_EQ(got[uint64_t(i)], AnsiUpperCase(Md5sumOf(tree / ("large" + std::to_string(i))))) << i;
}

TEST(DigestWorkers, LargeFilesHandedOverBeforeTheThreadsHaveBegunGoToThoseThreads)
{
    // On a busy machine the first files come before most threads have run at all: the
    // thread that takes them keeps one and leaves the others to those not yet begun, as
    // to idle ones (kept in its lanes, they were read there together, a core for all).
    // As many as fill lanes enough to be kept together where no thread would take them.
    TempTree tree;
    const int kWorkers = std::max(4, MD5LanesWorthIt() + 1);
    for (int i = 0; i < kWorkers; ++i) {
        tree.Write("large" + std::to_string(i), std::string(size_t(i + 1), char('a' + i)));
        ASSERT_EQ(::truncate((tree / ("large" + std::to_string(i))).c_str(), off_t(64 << 20) + i), 0);
    }
    StepThreads threads;
    std::map<uint64_t, std::string> got;
    HoldThreadStarts();
    {
        DigestWorkers workers(kWorkers, 8 * kWorkers, &threads);
        for (int i = 0; i < kWorkers; ++i)
            workers.Start(std::make_unique<FileStream>(tree / ("large" + std::to_string(i))), uint64_t(i));
        workers.Flush();
        LetThreadsStart(1); // it takes the share and steps its lanes before any other begins
        for (int waited = 0; threads.Threads() == 0 && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EndThreadHold();
        got = DigestOfEachEnd(workers);
    }
    // Kept, they were all read by the first thread. Handed over, each waits for a thread
    // whose lanes are empty: most go to those let go now, though on a busy machine one
    // that begins late may find its file taken by one that has finished its own.
    EXPECT_GT(threads.Threads(), size_t(kWorkers / 2));
    ASSERT_EQ(got.size(), size_t(kWorkers));
    for (int i = 0; i < kWorkers; ++i)
        EXPECT_EQ(got[uint64_t(i)], AnsiUpperCase(Md5sumOf(tree / ("large" + std::to_string(i))))) << i;
}

// The nice value of each thread that steps, from any thread.
class StepNices final : public DigestProgress {
public:
    void ShowPercent(int) override {}
    void LetEventsRun() override
    {
        const int nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
        const long io = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, ::gettid());
        const std::lock_guard lock(mutex_);
        nices_.insert(nice);
        ioPriorities_.insert(io);
    }
    std::set<int> Nices() const
    {
        const std::lock_guard lock(mutex_);
        return nices_;
    }
    std::set<long> IoPriorities() const
    {
        const std::lock_guard lock(mutex_);
        return ioPriorities_;
    }

private:
    mutable std::mutex mutex_;
    std::set<int> nices_;
    std::set<long> ioPriorities_;
};

TEST(DigestWorkers, TheThreadsRunANiceStepBelowTheThreadThatMadeThem)
{
    // So the window's and the run's threads win their wake-ups beside fifteen busy ones.
    TempTree tree;
    std::vector<std::string> names = WriteSmallFiles(tree, 977, 70000);
    StepNices nices;
    {
        DigestWorkers workers(4, 32, &nices);
        for (size_t i = 0; i < names.size(); ++i)
            workers.Start(std::make_unique<FileStream>(tree / names[i]), uint64_t(i));
        EXPECT_EQ(DigestOfEachEnd(workers).size(), names.size());
    }
    const int mine = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    EXPECT_EQ(nices.Nices(), std::set<int>{std::min(19, mine + kBackgroundNiceStep)});
    // Their reads as this thread's: the I/O priority its nice value gives it, unless it has one.
    long io = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, ::gettid());
    if (io == IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 0)) io = IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, (mine + 20) / 5);
    EXPECT_EQ(nices.IoPriorities(), std::set<long>{io});
}

// Counts the workers' steps (each step ends with the pass), from any thread.
class StepCount final : public DigestProgress {
public:
    void ShowPercent(int) override {}
    void LetEventsRun() override { steps_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t Steps() const { return steps_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> steps_{0};
};

TEST(DigestWorkers, AShareHandedOverIsTakenWithoutTheRunThreadsHelpRoundAfterRound)
{
    // A stream a worker (a share is one stream): each round hands a stream to every
    // worker and, before anything is taken back, waits for the workers to step on their
    // own. A worker woken for a share that a busy one took first must not leave the
    // pool thinking a wake is on its way, or the next round wakes no one.
    TempTree tree;
    tree.Write("small.bin", std::string(4000, 's'));
    const int kWorkers = 4;
    StepCount steps;
    DigestWorkers workers(kWorkers, kWorkers, &steps);
    std::vector<DigestWorkers::Ended> ended;
    int stalled = 0, rounds = 0;
    for (; rounds < 400 && stalled == 0; ++rounds) {
        const int round = rounds;
        const uint64_t before = steps.Steps();
        for (int i = 0; i < kWorkers; ++i)
            workers.Start(std::make_unique<FileStream>(tree / "small.bin"), uint64_t(round * kWorkers + i));
        workers.Flush();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (steps.Steps() == before && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        if (steps.Steps() == before) ++stalled;
        while (!workers.Idle()) workers.TakeEnded(ended, std::chrono::milliseconds(1000));
    }
    EXPECT_EQ(stalled, 0) << "a round's streams waited for the run's thread to wake the workers";
    EXPECT_EQ(ended.size(), size_t(rounds * kWorkers)) << "every stream ends once";
}

// How often each digest thread of this process has gone to sleep so far (its voluntary
// context switches: a wait for work, for the lock, for a read), busiest first.
std::vector<long long> DigestThreadsSleeps()
{
    std::vector<long long> sleeps;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "md5z-digest") continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps.push_back(std::stoll(line.substr(24)));
    }
    std::sort(sleeps.rbegin(), sleeps.rend());
    return sleeps;
}

TEST(DigestWorkers, WithOneReaderTheOthersSleepThroughTheFilesHeldToIt)
{
    // Files handed over open, which only the readers take, with the readers at one: each
    // share handed out, and each wait of the run's thread, wakes the reader alone. Woken
    // too, every other thread would find nothing, take the lock and sleep again, file after
    // file (a wake of each for each share and each wait: hundreds here), delaying the
    // reader's next file.
    TempTree tree;
    const int kFiles = 1500;
    for (int i = 0; i < kFiles; ++i) tree.Write("f" + std::to_string(i), std::string(size_t(i * 13 % 3000), 'w'));
    DigestWorkers workers(6, 12);
    if (workers.Workers() < 6) GTEST_SKIP() << "fewer threads than asked for";
    workers.LimitReaders(1);
    size_t ended = 0;
    std::vector<DigestWorkers::Ended> ends;
    for (int i = 0; i < kFiles || !workers.Idle();) {
        while (i < kFiles && workers.HasRoom()) {
            workers.Start(std::make_unique<FileStream>(tree / ("f" + std::to_string(i))), uint64_t(i));
            ++i;
        }
        ends.clear();
        workers.TakeEnded(ends, std::chrono::milliseconds(1000));
        ASSERT_FALSE(ends.empty() && !workers.Idle() && ended + ends.size() < size_t(kFiles)) << "no end";
        ended += ends.size();
    }
    EXPECT_EQ(ended, size_t(kFiles));
    // On a busy machine a thread may not have begun (nor named itself) by now: its count
    // is taken once it has.
    std::vector<long long> sleeps = DigestThreadsSleeps();
    for (int tries = 0; sleeps.size() < 6u && tries < 500; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sleeps = DigestThreadsSleeps();
    }
    ASSERT_EQ(sleeps.size(), 6u);
    // The reader slept often (between its files); each other slept at its start and once
    // more for the change of readers, give or take a wait for the lock (on a busy machine,
    // where the lock's holder is often preempted, up to 18 were seen; woken for each of the
    // reader's files, such a thread sleeps over a hundred times).
    EXPECT_LE(sleeps[1], 30) << "a thread that reads no more was woken for the reader's files (the reader slept "
                             << sleeps[0] << " times)";
}

TEST(DigestWorkers, FilesWaitingAsTheReadersGoDownToOneAndUpAgainAreAllTakenWithoutTheRunThreadsHelp)
{
    // Each round, with every worker asleep, starts files held to the readers (handed over
    // open), or small files to open read ahead (any worker takes them) and a large one
    // among them, lowers the readers to one or raises them while those wait, and a while
    // later starts the other kind and hands the rest over; then, without the
    // run's thread (whose wait wakes the idle workers), every file must end: only those
    // that can take what waits are woken, and a wake must never stop at one that cannot.
    // A share is one file (fewer than a share are left to the run's thread), so each file
    // handed over needs a wake.
    TempTree tree;
    const int kEach = 40;
    for (int i = 0; i < kEach; ++i) tree.Write("s" + std::to_string(i), std::string(size_t(i * 97 % 5000), 's'));
    tree.Write("large", "L");
    ASSERT_EQ(::truncate((tree / "large").c_str(), off_t(3 << 20)), 0);
    const auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(tree.path()));
    ASSERT_TRUE(folder->IsOpen());
    std::vector<std::string> names;
    for (int i = 0; i < kEach; ++i) names.push_back("s" + std::to_string(i));
    names.push_back("large");
    const std::string largeDigest = AnsiUpperCase(Md5sumOf(tree / "large"));
    const std::string smallDigest = AnsiUpperCase(Md5sumOf(tree / "s7"));
    DigestWorkers workers(8, 8, nullptr, 256);
    uint64_t tag = 0;
    int64_t started = 0;
    std::map<uint64_t, std::string> got;
    std::map<uint64_t, std::string> expected;
    const int readersInTurn[] = {1, 8, 1, 2, 1, 8};
    for (int round = 0; round < 24; ++round) {
        const bool heldFirst = round % 2 == 0;
        const auto startHeld = [&] {
            for (int i = 0; i < kEach; ++i, ++tag, ++started) {
                workers.Start(std::make_unique<FileStream>(tree / names[size_t(i)]), tag);
                if (i == 7) expected[tag] = smallDigest;
            }
        };
        const auto startToOpen = [&] {
            for (size_t i = 0; i < names.size(); ++i, ++tag, ++started) {
                workers.Start(DigestWorkers::ToOpen{folder, names[i].c_str(), false, true}, tag);
                if (i == 7) expected[tag] = smallDigest;
                if (i == names.size() - 1) expected[tag] = largeDigest;
            }
        };
        workers.LimitReaders(readersInTurn[size_t(round) % std::size(readersInTurn)], 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // those it woke asleep again
        heldFirst ? startHeld() : startToOpen();
        workers.LimitReaders(readersInTurn[size_t(round + 1) % std::size(readersInTurn)], 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        heldFirst ? startToOpen() : startHeld();
        workers.Flush();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (workers.ReadBy(workers.Workers()).files < started && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(workers.ReadBy(workers.Workers()).files, started)
            << "round " << round << ": files left waiting with the workers asleep";
        while (!workers.Idle()) TakeEndsInto(workers, got);
    }
    EXPECT_EQ(got.size(), size_t(tag));
    for (const auto& [t, digest] : expected) EXPECT_EQ(got[t], digest) << t;
}

// Writes the file that releases a hanging read of support/hanging_fs.py when it goes.
class ReleaseOnExit {
public:
    explicit ReleaseOnExit(std::string path) : path_(std::move(path)) {}
    ~ReleaseOnExit() { std::ofstream(path_).put('x'); }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

private:
    std::string path_;
};

TEST(DigestWorkers, TheBarOfAFileWhoseFirstReadWaitsIsNotTheOneBeforeIt)
{
    // One worker, one stream at a time: a file read whole, then one whose first read
    // hangs (support/hanging_fs.py). While it hangs, the bar has no percent of it yet;
    // the last percent of the file before is no percent of this one.
    TempTree tree, control;
    tree.Write("before.bin", std::string(size_t(1) << 20, 'b'));
    const ScriptMount fuse("hanging_fs.py", (tree.MakeDir("mnt"), tree / "mnt"),
                           {control / "read", control / "listing"}, "ok.txt");
    if (!fuse.Mounted()) GTEST_SKIP() << fuse.why();
    DigestWorkers workers(1, 1);
    std::optional<ReleaseOnExit> release{std::in_place,
                                         control / "read"}; // goes first: the read returns in every ending
    workers.Start(std::make_unique<FileStream>(tree / "before.bin"), 0);
    workers.Start(std::make_unique<FileStream>(tree / "mnt/hang/slow.bin"), 1);
    workers.Flush();
    std::vector<DigestWorkers::Ended> ended;
    while (ended.empty()) workers.TakeEnded(ended, std::chrono::milliseconds(1000));
    ASSERT_EQ(ended.front().tag, 0u);
    // The hanging read has begun once it is the one reading (it waits for the release).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (workers.ReadWaitingSince(std::chrono::milliseconds(0)) != std::optional<uint64_t>(1))
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the read of slow.bin never began";
    EXPECT_EQ(workers.PercentOf(1), std::nullopt);
    release.reset();
    for (ended.clear(); ended.empty();) workers.TakeEnded(ended, std::chrono::milliseconds(1000));
    EXPECT_EQ(ended.front().tag, 1u);
}

TEST(DigestWorkers, TheDescriptorTableIsGrownBeforeTheProcessRunsAThread)
{
    // The kernel's count of slots in the table (FDSize), grown at the start to the
    // numbers the limit allows, up to 4,096: a table grown while threads share it stops
    // their opens until every one has let go of the old.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::string tableSize =
        RunCommand("awk '/^FDSize/ {print $2}' /proc/" + std::to_string(::getpid()) + "/status");
    EXPECT_GE(std::atol(tableSize.c_str()), long(std::min<rlim_t>(limit.rlim_cur, 4096))) << tableSize;
}

TEST(WorkerCount, OneACoreUnlessForcedOrSetInTheEnvironment)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const char* saved = std::getenv("MD5Z_WORKERS");
    const std::string kept = saved ? saved : "";
    ::unsetenv("MD5Z_WORKERS");
    EXPECT_EQ(DigestWorkerCount(), int(cores));
    ::setenv("MD5Z_WORKERS", "3", 1);
    EXPECT_EQ(DigestWorkerCount(), 3);
    ::setenv("MD5Z_WORKERS", "none", 1);
    EXPECT_EQ(DigestWorkerCount(), int(cores));
    ForceWorkers(2);
    EXPECT_EQ(DigestWorkerCount(), 2);
    ForceWorkers(0);
    if (saved)
        ::setenv("MD5Z_WORKERS", kept.c_str(), 1);
    else
        ::unsetenv("MD5Z_WORKERS");
}

TEST(WorkerCount, ARotatingDiskIsFoundFromTheKernelsFlagOfTheWholeDisk)
{
    // Oracle: the flag as lsblk reads it from the same sysfs, for the disk under /.
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    const std::string disk = RunCommand("lsblk -no PKNAME \"$(findmnt -no SOURCE / 2>/dev/null)\" 2>/dev/null");
    const std::string flag =
        RunCommand("lsblk -dno ROTA \"$(findmnt -no SOURCE / 2>/dev/null)\" 2>/dev/null | tr -d ' '");
    if (flag != "0" && flag != "1")
        GTEST_SKIP() << "lsblk cannot tell whether the disk under / rotates (" << flag << ")";
    EXPECT_EQ(OnRotatingDisk(st.st_dev), flag == "1") << disk;
    // Memory and the kernel's own file systems have no disk.
    ASSERT_EQ(::stat("/proc", &st), 0);
    EXPECT_FALSE(OnRotatingDisk(st.st_dev));
}

} // namespace

namespace {

// Digests every file of names with workers; false when a round brought no end.
bool DigestAll(DigestWorkers& workers, const TempTree& tree, const std::vector<std::string>& names,
               std::map<uint64_t, std::string>& got)
{
    std::vector<DigestWorkers::Ended> ended;
    size_t next = 0;
    while (got.size() < names.size()) {
        while (next < names.size() && workers.HasRoom()) {
            workers.Start(std::make_unique<FileStream>(tree / names[next]), next);
            ++next;
        }
        ended.clear();
        workers.TakeEnded(ended, std::chrono::milliseconds(5000));
        if (ended.empty()) return false;
        for (const auto& end : ended) got.emplace(end.tag, DigestToHex(end.outcome.digest));
    }
    return true;
}

// The seam set for a test, taken away in every ending.
struct RefusedThreads {
    explicit RefusedThreads(int from) { RefuseThread(from); }
    ~RefusedThreads() { RefuseThread(0); }
};

} // namespace

TEST(WorkerCount, AFileSystemOfABlockDeviceIsToldFromThoseOfServersAndOfMemory)
{
    // Oracle: the type's name as stat -f gives it (ext4's is "ext2/ext3"), for folders of
    // several kinds here (a temporary one, /, memory and the kernel's own) and a FUSE mount.
    const std::set<std::string> blockTypes = {"ext2/ext3", "xfs",   "btrfs", "f2fs",  "bcachefs", "msdos",    "vfat",
                                              "exfat",     "ntfs3", "jfs",   "isofs", "udf",      "squashfs", "erofs"};
    TempTree tree;
    tree.MakeDir("mnt");
    const ScriptMount fuse("slow_seek_fs.py", tree / "mnt", {"1", "4096", "seek", "0", "0", "1000", tree / "reads"},
                           "f0000.bin");
    std::vector<std::string> folders = {tree.path(), "/", "/proc", "/sys", "/dev", "/dev/shm", "/run"};
    if (fuse.Mounted()) folders.push_back(tree / "mnt");
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        const std::string type = RunCommand("stat -f -c %T " + ShellQuoted(folder));
        EXPECT_EQ(OnABlockFileSystemAt(fd), blockTypes.count(type) == 1) << folder << ": " << type;
        ::close(fd);
    }
}

TEST(DigestWorkers, AThreadTheSystemRefusesLeavesTheRunToThoseMadeOrEndsItWithTheReason)
{
    TempTree tree;
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        names.push_back("f" + std::to_string(i));
        tree.Write(names.back(), std::string(size_t(3000 * i), char('a' + i % 26)));
    }
    struct Row {
        const char* what;
        int refused; // the nth start refused
        int workers; // asked for
        int made;    // what the pool holds then; 0: it cannot be made
    };
    for (const Row& row : {Row{"the first refused", 1, 4, 0}, Row{"the second refused", 2, 4, 1},
                           Row{"the fifth of fifteen refused", 5, 15, 4}, Row{"none refused", 0, 3, 3}}) {
        const RefusedThreads refusal(row.refused);
        if (row.made == 0) {
            try {
                DigestWorkers workers(row.workers, 32);
                ADD_FAILURE() << row.what << ": made with " << workers.Workers() << " threads";
            } catch (const ThreadNotStarted& error) {
                EXPECT_STREQ(error.what(), "Не удалось запустить поток обработки: Ресурс временно недоступен")
                    << row.what;
            }
            continue;
        }
        // The threads made take every file; the pool ends without a hang.
        DigestWorkers workers(row.workers, 32);
        EXPECT_EQ(workers.Workers(), row.made) << row.what;
        std::map<uint64_t, std::string> got;
        ASSERT_TRUE(DigestAll(workers, tree, names, got)) << row.what << ": no end";
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(got[i], AnsiUpperCase(Md5sumOf(tree / names[i]))) << row.what << ": " << names[i];
    }
}

TEST(WorkerCount, TheMemoryLimitsLeaveRoomForFewerThreadsAndAlwaysForOne)
{
    // In a child: the limits are the process's own.
    const ChildEnd end = RunInChild([] {
        std::string told = "none: " + std::to_string(WorkersThatFit(15, 2 << 20)) + "\n";
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        const long long used =
            std::atoll(
                RunCommand("awk '/^VmSize/ {print $2}' /proc/" + std::to_string(::getpid()) + "/status").c_str()) *
            1024;
        // Room for three threads' stacks, malloc arenas and buffers in half of what is
        // left beside what is used (a little more: not quite four).
        rlimit stack{};
        ::getrlimit(RLIMIT_STACK, &stack);
        const int64_t stackBytes = stack.rlim_cur == RLIM_INFINITY ? int64_t(8) << 20 : int64_t(stack.rlim_cur);
        limit.rlim_cur = rlim_t(used + 2 * 3 * (stackBytes + (int64_t(64 + 2) << 20)) + (8 << 20));
        ::setrlimit(RLIMIT_AS, &limit);
        told += "some: " + std::to_string(WorkersThatFit(15, 2 << 20)) + "\n";
        limit.rlim_cur = rlim_t(used + (16 << 20)); // less than a thread's share: one all the same
        ::setrlimit(RLIMIT_AS, &limit);
        told += "no room: " + std::to_string(WorkersThatFit(15, 2 << 20)) + "\n";
        return told;
    });
    EXPECT_EQ(end.said, "none: 15\nsome: 3\nno room: 1\n");
}

// What the hand-over queue holds: in order, each element where it was pushed until it is
// popped (an open refers to its item there), what a pop leaves destroyed, and across
// chunks emptied and taken again as the queue grows, shrinks and grows (std::deque the
// oracle).
TEST(ChunkQueue, KeepsOrderAndEachElementInPlaceAcrossReusedChunks)
{
    struct Counted {
        std::unique_ptr<int> value;
    };
    ChunkQueue<Counted> queue;
    std::deque<std::pair<int, const Counted*>> oracle;
    int next = 0;
    // Runs of pushes and pops of many lengths: past a chunk's end, back to empty, and long.
    const int pushes[] = {1, 63, 64, 65, 1, 200, 7, 0, 129, 1000, 3, 64};
    const int pops[] = {1, 0, 64, 30, 36, 150, 57, 0, 100, 800, 400, 1};
    for (size_t round = 0; round < std::size(pushes); ++round) {
        for (int i = 0; i < pushes[round]; ++i) {
            Counted& pushed = queue.emplace_back();
            ASSERT_EQ(pushed.value, nullptr) << "a place taken again holds nothing";
            pushed.value = std::make_unique<int>(next);
            oracle.emplace_back(next++, &pushed);
        }
        for (int i = 0; i < pops[round] && !oracle.empty(); ++i) {
            ASSERT_EQ(queue.size(), oracle.size());
            for (size_t at : {size_t(0), oracle.size() / 2, oracle.size() - 1}) {
                ASSERT_EQ(&queue[at], oracle[at].second) << "moved while queued";
                ASSERT_EQ(*queue[at].value, oracle[at].first);
            }
            Counted& front = queue.front();
            ASSERT_EQ(&front, oracle.front().second);
            queue.pop_front();
            EXPECT_EQ(front.value, nullptr) << "what a pop leaves is destroyed";
            oracle.pop_front();
        }
        EXPECT_EQ(queue.empty(), oracle.empty());
    }
    ChunkQueue<Counted> other;
    other.swap(queue);
    EXPECT_TRUE(queue.empty());
    ASSERT_EQ(other.size(), oracle.size());
    for (size_t at = 0; at < oracle.size(); ++at) EXPECT_EQ(*other[at].value, oracle[at].first);
}
