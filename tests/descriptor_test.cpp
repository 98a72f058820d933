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
#include "runs/folder_walk.h"
#include "runs/list_walk.h"
#include "runs/read_ahead.h"
#include "support/memory_stream.h"
#include "support/open_file_limit.h"
#include "support/temp_tree.h"

namespace {

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOneAndTheWindowFitsWhatIsLeft)
{
    {
        const OpenFileLimit low = OpenFileLimit::More(10);
        EXPECT_EQ(DescriptorsLeft(), 10u);
        EXPECT_EQ(FilesOpenAhead(), 1u); // too few for the lanes and the spare ones: one at a time
        RaiseOpenFileLimit();
        rlimit limit;
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
    }
    {
        const OpenFileLimit low = OpenFileLimit::More(size_t(LaneDigest::kMostStreams) + kSpareDescriptors + 8);
        EXPECT_EQ(FilesOpenAhead(), 8u);
        OpenFile one("/proc/self/status");
        EXPECT_EQ(FilesOpenAhead(), 7u);
    }
    EXPECT_EQ(FilesOpenAhead(), kFilesOpenAhead); // the tests run with the limit raised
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
    DigestQueue<std::string> queue(progress);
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
        FolderWalk walk(root.Descriptor(), tree.path(), "", true, 64); // more ahead than there is room for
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
        ListWalk walk(tree / "list.md5", tree.path(), 64);
        const OpenFileLimit low = OpenFileLimit::More(24);
        const auto next = [&walk](std::string& name, std::unique_ptr<FileStream>& stream) {
            WalkedLine line;
            if (!walk.Next(line)) return false;
            name = line.parsed.entry.path;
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
