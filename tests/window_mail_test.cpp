// The status line as the run's thread sets it through the mail: what the window shows.
#include <gtest/gtest.h>

#include <string>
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
