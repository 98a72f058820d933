// Toolkit behaviours the window relies on: deferred status text, journal lines,
// radio button events, the progress bar's range, list filters.
#include <gtest/gtest.h>

#include <QTest>

#include "toolkit/controls.h"
#include "toolkit/dialogs.h"

namespace {

TEST(Toolkit, AReadOnlyBoxGivesTheNewestTextAtOnceAndShowsItWithinAFrame)
{
    QWidget window;
    TEdit status(&window), input(&window);
    status.setReadOnly(true);
    window.show();
    for (int i = 0; i < 1000; ++i) status.SetText("file " + std::to_string(i));
    EXPECT_EQ(status.Text(), "file 999");
    QTest::qWait(60);
    EXPECT_EQ(status.text().toStdString(), "file 999");

    input.SetText("a");
    input.SetText("b");
    EXPECT_EQ(input.text().toStdString(), "b"); // editable boxes show every text at once
}

TEST(Toolkit, JournalLinesCountLikeTheWindowsMemo)
{
    QWidget window;
    TMemo memo(&window);
    memo.SetText("\n");
    EXPECT_EQ(memo.Lines(), std::vector<std::string>{""});
    memo.Clear();
    EXPECT_EQ(memo.LineCount(), 0);
    memo.Add("   Нет файла:");
    memo.Add("a.txt");
    EXPECT_EQ(memo.Lines(), (std::vector<std::string>{"   Нет файла:", "a.txt"}));
    memo.SetText("typed without line end");
    memo.Add("next");
    EXPECT_EQ(memo.Lines(), (std::vector<std::string>{"typed without line end", "next"}));
}

TEST(Toolkit, ARadioButtonRunsItsHandlerOnlyWhenItBecomesSelected)
{
    QWidget page;
    TRadioButton first(&page, "1"), second(&page, "2");
    int firstRuns = 0, secondRuns = 0;
    first.OnClick = [&] { ++firstRuns; };
    second.OnClick = [&] { ++secondRuns; };
    first.SetChecked(true);
    first.SetChecked(true);
    second.click();
    second.click();
    first.SetChecked(true); // by code, too
    EXPECT_EQ(firstRuns, 2);
    EXPECT_EQ(secondRuns, 1);
    EXPECT_FALSE(second.Checked());
}

TEST(Toolkit, TheBarKeepsPositionsOutsideItsRange)
{
    QWidget window;
    TProgressBar bar(&window);
    bar.SetPosition(150);
    EXPECT_EQ(bar.Position(), 150);
}

TEST(Toolkit, ListFilterBecomesQtNameFilters)
{
    auto QtNameFilters = [](const std::string& filter) {
        return NameFilterList(filter).join(QStringLiteral(";;")).toStdString();
    };
    EXPECT_EQ(QtNameFilters("*.md5; *.txt|*.md5; *.txt|*.md5|*.md5|*.txt|*.txt|Все файлы|*.*"),
              "*.md5; *.txt (*.md5 *.txt);;*.md5 (*.md5);;*.txt (*.txt);;Все файлы (*.*)");
    EXPECT_EQ(QtNameFilters(""), "");
}

} // namespace
