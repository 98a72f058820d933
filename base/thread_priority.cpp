// A thread's nice step below its starter, and the seam that holds threads at their start.
//
// Why a step (measured on 15 cores, with 12 busy loops each in a session of its own beside
// other work): the kernel shares a processor between sessions first (autogroups), and a
// session's share on each processor goes by its threads' weights there, so with fifteen
// digest threads as heavy as the window's thread, the window's and the run's wake-ups got
// a fifteenth of their processor's share and waited 40-80 ms for it (the run's thread on a
// /usr/share copy waited 0.7-1.3 s of its 1.1-2 s). Ten steps below (a ninth of the
// weight), the longest gap without events went from 74-88 ms to 25-30 ms, the run and
// check no slower (medians 2.30 / 2.13 s -> 2.19 / 1.91 s); five steps gave 32-71 ms.
// When the window's and the run's threads sleep, the digest threads have the session's
// whole share as before, whatever their weight.
#include "base/thread_priority.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <linux/ioprio.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct StartHold {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int allowed = 0; // threads let go and not yet begun
};

StartHold& Hold()
{
    static StartHold hold;
    return hold;
}

} // namespace

void BeginBackgroundWork()
{
    {
        StartHold& hold = Hold();
        std::unique_lock lock(hold.mutex);
        hold.changed.wait(lock, [&] { return !hold.holding || hold.allowed > 0; });
        if (hold.holding) --hold.allowed;
    }
    // The nice value is the thread's own on Linux (PRIO_PROCESS of a thread's id).
    const id_t self = id_t(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0) return;
    // A thread given no I/O priority has one from its nice value (the disk's schedulers
    // that weigh it, BFQ's, would serve the reads less): kept as it was.
    if (::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, self) == IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 0))
        ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, self, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, (now + 20) / 5));
    ::setpriority(PRIO_PROCESS, self, std::min(19, now + kBackgroundNiceStep));
}

void HoldThreadStarts()
{
    const std::lock_guard lock(Hold().mutex);
    Hold().holding = true;
    Hold().allowed = 0;
}

void LetThreadsStart(int count)
{
    {
        const std::lock_guard lock(Hold().mutex);
        Hold().allowed += count;
    }
    Hold().changed.notify_all();
}

void EndThreadHold()
{
    {
        const std::lock_guard lock(Hold().mutex);
        Hold().holding = false;
        Hold().allowed = 0;
    }
    Hold().changed.notify_all();
}
