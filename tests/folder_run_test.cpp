// The folder run over real trees: order, list contents, journal remarks, oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/in_out_error.h"
#include "digest/digest_queue.h"
#include "digest/stream_digest.h"
#include "digest/worker_count.h"
#include "lists/list_format.h"
#include "lists/list_writer.h"
#include "runs/folder_run.h"
#include "support/run_hosts.h"
#include "support/temp_tree.h"

namespace {

using Host = RecordingRunHost;

// Runs the folder run the way the command does and returns the list's entry lines.
std::vector<std::string> RunList(Host& host, const std::string& root, bool subfolders, bool* created = nullptr)
{
    FolderRun run{host, root, nullptr};
    ScanFolder(run, "", subfolders);
    if (run.ListCreated) run.ListFile->Close();
    if (created) *created = run.ListCreated;
    std::vector<std::string> entries;
    std::string text = ReadFileBytes(root + "/Info_md5.txt");
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::string line = text.substr(at, end - at);
        if (line[0] != '#') entries.push_back(line);
    }
    EXPECT_EQ(at, text.size()) << "every line ends with CR LF";
    return entries;
}

const std::string kA = "0cc175b9c0f1b6a831c399e269772661";
const std::string kAbc = "900150983cd24fb0d6963f7d28e17f72";

TEST(FolderRun, WorkedExampleSubfoldersFirst)
{
    TempTree tree;
    tree.Write("docs/a.txt", "a");
    tree.Write("abc.txt", "abc");
    Host host;
    EXPECT_EQ(RunList(host, tree.path(), true), (std::vector<std::string>{kA + " *docs/a.txt", kAbc + " *abc.txt"}));
    std::string text = tree.Read("Info_md5.txt");
    EXPECT_EQ(text.substr(0, 18), "#   File created: ");
    EXPECT_NE(text.find("\r\n#\r\n"), std::string::npos);
    EXPECT_TRUE(host.journal.empty());
}

TEST(FolderRun, DepthFirstWithFilesAfterTheirSubfolders)
{
    TempTree tree;
    tree.Write("b.txt", "b");
    tree.Write("A/x.dat", "x");
    tree.Write("A/B/y.dat", "y");
    tree.Write("A/Info_md5.txt", "an old list in a subfolder is an ordinary file");
    Host host;
    std::vector<std::string> entries = RunList(host, tree.path(), true);
    std::vector<std::string> paths;
    for (const std::string& e : entries) paths.push_back(e.substr(34));
    EXPECT_EQ(paths, (std::vector<std::string>{"A/B/y.dat", "A/x.dat", "A/Info_md5.txt", "b.txt"}));
    EXPECT_EQ(host.statuses, paths);
    EXPECT_EQ(entries[1].substr(0, 32), Md5sumOf(tree / "A/x.dat"));
}

TEST(FolderRun, WithoutSubfoldersOnlyTheRootsFiles)
{
    TempTree tree;
    tree.Write("A/x.dat", "x");
    tree.Write("b.txt", "b");
    Host host;
    std::vector<std::string> entries = RunList(host, tree.path(), false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].substr(34), "b.txt");

    TempTree nested;
    nested.Write("only/in/subfolders.txt", "s");
    bool created = true;
    EXPECT_TRUE(RunList(host, nested.path(), false, &created).empty());
    EXPECT_FALSE(created);
    EXPECT_FALSE(nested.Exists("Info_md5.txt"));
}

TEST(FolderRun, ATreeWithoutFilesWritesNoList)
{
    TempTree tree;
    tree.MakeDir("empty/deeper");
    Host host;
    bool created = true;
    RunList(host, tree.path(), true, &created);
    EXPECT_FALSE(created);
    EXPECT_FALSE(tree.Exists("Info_md5.txt"));
    EXPECT_TRUE(host.journal.empty());
}

TEST(FolderRun, UnreadableFilesGetJournalPairsAndNoEntry)
{
    TempTree tree;
    ASSERT_EQ(::symlink("nowhere", (tree / "dangling.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0644), 0);
    Host host;
    bool created = false;
    EXPECT_TRUE(RunList(host, tree.path(), true, &created).empty());
    EXPECT_TRUE(created); // header only
    EXPECT_EQ(host.journal, (std::vector<std::string>{"   Проблемы с чтением файла:", "dangling.txt",
                                                      "   Проблемы с чтением файла:", "pipe"}));
}

// Files changed while the lanes read them, from the progress callback of the run.
class ChangingProgress : public DigestProgress {
public:
    std::function<void()> atFirstBlock;
    void ShowPercent(int) override {}
    void LetEventsRun() override
    {
        if (atFirstBlock) std::exchange(atFirstBlock, nullptr)();
    }
};

TEST(FolderRun, FilesCutOrGrownWhileTheLanesReadThemAreUnreadableAndNoOtherIs)
{
    TempTree tree;
    for (int i = 0; i < 80; ++i)
        tree.Write("f" + std::to_string(10 + i) + ".bin", std::string(300000, char('a' + i % 26)));
    ChangingProgress changing;
    changing.atFirstBlock = [&] {
        ASSERT_EQ(::truncate((tree / "f12.bin").c_str(), 1000), 0); // in a lane now
        tree.Write("f13.bin", std::string(400000, 'z'));            // grown
        // In a lane too, its first block read: as unreadable as a cut file.
        ASSERT_EQ(::truncate((tree / "f30.bin").c_str(), 0), 0);
        ASSERT_EQ(::truncate((tree / "f89.bin").c_str(), 0), 0); // not opened yet: read as it now is
    };
    struct : Host {
        ChangingProgress* changing = nullptr;
        DigestProgress& Progress() override { return *changing; }
    } host;
    host.changing = &changing;
    // One digest thread, whose lanes take the first 32 files at once: which files are
    // open when they change is then known.
    ForceWorkers(1);
    std::vector<std::string> entries = RunList(host, tree.path(), true);
    ForceWorkers(0);
    EXPECT_EQ(host.journal, (std::vector<std::string>{"   Проблемы с чтением файла:", "f12.bin",
                                                      "   Проблемы с чтением файла:", "f13.bin",
                                                      "   Проблемы с чтением файла:", "f30.bin"}));
    ASSERT_EQ(entries.size(), 77u);
    EXPECT_EQ(entries.back(), "d41d8cd98f00b204e9800998ecf8427e *f89.bin");
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
}

TEST(FolderRun, LetterCaseChangedDuringTheRunAppliesFromTheNextLine)
{
    TempTree tree;
    tree.Write("1.txt", "a");
    tree.Write("2.txt", "a");
    Host host;
    host.flipCaseAfter = 1;
    std::vector<std::string> entries = RunList(host, tree.path(), true);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], kA + " *1.txt");
    EXPECT_EQ(entries[1], "0CC175B9C0F1B6A831C399E269772661 *2.txt");
}

TEST(FolderRun, ANameTheListCannotCarryIsReportedNotListed)
{
    // A line break would read back as another path, a Ctrl+Z as the end of the list
    // (so that every entry after it would go unchecked).
    for (const std::string name : {"two\nlines.txt", "carriage\rreturn.txt", "ctrl\x1Az.txt"}) {
        TempTree tree;
        tree.Write(name, "a");
        tree.Write("ok.txt", "a");
        Host host;
        EXPECT_EQ(RunList(host, tree.path(), true), std::vector<std::string>{kA + " *ok.txt"});
        EXPECT_EQ(host.journal, (std::vector<std::string>{"   Имя файла нельзя записать в список:", name}));
        EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
    }
}

TEST(FolderRun, ARootWithATrailingSeparatorStillListsRelativePaths)
{
    TempTree tree;
    tree.Write("sub/f.txt", "a");
    Host host;
    FolderRun run{host, tree.path() + "/", nullptr};
    ScanFolder(run, "", true);
    run.ListFile->Close();
    EXPECT_NE(tree.Read("Info_md5.txt").find(kA + " *sub/f.txt\r\n"), std::string::npos);
}

TEST(FolderRun, ADeepTreeIsWalkedWhole)
{
    TempTree tree;
    std::string path;
    for (int level = 0; level < 100; ++level) path += "d/";
    tree.Write(path + "deep.txt", "a");
    Host host;
    EXPECT_EQ(RunList(host, tree.path(), true), std::vector<std::string>{kA + " *" + path + "deep.txt"});
}

TEST(FolderRun, ARealTreeMatchesMd5sumLineForLine)
{
    // /usr/share/doc, copied so that the list can be written into its root.
    TempTree tree;
    RunCommand("cp -r /usr/share/doc " + tree.path() + "/doc 2>/dev/null");
    std::string root = tree / "doc";
    Host host;
    std::vector<std::string> entries = RunList(host, root, true);
    ASSERT_GT(entries.size(), 20u);
    EXPECT_TRUE(PassesMd5sumCheck(root));
}

TEST(FolderRun, FilesDoneBehindALongOneWaitWithoutTheirDescriptors)
{
    // While the long file goes through one lane, thousands of short ones finish in the
    // others and wait for it; with their files still open, a low limit would make
    // later files unreadable. Once the most that may wait do, the status line names
    // the long file again: it is the one being digested.
    TempTree tree;
    // Long enough that the short files' walk ends first even on a busy machine, with
    // every thread's digest instrumented by a sanitizer.
    tree.Write("a.aaa", std::string(384 << 20, 'x')); // first in the order
    const int shortFiles = int(DigestQueue<int>::kMostWaiting) + 104;
    for (int i = 0; i < shortFiles; ++i) tree.Write("f" + std::to_string(10000 + i) + ".txt", std::to_string(i));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 128;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // When the most that may wait were walked, and when the long file's line was recorded.
    struct TimingHost : Host {
        std::chrono::steady_clock::time_point filled{}, firstLine{};
        void ShowStatus(const std::string& path) override
        {
            Host::ShowStatus(path);
            if (statuses.size() == 1 + DigestQueue<int>::kMostWaiting) filled = std::chrono::steady_clock::now();
        }
        bool LowerCaseDigests() override
        {
            if (firstLine == std::chrono::steady_clock::time_point{}) firstLine = std::chrono::steady_clock::now();
            return Host::LowerCaseDigests();
        }
    } host;
    std::vector<std::string> entries = RunList(host, tree.path(), true);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(entries.size(), size_t(shortFiles) + 1);
    EXPECT_TRUE(host.journal.empty()) << host.journal.size() << " journal lines, the first: " << host.journal[0];
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
    // Each file is named as the walk reaches it, the long one again once the most that
    // may wait do; a read that waits long on a busy machine may name its file once more.
    ASSERT_FALSE(host.statuses.empty());
    EXPECT_EQ(host.statuses.front(), "a.aaa");
    // On a machine so busy that the long file was done before the most that may wait were
    // walked (each round of the few descriptors waits for a processor), or just as they
    // were, nothing waited for it to be named for.
    if (host.filled != std::chrono::steady_clock::time_point{} &&
        host.firstLine - host.filled > std::chrono::milliseconds(100)) {
        EXPECT_GE(std::count(host.statuses.begin(), host.statuses.end(), "a.aaa"), 2);
    }
    const std::set<std::string> named(host.statuses.begin(), host.statuses.end());
    for (int i = 0; i < shortFiles; ++i) EXPECT_TRUE(named.count("f" + std::to_string(10000 + i) + ".txt")) << i;
    EXPECT_LE(host.statuses.size(), size_t(shortFiles) + 2 + 100) << "a file named for its waiting read once at most";
}

TEST(FolderRun, AFailedListWriteEndsTheRunWithAnError)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    ASSERT_EQ(::chmod(tree.path().c_str(), 0555), 0);
    Host host;
    FolderRun run{host, tree.path(), nullptr};
    if (::geteuid() == 0) {
        // root writes anyway; make the list's place a folder instead
        ::chmod(tree.path().c_str(), 0755);
        tree.MakeDir("Info_md5.txt");
    }
    EXPECT_THROW(ScanFolder(run, "", true), EInOutError);
    ::chmod(tree.path().c_str(), 0755);
}

} // namespace

namespace {

TEST(FolderRun, NeverListsTheTemporaryOfAList)
{
    // A list in the making is ".Info_md5.txt.XXXXXX" where the file system has no
    // unnamed temporaries, and a killed run leaves it behind: no run lists it, in the
    // root or below. A name that only looks alike is an ordinary file.
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write(".Info_md5.txt.Ab12Cd", "left by a killed run");
    tree.Write("sub/.Info_md5.txt.Zz99Yy", "left by a killed run");
    tree.Write("Info_md5.txt.Ab12Cd", "an ordinary file");
    tree.Write(".Info_md5.txt.toolong", "an ordinary file");
    Host host;
    FolderRun run{host, tree.path(), nullptr};
    ScanFolder(run, "", true);
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"Info_md5.txt.Ab12Cd", ".Info_md5.txt.toolong", "a.txt"}));
}

} // namespace

namespace {

// Plants something in the list's place while the run goes on: after the old list was
// deleted and before the first file is met, or later, before the list is put in place.
class PlantingHost : public Host {
public:
    std::function<void()> plant;
    void ShowStatus(const std::string& path) override
    {
        Host::ShowStatus(path);
        if (plant && statuses.size() == plantAt) plant();
    }
    size_t plantAt = 1;
};

std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.' || std::strlen(entry->d_name) > 2) names.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ListInPlace, ALinkPlantedInTheListsPlaceIsReplacedNeverFollowed)
{
    struct Case {
        const char* name;
        std::string target; // where the link points, relative to the outside folder
        bool targetExists;
        size_t plantAt; // planted before the first file (1) or before the second (2)
    };
    const Case cases[] = {
        {"link to a file, before the list is made", "victim.txt", true, 1},
        {"link to a file, while the list is written", "victim.txt", true, 2},
        {"dangling link", "made-through-the-link.txt", false, 1},
    };
    for (const Case& c : cases) {
        TempTree tree, outside;
        tree.Write("a.txt", "a");
        tree.Write("b.txt", "b");
        outside.Write("victim.txt", "precious");
        PlantingHost host;
        host.plantAt = c.plantAt;
        host.plant = [&] { ASSERT_EQ(::symlink((outside / c.target).c_str(), (tree / "Info_md5.txt").c_str()), 0); };
        RunList(host, tree.path(), true);
        struct stat st;
        ASSERT_EQ(::lstat((tree / "Info_md5.txt").c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        EXPECT_TRUE(PassesMd5sumCheck(tree.path())) << c.name;
        EXPECT_EQ(outside.Read("victim.txt"), "precious") << c.name;
        EXPECT_EQ(FolderNames(outside.path()), std::vector<std::string>{"victim.txt"}) << c.name;
        EXPECT_EQ(FolderNames(tree.path()), (std::vector<std::string>{"Info_md5.txt", "a.txt", "b.txt"})) << c.name;
    }
}

TEST(ListInPlace, AFolderInTheListsPlaceEndsTheRunAndNothingIsWritten)
{
    for (size_t plantAt : {1, 2}) {
        TempTree tree;
        tree.Write("a.txt", "a");
        tree.Write("b.txt", "b");
        PlantingHost host;
        host.plantAt = plantAt;
        host.plant = [&] { tree.MakeDir("Info_md5.txt"); };
        FolderRun run{host, tree.path(), nullptr};
        EXPECT_THROW(
            {
                ScanFolder(run, "", true);
                run.ListFile->Close();
            },
            EInOutError);
        run.ListFile.reset();
        EXPECT_EQ(FolderNames(tree.path()), (std::vector<std::string>{"Info_md5.txt", "a.txt", "b.txt"}));
        EXPECT_EQ(FolderNames(tree / "Info_md5.txt"), std::vector<std::string>{});
    }
}

TEST(ListInPlace, AnotherUsersLinkInASharedStickyFolderIsNeverFollowed)
{
    // The user (an unprivileged id, in a child process) cannot delete another user's
    // link in a sticky folder; the list must not replace the file the link points to.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play two users";
    TempTree tree;
    const std::string shared = tree / "shared", own = tree / "own";
    tree.MakeDir("shared");
    tree.MakeDir("own");
    ::chmod(tree.path().c_str(), 0755);
    ::chmod(shared.c_str(), 01777);
    tree.Write("own/notes.txt", "the user's own notes");
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((own + "/notes.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::symlink((own + "/notes.txt").c_str(), (shared + "/Info_md5.txt").c_str()), 0); // owned by root
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        ::unlink((shared + "/Info_md5.txt").c_str()); // refused: not the link's owner
        try {
            ListWriter list(shared + "/Info_md5.txt");
            list.WriteLine("0cc175b9c0f1b6a831c399e269772661 *a.txt");
            list.Close();
        } catch (const EInOutError&) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the list was put in place through the link";
    EXPECT_EQ(tree.Read("own/notes.txt"), "the user's own notes");
    EXPECT_EQ(FolderNames(shared), std::vector<std::string>{"Info_md5.txt"}); // the link, and no temporary
}

} // namespace
