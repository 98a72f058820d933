// The floor of a tree's run: a walk collecting the files, and threads reading them whole.
#include "bench/tree_floor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "digest/io_ring.h"

namespace {

constexpr size_t kBlock = 65536;  // a read's bytes
constexpr unsigned kBatch = 32;   // a ring's files a submission
constexpr unsigned kInFlight = 8; // a ring's reads at once of a file past one block

std::vector<std::string>* collected = nullptr; // nftw takes no context

int Collect(const char* path, const struct stat* st, int type, FTW* at)
{
    struct stat target; // FTW_F is any entry but a folder or a link: a FIFO's open would wait for a writer
    const bool file = (type == FTW_F && S_ISREG(st->st_mode)) ||
                      (type == FTW_SL && ::stat(path, &target) == 0 && S_ISREG(target.st_mode));
    if (file && !(at->level == 1 && std::strcmp(path + at->base, "Info_md5.txt") == 0)) collected->push_back(path);
    return 0;
}

// What one thread read, added to the pass's once it ends.
struct Tally {
    uint64_t bytes = 0;
    size_t unopened = 0;
};

constexpr size_t kPage = 4096; // a first read of a page (FloorWay::pageFirst)

// One file opened, read to the end and closed, into the table the thread holds.
void ReadFile(const std::string& file, char* buffer, bool pageFirst, Tally& tally)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ++tally.unopened;
        return;
    }
    size_t ask = pageFirst ? kPage : kBlock;
    for (ssize_t got; (got = ::read(fd, buffer, ask)) > 0; ask = kBlock) tally.bytes += uint64_t(got);
    ::close(fd);
}

// One thread's reads with open, read and close calls: `run` files at a time from next, or
// its own run of the list (kOneRunEach: the thread's index `t` of `threads`).
void ReadEach(const std::vector<std::string>& files, std::atomic<size_t>& next, const FloorWay& way, unsigned t,
              unsigned threads, Tally& tally)
{
    auto buffer = std::make_unique<char[]>(kBlock);
    if (way.run == kOneRunEach) {
        const size_t from = files.size() * t / threads, to = files.size() * (t + 1) / threads;
        for (size_t i = from; i < to; ++i) ReadFile(files[i], buffer.get(), way.pageFirst, tally);
        return;
    }
    for (size_t i; (i = next.fetch_add(way.run, std::memory_order_relaxed)) < files.size();)
        for (size_t j = i; j < std::min(files.size(), i + way.run); ++j)
            ReadFile(files[j], buffer.get(), way.pageFirst, tally);
}

// Submits on ring and waits until `count` completions have been handed to `took`.
template <class Took>
bool CompleteOn(IoRing& ring, unsigned count, Took took)
{
    while (count > 0) {
        if (ring.Submit(count) < 0) return false;
        for (io_uring_cqe c; count > 0 && ring.Take(c); --count) took(c);
    }
    return true;
}

// One thread's ring reading files a batch at a time: a slot's file (or a descriptor's)
// opened, read once and closed, linked; a file that fills the read is opened again and
// read on from its second block with reads in flight.
class RingReader {
public:
    RingReader(bool slots, bool pageFirst, Tally& tally)
        : ring_(kBatch * 3), slots_(slots), first_(pageFirst ? kPage : kBlock), tally_(tally),
          buffer_(static_cast<char*>(std::aligned_alloc(4096, kBlock)), &std::free)
    {
    }
    bool Ready() { return !ring_.error() && buffer_ && (!slots_ || ring_.RegisterSlots(kBatch) == 0); }

    // Reads files[0, count), count at most kBatch: how many were past their first read, or
    // -1 where the ring failed.
    int ReadBatch(const std::string* files, unsigned count)
    {
        bool full[kBatch] = {};
        unsigned completions = 0;
        if (slots_) {
            for (unsigned k = 0; k < count; ++k) {
                Open(files[k], k, IOSQE_IO_LINK);
                Read(int(k), k, 0, first_, IOSQE_IO_HARDLINK);
                Close(int(k), k);
            }
            completions = 3 * count;
        } else { // a descriptor is known once its open completes: a submission for the opens first
            int fds[kBatch];
            for (unsigned k = 0; k < count; ++k) Open(files[k], k, 0);
            if (!Complete(count, [&](const io_uring_cqe& c) { fds[c.user_data >> 2] = c.res; })) return -1;
            for (unsigned k = 0; k < count; ++k) {
                if (fds[k] < 0) {
                    ++tally_.unopened;
                    continue;
                }
                Read(fds[k], k, 0, first_, IOSQE_IO_HARDLINK);
                Close(fds[k], k);
                completions += 2;
            }
        }
        if (!Complete(completions, [&](const io_uring_cqe& c) { Took(c, full); })) return -1;
        int past = 0;
        for (unsigned k = 0; k < count; ++k)
            if (full[k] && (++past, !ReadRest(files[k]))) return -1;
        return past;
    }

private:
    enum Kind : uint64_t { kOpen, kRead, kClose };

    void Open(const std::string& file, unsigned k, uint8_t flags)
    {
        io_uring_sqe* sqe = ring_.Next();
        sqe->opcode = IORING_OP_OPENAT;
        sqe->fd = AT_FDCWD;
        sqe->addr = reinterpret_cast<uintptr_t>(file.c_str());
        sqe->open_flags = slots_ ? O_RDONLY : O_RDONLY | O_CLOEXEC; // a slot is no descriptor to close on exec
        sqe->file_index = slots_ ? k + 1 : 0;
        sqe->flags = flags;
        sqe->user_data = uint64_t(k) << 2 | kOpen;
    }
    // A read of length bytes (a block, or a page first) into the thread's one buffer,
    // however many are in flight: the bytes are thrown away, and a buffer that stays in the
    // core's cache is what the other floors' threads read into too.
    void Read(int handle, unsigned k, uint64_t offset, size_t length, uint8_t flags)
    {
        io_uring_sqe* sqe = ring_.Next();
        sqe->opcode = IORING_OP_READ;
        sqe->fd = handle;
        sqe->flags = uint8_t(flags | (slots_ ? IOSQE_FIXED_FILE : 0));
        sqe->addr = reinterpret_cast<uintptr_t>(buffer_.get());
        sqe->len = unsigned(length);
        sqe->off = offset;
        sqe->user_data = uint64_t(k) << 2 | kRead;
    }
    void Close(int handle, unsigned k)
    {
        io_uring_sqe* sqe = ring_.Next();
        sqe->opcode = IORING_OP_CLOSE;
        sqe->fd = slots_ ? 0 : handle;
        sqe->file_index = slots_ ? unsigned(handle) + 1 : 0;
        sqe->user_data = uint64_t(k) << 2 | kClose;
    }
    // A completion of a batch: its open's failure or its read's bytes, and whether the
    // read got all it asked for.
    void Took(const io_uring_cqe& c, bool* full)
    {
        const uint64_t kind = c.user_data & 3;
        if (kind == kOpen && c.res < 0) ++tally_.unopened;
        if (kind != kRead || c.res <= 0) return;
        tally_.bytes += uint64_t(c.res);
        full[c.user_data >> 2] = size_t(c.res) == first_;
    }
    // Submits and waits until `count` completions have been handed to `took`.
    template <class Took>
    bool Complete(unsigned count, Took took)
    {
        return CompleteOn(ring_, count, took);
    }
    // The file from past its first read on, kInFlight reads of a block at once, then closed.
    bool ReadRest(const std::string& file)
    {
        int handle = 0;
        Open(file, 0, 0);
        if (!Complete(1, [&](const io_uring_cqe& c) { handle = c.res; })) return false;
        if (handle < 0) return true; // gone since its first block
        uint64_t offset = first_;
        unsigned reading = 0;
        bool end = false;
        for (; reading < kInFlight; ++reading, offset += kBlock) Read(handle, 0, offset, kBlock, 0);
        while (reading > 0) {
            if (ring_.Submit(1) < 0) return false;
            for (io_uring_cqe c; ring_.Take(c);) {
                --reading;
                if (c.res > 0) tally_.bytes += uint64_t(c.res);
                if (c.res != int(kBlock)) end = true;
                if (end) continue;
                Read(handle, 0, offset, kBlock, 0);
                offset += kBlock;
                ++reading;
            }
        }
        Close(handle, 0);
        return Complete(1, [](const io_uring_cqe&) {});
    }

    IoRing ring_;
    const bool slots_;
    const size_t first_; // a file's first read's bytes
    Tally& tally_;
    std::unique_ptr<char, decltype(&std::free)> buffer_;
};

// One thread's reads through a ring of its own, up to `most` files a submission. A batch
// with a file past one block is followed by one file, then by twice as many each time,
// so that a thread with a batch of large files leaves none of the others idle at the end.
void ReadByRing(const std::vector<std::string>& files, std::atomic<size_t>& next, size_t most, bool slots,
                bool pageFirst, Tally& tally)
{
    RingReader reader(slots, pageFirst, tally);
    if (!reader.Ready()) return;
    size_t batch = most;
    for (size_t i; (i = next.fetch_add(batch, std::memory_order_relaxed)) < files.size();) {
        const int past = reader.ReadBatch(files.data() + i, unsigned(std::min(batch, files.size() - i)));
        if (past < 0) return;
        batch = past > 0 ? 1 : std::min(most, 2 * batch);
    }
}

// The digest threads' flags: a FIFO or a device never waits at its open.
constexpr int kFiveFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// One thread's descriptors of the folders of its files, opened in its table: the digest
// threads open a file by its name in its folder's descriptor. Those of a batch stay open
// until the next batch (a ring's opens use them once submitted).
class FolderOf {
public:
    ~FolderOf()
    {
        for (const Open& open : open_) ::close(open.fd);
    }
    // The folder's descriptor (or -1), and the file's name in it.
    int Of(const std::string& file, const char*& name)
    {
        const size_t slash = file.rfind('/');
        name = file.c_str() + slash + 1;
        if (!open_.empty() && open_.back().folder.size() == slash && file.compare(0, slash, open_.back().folder) == 0)
            return open_.back().fd;
        open_.push_back({file.substr(0, slash), -1});
        open_.back().fd = ::open(open_.back().folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return open_.back().fd;
    }
    // Before a batch: all but the last folder closed.
    void NextBatch()
    {
        while (open_.size() > 1) {
            if (open_.front().fd >= 0) ::close(open_.front().fd);
            open_.erase(open_.begin());
        }
    }

private:
    struct Open {
        std::string folder;
        int fd;
    };
    std::vector<Open> open_;
};

// After a first read of got bytes of an open regular file of size bytes: read on (plain
// calls) until the size, or the empty read where the size was passed; the end's fstat. A
// ring's read of a file opened O_NONBLOCK fails with EAGAIN where its pages are not all in
// memory (it is not handed to a thread of the ring's): read again plainly, which waits.
void ReadOn(int fd, int64_t size, ssize_t got, char* buffer, Tally& tally)
{
    if (got == -EAGAIN) got = ::pread(fd, buffer, kBlock, 0);
    int64_t total = got > 0 ? got : 0;
    tally.bytes += uint64_t(total);
    while (got > 0 && total != size) {
        got = ::pread(fd, buffer, kBlock, off_t(total));
        if (got > 0) {
            total += got;
            tally.bytes += uint64_t(got);
        }
    }
    struct stat end;
    ::fstat(fd, &end);
}

// The digest threads' five calls a file: openat, fstat, read to the size, fstat, close.
void ReadFive(const std::vector<std::string>& files, std::atomic<size_t>& next, Tally& tally)
{
    auto buffer =
        std::unique_ptr<char, decltype(&std::free)>(static_cast<char*>(std::aligned_alloc(4096, kBlock)), &std::free);
    FolderOf folders;
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < files.size();) {
        const char* name = nullptr;
        folders.NextBatch();
        const int folder = folders.Of(files[i], name);
        const int fd = ::openat(folder, name, kFiveFlags);
        if (fd < 0) {
            ++tally.unopened;
            continue;
        }
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            ReadOn(fd, st.st_size, ::pread(fd, buffer.get(), kBlock, 0), buffer.get(), tally);
        ::close(fd);
    }
}

// The same five a file through a ring of the thread's own, in batches: the opens of a batch
// submitted together (or made plainly: opensPlain), the fstats plain (no ring op takes
// them without a thread of its own), the regular files' first reads submitted together,
// each into a block of its own, and the closes sent with the next submission.
class FiveByRing {
public:
    FiveByRing(bool opensPlain, Tally& tally)
        : ring_(kBatch * 3), opensPlain_(opensPlain), tally_(tally),
          blocks_(static_cast<char*>(std::aligned_alloc(4096, kBlock * kBatch)), &std::free)
    {
    }
    ~FiveByRing()
    {
        if (closing_ > 0) Complete(closing_, [](const io_uring_cqe&) {});
    }
    bool Ready() const { return !ring_.error() && blocks_; }

    bool ReadBatch(const std::string* files, unsigned count)
    {
        int fds[kBatch];
        const char* names[kBatch];
        folders_.NextBatch();
        for (unsigned k = 0; k < count; ++k) {
            const int folder = folders_.Of(files[k], names[k]);
            if (opensPlain_) {
                fds[k] = ::openat(folder, names[k], kFiveFlags);
                continue;
            }
            io_uring_sqe* sqe = ring_.Next();
            sqe->opcode = IORING_OP_OPENAT;
            sqe->fd = folder;
            sqe->addr = reinterpret_cast<uintptr_t>(names[k]);
            sqe->open_flags = kFiveFlags;
            sqe->user_data = uint64_t(k) << 1;
        }
        if (!opensPlain_) {
            if (!Complete(count + std::exchange(closing_, 0), [&](const io_uring_cqe& c) {
                    if (!(c.user_data & 1)) fds[c.user_data >> 1] = c.res;
                }))
                return false;
        }
        int64_t sizes[kBatch];
        unsigned reads = 0;
        for (unsigned k = 0; k < count; ++k) {
            sizes[k] = -1;
            if (fds[k] < 0) {
                ++tally_.unopened;
                continue;
            }
            struct stat st;
            if (::fstat(fds[k], &st) != 0 || !S_ISREG(st.st_mode)) continue;
            sizes[k] = st.st_size;
            io_uring_sqe* sqe = ring_.Next();
            sqe->opcode = IORING_OP_READ;
            sqe->fd = fds[k];
            sqe->addr = reinterpret_cast<uintptr_t>(blocks_.get() + size_t(k) * kBlock);
            sqe->len = unsigned(kBlock);
            sqe->user_data = uint64_t(k) << 1;
            ++reads;
        }
        ssize_t got[kBatch];
        if (!Complete(reads + std::exchange(closing_, 0), [&](const io_uring_cqe& c) {
                if (!(c.user_data & 1)) got[c.user_data >> 1] = c.res;
            }))
            return false;
        for (unsigned k = 0; k < count; ++k) {
            if (fds[k] < 0) continue;
            if (sizes[k] >= 0) ReadOn(fds[k], sizes[k], got[k], blocks_.get() + size_t(k) * kBlock, tally_);
            io_uring_sqe* sqe = ring_.Next();
            sqe->opcode = IORING_OP_CLOSE;
            sqe->fd = fds[k];
            sqe->user_data = 1;
            ++closing_;
        }
        return true;
    }

private:
    template <class Took>
    bool Complete(unsigned count, Took took)
    {
        return CompleteOn(ring_, count, took);
    }

    IoRing ring_;
    const bool opensPlain_;
    Tally& tally_;
    std::unique_ptr<char, decltype(&std::free)> blocks_;
    FolderOf folders_;
    unsigned closing_ = 0; // closes in the ring, not yet submitted
};

void ReadFiveByRing(const std::vector<std::string>& files, std::atomic<size_t>& next, size_t batch, bool opensPlain,
                    Tally& tally)
{
    FiveByRing reader(opensPlain, tally);
    if (!reader.Ready()) return;
    for (size_t i; (i = next.fetch_add(batch, std::memory_order_relaxed)) < files.size();)
        if (!reader.ReadBatch(files.data() + i, unsigned(std::min(batch, files.size() - i)))) return;
}

} // namespace

std::vector<std::string> TreeFiles(const std::string& folder)
{
    std::vector<std::string> files;
    collected = &files;
    ::nftw(folder.c_str(), Collect, 64, FTW_PHYS);
    collected = nullptr;
    return files;
}

FloorRead Readable(const std::vector<std::string>& files)
{
    FloorRead readable;
    struct stat st;
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ++readable.unopened;
            continue;
        }
        if (::fstat(fd, &st) == 0) readable.bytes += uint64_t(st.st_size);
        ::close(fd);
    }
    return readable;
}

const char* FloorName(FloorTable table)
{
    switch (table) {
    case FloorTable::Shared: return "shared table";
    case FloorTable::OwnEach: return "own table";
    case FloorTable::RingSlots: return "io_uring slots";
    case FloorTable::RingShared: return "io_uring plain";
    case FloorTable::OwnFive: return "own table, five calls";
    case FloorTable::RingFive: return "io_uring own table, five";
    case FloorTable::RingFiveRead: return "io_uring reads, five";
    }
    return "";
}

std::string FloorRefusal(FloorTable table)
{
    static const std::string own = [] {
        std::string refusal;
        std::thread([&] {
            if (::unshare(CLONE_FILES) != 0) refusal = std::string("unshare(CLONE_FILES): ") + std::strerror(errno);
        }).join();
        return refusal;
    }();
    static const std::string slots = IoRingRefusal(true), plain = IoRingRefusal(false);
    switch (table) {
    case FloorTable::Shared: return "";
    case FloorTable::OwnEach:
    case FloorTable::OwnFive: return own;
    case FloorTable::RingSlots: return slots;
    case FloorTable::RingShared: return plain;
    case FloorTable::RingFive:
    case FloorTable::RingFiveRead: return own.empty() ? plain : own;
    }
    return "";
}

std::string FloorWayName(const FloorWay& way)
{
    std::string name = way.run == kOneRunEach ? ", a run each"
                       : way.run > 1          ? ", runs of " + std::to_string(way.run)
                                              : "";
    return way.pageFirst ? name + ", a page first" : name;
}

FloorRead ReadAll(const std::vector<std::string>& files, unsigned threads, FloorTable table, FloorWay way)
{
    std::atomic<size_t> next{0};
    std::vector<Tally> tallies(threads);
    // Enough batches for every thread several times over, so that none waits long for the last.
    const size_t batch = std::clamp<size_t>(files.size() / (size_t(threads) * 4), 1, kBatch);
    auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> readers;
        for (unsigned t = 0; t < threads; ++t)
            readers.emplace_back([&, t] {
                // Named by the floor, so that perf tells the floors' threads apart.
                const char* names[] = {"floor-shared", "floor-own",   "floor-slots", "floor-plain",
                                       "floor-five",   "floor-ring5", "floor-read5"};
                ::pthread_setname_np(::pthread_self(), names[int(table)]);
                switch (table) {
                case FloorTable::OwnEach:
                    // A copy of the table, this thread's alone: its opens and closes take no
                    // lock another thread takes (the kernel's file_lock of a shared table).
                    if (::unshare(CLONE_FILES) != 0) return;
                    [[fallthrough]];
                case FloorTable::Shared: ReadEach(files, next, way, t, threads, tallies[t]); return;
                case FloorTable::RingSlots: ReadByRing(files, next, batch, true, way.pageFirst, tallies[t]); return;
                case FloorTable::RingShared: ReadByRing(files, next, batch, false, way.pageFirst, tallies[t]); return;
                case FloorTable::OwnFive:
                case FloorTable::RingFive:
                case FloorTable::RingFiveRead:
                    // The table first: a ring's threads (io-wq) take the table of the thread
                    // that made it.
                    if (::unshare(CLONE_FILES) != 0) return;
                    if (table == FloorTable::OwnFive)
                        ReadFive(files, next, tallies[t]);
                    else
                        ReadFiveByRing(files, next, batch, table == FloorTable::RingFiveRead, tallies[t]);
                    return;
                }
            });
    }
    FloorRead read;
    read.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const Tally& tally : tallies) {
        read.bytes += tally.bytes;
        read.unopened += tally.unopened;
    }
    return read;
}
