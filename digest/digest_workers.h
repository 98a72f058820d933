// Streams digested by a pool of threads, each holding a few of them in the lanes of its
// own LaneDigest; the ends come back with their tags, in the order they ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/folder_descriptor.h"
#include "digest/chunk_queue.h"
#include "digest/digest_shares.h"
#include "digest/file_outcome.h"
#include "digest/file_stream.h"
#include "digest/md5.h"
#include "digest/stream_digest.h"
#include "digest/thread_ring.h"
#include "digest/thread_table.h"

class DigestWorkers {
public:
    // How the files given with it are found and opened, when not as a name in a folder:
    // one for many files, living until they have ended; Open runs on the digest threads.
    class FileFinder {
    public:
        virtual ~FileFinder() = default;
        // The file described by kept (ToOpen::kept), or nothing when it names no file (it
        // ends with ENOENT). Called again while descriptors run out, on a digest thread,
        // whose table gives the descriptors of folders (FolderFd): one of the process's
        // table may name another file there.
        virtual std::optional<OpenFile> Open(const void* kept, ThreadTable& table) const = 0;
        // Where Open's first open is a name in a folder open in the thread's table (the
        // folder's descriptor there, the name, kept as kept is, and what tells that folder
        // from others while it is kept; one folder for all of the finder's files), so that
        // the thread may make it beforehand with others (its ring); false where it is not.
        struct FirstOpen {
            int folderFd = -1;
            const char* name = nullptr;
            const void* folder = nullptr;
        };
        virtual bool FirstOpenOf(const void* /*kept*/, ThreadTable& /*table*/, FirstOpen& /*first*/) const
        {
            return false;
        }
        // Open, with the first open's result made already (FirstOpenOf said which).
        virtual std::optional<OpenFile> OpenAfter(const void* kept, ThreadTable& table, OpenFile /*firstTried*/) const
        {
            return Open(kept, table);
        }
    };
    struct Ended {
        uint64_t tag;
        FileOutcome outcome;   // NotOpened: a file the workers were to open could not be
        bool firstReadWaited;  // FileStream::FirstReadWaited
        bool cameOpen = false; // handed over as a stream (Start with a FileStream)
        // FileStream::FirstReadUnanswered
        bool firstReadUnanswered = false;
    };
    // A file for the workers to open (name in folder) and digest: the opens run in
    // parallel too. probe: its first read tests whether the files are in memory
    // (FileStream::ProbeTheFirstRead); readAhead: the kernel is asked to read it ahead.
    struct ToOpen {
        std::shared_ptr<const FolderDescriptor> folder;
        // Its name there, kept by the caller until the file's end is taken (in the queue's
        // item: a string made on one thread and freed on another costs the allocator more
        // than the open).
        const char* name = nullptr;
        bool probe = false;
        bool readAhead = false;
        // When not as name in folder, the file is found by finder->Open(kept, table): kept
        // is the caller's, kept as the name is.
        const FileFinder* finder = nullptr;
        const void* kept = nullptr;
    };

    // workers threads (at least one; fewer where the memory limits leave room for fewer, or
    // where the system refuses to start more), at most mostStreams streams in them at once
    // (each holds its file open), shared out evenly; up to mostToOpen files to open wait
    // beside them (each may hold its folder open); an open that finds no descriptor is
    // tried again as retry says. Each thread opens its files in a table
    // of descriptors of its own where the system allows (OwnTablesAllowed, asked once
    // here) and mostStreams gives each two files at least, so no open or close waits for
    // the process's table; those handed over open are brought into it, and their
    // descriptors in the process's table are closed on the run's thread (Flush,
    // TakeEnded), as are the folders the threads let go. Made and destroyed on a thread of
    // the process's table. progress, if given, is told the pass after each block
    // (DigestProgress::LetEventsRun) from the threads, one call at a time.
    // Throws ThreadNotStarted when no thread can be started, std::bad_alloc when not even
    // one thread's buffers can be had.
    DigestWorkers(int workers, int mostStreams, DigestProgress* progress = nullptr, int mostToOpen = 0,
                  DescriptorRetry retry = {});
    // Closes the streams no worker has begun, waits for the others to end, and for the threads.
    ~DigestWorkers();
    DigestWorkers(const DigestWorkers&) = delete;
    DigestWorkers& operator=(const DigestWorkers&) = delete;

    int Workers() const { return int(workers_.size()); }
    bool HasRoom() const { return openInFlight_ < mostStreams_ && inFlight_ < mostStreams_ + mostToOpen_; }
    bool Idle() const { return inFlight_ == 0; } // no stream given and not yet ended
    // Hands a stream to the workers; its file is closed as soon as it has ended. The
    // streams are handed over a worker's share at a time, or at Flush. A file of 128 KiB or
    // more on a block device's file system (OpenFile::OnABlockFileSystem), handed over open or
    // opened by the workers, has a page read first (FileStream::ReadAPageFirst).
    void Start(std::unique_ptr<FileStream> stream, uint64_t tag);
    // Hands a file to open to the workers, as Start does a stream. An open that finds no
    // descriptor is tried again each time a file of the workers is closed, until none is open.
    void Start(ToOpen file, uint64_t tag);
    // Hands over what Start has kept back; unlessBusy: only if no worker holds the lock.
    void Flush(bool unlessBusy = false);
    // Flushes, and appends the ends not yet taken; when there is none and a stream is in
    // the workers, waits first until one ends or timeout passes.
    void TakeEnded(std::vector<Ended>& ended, std::chrono::milliseconds timeout);
    // Only the first readers workers take new streams (1: one reader at a time, for
    // files read from a rotating disk); the others finish what they hold. Each holds up to
    // filesEach streams (0: the most shared out among the readers). Files to open
    // that are to be read ahead (ToOpen::readAhead) are taken by every worker still, each
    // its share: a worker asks the kernel for its share's files (under 128 KiB) as it opens them, before
    // its first read, so more workers put more requests in flight at once, which a disk
    // of any kind reads faster (a spinning one's queue puts them in order) and no more
    // seeks; one that its open finds large (kLargeStream: a stream of requests, which
    // parallel streams make a spinning disk seek between) goes to a reader. Once such a
    // file is started, those to open still waiting (but probes) are read ahead too; the
    // probes among them are taken by every worker as well (a read of one block or so).
    void LimitReaders(int readers, int filesEach = 0);
    // The files come from the disk now (the walk's probes say so): those to open still
    // waiting are read ahead and taken by every worker, as when a file to be read ahead
    // is started, also where none is started after (the walk put its last file before).
    void ReadAheadWaiting();
    // What the first workers' streams have read so far, and how many have ended (each
    // worker's counts a moment old at most), with what every worker read of the small
    // files read ahead, which the limit does not hold back: the readers' throughput, apart
    // from the others finishing what they hold.
    struct Reads {
        int64_t bytes = 0;
        int64_t files = 0;
    };
    Reads ReadBy(int first) const;
    // The bar: the percent read of the stream of tag oldest, once a worker has reported it.
    std::optional<int> PercentOf(uint64_t oldest) const;
    // Tells the progress the percent, never while a thread tells it anything.
    void ShowPercent(int percent);
    // Closes the process's descriptors the threads let go (files brought into their tables,
    // the folders' last references), as Flush and TakeEnded do; unlessBusy: only if no
    // worker holds the lock.
    void CloseReturned(bool unlessBusy = false);
    // A stream whose read, or a file whose open, has been waiting at least this long: its tag.
    std::optional<uint64_t> ReadWaitingSince(std::chrono::milliseconds atLeast) const;

private:
    struct Worker;
    struct Pending {
        uint64_t tag;
        std::unique_ptr<FileStream> stream; // or the file to open
        ToOpen file;
        bool cameOpen = false; // handed over as a stream (a worker may have opened it since)
        // A file to open while the files are read ahead (a probe among them too): any
        // worker takes it (LimitReaders).
        bool anyWorker = false;
        // Its open made by the worker's ring (OpenByRing), not yet taken: the descriptor or -errno.
        bool ringOpened = false;
        int ringOpen = -1;
    };
    // The opens of the files taken that the worker's ring may make (in memory, on a file
    // system that keeps its files' sizes), made together.
    void OpenByRing(Worker& worker, std::vector<Pending>& taken);
    // The first reads of the small files opened that its ring may make, made together.
    void ReadByRing(Worker& worker, std::vector<Pending>& opened);
    // Opens the file of p into p.stream; false when it is to be tried again later (no
    // descriptor, and files of the workers still open).
    bool Open(Worker& worker, Pending& p, std::vector<Ended>& failed);
    void Work(Worker& worker);
    // Hands ends to the run's thread, with what only a thread of the process's table may
    // close (Return).
    void Publish(Worker& worker, std::vector<Ended>& results, int closed);
    void Return(Worker& worker); // under the mutex: the worker's folders and descriptors to close
    // Brings a file handed over open into the worker's table; false, its end in failed,
    // where it cannot be.
    bool BringIn(Worker& worker, Pending& p, std::vector<Ended>& failed);
    bool CanTake(const Worker& worker) const;      // under the mutex
    bool CanTakeLarge(const Worker& worker) const; // under the mutex
    // Under the mutex: whether the file is one that LimitReaders does not hold back (one to
    // open while the files are read ahead), and the most streams a worker holds when it takes it.
    static bool AnyWorkerTakes(const Pending& p) { return !p.stream && p.anyWorker; }
    int ShareOf(const Pending& p) const { return AnyWorkerTakes(p) ? perAll_ : perWorker_; }
    // Hands the large files a worker opened beside another to the others, one a thread;
    // leaves in large those it keeps (none where all: it is no reader).
    void HandBack(std::vector<Pending>& large, bool all);
    // Into the worker's lanes; a file handed over open is brought into its table first,
    // or ends in failed.
    void StartInLanes(Worker& worker, Pending& p, std::vector<Ended>& failed);
    void Opened(Worker& worker, Pending& p); // what was kept for the open let go
    void Staged(Pending& pending);           // one more in staged_, handed over once a worker's share is there
    // Whom a wake is for: an idle reader (work_) or an idle worker that reads no more (othersWork_).
    enum class WakeUp { None, Reader, Other };
    // Under the mutex: whether an idle worker that can take what waits (a large file, or a
    // share) is to be woken, and which kind; one at a time (waking_).
    WakeUp WakeOneMore();
    void Wake(WakeUp wake);
    // Under the mutex, before the run's thread waits: the idle workers that can take any of
    // what waits, a share or not.
    void WakeAllThatCanTake();
    void StopAndJoin(); // the threads told to stop, and waited for
    // The files the workers hold open: streamsOpen_ and each worker's count of those it opened.
    int StreamsOpen() const;

    std::vector<std::unique_ptr<Worker>> workers_;
    bool ownTables_; // the threads take tables of their own
    bool rings_;     // and rings of their own (RingsAllowed)
    int mostStreams_;
    int mostToOpen_;
    DescriptorRetry retry_;
    DigestProgress* progress_;
    std::mutex told_;   // one call to the progress at a time
    int perWorker_ = 1; // streams a worker takes at most (under the mutex once the threads run)
    int perAll_ = 1;    // the same with every worker a reader
    int readers_ = 1;
    mutable std::mutex mutex_;
    std::condition_variable work_;          // the idle readers wait for streams
    std::condition_variable othersWork_;    // the idle others wait for files any worker takes
    std::condition_variable endsPublished_; // the run's thread waits for ends
    ChunkQueue<Pending> pending_;
    // Large files opened by a worker that holds another, each for a worker with nothing in
    // its lanes (one message a thread); no share is taken from pending_ while one waits.
    std::deque<Pending> large_;
    ChunkQueue<Pending> staged_; // started, not yet handed over (the run's thread's)
    // The run's thread's: the last file to open was to be read ahead; the files to open
    // waiting are to be marked so at the next Flush.
    bool readingAhead_ = false;
    bool markWaiting_ = false;
    static constexpr size_t kMostStaged = 512;
    std::vector<Ended> done_;
    int inFlight_ = 0;                // the run's thread's
    int openInFlight_ = 0;            // of them, handed over open
    std::atomic<int> streamsOpen_{0}; // files the workers hold open, counted as they open them
    uint64_t closedSoFar_ = 0;        // files of the workers closed (under the mutex)
    std::condition_variable fileClosed_;
    int idle_ = 0;                  // workers waiting for streams
    int idleReaders_ = 0;           // of them, those that wait on work_ (readers when they began to)
    int unstarted_ = 0;             // threads made that have not yet looked for work
    bool waking_ = false;           // one of them is woken and has not yet taken its share
    bool runThreadWaiting_ = false; // TakeEnded waits for an end
    // Returned by workers with tables of their own, for the run's thread to let go: the
    // folders' last references, the process's descriptors of files brought in.
    std::vector<ThreadTable::Folder> letGo_;
    std::vector<int> toClose_;
    std::atomic<bool> returned_{false}; // something is in them
    bool stop_ = false;
};
