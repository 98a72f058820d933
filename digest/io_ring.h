// One thread's io_uring (liburing's): entries filled in turn, submitted together.
#pragma once

#include <liburing.h>
#include <string>

// A ring of one thread: Next() entries, Submit() them, Take() what completed.
class IoRing {
public:
    // A ring of at least `entries` submission entries; error() says why there is none.
    explicit IoRing(unsigned entries);
    ~IoRing();
    IoRing(const IoRing&) = delete;
    IoRing& operator=(const IoRing&) = delete;

    // Its descriptor left open at its destruction (one of another thread's table) and its
    // memory left mapped: the kernel keeps the ring until the process ends.
    void Abandon() { open_ = false; }
    // 0 when the ring is there, else the errno of the call that refused it.
    int error() const { return error_; }
    // The next submission entry, zeroed; nullptr when the ring holds no more unsubmitted.
    io_uring_sqe* Next();
    // Submits what Next() gave and waits for at least `wait` completions; -errno or >= 0.
    int Submit(unsigned wait);
    // The oldest completion into `cqe`; false when none is waiting.
    bool Take(io_uring_cqe& cqe);
    // Registers `count` empty slots for files opened into them (direct descriptors); -errno or 0.
    int RegisterSlots(unsigned count);
    // At most `bounded` threads of the ring's own (io-wq) for the calls that may wait (an open
    // whose look-up is not in memory) and `unbounded` for the others; -errno or 0.
    int LimitThreads(unsigned bounded, unsigned unbounded);
    // The entries given by Next() that the kernel has not yet taken.
    unsigned Untaken() const;

private:
    io_uring ring_{};
    int error_ = 0;
    bool open_ = false;
};

// Empty where a ring opens, reads and closes a file here (into a registered slot when
// `slots`); else why not, as "io_uring_setup: Operation not permitted".
std::string IoRingRefusal(bool slots);
