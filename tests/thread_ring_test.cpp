// The digest threads' rings: taken where the system gives them, their opens, first reads
// and closes giving md5sum's digests; nothing that is no regular file read through them;
// a file changed while it is read still found so; the plain calls where they are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/ansi_text.h"
#include "base/folder_descriptor.h"
#include "digest/digest_workers.h"
#include "digest/file_stream.h"
#include "digest/io_ring.h"
#include "digest/md5.h"
#include "digest/thread_ring.h"
#include "digest/thread_table.h"
#include "runs/list_check.h"
#include "support/child_process.h"
#include "support/md5sum_verdicts.h"
#include "support/run_hosts.h"
#include "support/temp_tree.h"

namespace {

// Whether this run's digest threads may take rings: the build, the suite's form
// (MD5Z_SHARED_TABLE, MD5Z_PLAIN_CALLS) and the system (a ring that opens and reads).
bool RingsHere() { return kOwnTablesBuilt && OwnTablesAllowed() && RingsAllowed() && IoRingRefusal(false).empty(); }

// The seam's refusal for the test's length.
class NoRings {
public:
    NoRings() { RefuseRings(true); }
    ~NoRings() { RefuseRings(false); }
    NoRings(const NoRings&) = delete;
    NoRings& operator=(const NoRings&) = delete;
};

RingCalls Since(const RingCalls& before)
{
    const RingCalls now = RingCallsSoFar();
    return {now.opens - before.opens, now.reads - before.reads, now.closes - before.closes};
}

// Every name of folder digested by the workers (15 threads, as many files at once as the
// program's walk gives them); the ends by tag.
std::map<uint64_t, FileOutcome> DigestNames(const std::shared_ptr<const FolderDescriptor>& folder,
                                            const std::vector<std::string>& names)
{
    std::map<uint64_t, FileOutcome> got;
    DigestWorkers workers(15, 256, nullptr, 2048);
    std::vector<DigestWorkers::Ended> ended;
    size_t next = 0;
    while (got.size() < names.size()) {
        while (next < names.size() && workers.HasRoom()) {
            workers.Start(DigestWorkers::ToOpen{folder, names[next].c_str(), false, false}, next);
            ++next;
        }
        ended.clear();
        workers.TakeEnded(ended, std::chrono::milliseconds(1000));
        for (const auto& end : ended) EXPECT_TRUE(got.emplace(end.tag, end.outcome).second) << "twice " << end.tag;
        if (ended.empty() && next == names.size() && workers.Idle()) break;
    }
    return got;
}

std::vector<std::string> WriteSmallFiles(TempTree& tree, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("f" + std::to_string(i));
        // 0 to 8,200 bytes: past the ring's first reads' bound too.
        tree.Write(names.back(), std::string(size_t(i * 97 % 8201), char('a' + i % 26)));
    }
    return names;
}

} // namespace

TEST(ThreadRings, SmallFilesAreOpenedReadAndClosedThroughTheRingsWhereAllowedWithMd5sumsDigests)
{
    TempTree tree;
    const std::vector<std::string> names = WriteSmallFiles(tree, 400);
    std::vector<std::string> md5sums;
    for (const std::string& name : names) md5sums.push_back(AnsiUpperCase(Md5sumOf(tree / name)));
    const auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(tree.path()));
    ASSERT_TRUE(folder->IsOpen());
    for (const bool refused : {false, true}) {
        std::unique_ptr<NoRings> seam;
        if (refused) seam = std::make_unique<NoRings>();
        const bool rings = !refused && RingsHere();
        const RingCalls before = RingCallsSoFar();
        const std::map<uint64_t, FileOutcome> got = DigestNames(folder, names);
        const RingCalls made = Since(before);
        ASSERT_EQ(got.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_TRUE(got.at(i).Whole()) << names[i];
            EXPECT_EQ(DigestToHex(got.at(i).digest), md5sums[i]) << names[i];
        }
        if (!rings) {
            EXPECT_EQ(made.opens + made.reads + made.closes, 0u) << (refused ? "refused" : "no rings here");
            continue;
        }
        // The files under 8 KiB are most: nearly all their opens, first reads and closes go
        // through the rings (a few may be made plainly: a share of another folder's, a
        // file opened again after its open found no descriptor).
        EXPECT_GT(made.opens, names.size() * 9 / 10);
        EXPECT_LE(made.opens, names.size());
        EXPECT_GT(made.reads, names.size() * 8 / 10);
        EXPECT_GT(made.closes, names.size() * 9 / 10);
    }
}

TEST(ThreadRings, NothingButARegularFileIsReadThroughThemAFifoADeviceAndAFolderEndUnopened)
{
    // Opened by the ring (without waiting: O_NONBLOCK), and closed once fstat sees no
    // regular file: a FIFO without a writer, a device, a folder. A read of the FIFO would
    // find nothing; of a device, its bytes; so none may be read.
    TempTree tree;
    tree.Write("a", "one regular file");
    tree.MakeDir("folder");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0);
    std::vector<std::string> names = {"a", "fifo", "folder"};
    // A device of its own where this user may make one (as /dev/null: 1, 3), so it is
    // in a folder the ring opens in (/dev's own file system is not one of them).
    const bool device = ::mknod((tree / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (device) names.push_back("null");
    const auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(tree.path()));
    ASSERT_TRUE(folder->IsOpen());
    const RingCalls before = RingCallsSoFar();
    const std::map<uint64_t, FileOutcome> got = DigestNames(folder, names);
    const RingCalls made = Since(before);
    ASSERT_EQ(got.size(), names.size());
    EXPECT_TRUE(got.at(0).Whole());
    EXPECT_EQ(DigestToHex(got.at(0).digest), AnsiUpperCase(Md5sumOf(tree / "a")));
    for (size_t i = 1; i < names.size(); ++i) {
        EXPECT_EQ(got.at(i).kind, FileOutcome::Kind::NotOpened) << names[i];
        EXPECT_EQ(got.at(i).error, ENODEV) << names[i];
    }
    if (RingsHere()) {
        EXPECT_EQ(made.opens, names.size()) << "the ring's opens";
        EXPECT_EQ(made.reads, 1u) << "the regular file's only";
        EXPECT_EQ(made.closes, 1u) << "the others closed as soon as seen";
    } else {
        EXPECT_EQ(made.opens + made.reads + made.closes, 0u);
    }
    // /dev/null itself, by its name in /dev (opened plainly there): no file either.
    const auto dev = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath("/dev"));
    const std::map<uint64_t, FileOutcome> null = DigestNames(dev, {"null"});
    ASSERT_EQ(null.size(), 1u);
    EXPECT_EQ(null.at(0).kind, FileOutcome::Kind::NotOpened);
    if (!device) GTEST_SKIP() << "this user may not make a device";
}

TEST(ThreadRings, AFileChangedWhileItIsReadIsFoundChangedOrHasTheDigestOfOneOfItsStates)
{
    // Small files grown a byte at a time by another thread while the rings read them: each
    // ends changed while read, or whole with the digest of the bytes it held at one moment
    // (a prefix of what it holds at the end, as it only grows), never of bytes it never held.
    TempTree tree;
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back("g" + std::to_string(i));
        tree.Write(names.back(), std::string(size_t(50 + i * 13), char('A' + i % 26)));
    }
    const auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(tree.path()));
    ASSERT_TRUE(folder->IsOpen());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int round = 0; !stop.load(); ++round)
            for (const std::string& name : names) {
                const int fd = ::open((tree / name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd < 0) continue;
                const char byte = char('a' + round % 26);
                (void)!::write(fd, &byte, 1);
                ::close(fd);
            }
    });
    const RingCalls before = RingCallsSoFar();
    std::map<uint64_t, FileOutcome> got;
    for (int pass = 0; pass < 5; ++pass) {
        const std::map<uint64_t, FileOutcome> once = DigestNames(folder, names);
        for (const auto& [tag, outcome] : once) got.emplace(tag + uint64_t(pass) * names.size(), outcome);
    }
    stop = true;
    writer.join();
    const RingCalls made = Since(before);
    size_t whole = 0, changed = 0;
    for (const auto& [tag, outcome] : got) {
        const std::string& name = names[tag % names.size()];
        if (outcome.kind == FileOutcome::Kind::ChangedWhileRead) {
            ++changed;
            continue;
        }
        ASSERT_TRUE(outcome.Whole()) << name;
        ++whole;
        const std::string bytes = tree.Read(name);
        bool held = false;
        for (size_t size = 50; size <= bytes.size() && !held; ++size)
            held = MD5Of(bytes.data(), size) == outcome.digest;
        EXPECT_TRUE(held) << name << ": a digest of bytes it never held";
    }
    EXPECT_EQ(whole + changed, 5 * names.size());
    if (RingsHere()) {
        EXPECT_GT(made.reads, 0u);
    }
}

TEST(ThreadRings, ACheckOpensItsEntriesThroughThemWithMd5sumsVerdictsAndNoFileThatIsNone)
{
    // The entries the digest threads open by their names under the list's folder
    // (FileFinder::FirstOpenOf): changed, cut, grown and missing ones as md5sum -c says;
    // a FIFO, a folder and a device (where this user may make one) unreadable, none read.
    TempTree tree;
    for (int i = 0; i < 300; ++i) tree.Write("d/f" + std::to_string(i), std::string(size_t(i * 7 % 3000), 'x'));
    RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum d/* > sums.md5");
    tree.Write("d/f10", std::string(70, 'y'));  // rewritten, as long
    tree.Write("d/f20", "cut");                 // shorter
    tree.Write("d/f30", std::string(500, 'x')); // grown
    ASSERT_EQ(::unlink((tree / "d/f40").c_str()), 0);
    const Verdicts oracle = Md5sumVerdicts(CheckedByMd5sum(tree.path(), "sums.md5"));
    ASSERT_EQ(oracle.size(), 4u);
    ASSERT_EQ(::mkfifo((tree / "d/fifo").c_str(), 0644), 0);
    tree.MakeDir("d/folder");
    std::string others = "d41d8cd98f00b204e9800998ecf8427e  d/fifo\nd41d8cd98f00b204e9800998ecf8427e  d/folder\n";
    if (::mknod((tree / "d/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        others += "d41d8cd98f00b204e9800998ecf8427e  d/null\n";
    RunCommand("printf '" + others + "' >> " + ShellQuoted(tree / "sums.md5"));
    Verdicts expected = oracle;
    for (const char* name : {"d/fifo", "d/folder", "d/null"})
        if (others.find(name) != std::string::npos) expected[name] = "unreadable";
    const RingCalls before = RingCallsSoFar();
    class Host final : public ListCheckHost {
    public:
        Verdicts verdicts;
        void ShowStatus(const std::string&) override {}
        void AddRemark(CheckRemark remark, const std::string& shown) override
        {
            verdicts[shown] = remark == CheckRemark::Missing      ? "missing"
                              : remark == CheckRemark::Unreadable ? "unreadable"
                              : remark == CheckRemark::Damaged    ? "damaged"
                                                                  : "other";
        }
        void LetEventsRun() override {}
        DigestProgress& Progress() override { return progress; }
        NoProgress progress;
    } host;
    ListCheck check(host, tree / "sums.md5");
    EXPECT_FALSE(check.Run().AllWell());
    EXPECT_EQ(host.verdicts, expected);
    const RingCalls made = Since(before);
    if (RingsHere()) {
        EXPECT_GT(made.opens, 200u) << "the entries' opens";
        EXPECT_LT(made.reads, 300u) << "the regular files' only";
        EXPECT_GT(made.closes, 200u);
    } else {
        EXPECT_EQ(made.opens + made.reads + made.closes, 0u);
    }
}

TEST(FileStream, AFirstReadHeldIsGivenToAReadFromTheStartOfAsManyBytesAtLeastElseDropped)
{
    TempTree tree;
    tree.Write("f", "0123456789");
    struct Row {
        const char* what;
        int32_t held;    // bytes held (of "held!")
        int32_t asked;   // the first read's
        int64_t seekTo;  // before it
        std::string got; // by the first read
    };
    const Row rows[] = {
        {"held, asked for more", 5, 64, 0, "held!"},
        {"held, asked for as many", 5, 5, 0, "held!"},
        {"held, asked for fewer: read from the file", 5, 3, 0, "012"},
        {"held, read from elsewhere: read from the file", 5, 64, 4, "456789"},
        {"none held, an empty file's read", 0, 64, 0, ""},
    };
    for (const Row& row : rows) {
        FileStream stream(tree / "f");
        auto bytes = std::make_unique<uint8_t[]>(8);
        std::memcpy(bytes.get(), "held!", 5);
        stream.HoldFirstRead(std::move(bytes), row.held);
        stream.Seek(row.seekTo);
        char buffer[64] = {};
        const int32_t n = stream.Read(buffer, row.asked);
        EXPECT_EQ(std::string(buffer, size_t(std::max(n, 0))), row.got) << row.what;
        // The next read goes on in the file from there.
        const int64_t at = stream.Position();
        const int32_t more = stream.Read(buffer, 64);
        EXPECT_EQ(more, int32_t(10 - std::min<int64_t>(at, 10))) << row.what;
    }
}
