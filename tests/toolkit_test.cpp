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

TEST(Toolkit, TheBarDrawsItsPositionAndClampsWhatLiesOutsideItsRange)
{
    QWidget window;
    TProgressBar bar(&window);
    bar.resize(104, 20); // 100 pixels inside its frame
    const QColor fill = bar.palette().color(QPalette::Highlight);
    // The filled width, read off the drawn bar along its middle row.
    auto filledPixels = [&](int position) {
        bar.SetPosition(position);
        const QImage image = bar.grab().toImage();
        int filled = 0;
        for (int x = 0; x < image.width(); ++x) filled += image.pixelColor(x, 10) == fill;
        return filled;
    };
    const std::pair<int, int> cases[] = {{0, 0}, {37, 37}, {100, 100}, {150, 100}, {-20, 0}};
    for (auto [position, pixels] : cases) EXPECT_EQ(filledPixels(position), pixels) << position;
    bar.SetPosition(150);
    EXPECT_EQ(bar.Position(), 150); // kept as set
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
