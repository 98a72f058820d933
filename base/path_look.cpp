// The stat of a path on a detached thread, shared by every look-up of that path until it answers.
#include "base/path_look.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

struct PathLook::Pending {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Kind> kind;
};

namespace {

std::atomic<long long> quickLookMs{0}; // 0: kQuickLook

// The look-ups whose stat has not answered yet, by path. Never freed: a stat that hangs
// may answer after the program's statics are gone.
struct Unanswered {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<PathLook::Pending>> byPath;
};

Unanswered& TheUnanswered()
{
    static auto* unanswered = new Unanswered;
    return *unanswered;
}

PathLook::Kind Stat(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return PathLook::Kind::Nothing;
    return S_ISDIR(info.st_mode) ? PathLook::Kind::Folder : PathLook::Kind::Other;
}

} // namespace

PathLook::PathLook(const std::string& path)
{
    if (path.empty()) { // names nothing: no thread to ask
        pending_ = std::make_shared<Pending>();
        pending_->kind = Kind::Nothing;
        return;
    }
    Unanswered& unanswered = TheUnanswered();
    const std::lock_guard lock(unanswered.mutex);
    std::weak_ptr<Pending>& known = unanswered.byPath[path];
    if ((pending_ = known.lock())) return;
    pending_ = std::make_shared<Pending>();
    known = pending_;
    try {
        std::thread([pending = pending_, path] {
            ::pthread_setname_np(::pthread_self(), "md5z-look"); // as ps and debuggers show it
            const Kind kind = Stat(path);
            {
                Unanswered& all = TheUnanswered();
                const std::lock_guard forget(all.mutex);
                const auto found = all.byPath.find(path);
                if (found != all.byPath.end() && found->second.lock() == pending) all.byPath.erase(found);
            }
            const std::lock_guard answer(pending->mutex);
            pending->kind = kind;
            pending->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        unanswered.byPath.erase(path); // no answer for this one; the next may find a thread
    }
}

std::optional<PathLook::Kind> PathLook::Answer(std::chrono::milliseconds wait) const
{
    std::unique_lock lock(pending_->mutex);
    // No wait, no call of the kernel: the window's thread asks once a frame.
    if (wait.count() > 0) pending_->answered.wait_for(lock, wait, [this] { return pending_->kind.has_value(); });
    return pending_->kind;
}

std::chrono::milliseconds QuickLook()
{
    const long long wait = quickLookMs.load(std::memory_order_relaxed);
    return wait > 0 ? std::chrono::milliseconds(wait) : kQuickLook;
}

void SetQuickLook(std::chrono::milliseconds wait) { quickLookMs.store(wait.count(), std::memory_order_relaxed); }
