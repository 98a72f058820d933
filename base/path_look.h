// A path looked at on a thread of its own, for a thread that must never wait on a file
// system that hangs (the window's): it waits a bounded time for the answer, or not at all.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// How long the window's thread may wait, with no event let in, for a look-up that is
// quick as a rule (a stat, a list's open): well within the time the window answers in.
inline constexpr std::chrono::milliseconds kQuickLook{25};
// The wait the window's thread gives a quick look-up: kQuickLook unless a test set another.
std::chrono::milliseconds QuickLook();
// Test seam: the quick look-ups' wait made `wait` (a test of a look-up's answer on a busy
// machine, whose look-up thread may not run within kQuickLook); zero: kQuickLook again.
void SetQuickLook(std::chrono::milliseconds wait);
// How long a look-up's answer is worth waiting for, the window answering meanwhile,
// before the name alone decides.
inline constexpr std::chrono::milliseconds kPatientLook{1000};

class PathLook {
public:
    enum class Kind {
        Folder,  // a folder, or a link to one
        Other,   // anything else the stat found
        Nothing, // the stat failed: nothing there, or nothing that can be looked at
    };

    // Starts the stat of path on a thread of its own. A path whose stat has not answered
    // yet is not looked at again: this look-up shares that one's answer.
    explicit PathLook(const std::string& path);

    // The answer once the stat has given it, waiting for it at most wait; none while the
    // stat waits (or when no thread could be started for it).
    std::optional<Kind> Answer(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const;

    struct Pending; // the answer, shared by the look-ups of one path and its thread

private:
    std::shared_ptr<Pending> pending_;
};
