// The list check without widgets: the remarks and the verdict of real lists and trees.
#include <gtest/gtest.h>

#include <unistd.h>
#include <utility>
#include <vector>

#include "base/in_out_error.h"
#include "lists/list_check.h"
#include "support/temp_tree.h"

namespace {

class NoProgress : public DigestProgress {
    void ShowPercent(int) override {}
    void BlockDone() override {}
};

using Remarks = std::vector<std::pair<CheckRemark, std::string>>;

class Host : public ListCheckHost {
public:
    std::vector<std::string> statuses;
    Remarks remarks;
    int eventRuns = 0;

    void ShowStatus(const std::string& shown) override { statuses.push_back(shown); }
    void AddRemark(CheckRemark remark, const std::string& shown) override { remarks.emplace_back(remark, shown); }
    void LetEventsRun() override { ++eventRuns; }
    DigestProgress& Progress() override { return progress; }
    NoProgress progress;
};

constexpr CheckRemark kMissing = CheckRemark::Missing, kDamaged = CheckRemark::Damaged,
                      kNotALine = CheckRemark::NotAListLine;

const std::string kA = "0cc175b9c0f1b6a831c399e269772661";

// Checks the list with a fresh host; the remarks it got, and the verdict.
Remarks Checked(const std::string& listPath, ListCheckVerdict* verdict = nullptr)
{
    Host host;
    ListCheck check(host, listPath);
    const ListCheckVerdict found = check.Run();
    EXPECT_EQ(found.remarks, int(host.remarks.size()));
    if (verdict) *verdict = found;
    return host.remarks;
}

TEST(ListCheck, ReportsEveryLineThatDoesNotPassInListOrder)
{
    TempTree tree;
    tree.Write("docs/a.txt", "a");
    tree.Write("changed.txt", "b");
    tree.MakeDir("folder");
    tree.Write("list.md5", "#   File created: 21.12.2024  10:31:05\r\n#\r\n" + kA + " *docs/a.txt\r\n" + kA +
                               " *changed.txt\r\n; a comment\r\n" + kA + "  text-mode-gone.txt\r\n" +
                               "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8  sha1.txt\r\n" + kA + " *gone.txt\r\n" + kA +
                               " *folder\n");
    ListCheckVerdict verdict;
    EXPECT_EQ(Checked(tree / "list.md5", &verdict),
              (Remarks{{kDamaged, "changed.txt"},
                       {kMissing, "text-mode-gone.txt"},
                       {kNotALine, "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8  sha1.txt"},
                       {kMissing, "gone.txt"},
                       {kMissing, "folder"}}));
    EXPECT_FALSE(verdict.AllWell());
}

TEST(ListCheck, AListMd5sumPassesIsAllWellAndTheStatusNamesEachFile)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write("b c.txt", "bc");
    RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum a.txt 'b c.txt' > sums.md5");
    ASSERT_TRUE(PassesMd5sumCheck(tree.path(), "sums.md5"));
    Host host;
    ListCheck check(host, tree / "sums.md5");
    EXPECT_TRUE(check.Run().AllWell());
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"a.txt", "b c.txt"}));
    EXPECT_GT(host.eventRuns, 0);
}

TEST(ListCheck, AListThatCannotBeOpenedThrowsBeforeAnyRemark)
{
    Host host;
    EXPECT_THROW(ListCheck(host, "/nonexistent/list.md5"), EInOutError);
    EXPECT_TRUE(host.remarks.empty());
}

} // namespace
