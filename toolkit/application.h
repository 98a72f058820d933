// The application object: message loop, pending-event pump, the default handler of
// unhandled errors, and the modal message box.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class QApplication;
class QWidget;

class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();

    // Runs every pending window event, then returns. A pass that found nothing to do
    // makes the passes of the next kQuietPassNs return at once: long work calls this
    // after every block and every file, and each pass polls every event source (the
    // display connection among them), which costs more than digesting a small file.
    // Input then waits at most that long; a pass that did work keeps the next one full.
    void ProcessMessages();
    // Shows the main form and runs the message loop until it is closed.
    int Run(QWidget& mainForm);
    // The default report of an unhandled error: an error box with the error's text
    // (a full stop added when its last character comes after "." in character order)
    // under the application title.
    void ShowException(const std::exception& error);
    // The program file's name without its extension.
    std::string Title() const;

private:
    static constexpr int64_t kQuietPassNs = 1'000'000;

    std::unique_ptr<QApplication> app_;
    int64_t quietUntilNs_ = 0; // on the steady clock
};

extern TApplication* Application;

// The window that dialogs and message boxes belong to: the active one, else any shown.
QWidget* DialogOwner();

// Runs an event handler; an error that escapes it goes to the default handler instead
// of crossing Qt's event loop.
void Dispatch(const std::function<void()>& handler);

// While work runs, the window and its busiest boxes show changes at most once per frame.
inline constexpr int kFrameMs = 33;

enum class TMsgIcon { Error, Warning, Information };

// Modal message box with an OK button; returns when the user closes it.
void MessageBox(const std::string& text, const std::string& title, TMsgIcon icon);

// Text of the default error report for an error message.
std::string ErrorReportText(const std::string& message);
