// The folder run's descent: folders opened by descriptor from their parents, every
// folder that cannot be read a remark, any depth, and no way out of the tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/in_out_error.h"
#include "runs/folder_run.h"
#include "support/child_process.h"
#include "support/deep_tree.h"
#include "support/run_hosts.h"
#include "support/script_mount.h"
#include "support/temp_tree.h"

namespace {

using Host = RecordingRunHost;

const std::string kFolderRemark = "   Проблемы с чтением папки:";

TEST(FolderDescent, FoldersAnOrdinaryUserCannotReadAreRemarksAndTheRestIsListed)
{
    if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to run a child as uid 65534";
    TempTree tree;
    tree.Write("closed/inside.txt", "c");    // mode 000: neither listed nor entered
    tree.Write("writeonly/inside.txt", "w"); // mode 0300: entered, never listed
    tree.Write("open/deeper/ok.txt", "o");
    tree.Write("top.txt", "t");
    ::chmod((tree / "closed").c_str(), 0000);
    ::chmod((tree / "writeonly").c_str(), 0300);
    ::chmod(tree.path().c_str(), 0755);
    ASSERT_EQ(::chown(tree.path().c_str(), kNobody, kNobody), 0); // the list may be written
    const ChildEnd end = RunInChild([&] {
        if (!BecomeNobody()) return std::string("not nobody");
        Host host;
        return RunAndJournal(host, tree.path());
    });
    EXPECT_TRUE(end.exited && end.status == 0) << end.said;
    EXPECT_EQ(end.said, kFolderRemark + "\nclosed\n" + kFolderRemark + "\nwriteonly\n");
    EXPECT_EQ(ListedPaths(tree.path()), FilesFoundByFind(tree.path(), "65534"));
    EXPECT_EQ(ListedPaths(tree.path()), (std::vector<std::string>{"open/deeper/ok.txt", "top.txt"}));
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
    ::chmod((tree / "closed").c_str(), 0755);
    ::chmod((tree / "writeonly").c_str(), 0755);
}

TEST(FolderDescent, ATreeDeeperThanPathMaxIsWalkedWholeWithFewDescriptors)
{
    // 3,000 levels of "d" give paths of 6,000 bytes (PATH_MAX is 4,096); with 64
    // descriptors the walk cannot hold a folder open for every level.
    TempTree tree;
    tree.Write("top.txt", "top");
    std::vector<std::string> deep;
    deep.push_back(MakeDeepChain(tree.path(), "", 3000, "d", "bottom.txt", "bottom"));
    std::string middle;
    for (int level = 0; level < 1500; ++level) middle += (level ? "/" : "") + std::string("d");
    deep.push_back(MakeDeepChain(tree.path(), middle, 1, "side", "middle.txt", "middle"));
    const ChildEnd end = RunInChild([&] {
        rlimit low{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("no limit");
        Host host;
        return RunAndJournal(host, tree.path());
    });
    EXPECT_TRUE(end.exited && end.status == 0) << end.said;
    EXPECT_EQ(end.said, "");
    EXPECT_EQ(ListedPaths(tree.path()), FilesFoundByFind(tree.path()));
    EXPECT_EQ(ListedPaths(tree.path()).size(), 3u);
    EXPECT_EQ(CheckedByDescriptors(tree.path()), deep[0] + ": OK\n" + deep[1] + ": OK\ntop.txt: OK");
    RemoveTree(tree / "d");
}

TEST(FolderDescent, AFolderSwappedForALinkDuringTheRunIsNotFollowed)
{
    // The walk opens 32 files ahead, so A's files are still being handed out when the
    // first is shown; B is entered after that.
    TempTree tree, outside;
    for (int i = 0; i < 40; ++i) tree.Write("A/f" + std::to_string(10 + i) + ".txt", "a");
    tree.Write("B/b.txt", "b");
    outside.Write("secret.txt", "not in the tree");
    Host host;
    host.atFirstStatus = [&](const std::string&) {
        ASSERT_EQ(std::rename((tree / "B").c_str(), (tree / "B-moved").c_str()), 0);
        ASSERT_EQ(::symlink(outside.path().c_str(), (tree / "B").c_str()), 0);
    };
    const std::string journal = RunAndJournal(host, tree.path());
    EXPECT_EQ(journal, kFolderRemark + "\nB\n");
    const std::vector<std::string> listed = ListedPaths(tree.path());
    EXPECT_EQ(listed.size(), 40u);
    for (const std::string& path : listed) EXPECT_EQ(path.substr(0, 2), "A/");
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
}

TEST(FolderDescent, AFolderMovedElsewhereInTheTreeWhileTheWalkIsDeepInsideIt)
{
    // Deeper than the folders kept open: the way back up is found again by ".." or,
    // where the folder left was moved, by the names from the nearest folder still open.
    TempTree tree;
    std::string chain;
    for (int level = 0; level < 20; ++level) chain += "c" + std::to_string(level) + "/";
    for (int i = 0; i < 40; ++i) tree.Write(chain + "m/f" + std::to_string(10 + i) + ".txt", "m");
    tree.Write(chain + "z.txt", "z");
    tree.Write(chain.substr(0, 9) + "y.txt", "y"); // c0/c1/c2/y.txt
    Host host;
    host.atFirstStatus = [&](const std::string&) {
        ASSERT_EQ(std::rename((tree / chain + "m").c_str(), (tree / "m").c_str()), 0);
    };
    EXPECT_EQ(RunAndJournal(host, tree.path()), "");
    const std::vector<std::string> listed = ListedPaths(tree.path());
    ASSERT_EQ(listed.size(), 42u);
    EXPECT_NE(std::find(listed.begin(), listed.end(), chain + "z.txt"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "c0/c1/c2/y.txt"), listed.end());
}

TEST(FolderDescent, FoldersThatFailToListOnFuseAreRemarksAndWhatWasReadIsListed)
{
    // mnt/broken fails at once (EIO), mnt/partway after its first 300 entries.
    TempTree tree;
    tree.Write("top.txt", "t");
    tree.MakeDir("mnt");
    {
        ScriptMount fuse("failing_fs.py", tree / "mnt", {}, "ok.txt");
        if (!fuse.Mounted()) GTEST_SKIP() << fuse.why();
        Host host;
        EXPECT_EQ(RunAndJournal(host, tree.path()),
                  kFolderRemark + "\nmnt/broken\n" + kFolderRemark + "\nmnt/partway\n");
        const std::vector<std::string> listed = ListedPaths(tree.path());
        EXPECT_EQ(listed, FilesFoundByFind(tree.path()));
        EXPECT_EQ(listed.size(), 303u);
        EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
    }
}

TEST(FolderDescent, ARootThatCannotBeOpenedEndsTheRunWithItsReason)
{
    TempTree tree;
    Host host;
    FolderRun run{host, tree / "gone", nullptr};
    try {
        ScanFolder(run, "", true);
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Не удалось прочитать папку " + tree / "gone" + ": Нет такого файла или каталога");
    }
    EXPECT_FALSE(run.ListCreated);
}

} // namespace
