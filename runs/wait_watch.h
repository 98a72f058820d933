// What a thread is about to wait on (a folder's listing, a file's open), so that another
// can name it once the wait has lasted: the thread that waits can name nothing meanwhile.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "digest/stream_digest.h"

class WaitWatch {
public:
    // On the thread that may wait, before the call: what it waits on, as the status line
    // names it (bytes).
    void Begin(const std::string& shown)
    {
        const std::lock_guard lock(mutex_);
        shown_.assign(shown);
        since_ = std::chrono::steady_clock::now();
        waiting_ = true;
        told_ = false;
    }
    // After the call.
    void End()
    {
        const std::lock_guard lock(mutex_);
        waiting_ = false;
    }
    // On another thread: what has been waited on for atLeast (kWaitShownAfter, as a
    // read's), once for each wait.
    std::optional<std::string> TakeLongWait(std::chrono::milliseconds atLeast)
    {
        const std::lock_guard lock(mutex_);
        if (!waiting_ || told_ || std::chrono::steady_clock::now() - since_ < atLeast) return std::nullopt;
        told_ = true;
        return shown_;
    }

private:
    std::mutex mutex_;
    std::string shown_;
    std::chrono::steady_clock::time_point since_{};
    bool waiting_ = false;
    bool told_ = false;
};

// Begin and End around one call.
class WaitingOn {
public:
    WaitingOn(WaitWatch* watch, const std::string& shown) : watch_(watch)
    {
        if (watch_) watch_->Begin(shown);
    }
    ~WaitingOn()
    {
        if (watch_) watch_->End();
    }
    WaitingOn(const WaitingOn&) = delete;
    WaitingOn& operator=(const WaitingOn&) = delete;

private:
    WaitWatch* watch_;
};
