// The list check without widgets: the remarks and the verdict of real lists and trees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/in_out_error.h"
#include "runs/list_check.h"
#include "support/child_process.h"
#include "support/deep_tree.h"
#include "support/md5sum_verdicts.h"
#include "support/run_hosts.h"
#include "support/temp_tree.h"

namespace {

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
                       {CheckRemark::Unreadable, "folder"}}));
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

// The remarks that name a file, as md5sum -c would give them (see Md5sumVerdicts).
Verdicts VerdictsOf(const Remarks& remarks)
{
    Verdicts verdicts;
    for (const auto& [remark, shown] : remarks) {
        if (remark == kMissing) verdicts[shown] = "missing";
        if (remark == CheckRemark::Unreadable) verdicts[shown] = "unreadable";
        if (remark == kDamaged) verdicts[shown] = "damaged";
    }
    return verdicts;
}

TEST(ListCheck, ABackupThatLostAFileGetsMd5sumsVerdictsFromAnyCurrentFolder)
{
    // The fixture: a photo folder's copy in which one photo was changed and one is lost.
    const std::string folder = std::string(MD5Z_FIXTURES) + "/photos";
    const Verdicts oracle = Md5sumVerdicts(CheckedByMd5sum(folder, "photos.md5"));
    ASSERT_EQ(oracle, (Verdicts{{"IMG_0002.jpg", "damaged"}, {"IMG_0004.jpg", "missing"}}));
    TempTree elsewhere;
    elsewhere.Write("IMG_0004.jpg", "fourth photo\n"); // the lost file, beside the current folder
    for (const std::string& current : {folder, elsewhere.path(), std::string("/")}) {
        CurrentFolder in(current);
        EXPECT_EQ(VerdictsOf(Checked(folder + "/photos.md5")), oracle) << current;
    }
}

TEST(ListCheck, AnMd5sumZeroListWhoseNamesHoldLineEndsGetsMd5sumsVerdicts)
{
    // md5sum --zero writes its names raw: an LF or a CR in one is no line end there, as the
    // zero byte after each entry is. md5sum -c refuses --zero, so its verdicts are those of
    // the list it writes without it for the same files (the names escaped). The first name
    // holds an LF, so the list's first entry spans two LF lines.
    TempTree tree;
    const std::vector<std::string> names = {"l\nf.txt", "a.txt", "c\rr.txt", "b\\s.txt", "t\n", "u\r", "\n\nlead"};
    std::string arguments;
    for (const std::string& name : names) {
        tree.Write(name, "content of " + name);
        arguments += " " + ShellQuoted(name);
    }
    RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum --zero --" + arguments +
               " > zero.md5 && md5sum --zero --tag --" + arguments + " > tag.md5 && md5sum --" + arguments +
               " > escaped.md5");
    ASSERT_TRUE(PassesMd5sumCheck(tree.path(), "escaped.md5"));
    for (const char* list : {"zero.md5", "tag.md5"}) {
        ListCheckVerdict verdict;
        EXPECT_EQ(Checked(tree / list, &verdict), Remarks{}) << list;
        EXPECT_TRUE(verdict.AllWell()) << list;
    }
    tree.Write("l\nf.txt", "damaged");
    RunCommand("cd " + ShellQuoted(tree.path()) + " && rm " + ShellQuoted("c\rr.txt"));
    const Verdicts oracle = Md5sumVerdicts(CheckedByMd5sum(tree.path(), "escaped.md5"));
    ASSERT_EQ(oracle, (Verdicts{{"\\l\\nf.txt", "damaged"}, {"'c'$'\\r''r.txt'", "missing"}}));
    for (const char* list : {"zero.md5", "tag.md5"})
        EXPECT_EQ(Checked(tree / list), (Remarks{{kDamaged, "l\u240Af.txt"}, {kMissing, "c\u240Dr.txt"}})) << list;
}

// Runs the check as the unprivileged user 65534 in a child process; its remarks.
Remarks CheckedAsAnotherUser(const std::string& listPath)
{
    const ChildEnd child = RunInChild([&] {
        if (!BecomeNobody()) ::_exit(2);
        Host host;
        ListCheck check(host, listPath);
        check.Run();
        std::string out;
        for (const auto& [remark, shown] : host.remarks) out += std::to_string(int(remark)) + "\t" + shown + "\n";
        return out;
    });
    EXPECT_TRUE(child.exited && child.status == 0) << child.status << " " << child.said;
    const std::string& out = child.said;
    Remarks remarks;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const size_t tab = out.find('\t', at);
        remarks.emplace_back(CheckRemark(std::stoi(out.substr(at, tab - at))), out.substr(tab + 1, end - tab - 1));
    }
    return remarks;
}

TEST(ListCheck, FilesAnOrdinaryUserCannotReadAreReadProblemsNotDamageNorMissing)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    TempTree tree;
    tree.Write("open.txt", "a");
    tree.Write("locked.txt", "a");
    tree.Write("private/inside.txt", "a");
    tree.Write("changed.txt", "a");
    RunCommand("cd " + ShellQuoted(tree.path()) +
               " && md5sum open.txt locked.txt private/inside.txt changed.txt gone.txt > sums.md5 2>/dev/null;"
               " echo '" +
               kA + "  gone.txt' >> sums.md5");
    tree.Write("changed.txt", "b");
    ::chmod(tree.path().c_str(), 0755);
    ::chmod((tree / "sums.md5").c_str(), 0644);
    ::chmod((tree / "open.txt").c_str(), 0644);
    ::chmod((tree / "changed.txt").c_str(), 0644);
    ::chmod((tree / "locked.txt").c_str(), 0);
    ::chmod((tree / "private").c_str(), 0700);
    const Remarks remarks = CheckedAsAnotherUser(tree / "sums.md5");
    EXPECT_EQ(remarks, (Remarks{{CheckRemark::Unreadable, "locked.txt"},
                                {CheckRemark::Unreadable, "private/inside.txt"},
                                {kDamaged, "changed.txt"},
                                {kMissing, "gone.txt"}}));
    // md5sum -c, run by the same user in the list's folder
    const std::string oracle =
        RunCommand("cd " + ShellQuoted(tree.path()) +
                   " && setpriv --reuid=65534 --regid=65534 --clear-groups md5sum -c sums.md5 2>&1");
    EXPECT_EQ(VerdictsOf(remarks), Md5sumVerdicts(oracle)) << oracle;
}

TEST(ListCheck, EntriesDeeperThanPathMaxBehindAFolderAnOrdinaryUserCannotSearchAreReadProblems)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    TempTree tree;
    tree.MakeDir("open");
    tree.MakeDir("private");
    const std::string open = MakeDeepChain(tree.path(), "open", 1200, "folder", "bottom.txt", "bottom");
    const std::string hidden = MakeDeepChain(tree.path(), "private", 1200, "folder", "bottom.txt", "bottom");
    const std::string bottom = RunCommand("printf bottom | md5sum | cut -c1-32");
    tree.Write("deep.md5", bottom + " *" + open + "\n" + bottom + " *" + hidden + "\n" + bottom + " *" +
                               open.substr(0, open.size() - 10) + "gone.txt\n");
    ::chmod(tree.path().c_str(), 0755);
    ::chmod((tree / "deep.md5").c_str(), 0644);
    ::chmod((tree / "private").c_str(), 0700);
    const Remarks remarks = CheckedAsAnotherUser(tree / "deep.md5");
    ASSERT_EQ(remarks.size(), 2u);
    EXPECT_EQ(remarks[0].first, CheckRemark::Unreadable);
    EXPECT_EQ(remarks[1].first, kMissing);
    ::chmod((tree / "private").c_str(), 0755);
    RemoveTree(tree / "open");
    RemoveTree(tree / "private");
}

TEST(ListCheck, EntriesDeeperThanPathMaxAreFoundAsTheFolderRunListsThem)
{
    // Paths of 6,000 and of 36,000 bytes, as a folder run lists trees 3,000 levels deep:
    // each whole, relative and absolute, intact, damaged or missing.
    TempTree tree;
    const std::string shallow = MakeDeepChain(tree.path(), "", 3000, "d", "bottom.txt", "bottom");
    const std::string deep = MakeDeepChain(tree.path(), "", 3000, "folder_name", "bottom.txt", "bottom");
    const std::string bottom = RunCommand("printf bottom | md5sum | cut -c1-32");
    const std::string gone = deep.substr(0, deep.size() - 10) + "gone.txt";
    // A file where the path needs a folder, at the end of the part looked up first.
    const std::string plain = MakeDeepChain(tree.path(), "", 330, "folder_name", "plain.txt", "bottom");
    std::string throughFile = plain + "/";
    for (int i = 0; i < 30; ++i) throughFile += std::string(200, 'y') + "/";
    tree.Write("deep.md5", bottom + " *" + shallow + "\n" + bottom + " *" + deep + "\n" + bottom + " *" + tree / deep +
                               "\n" + kA + " *" + deep + "\n" + bottom + " *" + gone + "\n" + bottom + " *" +
                               throughFile + "z.txt\n");
    const Remarks remarks = Checked(tree / "deep.md5");
    ASSERT_EQ(remarks.size(), 3u);
    EXPECT_EQ(remarks[0].first, kDamaged);
    EXPECT_EQ(remarks[1].first, kMissing);
    EXPECT_EQ(remarks[2].first, kMissing);
    RemoveTree(tree / "d");
    RemoveTree(tree / "folder_name");
}

TEST(ListCheck, AListThatCannotBeOpenedThrowsBeforeAnyRemark)
{
    Host host;
    EXPECT_THROW(ListCheck(host, "/nonexistent/list.md5"), EInOutError);
    EXPECT_TRUE(host.remarks.empty());
}

} // namespace
