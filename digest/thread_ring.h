// A digest thread's io_uring: the opens, first reads and closes of its files each sent to
// the kernel together, so that a small file costs the thread two calls of its own (the
// fstats, which no ring call makes without a thread of its own) where it cost five.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "digest/io_ring.h"

// Whether the digest threads send their files' calls through rings of their own: asked once
// a run, and only where they have tables of their own (a ring's calls into the process's
// table take its lock as the plain calls do). Neither the seam nor MD5Z_PLAIN_CALLS (set and
// not "0") says no; the system may still refuse each thread its ring (io_uring_disabled,
// seccomp, a kernel without io_uring, no memory), which then makes the plain calls.
bool RingsAllowed();
// Test seam: true makes RingsAllowed false; false: back to what the system gives.
void RefuseRings(bool refuse);
// The calls the digest threads' rings have made so far in this process, for the tests.
struct RingCalls {
    uint64_t opens = 0, reads = 0, closes = 0;
};
RingCalls RingCallsSoFar();

class ThreadRing {
public:
    // The most entries of one kind between two Complete calls.
    static constexpr unsigned kMostQueued = 32;

    ThreadRing() = default;
    ~ThreadRing();
    ThreadRing(const ThreadRing&) = delete;
    ThreadRing& operator=(const ThreadRing&) = delete;
    // On its thread, once its table is its own (the ring's threads take the table of the
    // thread that made it): false, and no ring, where the system refuses it.
    bool Start();
    // On its thread, at its end: the ring closed (its descriptor is that thread's table's).
    void Leave();
    bool Ready() const { return ring_ != nullptr; }
    // Each queues one call, whose result Complete gives to done(key, result); false where
    // there is no ring or no room (the caller makes the call plainly then).
    bool Open(int folderFd, const char* name, int flags, uint64_t key);
    bool Read(int fd, void* into, uint32_t bytes, uint64_t key);
    // A close, whose result no one waits for: the descriptor is gone once Complete returns.
    bool Close(int fd);
    // Sends what was queued and waits for all of it: done(key, result) for each open and
    // read (a descriptor, bytes read or -errno). A ring that fails here is given up: the
    // calls it did not make get no result (done is not called for them) and its closes
    // not made are made plainly.
    // Sends what was queued without waiting, giving done what completed at once (the calls
    // that do not wait); Complete waits for the rest.
    template <class Done>
    void Send(Done done)
    {
        if (queued_ == 0) return;
        if (ring_->Submit(0) < 0) return GiveUp();
        for (io_uring_cqe cqe; queued_ > 0 && ring_->Take(cqe);) {
            --queued_;
            if (cqe.user_data != kCloseKey) done(cqe.user_data, cqe.res);
        }
        if (queued_ == 0) Completed();
    }
    template <class Done>
    void Complete(Done done)
    {
        while (queued_ > 0) {
            io_uring_cqe cqe;
            if (ring_->Take(cqe)) {
                --queued_;
                if (cqe.user_data != kCloseKey) done(cqe.user_data, cqe.res);
                continue;
            }
            if (ring_->Submit(queued_) < 0) return GiveUp();
        }
        Completed();
    }

private:
    static constexpr uint64_t kCloseKey = ~uint64_t(0);
    io_uring_sqe* Next(uint64_t key);
    void Completed(); // the calls counted, the closes forgotten
    void GiveUp();

    std::unique_ptr<IoRing> ring_;
    unsigned queued_ = 0;      // entries queued or sent whose completions are not yet taken
    std::vector<int> closing_; // the descriptors of the closes among them
    RingCalls made_;           // since the last Complete
};
