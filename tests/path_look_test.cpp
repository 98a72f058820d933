// The look-up of a path off the caller's thread: what it finds, and a stat that hangs
// asked once however often the path is looked at, its answer shared when it comes.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/path_look.h"
#include "support/hanging_mount.h"
#include "support/temp_tree.h"

namespace {

using Kind = PathLook::Kind;

// The threads of this process named as the look-ups name theirs.
int LookThreads()
{
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return -1;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        count += name == "md5z-look";
    }
    ::closedir(tasks);
    return count;
}

TEST(PathLook, AnswersWhatTheStatFinds)
{
    TempTree tree;
    tree.MakeDir("folder");
    tree.Write("file.txt", "a");
    ASSERT_EQ(::symlink((tree / "folder").c_str(), (tree / "link").c_str()), 0);
    ASSERT_EQ(::symlink((tree / "gone").c_str(), (tree / "dangling").c_str()), 0);
    struct Row {
        std::string path;
        Kind kind;
    };
    const Row rows[] = {
        {tree / "folder", Kind::Folder},      {tree / "link", Kind::Folder},
        {tree / "file.txt", Kind::Other},     {"/dev/null", Kind::Other},
        {tree / "gone", Kind::Nothing},       {tree / "dangling", Kind::Nothing},
        {tree / "file.txt/x", Kind::Nothing}, {"", Kind::Nothing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(PathLook(row.path).Answer(std::chrono::seconds(10)), row.kind);
    }
}

TEST(PathLook, AStatThatHangsIsAskedOnceAndItsAnswerComesToEveryLookUpOfThePath)
{
    TempTree tree;
    HangingMount mount(tree, "", false, true);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    const int before = LookThreads();
    std::vector<PathLook> looks;
    for (int i = 0; i < 5; ++i) {
        looks.emplace_back(tree / "mnt/stuck");
        EXPECT_EQ(looks.back().Answer(kQuickLook), std::nullopt);
    }
    EXPECT_EQ(LookThreads(), before + 1); // one thread waits in the stat, not five
    // Another path is looked at on a thread of its own meanwhile.
    EXPECT_EQ(PathLook(tree / "mnt/ok.txt").Answer(std::chrono::seconds(10)), Kind::Other);
    mount.ReleaseStat();
    for (const PathLook& look : looks) EXPECT_EQ(look.Answer(std::chrono::seconds(10)), Kind::Folder);
    // Answered, the path is looked at afresh.
    EXPECT_EQ(PathLook(tree / "mnt/stuck/file.txt").Answer(std::chrono::seconds(10)), Kind::Other);
}

} // namespace
