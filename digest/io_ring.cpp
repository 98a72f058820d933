// One thread's io_uring: the rings mapped from the kernel, their heads and tails stepped by hand.
#include "digest/io_ring.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

unsigned LoadAcquire(const unsigned* at)
{
    return std::atomic_ref<const unsigned>(*at).load(std::memory_order_acquire);
}
void StoreRelease(unsigned* at, unsigned value)
{
    std::atomic_ref<unsigned>(*at).store(value, std::memory_order_release);
}

void* Map(int fd, size_t bytes, off_t what)
{
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, what);
    return at == MAP_FAILED ? nullptr : at;
}

} // namespace

IoRing::IoRing(unsigned entries)
{
    // The completions of one thread's own submissions, run when it waits (6.1), else
    // without an interrupt of the thread (5.19), else as the kernel has it.
    for (const unsigned flags :
         {IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN, IORING_SETUP_COOP_TASKRUN, 0u}) {
        io_uring_params params{};
        params.flags = flags;
        fd_ = int(::syscall(__NR_io_uring_setup, entries, &params));
        if (fd_ < 0 && errno == EINVAL) continue;
        if (fd_ < 0) break;
        sqEntries_ = params.sq_entries;
        sqRingBytes_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
        cqRingBytes_ = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        const bool one = params.features & IORING_FEAT_SINGLE_MMAP;
        if (one) sqRingBytes_ = cqRingBytes_ = std::max(sqRingBytes_, cqRingBytes_);
        sqRing_ = Map(fd_, sqRingBytes_, IORING_OFF_SQ_RING);
        cqRing_ = one ? sqRing_ : Map(fd_, cqRingBytes_, IORING_OFF_CQ_RING);
        sqesBytes_ = params.sq_entries * sizeof(io_uring_sqe);
        sqes_ = static_cast<io_uring_sqe*>(Map(fd_, sqesBytes_, IORING_OFF_SQES));
        if (!sqRing_ || !cqRing_ || !sqes_) break;
        char* sq = static_cast<char*>(sqRing_);
        char* cq = static_cast<char*>(cqRing_);
        sqHead_ = reinterpret_cast<unsigned*>(sq + params.sq_off.head);
        sqTail_ = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
        sqMask_ = *reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
        unsigned* array = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
        for (unsigned i = 0; i < params.sq_entries; ++i) array[i] = i; // entry i at index i, always
        cqHead_ = reinterpret_cast<unsigned*>(cq + params.cq_off.head);
        cqTail_ = reinterpret_cast<unsigned*>(cq + params.cq_off.tail);
        cqMask_ = *reinterpret_cast<unsigned*>(cq + params.cq_off.ring_mask);
        cqes_ = reinterpret_cast<io_uring_cqe*>(cq + params.cq_off.cqes);
        filled_ = *sqTail_;
        return;
    }
    error_ = errno ? errno : EINVAL;
}

IoRing::~IoRing()
{
    if (sqes_) ::munmap(sqes_, sqesBytes_);
    if (cqRing_ && cqRing_ != sqRing_) ::munmap(cqRing_, cqRingBytes_);
    if (sqRing_) ::munmap(sqRing_, sqRingBytes_);
    if (fd_ >= 0) ::close(fd_);
}

io_uring_sqe* IoRing::Next()
{
    if (error_ || filled_ - LoadAcquire(sqHead_) >= sqEntries_) return nullptr;
    io_uring_sqe* sqe = &sqes_[filled_ & sqMask_];
    std::memset(sqe, 0, sizeof *sqe);
    ++filled_;
    return sqe;
}

int IoRing::Submit(unsigned wait)
{
    if (error_) return -error_;
    StoreRelease(sqTail_, filled_);
    for (;;) {
        const unsigned pending = filled_ - LoadAcquire(sqHead_);
        const long done =
            ::syscall(__NR_io_uring_enter, fd_, pending, wait, wait ? IORING_ENTER_GETEVENTS : 0u, nullptr, 0);
        if (done >= 0) return int(done);
        if (errno != EINTR) return -errno;
    }
}

bool IoRing::Take(io_uring_cqe& cqe)
{
    if (error_) return false;
    const unsigned head = *cqHead_;
    if (head == LoadAcquire(cqTail_)) return false;
    cqe = cqes_[head & cqMask_];
    StoreRelease(cqHead_, head + 1);
    return true;
}

int IoRing::RegisterSlots(unsigned count)
{
    if (error_) return -error_;
    const std::vector<int> empty(count, -1);
    if (::syscall(__NR_io_uring_register, fd_, IORING_REGISTER_FILES, empty.data(), count) == 0) return 0;
    return -errno;
}

int IoRing::LimitThreads(unsigned bounded, unsigned unbounded)
{
    if (error_) return -error_;
    unsigned counts[2] = {bounded, unbounded};
    if (::syscall(__NR_io_uring_register, fd_, IORING_REGISTER_IOWQ_MAX_WORKERS, counts, 2) == 0) return 0;
    return -errno;
}

unsigned IoRing::Untaken() const { return error_ ? 0 : filled_ - LoadAcquire(sqHead_); }

std::string IoRingRefusal(bool slots)
{
    IoRing ring(8);
    if (ring.error()) return std::string("io_uring_setup: ") + std::strerror(ring.error());
    if (slots)
        if (const int e = ring.RegisterSlots(1); e < 0) return std::string("registering slots: ") + std::strerror(-e);
    // This program's own file, opened, read and closed as the floor does.
    io_uring_sqe* open = ring.Next();
    open->opcode = IORING_OP_OPENAT;
    open->fd = AT_FDCWD;
    open->addr = reinterpret_cast<uintptr_t>("/proc/self/exe");
    open->open_flags = slots ? O_RDONLY : O_RDONLY | O_CLOEXEC;
    open->file_index = slots ? 1 : 0;
    io_uring_cqe cqe;
    if (const int e = ring.Submit(1); e < 0) return std::string("io_uring_enter: ") + std::strerror(-e);
    if (!ring.Take(cqe)) return "io_uring_enter: no completion";
    if (cqe.res < 0) return std::string("opening by the ring: ") + std::strerror(-cqe.res);
    if (slots && cqe.res != 0) { // a kernel before 5.15 reads no slot in the entry: a descriptor
        ::close(cqe.res);
        return "opening into a slot: this kernel gave a descriptor";
    }
    const int handle = slots ? 0 : cqe.res;
    char bytes[64];
    io_uring_sqe* read = ring.Next();
    read->opcode = IORING_OP_READ;
    read->fd = handle;
    read->flags = slots ? IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK : IOSQE_IO_HARDLINK;
    read->addr = reinterpret_cast<uintptr_t>(bytes);
    read->len = sizeof bytes;
    io_uring_sqe* close = ring.Next();
    close->opcode = IORING_OP_CLOSE;
    close->fd = slots ? 0 : handle;
    close->file_index = slots ? 1 : 0;
    std::string refusal;
    if (const int e = ring.Submit(2); e < 0) {
        if (!slots) ::close(handle);
        return std::string("io_uring_enter: ") + std::strerror(-e);
    }
    for (int done = 0; done < 2 && ring.Take(cqe); ++done)
        if (cqe.res < 0 && refusal.empty())
            refusal = std::string(done == 0 ? "reading" : "closing") + " by the ring: " + std::strerror(-cqe.res);
        else if (done == 0 && cqe.res == 0 && refusal.empty())
            refusal = "reading by the ring: no bytes";
    return refusal;
}
