// Folders listed ahead of the walk by threads of their own: the order of one thread, any
// depth, folders that cannot be opened or that are swapped for a link after they were
// listed, few descriptors, a listing that hangs, no thread where there is nothing to list,
// when the threads waiting are woken.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/ansi_text.h"
#include "base/folder_descriptor.h"
#include "digest/digest_queue.h"
#include "digest/file_stream.h"
#include "runs/descriptor_budget.h"
#include "runs/folder_run.h"
#include "runs/folder_walk.h"
#include "runs/listing_ahead.h"
#include "support/child_process.h"
#include "support/deep_tree.h"
#include "support/hanging_mount.h"
#include "support/memory_stream.h"
#include "support/open_file_limit.h"
#include "support/run_hosts.h"
#include "support/temp_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a walk hands out, one item a line: a file's relative path, or "! " and a folder
// that could not be read.
std::string Item(const WalkedFile& file) { return (file.unreadableFolder ? "! " : "") + file.relative; }

// Every item of a walk of root whose folders are listed ahead as given (0 folders: by the
// walk alone, as one thread does it).
std::vector<std::string> Walked(const std::string& root, size_t folders, int threads, size_t* taken = nullptr)
{
    const FolderDescriptor top = FolderDescriptor::AtPath(root);
    DescriptorBudget budget;
    FolderWalk walk(top.Descriptor(), root, "", true, budget);
    walk.ListAhead(folders, threads);
    std::vector<std::string> items;
    for (WalkedFile file; walk.Next(file);) items.push_back(Item(file));
    if (taken) *taken = walk.FoldersTakenListed();
    return items;
}

// Runs the folder run as the command does; the journal, one line after another.
std::string RunList(const std::string& root)
{
    RecordingRunHost host;
    return RunAndJournal(host, root);
}

// The paths /proc/self/fd leads to.
std::vector<std::string> OpenPaths()
{
    std::vector<std::string> paths;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t got = ::readlink(link.c_str(), target, sizeof target);
            if (got > 0) paths.emplace_back(target, size_t(got));
        }
        ::closedir(fds);
    }
    return paths;
}

bool IsOpen(const std::string& path)
{
    for (const std::string& open : OpenPaths())
        if (open == path) return true;
    return false;
}

// Waits up to 10 s for done; whether it came.
bool WaitFor(const std::function<bool()>& done)
{
    for (const auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// The threads of this process named name.
int ThreadsNamed(const std::string& name)
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.' &&
                ReadFileBytes(std::string("/proc/self/task/") + entry->d_name + "/comm") == name + "\n")
                ++count;
        ::closedir(tasks);
    }
    return count;
}

// A tree of many folders whose names sort in every way the order knows (case, dots,
// extensions, hidden ones), some empty, some with folders only, some deep.
void MakeManyFolders(const TempTree& tree)
{
    const char* names[] = {"a", "B", "c.d", "C.a", "x.tar.gz", ".hidden", "Z", "z1", "z10", "z2", "mixed.Case"};
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % below;
    };
    for (const char* top : names) {
        for (const char* middle : names) {
            const std::string folder = std::string(top) + "/" + middle + "/";
            switch (next(5)) {
            case 0: tree.MakeDir(folder); break;                              // empty
            case 1: tree.Write(folder + "deeper/still/f.txt", folder); break; // folders only above
            default:
                for (uint32_t i = 0, files = 1 + next(30); i < files; ++i)
                    tree.Write(folder + names[i % 11] + std::to_string(i) + (i % 3 ? ".txt" : ""),
                               folder + std::to_string(i));
            }
        }
        tree.Write(std::string(top) + "/file.bin", top);
    }
    tree.Write("top.txt", "top");
}

TEST(ListingAhead, ManyFoldersListedAheadComeInTheOrderOfOneThread)
{
    TempTree tree;
    MakeManyFolders(tree);
    const std::vector<std::string> alone = Walked(tree.path(), 0, 0);
    ASSERT_GT(alone.size(), 1000u);
    struct Row {
        size_t folders;
        int threads;
    };
    for (const Row row : {Row{64, 8}, Row{64, 1}, Row{2, 3}, Row{1, 15}}) {
        for (int round = 0; round < 3; ++round) {
            size_t taken = 0;
            EXPECT_EQ(Walked(tree.path(), row.folders, row.threads, &taken), alone)
                << row.folders << " ahead on " << row.threads;
            EXPECT_GT(taken, 0u) << row.folders << " ahead on " << row.threads << ": no listing made ahead was taken";
        }
    }
    // The list as the run writes it, with its default threads: md5sum's digest of every file find finds.
    EXPECT_EQ(RunList(tree.path()), "");
    EXPECT_EQ(ListedPaths(tree.path()), FilesFoundByFind(tree.path()));
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
}

TEST(ListingAhead, ATreeThreeThousandLevelsDeepIsListedAheadInTheOrderOfOneThread)
{
    TempTree tree;
    tree.Write("top.txt", "top");
    MakeDeepChain(tree.path(), "", 3000, "d", "bottom.txt", "bottom");
    // Folders beside the chain on the way down, so that the threads have more than the
    // next level to list.
    std::string level;
    for (int depth = 0; depth < 3000; ++depth) {
        level += (depth ? "/" : "") + std::string("d");
        if (depth % 250 == 0 && depth < 1800)
            MakeDeepChain(tree.path(), level, 3, "side", "s.txt", std::to_string(depth));
    }
    size_t taken = 0;
    EXPECT_EQ(Walked(tree.path(), 64, 4, &taken), Walked(tree.path(), 0, 0));
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(RunList(tree.path()), "");
    EXPECT_EQ(ListedPaths(tree.path()), FilesFoundByFind(tree.path()));
    EXPECT_EQ(ListedPaths(tree.path()).size(), 10u);
    const std::string checked = CheckedByDescriptors(tree.path());
    EXPECT_EQ(checked.find("FAILED"), std::string::npos) << checked;
    RemoveTree(tree / "d");
}

TEST(ListingAhead, FoldersThatCannotBeOpenedAreRemarksWhereOneThreadMakesThem)
{
    if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to run a child as uid 65534";
    TempTree tree;
    MakeManyFolders(tree);
    // Closed (neither listed nor entered) and write-only (entered, never listed) folders
    // at the top, among the many, and below them.
    for (const std::string folder : {"B", "z1/Z", "c.d/x.tar.gz", "C.a/a"}) {
        tree.Write(folder + "/closed/inside.txt", "c");
        tree.Write(folder + "/writeonly/inside.txt", "w");
        ::chmod((tree / folder + "/closed").c_str(), 0000);
        ::chmod((tree / folder + "/writeonly").c_str(), 0300);
    }
    ::chmod((tree / "a").c_str(), 0000);
    ::chmod(tree.path().c_str(), 0755);
    const ChildEnd end = RunInChild([&] {
        if (!BecomeNobody()) return std::string("not nobody");
        const std::vector<std::string> alone = Walked(tree.path(), 0, 0);
        std::string said;
        for (const std::string& item : alone)
            if (item[0] == '!') said += item + "\n";
        for (int round = 0; round < 3; ++round)
            if (Walked(tree.path(), 64, 4) != alone) said += "another order\n";
        return said;
    });
    EXPECT_TRUE(end.exited && end.status == 0) << end.said;
    // Each of them, where one thread meets it, and nothing else.
    std::vector<std::string> remarks;
    std::istringstream said(end.said);
    for (std::string line; std::getline(said, line);) remarks.push_back(line);
    std::sort(remarks.begin(), remarks.end());
    EXPECT_EQ(remarks, (std::vector<std::string>{"! B/closed", "! B/writeonly", "! C.a/a/closed", "! C.a/a/writeonly",
                                                 "! a", "! c.d/x.tar.gz/closed", "! c.d/x.tar.gz/writeonly",
                                                 "! z1/Z/closed", "! z1/Z/writeonly"}));
    for (const std::string folder : {"B", "z1/Z", "c.d/x.tar.gz", "C.a/a"}) {
        ::chmod((tree / folder + "/closed").c_str(), 0755);
        ::chmod((tree / folder + "/writeonly").c_str(), 0755);
    }
    ::chmod((tree / "a").c_str(), 0755);
}

TEST(ListingAhead, AFolderSwappedAfterItWasListedAheadIsWalkedAsItIsAtItsTurn)
{
    struct Row {
        const char* what;
        bool link; // B becomes a link to a folder outside; else another folder
        std::vector<std::string> fromB;
    };
    for (const Row& row : {Row{"a link", true, {"! B"}}, Row{"another folder", false, {"B/new.txt"}}}) {
        TempTree tree, outside;
        for (int i = 0; i < 40; ++i) tree.Write("A/f" + std::to_string(10 + i) + ".txt", "a");
        tree.Write("B/b.txt", "b");
        outside.Write("secret.txt", "not in the tree");
        const FolderDescriptor top = FolderDescriptor::AtPath(tree.path());
        DescriptorBudget budget;
        FolderWalk walk(top.Descriptor(), tree.path(), "", true, budget);
        walk.ListAhead(64, 2);
        std::vector<std::string> items;
        WalkedFile file;
        ASSERT_TRUE(walk.Next(file));
        items.push_back(Item(file));
        // B is listed ahead (its descriptor held for the walk) while the walk is in A.
        ASSERT_TRUE(WaitFor([&] { return IsOpen(tree / "B"); })) << row.what << ": B was not listed ahead";
        ASSERT_EQ(std::rename((tree / "B").c_str(), (tree / "B-moved").c_str()), 0);
        if (row.link) {
            ASSERT_EQ(::symlink(outside.path().c_str(), (tree / "B").c_str()), 0);
        } else {
            tree.Write("B/new.txt", "new");
        }
        while (walk.Next(file)) items.push_back(Item(file));
        ASSERT_EQ(items.size(), 40u + row.fromB.size()) << row.what;
        for (size_t i = 0; i < 40; ++i) EXPECT_EQ(items[i], "A/f" + std::to_string(10 + i) + ".txt") << row.what;
        EXPECT_EQ(std::vector<std::string>(items.begin() + 40, items.end()), row.fromB) << row.what;
        EXPECT_EQ(walk.FoldersTakenListed(), 0u) << row.what; // what was listed of B was not taken
    }
}

// Digests what the walk gives through the queue, which gives descriptors back as the
// folder run's does; the md5sum-style digest of each file ("" when it was not open).
std::vector<std::pair<std::string, std::string>> DigestWalk(FolderWalk& walk)
{
    RecordingProgress progress;
    DigestQueue<std::string> queue(progress);
    walk.SetDescriptorWait([&queue] { return queue.GiveBackADescriptor(); });
    std::vector<std::pair<std::string, std::string>> digests;
    queue.Run(
        [&] {
            WalkedFile file;
            if (!walk.Next(file)) return false;
            std::unique_ptr<FileStream> stream;
            if (file.file.IsOpen()) stream = std::make_unique<FileStream>(std::move(file.file));
            queue.Put(Item(file), std::move(stream));
            return true;
        },
        [&](DigestQueue<std::string>::Slot& slot) {
            digests.emplace_back(slot.item, slot.digested ? AnsiLowerCase(DigestToHex(slot.outcome.digest)) : "");
        },
        [](const std::string&) {});
    return digests;
}

TEST(ListingAhead, UnderFewDescriptorsTheFoldersListedAheadGiveWayAndEveryFileIsRead)
{
    TempTree tree;
    for (int folder = 0; folder < 60; ++folder)
        for (int i = 0; i < 10; ++i)
            tree.Write("d" + std::to_string(folder) + "/sub/f" + std::to_string(i) + ".bin",
                       Pattern(size_t(i % 4 == 0 ? 70000 + i : i * 13 + folder)));
    std::map<std::string, std::string> expected;
    std::istringstream lines(RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum -- d*/sub/*.bin"));
    for (std::string line; std::getline(lines, line);) expected[line.substr(34)] = line.substr(0, 32);
    const std::vector<std::string> alone = Walked(tree.path(), 0, 0);
    {
        // The undefined-behaviour sanitizer's first look at a class needs a descriptor.
        RecordingProgress progress;
        DigestQueue<int> queue(progress);
        queue.Put(0, std::make_unique<FileStream>(OpenFile(tree / "d0/sub/f0.bin")));
        DigestQueue<int>::Slot slot;
        while (!queue.Take(slot)) queue.Step();
    }
    for (const size_t more : {24, 40}) {
        const FolderDescriptor top = FolderDescriptor::AtPath(tree.path());
        // The run's budget is read under the limit, as a run reads it when it starts.
        const OpenFileLimit low = OpenFileLimit::More(more);
        DescriptorBudget budget;
        FolderWalk walk(top.Descriptor(), tree.path(), "", true, budget);
        walk.ListAhead(32, 4);
        const auto digests = DigestWalk(walk);
        std::vector<std::string> order;
        std::map<std::string, std::string> found;
        for (const auto& [name, digest] : digests) {
            order.push_back(name);
            found[name] = digest;
        }
        EXPECT_EQ(order, alone) << more;
        EXPECT_EQ(found, expected) << more;
    }
}

// A walk on a thread of its own, its items collected as they come (one file opened
// ahead, so that the walk goes no further than the item it hands out).
class WalkOnAThread {
public:
    WalkOnAThread(const std::string& root, size_t folders, int threads)
        : top_(FolderDescriptor::AtPath(root)), walk_(top_.Descriptor(), root, "", true, oneOpenAhead_)
    {
        walk_.ListAhead(folders, threads);
        walk_.SetWaitWatch(&watch_);
    }
    ~WalkOnAThread() { Stop(); }
    void Start(size_t most = SIZE_MAX)
    {
        thread_ = std::thread([this, most] {
            WalkedFile file;
            for (size_t n = 0; n < most && walk_.Next(file); ++n) {
                const std::lock_guard lock(mutex_);
                items_.push_back(Item(file));
            }
            const std::lock_guard lock(mutex_);
            done_ = true;
        });
    }
    void Stop()
    {
        if (thread_.joinable()) thread_.join();
    }
    std::vector<std::string> Items()
    {
        const std::lock_guard lock(mutex_);
        return items_;
    }
    bool Done()
    {
        const std::lock_guard lock(mutex_);
        return done_;
    }
    WaitWatch& Watch() { return watch_; }

private:
    FolderDescriptor top_;
    WaitWatch watch_;
    DescriptorBudget oneOpenAhead_{DescriptorBudget::kSpareDescriptors}; // FilesOpenAhead() is 1
    FolderWalk walk_;
    std::mutex mutex_;
    std::vector<std::string> items_;
    bool done_ = false;
    std::thread thread_;
};

TEST(ListingAhead, AListingAheadThatHangsHoldsTheWalkOnlyOnceItIsTheFolderItNeeds)
{
    std::vector<std::string> before;
    for (int folder = 0; folder < 20; ++folder)
        for (int i = 0; i < 5; ++i) before.push_back("a/s" + std::to_string(10 + folder) + "/f" + std::to_string(i));
    for (const char* file : {"mnt/hang/slow.bin", "mnt/hang/after.txt"}) before.push_back(file);
    std::vector<std::string> all = before;
    for (const char* file : {"mnt/listing/inside.txt", "mnt/ok.txt", "z.txt"}) all.push_back(file);
    // With one listing thread, once it waits in mnt/listing the walk lists every folder
    // before it itself.
    for (const int threads : {1, 4}) {
        TempTree tree;
        for (const std::string& file : before)
            if (file[0] == 'a') tree.Write(file, "x");
        tree.Write("z.txt", "z");
        HangingMount mount(tree); // mnt/listing's listing hangs until released
        if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
        WalkOnAThread walk(tree.path(), 64, threads);
        walk.Start();
        ASSERT_TRUE(WaitFor([&] { return walk.Items().size() >= before.size(); })) << threads;
        std::this_thread::sleep_for(kWaitShownAfter + std::chrono::milliseconds(50));
        EXPECT_EQ(walk.Items(), before) << threads;
        // The status line names the folder the walk waits for, as when the walk lists it.
        EXPECT_EQ(walk.Watch().TakeLongWait(kWaitShownAfter), std::optional<std::string>("mnt/listing")) << threads;
        mount.ReleaseListing();
        walk.Stop();
        EXPECT_EQ(walk.Items(), all) << threads;
    }
}

TEST(ListingAhead, AWalkLeftWhileAListingAheadHangsEndsWithoutWaitingForIt)
{
    TempTree tree;
    tree.Write("a/f.txt", "a");
    HangingMount mount(tree);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    const int before = ThreadsNamed("md5z-list");
    auto walk = std::make_unique<WalkOnAThread>(tree.path(), 64, 2);
    walk->Start(1); // a/f.txt only
    walk->Stop();
    ASSERT_TRUE(WaitFor([&] { return IsOpen(tree / "mnt/listing"); })) << "mnt/listing was not listed ahead";
    // The walk ends (as after a failed write of the list) while a thread waits in the listing.
    std::mutex mutex;
    std::condition_variable ended;
    bool gone = false;
    std::thread leave([&] {
        walk.reset();
        const std::lock_guard lock(mutex);
        gone = true;
        ended.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(5), [&] { return gone; }))
            << "the walk's end waited for the listing that hangs";
    }
    mount.ReleaseListing();
    leave.join();
    // The thread ends once its listing returns, and lets its descriptor go.
    EXPECT_TRUE(WaitFor([&] { return ThreadsNamed("md5z-list") == before && !IsOpen(tree / "mnt/listing"); }));
}

TEST(ListingAhead, NoThreadListsWhereThereIsNoSecondFolderToList)
{
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{"a.txt", "b.txt"}, std::vector<std::string>{"a.txt", "sub/b.txt", "sub/c.txt"}}) {
        TempTree tree;
        for (const std::string& file : files) tree.Write(file, file);
        const FolderDescriptor top = FolderDescriptor::AtPath(tree.path());
        DescriptorBudget budget;
        FolderWalk walk(top.Descriptor(), tree.path(), "", true, budget);
        size_t items = 0;
        for (WalkedFile file; walk.Next(file);) ++items;
        EXPECT_EQ(items, files.size());
        EXPECT_EQ(walk.ListingThreads(), 0u) << files.size();
    }
    // With two folders to list, the threads are there (the run's descriptors allow them).
    TempTree tree;
    tree.Write("a/x.txt", "x");
    tree.Write("b/y.txt", "y");
    const FolderDescriptor top = FolderDescriptor::AtPath(tree.path());
    DescriptorBudget budget;
    FolderWalk walk(top.Descriptor(), tree.path(), "", true, budget);
    for (WalkedFile file; walk.Next(file);) {
    }
    EXPECT_EQ(walk.ListingThreads(), size_t(kFolderListers));
}

TEST(ListingAhead, TheThreadsWaitingAreWokenForARunOfFoldersOrForTheWalksNextFolder)
{
    const size_t half = kEntriesListedAhead / 2;
    struct Row {
        const char* what;
        HeldAhead before, after;
        size_t most;
        bool nextUntaken;
        bool woken;
    };
    for (const Row& row : {
             Row{"the most held, one taken", {64, 100}, {63, 90}, 64, false, false},
             Row{"held above half, one taken", {40, 100}, {39, 90}, 64, false, false},
             Row{"held come down to half", {33, 100}, {32, 90}, 64, false, true},
             Row{"held below half already", {20, 100}, {19, 90}, 64, false, false},
             Row{"the walk's next folder untaken", {64, 100}, {63, 90}, 64, true, true},
             Row{"entries come down to half", {10, half + 5}, {9, half}, 64, false, true},
             Row{"entries above half", {10, half + 50}, {9, half + 1}, 64, false, false},
             Row{"one held at most, taken", {1, 5}, {0, 0}, 1, false, true},
             Row{"two held at most, one taken", {2, 5}, {1, 2}, 2, false, true},
         })
        EXPECT_EQ(WakeListersAfterTake(row.before, row.after, row.most, row.nextUntaken), row.woken) << row.what;
}

TEST(ListingAhead, NoneWhereDescriptorsAreFew)
{
    for (const size_t left : {64, 1023}) {
        const OpenFileLimit low = OpenFileLimit::More(left);
        EXPECT_EQ(DescriptorBudget().FoldersListedAhead(), 0u) << left;
    }
    const OpenFileLimit some = OpenFileLimit::More(1024);
    EXPECT_EQ(DescriptorBudget().FoldersListedAhead(), DescriptorBudget::kFoldersListedAhead);
}

} // namespace
