// The local event loop of a command's wait, and the changes handed to it.
#include "commands/window_mail.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <atomic>

#include "digest/worker_count.h"
#include <chrono>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A pass over the changes gives the window's events their turn again after this long.
constexpr std::chrono::milliseconds kApplyAtMost{8};

// When the window's thread last let its events in (the window's thread's only). On a busy
// machine each quick step's thread may wait for a processor until its quiet has passed:
// two steps in a row (a list's path looked at, the list opened) held the events 50 ms and
// more, each waiting its own.
std::chrono::steady_clock::time_point eventsLetIn;

// The wake-up's call is shared by the posting thread and the window's through Qt's event
// queue and reference count, whose order ThreadSanitizer cannot see (Qt is not built with
// it). So the call orders itself: each thread releases what it did to it, and the next
// acquires that before it runs or frees it, an order both the program and the sanitizer see.
template <typename Call>
class HandedOverCall {
public:
    explicit HandedOverCall(Call call) : call_(std::move(call)) {}
    // Made on the posting thread (the copy Qt keeps is made so).
    HandedOverCall(HandedOverCall&& other) noexcept : call_(std::move(other.call_))
    {
        handedOver_.store(true, std::memory_order_release);
    }
    // Freed by whichever thread drops Qt's last reference.
    ~HandedOverCall() { (void)handedOver_.load(std::memory_order_acquire); }
    // Run on the window's thread.
    void operator()()
    {
        (void)handedOver_.load(std::memory_order_acquire);
        call_();
        handedOver_.store(true, std::memory_order_release);
    }

private:
    Call call_;
    std::atomic<bool> handedOver_{false};
};

} // namespace

WindowMail::WindowMail() : receiver_(new QObject) {}

WindowMail::~WindowMail() { delete receiver_; }

void WindowMail::Wake(std::unique_lock<std::mutex>& lock)
{
    if (wakePending_) return;
    wakePending_ = true;
    lock.unlock();
    QMetaObject::invokeMethod(receiver_, HandedOverCall([this] { Apply(); }), Qt::QueuedConnection);
}

void WindowMail::Post(std::function<void()> change)
{
    std::unique_lock lock(mutex_);
    roomLeft_.wait(lock, [this] { return changes_.size() < kMostPending; });
    changes_.push_back(std::move(change));
    Wake(lock);
}

void WindowMail::PostLatest(Latest kind, std::function<void()> change)
{
    std::unique_lock lock(mutex_);
    latest_[size_t(kind)] = std::move(change);
    // Sooner than a frame after the last would show nothing the eye could see: the
    // frame timer of Run applies it then.
    if (std::chrono::steady_clock::now() - lastApplied_ >= std::chrono::milliseconds(kFrameMs)) Wake(lock);
}

void WindowMail::Apply()
{
    const auto until = std::chrono::steady_clock::now() + kApplyAtMost;
    std::vector<std::function<void()>> batch;
    std::unique_lock lock(mutex_);
    wakePending_ = false;
    while (!changes_.empty()) {
        const size_t take = std::min<size_t>(changes_.size(), 256);
        batch.assign(std::make_move_iterator(changes_.begin()), std::make_move_iterator(changes_.begin() + take));
        changes_.erase(changes_.begin(), changes_.begin() + take);
        lock.unlock();
        roomLeft_.notify_all();
        for (auto& change : batch) change();
        batch.clear();
        lock.lock();
        if (std::chrono::steady_clock::now() >= until && !changes_.empty()) {
            Wake(lock); // the rest after the events that wait
            return;
        }
    }
    std::array<std::function<void()>, 2> latest;
    std::swap(latest, latest_);
    if (latest[0] || latest[1]) lastApplied_ = std::chrono::steady_clock::now();
    lock.unlock();
    for (auto& change : latest)
        if (change) change();
}

void WindowMail::EventsLetIn() { eventsLetIn = std::chrono::steady_clock::now(); }

void WindowMail::Run(const std::function<void()>& work, const std::function<void()>& tick,
                     std::chrono::milliseconds quiet)
{
    {
        const std::lock_guard lock(mutex_);
        workHasEnded_ = false;
        wakePending_ = false;
    }
    std::exception_ptr error;
    const auto body = [&] {
        ::pthread_setname_np(::pthread_self(), "md5z-run"); // as ps and debuggers show it
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock lock(mutex_);
        workHasEnded_ = true;
        workEnded_.notify_all();
        wakePending_ = false; // the end is always woken, whatever is pending
        Wake(lock);
    };
    std::thread worker;
    try {
        ThreadStartAllowed();
        worker = std::thread(body);
    } catch (const std::system_error& refused) {
        throw ThreadNotStarted(refused.code().value()); // nothing has run: the command ends here
    }
    if (const auto left = eventsLetIn + quiet - std::chrono::steady_clock::now(); left.count() > 0) {
        std::unique_lock lock(mutex_);
        workEnded_.wait_for(lock, left, [this] { return workHasEnded_; });
    }
    QTimer ticks;
    if (tick) {
        QObject::connect(&ticks, &QTimer::timeout, tick);
        ticks.start(kTickMs);
    }
    QTimer frames; // the latest changes posted too soon after the last to wake the window
    QObject::connect(&frames, &QTimer::timeout, [this] {
        std::unique_lock lock(mutex_);
        if (latest_[0] || latest_[1]) Wake(lock);
    });
    frames.start(kFrameMs);
    // Not QEventLoop::exec: closing the window quits every loop, and the work must still
    // end here before the command goes on (then the program ends).
    QEventLoop loop;
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (workHasEnded_ && changes_.empty() && !latest_[0] && !latest_[1]) break;
        }
        loop.processEvents(QEventLoop::WaitForMoreEvents);
        eventsLetIn = std::chrono::steady_clock::now();
    }
    worker.join();
    ticks.stop();
    frames.stop();
    QCoreApplication::removePostedEvents(receiver_); // wake-ups left over: nothing to apply
    if (error) std::rethrow_exception(error);
}
