// The status line as the run's thread sets it through the mail: what the window shows;
// the quiet of quick steps one after another.
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/window_mail.h"

namespace {

std::string Name(int i) { return "folder/" + std::string(size_t(i % 97), 'x') + "/file " + std::to_string(i); }

} // namespace

TEST(MailedStatus, TheWindowShowsOnlyTextsGivenInTheirOrderAndTheLastOne)
{
    // Many texts of many lengths from the run's thread while the window takes them: each
    // one shown is one given, whole, none older than one shown before it, and the last
    // one given is shown last (a file that hangs is named while it does).
    constexpr int kTexts = 200000;
    WindowMail mail;
    std::vector<std::string> shown;
    MailedStatus status(mail, [&shown](const std::string& text) { shown.push_back(text); });
    mail.Run([&] {
        for (int i = 0; i < kTexts; ++i) status.Show(Name(i));
    });
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), Name(kTexts - 1));
    int last = -1;
    for (const std::string& text : shown) {
        const int i = std::stoi(text.substr(text.rfind(' ') + 1));
        ASSERT_EQ(text, Name(i));
        ASSERT_GE(i, last);
        last = i;
    }
}

TEST(WindowMail, QuickStepsOneAfterAnotherHoldTheEventsForOneQuietAllTogether)
{
    // Two steps in a row, each working most of the quiet: the second lets the window's
    // events in while it works (each waiting a quiet of its own, a busy machine's quick
    // steps held the window twice as long).
    constexpr auto kQuiet = std::chrono::milliseconds(25);
    int eventsRun = 0;
    QTimer::singleShot(0, [&eventsRun] { ++eventsRun; });
    WindowMail::EventsLetIn();
    for (int step = 0; step < 2; ++step) {
        WindowMail mail;
        mail.Run([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }, {}, kQuiet);
    }
    EXPECT_EQ(eventsRun, 1);
}
