// The old list stays until a complete new one replaces it: temporaries by descriptor,
// the named one where there is no /proc, and those left behind by killed runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "base/in_out_error.h"
#include "lists/list_writer.h"
#include "runs/folder_run.h"
#include "support/child_process.h"
#include "support/deep_tree.h"
#include "support/run_hosts.h"
#include "support/temp_tree.h"

namespace {

using Host = RecordingRunHost;

const std::string kOld =
    "#   File created: 01.01.2024  10:00:00\r\n#\r\n0cc175b9c0f1b6a831c399e269772661 *gone.txt\r\n";

// The names in a folder, hidden ones too, sorted (what ls -A shows).
std::string NamesIn(const std::string& folder) { return RunCommand("ls -A " + ShellQuoted(folder)); }

TEST(ListReplace, TheOldListStaysWhileTheRunGoesOnAndIsNeverListed)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write("b.txt", "b");
    tree.Write("Info_md5.txt", kOld);
    Host host;
    std::string during;
    host.atFirstStatus = [&](const std::string&) { during = tree.Read("Info_md5.txt"); };
    FolderRun run{host, tree.path(), nullptr};
    ScanFolder(run, "", true);
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
    run.Finish();
    EXPECT_EQ(during, kOld);
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(CheckedByMd5sum(tree.path()), "a.txt: OK\nb.txt: OK");
    EXPECT_EQ(NamesIn(tree.path()), "Info_md5.txt\na.txt\nb.txt");
}

TEST(ListReplace, AnAbandonedListLeavesTheOldOneByteForByte)
{
    TempTree tree;
    tree.Write("Info_md5.txt", kOld);
    {
        ListWriter list(tree / "Info_md5.txt");
        for (int i = 0; i < 5000; ++i) list.WriteLine("0cc175b9c0f1b6a831c399e269772661 *new.txt"); // past one chunk
    }
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
    EXPECT_EQ(NamesIn(tree.path()), "Info_md5.txt");
}

TEST(ListReplace, WithoutProcTheListIsWrittenThroughANamedTemporary)
{
    if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root for a mount namespace";
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write("Info_md5.txt", kOld);
    const ChildEnd end = RunInChild([&] {
        const std::string why = HideProc();
        if (!why.empty()) return "skip: " + why;
        Host host;
        FolderRun run{host, tree.path(), nullptr};
        ScanFolder(run, "", true);
        for (int i = 0; i < 5000; ++i) run.ListFile->WriteLine("0cc175b9c0f1b6a831c399e269772661 *a.txt");
        run.Finish();
        return std::string("done");
    });
    if (end.said.starts_with("skip: ")) GTEST_SKIP() << end.said;
    ASSERT_TRUE(end.exited && end.status == 0) << end.said;
    EXPECT_EQ(end.said, "done");
    EXPECT_EQ(NamesIn(tree.path()), "Info_md5.txt\na.txt"); // no temporary left
    const std::string checked = CheckedByMd5sum(tree.path());
    EXPECT_EQ(std::count(checked.begin(), checked.end(), '\n'), 5000) << checked.substr(0, 200);
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
}

TEST(ListReplace, ATemporaryLeftByAKilledRunGoesAndOneInUseStays)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write(".Info_md5.txt.Killed", "left by a killed run");
    tree.Write(".Info_md5.txt.InUse1", "being written by another run");
    tree.Write("sub/.Info_md5.txt.Killed", "the list of another folder's run");
    const int inUse = ::open((tree / ".Info_md5.txt.InUse1").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(inUse, LOCK_EX), 0);
    Host host;
    FolderRun run{host, tree.path(), nullptr};
    ScanFolder(run, "", true);
    run.Finish();
    ::close(inUse);
    EXPECT_EQ(host.statuses, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(NamesIn(tree.path()), ".Info_md5.txt.InUse1\nInfo_md5.txt\na.txt\nsub");
    EXPECT_TRUE(tree.Exists("sub/.Info_md5.txt.Killed"));
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
}

TEST(ListReplace, AChosenFolderRenamedAndReplacedDuringTheRunGetsTheWholeList)
{
    // mv tree t2; mkdir tree: the run goes on in the folder that was chosen, and its
    // list goes there; the new folder of the old name is not touched.
    TempTree outer;
    for (int i = 0; i < 40; ++i) outer.Write("tree/sub/f" + std::to_string(10 + i) + ".txt", "s");
    outer.Write("tree/top.txt", "t");
    Host host;
    host.atFirstStatus = [&](const std::string&) {
        ASSERT_EQ(std::rename((outer / "tree").c_str(), (outer / "t2").c_str()), 0);
        outer.MakeDir("tree");
        outer.Write("tree/new.txt", "a file of the new folder");
    };
    FolderRun run{host, outer / "tree", nullptr};
    ScanFolder(run, "", true);
    run.Finish();
    EXPECT_EQ(NamesIn(outer / "tree"), "new.txt");
    EXPECT_EQ(ListedPaths(outer / "t2"), FilesFoundByFind(outer / "t2"));
    EXPECT_TRUE(PassesMd5sumCheck(outer / "t2"));
    EXPECT_TRUE(host.journal.empty());
}

TEST(ListReplace, ARunThatMeetsNoFileRemovesTheOldListAtItsEnd)
{
    TempTree tree;
    tree.MakeDir("empty");
    tree.Write("Info_md5.txt", kOld);
    Host host;
    FolderRun run{host, tree.path(), nullptr};
    ScanFolder(run, "", true);
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
    run.Finish();
    EXPECT_EQ(NamesIn(tree.path()), "empty");
}

TEST(ListReplace, ARunThatMeetsNoFileButAFolderItCannotReadKeepsTheOldList)
{
    if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to run a child as uid 65534";
    TempTree tree;
    tree.Write("closed/inside.txt", "c");
    tree.Write("Info_md5.txt", kOld);
    ::chmod((tree / "closed").c_str(), 0000);
    ::chmod(tree.path().c_str(), 0777); // the user may remove the old list
    const ChildEnd end = RunInChild([&] {
        if (!BecomeNobody()) return std::string("not nobody");
        Host host;
        FolderRun run{host, tree.path(), nullptr};
        ScanFolder(run, "", true);
        run.Finish();
        return std::string("finished");
    });
    ::chmod((tree / "closed").c_str(), 0755);
    EXPECT_EQ(end.said, "finished");
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
}

TEST(ListReplace, AnOldListThatCannotBeRemovedAfterARunWithoutFilesIsAnError)
{
    if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to run a child as uid 65534";
    TempTree tree;
    tree.MakeDir("empty");
    tree.Write("Info_md5.txt", kOld);
    ::chmod(tree.path().c_str(), 0755); // the user may list it, not change it
    const ChildEnd end = RunInChild([&] {
        if (!BecomeNobody()) return std::string("not nobody");
        Host host;
        FolderRun run{host, tree.path(), nullptr};
        ScanFolder(run, "", true);
        run.Finish();
        return std::string("no error");
    });
    EXPECT_EQ(end.said, "exception: Не удалось удалить файл " + tree / "Info_md5.txt" + ": Отказано в доступе");
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
}

TEST(ListReplace, WritePermissionLostDuringTheRunKeepsTheOldList)
{
    if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to run a child as uid 65534";
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write("b.txt", "b");
    tree.Write("Info_md5.txt", kOld);
    ::chmod(tree.path().c_str(), 0755);
    ASSERT_EQ(::chown(tree.path().c_str(), kNobody, kNobody), 0);
    const ChildEnd end = RunInChild([&] {
        if (!BecomeNobody()) return std::string("not nobody");
        Host host;
        host.atFirstStatus = [&](const std::string&) {
            ::chmod(tree.path().c_str(), 0555);
        }; // after the list was begun
        FolderRun run{host, tree.path(), nullptr};
        ScanFolder(run, "", true);
        run.Finish();
        return std::string("no error");
    });
    ::chmod(tree.path().c_str(), 0755);
    EXPECT_EQ(end.said, "exception: Не удалось создать файл " + tree / "Info_md5.txt" + ": Отказано в доступе");
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
    EXPECT_EQ(NamesIn(tree.path()), "Info_md5.txt\na.txt\nb.txt");
}

} // namespace

namespace {

// When the program is to end at once (its window closed during a run), the lists being
// written are abandoned: in a child, since that lasts for the rest of the process.
TEST(ListReplace, AbandonedWritersReplaceNoListAndLeaveNoTemporary)
{
    struct Row {
        const char* what;
        bool named; // the temporary has a name (no unnamed temporaries here)
    };
    for (const Row& row : {Row{"unnamed temporary", false}, Row{"named temporary", true}}) {
        TempTree tree;
        tree.Write("Info_md5.txt", kOld);
        tree.MakeDir("empty");
        tree.Write("empty/Info_md5.txt", kOld);
        const ChildEnd end = RunInChild([&] {
            if (row.named && !RefuseUnnamedTemporaries().empty()) return std::string("skip");
            ListWriter list(tree / "Info_md5.txt");
            list.WriteLine("0cc175b9c0f1b6a831c399e269772661 *a.txt");
            // A run of a folder without files, which removes the old list at its end.
            Host host;
            FolderRun empty{host, tree / "empty", nullptr};
            ScanFolder(empty, "", true);
            if (!ListWriter::AbandonAll(std::chrono::milliseconds(100))) return std::string("not abandoned");
            std::string told =
                "temporaries: " + RunCommand("ls -A " + ShellQuoted(tree.path()) + " | grep -c '^\\.Info'");
            try {
                list.Close();
                told += ", closed";
            } catch (const EInOutError&) {
                told += ", not closed";
            }
            empty.Finish();
            return told;
        });
        if (end.said == "skip") continue;
        EXPECT_EQ(end.said, "temporaries: 0, not closed") << row.what;
        EXPECT_EQ(tree.Read("Info_md5.txt"), kOld) << row.what;
        EXPECT_EQ(tree.Read("empty/Info_md5.txt"), kOld) << row.what;
        EXPECT_EQ(NamesIn(tree.path()), "Info_md5.txt\nempty") << row.what;
    }
}

} // namespace
