// The block loop of the file digest: reads, bar percentages, end conditions, sentinels.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/ansi_text.h"
#include "digest/stream_digest.h"
#include "support/memory_stream.h"
#include "support/temp_tree.h"

namespace {

struct SizeCase {
    size_t length;
    int reads;
    std::vector<int> percents;
};

TEST(StreamDigest, ReadsAndBarPositionsFollowTheFileSize)
{
    const SizeCase cases[] = {
        {0, 1, {0}},
        // a last block that fills the buffer may hide growth: one more read must be empty
        {65536, 2, {0, 100, 100}},
        {65537, 2, {0, 99, 100}},
        {1 << 20, 17, {0, 6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93, 100, 100}},
    };
    TempTree tree;
    for (const SizeCase& c : cases) {
        std::string bytes = Pattern(c.length);
        MemoryStream stream(bytes);
        RecordingProgress progress;
        MD5Digest digest = DigestStream(stream, progress);
        EXPECT_EQ(stream.reads, c.reads) << c.length;
        EXPECT_EQ(progress.percents, c.percents) << c.length;
        EXPECT_EQ(progress.blocks, c.reads) << c.length;
        tree.Write("f", bytes);
        EXPECT_EQ(AnsiLowerCase(DigestToHex(digest)), Md5sumOf(tree / "f")) << c.length;
    }
}

TEST(StreamDigest, ReadsFromTheStartAndRestoresThePosition)
{
    MemoryStream stream("abc");
    stream.Seek(2);
    RecordingProgress progress;
    EXPECT_EQ(DigestToHex(DigestStream(stream, progress)), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(stream.Position(), 2);
}

TEST(StreamDigest, AStreamShorterThanItsSizeEndsAtTheZeroReadWithTheSentinel)
{
    MemoryStream stream(Pattern(100000));
    stream.reportedSize = 200000;
    RecordingProgress progress;
    EXPECT_TRUE(DigestStream(stream, progress).IsZero());
    EXPECT_EQ(stream.reads, 3);
    EXPECT_EQ(progress.percents, (std::vector<int>{0, 32, 50, 50}));
}

TEST(StreamDigest, AStreamLongerThanItsSizeStopsAtOnceWithTheSentinel)
{
    struct GrowCase {
        int64_t sizeAtOpen;
        size_t length;
        int reads;
        std::vector<int> percents;
    };
    const GrowCase cases[] = {
        {0, 100, 1, {0}},                   // a /proc file: size 0, yet it has content
        {65536, 65536 + 1000, 2, {0, 100}}, // grew by a little after the open
        {100, 1 << 20, 1, {0}},             // grew by a lot: never read to its end
    };
    for (const GrowCase& c : cases) {
        MemoryStream stream(Pattern(c.length));
        stream.reportedSize = c.sizeAtOpen;
        RecordingProgress progress;
        EXPECT_TRUE(DigestStream(stream, progress).IsZero()) << c.sizeAtOpen;
        EXPECT_EQ(stream.reads, c.reads) << c.sizeAtOpen;
        EXPECT_EQ(progress.percents, c.percents) << c.sizeAtOpen;
    }
    // The real thing: a kernel file that reports no size.
    RecordingProgress progress;
    EXPECT_TRUE(DigestFile("/proc/self/status", progress).IsZero());
}

// A real file cut short while its digest runs: the progress callback truncates it.
class TruncatingProgress : public RecordingProgress {
public:
    explicit TruncatingProgress(std::string path) : path_(std::move(path)) {}
    void BlockDone() override
    {
        RecordingProgress::BlockDone();
        if (blocks == 1) {
            EXPECT_EQ(::truncate(path_.c_str(), 100000), 0);
        }
    }

private:
    std::string path_;
};

TEST(FileDigest, AFileCutWhileItIsReadGetsTheSentinel)
{
    TempTree tree;
    tree.Write("shrinking.bin", Pattern(1 << 20));
    TruncatingProgress progress(tree / "shrinking.bin");
    EXPECT_TRUE(DigestFile(tree / "shrinking.bin", progress).IsZero());
    EXPECT_EQ(progress.blocks, 3); // the first block, the rest up to the cut, the empty read
}

TEST(FileDigest, MatchesMd5sumOnARealFile)
{
    TempTree tree;
    tree.Write("data.bin", Pattern(3 * 65536 + 17));
    RecordingProgress progress;
    EXPECT_EQ(AnsiLowerCase(DigestToHex(DigestFile(tree / "data.bin", progress))), Md5sumOf(tree / "data.bin"));
    EXPECT_EQ(progress.percents.back(), 100);
}

TEST(FileDigest, WhatCannotBeReadGivesTheSentinelWithoutHanging)
{
    TempTree tree;
    tree.MakeDir("folder");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0); // no writer: a blocking open would hang
    const std::string paths[] = {tree / "missing", tree / "folder", tree / "fifo", "/dev/zero", ""};
    for (const std::string& path : paths) {
        RecordingProgress progress;
        EXPECT_TRUE(DigestFile(path, progress).IsZero()) << path;
        EXPECT_EQ(progress.blocks, 0) << path;
    }
}

TEST(FileDigest, AReadErrorPartWayGivesTheSentinel)
{
    // The stream layer marks a failed read; the file digest must not pass off the
    // digest of the bytes before it as the file's.
    MemoryStream stream(Pattern(200000));
    stream.failAtRead = 2;
    RecordingProgress progress;
    EXPECT_TRUE(DigestStream(stream, progress).IsZero());
    EXPECT_EQ(stream.reads, 2);
    EXPECT_TRUE(stream.Failed());
    // On a real file: /proc/self/mem reads fail at offset 0 with EIO.
    RecordingProgress fileProgress;
    EXPECT_TRUE(DigestFile("/proc/self/mem", fileProgress).IsZero());
}

} // namespace
