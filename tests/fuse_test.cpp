// Files on a FUSE file system that lies about their sizes or fails every read: the digest
// reads to the end as md5sum does, and a read that keeps being interrupted ends (a list's
// too).
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "base/ansi_text.h"
#include "base/in_out_error.h"
#include "digest/digest_queue.h"
#include "digest/file_stream.h"
#include "digest/stream_digest.h"
#include "lists/list_format.h"
#include "lists/list_paths.h"
#include "lists/list_reader.h"
#include "support/fuse_mount.h"
#include "support/memory_stream.h"
#include "support/temp_tree.h"

namespace {

#define SKIP_WITHOUT(mount)                                                                                            \
    if (!(mount).Missing().empty()) GTEST_SKIP() << (mount).Missing()

std::string Hex(const MD5Digest& digest) { return AnsiLowerCase(DigestToHex(digest)); }

// The digest of each path through the lanes, as the check and the folder run take it.
std::vector<MD5Digest> ThroughTheLanes(const std::vector<std::string>& paths)
{
    RecordingProgress progress;
    DigestQueue<size_t> queue(progress);
    for (size_t i = 0; i < paths.size(); ++i) queue.Put(i, std::make_unique<FileStream>(paths[i]));
    std::vector<MD5Digest> digests(paths.size());
    DigestQueue<size_t>::Slot slot;
    while (!queue.Empty()) {
        queue.Step();
        while (queue.Take(slot)) digests[slot.item] = slot.digest;
    }
    return digests;
}

TEST(FuseFile, ASizeThatLiesGetsTheDigestOfItsBytesAsMd5sumGivesIt)
{
    const std::vector<FuseMount::File> files = {
        {"smaller.bin", Pattern(300000), 10},
        {"larger.bin", Pattern(100000), 200000},
        {"no-size.txt", Pattern(5000), 0},
        {"right.bin", Pattern(70000)},
    };
    for (const bool direct : {true, false}) {
        FuseMount mount(files, direct);
        SKIP_WITHOUT(mount);
        std::vector<std::string> paths;
        for (const FuseMount::File& file : files) paths.push_back(mount / file.name);
        // Read first, while the sizes are as reported (without direct_io the kernel sets a
        // size to where a read came back short, and then a change must not be seen).
        std::vector<MD5Digest> lanes = ThroughTheLanes(paths);
        for (size_t i = 0; i < files.size(); ++i) {
            const FuseMount::File& file = files[i];
            RecordingProgress progress;
            const std::string digest = Hex(DigestFile(paths[i], progress));
            const std::string local = Hex(MD5Of(file.bytes.data(), file.bytes.size()));
            // Cached, a size reported too small also cuts the reads (md5sum's alike).
            const std::string expected =
                !direct && file.reportedSize >= 0 && size_t(file.reportedSize) < file.bytes.size()
                    ? Hex(MD5Of(file.bytes.data(), size_t(file.reportedSize)))
                    : local;
            EXPECT_EQ(Hex(lanes[i]), expected) << file.name << (direct ? " direct" : " cached");
            EXPECT_EQ(digest, expected) << file.name << (direct ? " direct" : " cached");
            EXPECT_EQ(Md5sumOf(paths[i]), expected) << file.name << (direct ? " direct" : " cached");
        }
    }
}

TEST(FuseFile, AReadThatIsInterruptedEveryTimeEndsAsAReadProblem)
{
    FuseMount mount({{"interrupted.bin", Pattern(1000), -1, EINTR}}, true);
    SKIP_WITHOUT(mount);
    const std::string path = mount / "interrupted.bin";
    RecordingProgress progress;
    EXPECT_TRUE(DigestFile(path, progress).IsZero());
    EXPECT_EQ(mount.Failures("interrupted.bin"), FileStream::kInterruptedReads + 1); // then it gives up
    EXPECT_TRUE(ThroughTheLanes({path})[0].IsZero());
    // md5sum too reports it as a file it could not read.
    EXPECT_EQ(RunCommand("md5sum " + ShellQuoted(path) + " 2>&1"), "md5sum: " + path + ": Interrupted system call");
}

TEST(FuseFile, AFileWhoseAttributesCannotBeReadOnceOpenIsAFileThatCannotBeRead)
{
    FuseMount::File file{"failing.bin", Pattern(1000)};
    file.lookFailsOnceOpen = true;
    FuseMount mount({file}, true);
    SKIP_WITHOUT(mount);
    const ListLine parsed = ParseListLine(std::string(32, 'a') + " *failing.bin");
    const auto found = OpenEntryFile(parsed.entry, mount.path());
    ASSERT_TRUE(found); // there, not missing
    EXPECT_FALSE(found->file.IsOpen());
    EXPECT_EQ(found->file.Error(), EIO);
}

TEST(FuseFile, AListWhoseReadsAreInterruptedEveryTimeIsAReadError)
{
    const std::string line = "0cc175b9c0f1b6a831c399e269772661 *a.txt\r\n";
    FuseMount mount({{"interrupted.md5", line, -1, EINTR}}, true);
    SKIP_WITHOUT(mount);
    ListReader reader(mount / "interrupted.md5");
    std::string read;
    EXPECT_THROW(reader.ReadLine(read), EInOutError); // not tried for ever
    EXPECT_EQ(mount.Failures("interrupted.md5"), FileStream::kInterruptedReads + 1);
}

} // namespace
