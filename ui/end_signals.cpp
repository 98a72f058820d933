// The ending signals: a handler that only wakes the window's thread, which abandons the
// lists being written and then lets the signal end the process.
#include "ui/end_signals.h"

#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

#include "lists/list_writer.h"

namespace {

volatile std::sig_atomic_t caught = 0;
int wake = -1; // an eventfd: one descriptor, written by the handler on whatever thread

void Caught(int signal)
{
    if (caught != 0) { // a second one: the window's thread has not come to it, so at once
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    caught = signal;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
}

// On the window's thread: what closing the window during a command does, then the
// signal's own ending, so that whoever sent it sees the process ended by it.
void EndBy(int signal)
{
    ListWriter::AbandonAll(std::chrono::milliseconds(300));
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    ::_exit(128 + signal);
}

} // namespace

void EndBySignalsAsByTheClose()
{
    if (wake >= 0) return;
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return; // no descriptor to be had: the signals end the program as before
    auto* notifier = new QSocketNotifier(wake, QSocketNotifier::Read); // lives as long as the process
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wake, &count, sizeof count);
        if (caught != 0) EndBy(caught);
    });
    struct sigaction action {};
    action.sa_handler = Caught;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
