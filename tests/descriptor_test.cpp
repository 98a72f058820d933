// Descriptors are never a file's fault: the limit, the window of files opened ahead, and
// the walks that wait for a descriptor to come back when there is none.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/ansi_text.h"
#include "base/folder_descriptor.h"
#include "digest/digest_queue.h"
#include "digest/file_stream.h"
#include "digest/lane_digest.h"
#include "runs/descriptor_budget.h"
#include "runs/folder_walk.h"
#include "runs/list_walk.h"
#include "support/memory_stream.h"
#include "support/open_file_limit.h"
#include "support/temp_tree.h"

namespace {

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOneAndTheWindowFitsWhatIsLeft)
{
    {
        const OpenFileLimit low = OpenFileLimit::More(10);
        EXPECT_EQ(DescriptorsLeft(), 10u);
        EXPECT_EQ(DescriptorBudget().Left(), 10u);
        EXPECT_EQ(DescriptorBudget().FilesOpenAhead(), 1u); // too few for the lanes and the spare ones: one at a time
        RaiseOpenFileLimit();
        rlimit limit;
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
    }
    {
        const OpenFileLimit low =
            OpenFileLimit::More(size_t(LaneDigest::kMostStreams) + DescriptorBudget::kSpareDescriptors + 8);
        EXPECT_EQ(DescriptorBudget().FilesOpenAhead(), 8u);
        OpenFile one("/proc/self/status");
        EXPECT_EQ(DescriptorBudget().FilesOpenAhead(), 7u);
    }
    EXPECT_EQ(DescriptorBudget().FilesOpenAhead(), DescriptorBudget::kFilesOpenAhead); // the limit raised
}

TEST(OpenFileLimit, ADescriptorNumberedAboveTheLimitTakesNoPlaceOfANewOne)
{
    // As a shell leaves one to its children (bash's 255): the kernel still gives every
    // number below the limit.
    const int high = ::fcntl(0, F_DUPFD_CLOEXEC, 4000);
    ASSERT_GE(high, 4000);
    {
        const OpenFileLimit low = OpenFileLimit::More(10);
        EXPECT_EQ(DescriptorsLeft(), 10u);
        std::vector<int> opened;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) opened.push_back(fd);
        EXPECT_EQ(opened.size(), 10u);
        for (int fd : opened) ::close(fd);
    }
    ::close(high);
}

// The system's reasons come from a catalogue, a file the C library reads when first
// asked: read at the start, so a reason given when no descriptor is left ("Не удалось
// открыть файл ...: " and it) is in Russian like every other text.
TEST(OpenFileLimit, AReasonGivenWhenNoDescriptorIsLeftIsInRussian)
{
    const OpenFileLimit none = OpenFileLimit::More(0);
    EXPECT_EQ(::open("/dev/null", O_RDONLY | O_CLOEXEC), -1);
    EXPECT_EQ(ErrorReason(EMFILE), "Слишком много открытых файлов");
    EXPECT_EQ(ErrorReason(EACCES), "Отказано в доступе");
}

// The shares a run's budget gives from a count of descriptors left (the table in
// runs/descriptor_budget.h): a formula that drifts changes one of these.
struct BudgetRow {
    const char* name;
    size_t left;
    size_t foldersKeptOpen, filesOpenAhead;
    bool holdsListFolder;
    int mostStreams, mostToOpen;
};

TEST(DescriptorBudget, SharesOutTheDescriptorsLeftAsItsTableSays)
{
    const BudgetRow rows[] = {
        {"none", 0, 1, 1, false, 1, 0},
        {"two", 2, 1, 1, false, 1, 0},
        {"three: the list's folder", 3, 1, 1, true, 1, 0},
        {"ten", 10, 2, 1, true, 2, 0},
        {"the lanes and the spare ones and one", 49, 8, 1, true, 12, 0},
        {"and two", 50, 8, 2, true, 12, 0},
        {"and 31", 79, 8, 31, true, 19, 0},
        {"and 32", 80, 8, 32, true, 20, 0},
        {"ulimit -n 1024 less a few", 1000, 8, 32, true, 250, 0},
        {"a quarter reaches 256", 1024, 8, 32, true, 256, 0},
        {"just below the few", 8191, 8, 32, true, 256, 0},
        {"not few: files wait to be opened", 8192, 8, 32, true, 256, 1024},
        {"an eighth below 2,048", 16000, 8, 32, true, 256, 2000},
        {"an eighth above", 20000, 8, 32, true, 256, 2048},
        {"no limit", SIZE_MAX, 8, 32, true, 256, 2048},
    };
    for (const BudgetRow& row : rows) {
        const DescriptorBudget budget(row.left);
        EXPECT_EQ(budget.FoldersKeptOpen(), row.foldersKeptOpen) << row.name;
        EXPECT_EQ(budget.FilesOpenAhead(), row.filesOpenAhead) << row.name;
        EXPECT_EQ(budget.HoldsListFolder(), row.holdsListFolder) << row.name;
        const DigestShares shares = budget.ForDigests();
        EXPECT_EQ(shares.mostStreams, row.mostStreams) << row.name;
        EXPECT_EQ(shares.mostToOpen, row.mostToOpen) << row.name;
        EXPECT_EQ(shares.retry.patience, DescriptorRetry{}.patience) << row.name;
    }
    DescriptorBudget budget(10);
    budget.CountOff(3);
    EXPECT_EQ(budget.Left(), 7u);
    budget.CountOff(20);
    EXPECT_EQ(budget.Left(), 0u);
}

TEST(DescriptorBudget, TheWalksCountOffWhatTheyHoldToTheirEnd)
{
    TempTree tree;
    tree.Write("a.bin", "a");
    tree.Write("list.md5", RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum -- a.bin"));
    {
        const FolderDescriptor root = FolderDescriptor::AtPath(tree.path());
        DescriptorBudget budget(100);
        const FolderWalk walk(root.Descriptor(), tree.path(), "", true, budget);
        EXPECT_EQ(budget.Left(), 99u); // its first folder
    }
    {
        DescriptorBudget budget(4); // the list leaves three: its folder is held
        const ListWalk walk(tree / "list.md5", tree.path(), budget);
        EXPECT_EQ(budget.Left(), 2u);
    }
    {
        DescriptorBudget budget(3); // the list leaves two: the entries are opened by their paths
        const ListWalk walk(tree / "list.md5", tree.path(), budget);
        EXPECT_EQ(budget.Left(), 2u);
    }
}

// Files named 0000.bin... of lengths that vary, and md5sum's digest of each.
std::map<std::string, std::string> WriteFiles(const TempTree& tree, const std::string& folder, int count)
{
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.bin", i);
        tree.Write(folder + name, Pattern(size_t(i % 7 == 0 ? 70000 + i : i * 13)));
    }
    std::map<std::string, std::string> digests;
    std::istringstream lines(RunCommand("cd " + ShellQuoted(tree / folder) + " && md5sum -- *.bin"));
    for (std::string line; std::getline(lines, line);) digests[folder + line.substr(34)] = line.substr(0, 32);
    return digests;
}

// One file through the queue, as DigestAll takes them, before descriptors are scarce:
// the undefined-behaviour sanitizer's first look at a class needs a descriptor of its own.
void WarmUp(const std::string& path)
{
    RecordingProgress progress;
    DigestQueue<int> queue(progress);
    queue.Put(0, std::make_unique<FileStream>(OpenFile(path)));
    DigestQueue<int>::Slot slot;
    while (!queue.Take(slot)) queue.Step();
}

// Digests what a walk gives, as the folder run and the check do, with the walk waiting
// for descriptors through the queue or not; returns the digest of each file ("" when
// it was not open).
template <class Next>
std::map<std::string, std::string> DigestAll(Next next, bool wait,
                                             const std::function<void(std::function<bool()>)>& setWait)
{
    RecordingProgress progress;
    DigestQueue<std::string> queue(progress, DescriptorBudget().ForDigests());
    if (wait) setWait([&queue] { return queue.GiveBackADescriptor(); });
    std::map<std::string, std::string> digests;
    queue.Run(
        [&] {
            std::string name;
            std::unique_ptr<FileStream> stream;
            if (!next(name, stream)) return false;
            queue.Put(name, std::move(stream));
            return true;
        },
        [&](DigestQueue<std::string>::Slot& slot) {
            digests[slot.item] = slot.digested ? AnsiLowerCase(DigestToHex(slot.outcome.digest)) : "";
        },
        [](const std::string&) {});
    return digests;
}

TEST(FolderWalk, AnOpenThatFindsNoDescriptorWaitsForOneToComeBack)
{
    TempTree tree;
    const std::map<std::string, std::string> expected = WriteFiles(tree, "", 600);
    WarmUp(tree / "0000.bin");
    for (const bool wait : {true, false}) {
        const FolderDescriptor root = FolderDescriptor::AtPath(tree.path());
        DescriptorBudget budget; // before the limit is lowered: more ahead than there is room for
        FolderWalk walk(root.Descriptor(), tree.path(), "", true, budget);
        const OpenFileLimit low = OpenFileLimit::More(24);
        const auto next = [&walk](std::string& name, std::unique_ptr<FileStream>& stream) {
            WalkedFile file;
            if (!walk.Next(file)) return false;
            name = file.relative;
            if (file.file.IsOpen()) stream = std::make_unique<FileStream>(std::move(file.file));
            return true;
        };
        const auto digests =
            DigestAll(next, wait, [&walk](std::function<bool()> giveBack) { walk.SetDescriptorWait(giveBack); });
        if (wait) {
            EXPECT_EQ(digests, expected);
        } else { // the fault this guards against: files left unread for want of descriptors
            size_t unread = 0;
            for (const auto& [name, digest] : digests) unread += digest.empty();
            EXPECT_GT(unread, 0u);
        }
    }
}

TEST(ListWalk, AnOpenThatFindsNoDescriptorWaitsForOneToComeBack)
{
    TempTree tree;
    const std::map<std::string, std::string> expected = WriteFiles(tree, "files/", 600);
    WarmUp(tree / "files/0000.bin");
    tree.Write("list.md5", RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum -- files/*.bin"));
    for (const bool wait : {true, false}) {
        DescriptorBudget budget; // before the limit is lowered: more ahead than there is room for
        ListWalk walk(tree / "list.md5", tree.path(), budget);
        const OpenFileLimit low = OpenFileLimit::More(24);
        const auto next = [&walk](std::string& name, std::unique_ptr<FileStream>& stream) {
            WalkedLine line;
            if (!walk.Next(line)) return false;
            name = std::string(line.Path());
            if (line.found && line.found->file.IsOpen())
                stream = std::make_unique<FileStream>(std::move(line.found->file));
            return true;
        };
        const auto digests =
            DigestAll(next, wait, [&walk](std::function<bool()> giveBack) { walk.SetDescriptorWait(giveBack); });
        if (wait) {
            EXPECT_EQ(digests, expected);
        } else {
            size_t unread = 0;
            for (const auto& [name, digest] : digests) unread += digest.empty();
            EXPECT_GT(unread, 0u);
        }
    }
}

} // namespace
