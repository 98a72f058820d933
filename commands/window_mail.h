// Work run on a thread of its own while the window's thread waits in a local event
// loop, as a modal dialog waits, and applies the changes the work hands it in order.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "base/path_look.h"
#include "digest/stream_digest.h"

class QObject;

class WindowMail {
public:
    // Changes of which only the latest matters: what the eye cannot see between two
    // frames is never shown (nor announced to a screen reader).
    enum class Latest { Status, Bar };

    WindowMail();
    ~WindowMail();
    WindowMail(const WindowMail&) = delete;
    WindowMail& operator=(const WindowMail&) = delete;

    // From the run's thread: a change for the window, applied there in the order
    // posted. Waits while kMostPending changes are not yet applied (the memory stays small).
    void Post(std::function<void()> change);
    // From the run's thread: a change that replaces the one of its kind not yet applied;
    // applied within a frame (kFrameMs), never woken for more often.
    void PostLatest(Latest kind, std::function<void()> change);

    // On the window's thread: runs work on a thread of its own, and the window's events
    // and the posted changes here until work has ended and every change is applied;
    // tick runs here every kTickMs meanwhile. Events wait while work takes less than
    // quiet (a step that is short as a rule then lets none in), counted from when the
    // window's thread last let its events in (EventsLetIn, or a Run's loop): quiet steps
    // one after another wait that long all together. What work threw is thrown here then.
    void Run(const std::function<void()>& work, const std::function<void()>& tick = {},
             std::chrono::milliseconds quiet = std::chrono::milliseconds(0));
    // On the window's thread, as it begins a command from an event: its events have just run.
    static void EventsLetIn();

    // How long the window's events wait for a step that is quick as a rule (a stat, a
    // list's open, a small list's write): as long as for any quick look-up.
    static constexpr std::chrono::milliseconds kQuickStep = kQuickLook;

    static constexpr size_t kMostPending = 16384;
    static constexpr int kTickMs = 20;
    static constexpr int kFrameMs = 16;

private:
    void Wake(std::unique_lock<std::mutex>& lock); // the window's thread is to apply changes
    void Apply();                                  // on the window's thread

    std::mutex mutex_;
    std::condition_variable roomLeft_;
    std::condition_variable workEnded_;
    std::deque<std::function<void()>> changes_;
    std::array<std::function<void()>, 2> latest_;
    bool wakePending_ = false;
    bool workHasEnded_ = false;
    std::chrono::steady_clock::time_point lastApplied_{}; // of the latest changes
    QObject* receiver_;                                   // lives on the window's thread
};

// The status line as work on another thread sets it: the latest text kept, the window
// woken for it at most once a frame, no lock and no allocation for a text once one as long
// was kept. Three texts take turns: the run's thread writes one, hands it over by one
// exchange with the one between them, and the window takes that one when it is newer
// than its own, so each Show is seen unless a later one replaces it.
class MailedStatus {
public:
    MailedStatus(WindowMail& mail, std::function<void(const std::string&)> show) : mail_(mail), show_(std::move(show))
    {
    }
    // From the run's thread.
    void Show(const std::string& text)
    {
        texts_[written_].assign(text);
        written_ = between_.exchange(written_ | kNewer, std::memory_order_seq_cst) & kWhich;
        // A change posted and not yet begun shows it (it clears the mark before it takes
        // the text between). Each side writes one of between_ and posted_ and then reads
        // the other, so all four are sequentially consistent: one of the two sees the
        // other's write, and the newest text is never left unshown.
        if (posted_.load(std::memory_order_seq_cst) || posted_.exchange(true, std::memory_order_seq_cst)) return;
        mail_.PostLatest(WindowMail::Latest::Status, [this] {
            posted_.store(false, std::memory_order_seq_cst);
            if ((between_.load(std::memory_order_seq_cst) & kNewer) != 0)
                shown_ = between_.exchange(shown_, std::memory_order_acq_rel) & kWhich;
            show_(texts_[shown_]);
        });
    }

private:
    static constexpr unsigned kWhich = 3, kNewer = 4; // between_: the text's index, and whether it is newer

    WindowMail& mail_;
    std::function<void(const std::string&)> show_;
    std::array<std::string, 3> texts_;
    unsigned written_ = 0;             // the run's thread's
    std::atomic<unsigned> between_{1}; // handed over, not yet taken
    unsigned shown_ = 2;               // the window's
    std::atomic<bool> posted_{false};  // a change that shows the text between waits in the mail
};

// The digest's progress as work on another thread reports it: the percent shown through
// the mail (the latest only); no events run from inside the digest.
class MailedProgress final : public DigestProgress {
public:
    MailedProgress(WindowMail& mail, std::function<void(int)> show) : mail_(mail), show_(std::move(show)) {}
    void ShowPercent(int percent) override
    {
        if (percent == shown_) return;
        shown_ = percent;
        mail_.PostLatest(WindowMail::Latest::Bar, [this, percent] { show_(percent); });
    }
    void LetEventsRun() override {}

private:
    WindowMail& mail_;
    std::function<void(int)> show_;
    int shown_ = -1;
};
