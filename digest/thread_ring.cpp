// The digest thread's ring: made after its own table, its threads for calls that wait
// held to a few, and given up at its first failure.
#include "digest/thread_ring.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> refused{false};
std::atomic<uint64_t> opens{0}, reads{0}, closes{0};

// Entries of the ring: a share's opens, or its reads, or its closes at once.
constexpr unsigned kEntries = 2 * ThreadRing::kMostQueued;

} // namespace

bool RingsAllowed()
{
    const char* plain = std::getenv("MD5Z_PLAIN_CALLS");
    return !refused.load(std::memory_order_relaxed) && !(plain && *plain && std::strcmp(plain, "0") != 0);
}

void RefuseRings(bool refuse) { refused.store(refuse, std::memory_order_relaxed); }

RingCalls RingCallsSoFar()
{
    return {opens.load(std::memory_order_relaxed), reads.load(std::memory_order_relaxed),
            closes.load(std::memory_order_relaxed)};
}

ThreadRing::~ThreadRing()
{
    // Its descriptor is in its thread's table: another thread's close would close another
    // file of the same number. Left open where Leave was not called (a thread that never ran).
    if (ring_) ring_->Abandon();
}

void ThreadRing::Leave() { ring_.reset(); }

bool ThreadRing::Start()
{
    auto ring = std::make_unique<IoRing>(kEntries);
    if (ring->error()) return false;
    // An open whose look-up is not in memory (or whose file system answers slowly, as FUSE
    // may) goes to a thread of the ring's: one at a time, as the plain call would be, not
    // a thread for each of a share.
    if (ring->LimitThreads(1, 1) < 0) return false;
    ring_ = std::move(ring);
    closing_.reserve(kMostQueued);
    return true;
}

io_uring_sqe* ThreadRing::Next(uint64_t key)
{
    if (!ring_) return nullptr;
    io_uring_sqe* sqe = ring_->Next();
    if (!sqe) return nullptr;
    sqe->user_data = key;
    ++queued_;
    return sqe;
}

bool ThreadRing::Open(int folderFd, const char* name, int flags, uint64_t key)
{
    io_uring_sqe* sqe = Next(key);
    if (!sqe) return false;
    sqe->opcode = IORING_OP_OPENAT;
    sqe->fd = folderFd;
    sqe->addr = reinterpret_cast<uintptr_t>(name);
    sqe->open_flags = uint32_t(flags);
    ++made_.opens;
    return true;
}

bool ThreadRing::Read(int fd, void* into, uint32_t bytes, uint64_t key)
{
    io_uring_sqe* sqe = Next(key);
    if (!sqe) return false;
    sqe->opcode = IORING_OP_READ;
    sqe->fd = fd;
    sqe->addr = reinterpret_cast<uintptr_t>(into);
    sqe->len = bytes;
    sqe->off = 0;
    ++made_.reads;
    return true;
}

bool ThreadRing::Close(int fd)
{
    io_uring_sqe* sqe = Next(kCloseKey);
    if (!sqe) return false;
    sqe->opcode = IORING_OP_CLOSE;
    sqe->fd = fd;
    closing_.push_back(fd);
    ++made_.closes;
    return true;
}

void ThreadRing::Completed()
{
    closing_.clear();
    if (made_.opens) opens.fetch_add(made_.opens, std::memory_order_relaxed);
    if (made_.reads) reads.fetch_add(made_.reads, std::memory_order_relaxed);
    if (made_.closes) closes.fetch_add(made_.closes, std::memory_order_relaxed);
    made_ = {};
}

void ThreadRing::GiveUp()
{
    // The ring's descriptor closed: the kernel cancels what it has not made. A close it
    // did not make leaves its descriptor open (no other call of this thread opens one
    // meanwhile): closed here.
    ring_.reset();
    for (const int fd : closing_)
        if (::fcntl(fd, F_GETFD) >= 0) ::close(fd);
    closing_.clear();
    queued_ = 0;
    made_ = {};
}
