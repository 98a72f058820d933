// One thread's io_uring over liburing: the setup tried with the newest flags first.
#include "digest/io_ring.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

IoRing::IoRing(unsigned entries)
{
    // The completions of one thread's own submissions, run when it waits (6.1), else
    // without an interrupt of the thread (5.19), else as the kernel has it.
    for (const unsigned flags :
         {IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN, IORING_SETUP_COOP_TASKRUN, 0u}) {
        io_uring_params params{};
        params.flags = flags;
        const int result = io_uring_queue_init_params(entries, &ring_, &params);
        if (result == 0) {
            open_ = true, error_ = 0;
            return;
        }
        error_ = -result;
        if (result != -EINVAL) return;
    }
}

IoRing::~IoRing()
{
    if (open_) io_uring_queue_exit(&ring_);
}

io_uring_sqe* IoRing::Next()
{
    if (!open_) return nullptr;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe) std::memset(sqe, 0, sizeof *sqe);
    return sqe;
}

int IoRing::Submit(unsigned wait)
{
    if (!open_) return -error_;
    for (;;) {
        const int done = wait ? io_uring_submit_and_wait(&ring_, wait) : io_uring_submit(&ring_);
        if (done != -EINTR) return done;
    }
}

bool IoRing::Take(io_uring_cqe& cqe)
{
    io_uring_cqe* next = nullptr;
    if (!open_ || io_uring_peek_cqe(&ring_, &next) != 0 || !next) return false;
    cqe = *next;
    io_uring_cqe_seen(&ring_, next);
    return true;
}

int IoRing::RegisterSlots(unsigned count) { return open_ ? io_uring_register_files_sparse(&ring_, count) : -error_; }

int IoRing::LimitThreads(unsigned bounded, unsigned unbounded)
{
    if (!open_) return -error_;
    unsigned counts[2] = {bounded, unbounded};
    return io_uring_register_iowq_max_workers(&ring_, counts);
}

unsigned IoRing::Untaken() const { return open_ ? io_uring_sq_ready(&ring_) : 0; }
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
