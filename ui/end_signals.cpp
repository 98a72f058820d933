// The ending signals: the handler does all in itself (the window's thread may be anywhere),
// with calls that are safe there only, and the signal ends the process as before.
#include "ui/end_signals.h"

#include <csignal>
#include <unistd.h>

#include "lists/list_writer.h"

namespace {

void EndAtOnce(int signal)
{
    EndWithinASecond();
    ListWriter::RemoveTemporariesAtOnce();
    // The default again, and the signal delivered once this returns: whoever sent it sees
    // the process ended by it.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void EndWithinASecond()
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGALRM, &fallback, nullptr);
    ::alarm(1);
}

void EndBySignalsAsByTheClose()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = EndAtOnce;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
