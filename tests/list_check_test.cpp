// The list check without widgets: the remarks and the verdict of real lists and trees.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/in_out_error.h"
#include "lists/list_check.h"
#include "support/md5sum_verdicts.h"
#include "support/temp_tree.h"

namespace {

class NoProgress : public DigestProgress {
    void ShowPercent(int) override {}
    void LetEventsRun() override {}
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

// Runs the check as the unprivileged user 65534 in a child process; its remarks.
Remarks CheckedAsAnotherUser(const std::string& listPath)
{
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        std::string out;
        try {
            Host host;
            ListCheck check(host, listPath);
            check.Run();
            for (const auto& [remark, shown] : host.remarks) out += std::to_string(int(remark)) + "\t" + shown + "\n";
        } catch (...) {
            ::_exit(3);
        }
        const bool written = ::write(channel[1], out.data(), out.size()) == ssize_t(out.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(channel[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    ::close(channel[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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

TEST(ListCheck, AListThatCannotBeOpenedThrowsBeforeAnyRemark)
{
    Host host;
    EXPECT_THROW(ListCheck(host, "/nonexistent/list.md5"), EInOutError);
    EXPECT_TRUE(host.remarks.empty());
}

} // namespace
