// The block loop of the file digest: reads, bar percentages, end conditions, sentinels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "base/ansi_text.h"
#include "base/file_services.h"
#include "digest/file_stream.h"
#include "digest/stream_digest.h"
#include "support/memory_stream.h"
#include "support/temp_tree.h"

namespace {

struct SizeCase {
    size_t length;
    int reads;
    int blocks; // a short read and the empty one after it fill one block
    std::vector<int> percents;
};

TEST(StreamDigest, ReadsToTheEmptyReadAndTheBarFollowsTheFileSize)
{
    const SizeCase cases[] = {
        {0, 1, 1, {0}},
        {65536, 2, 2, {0, 100, 100}},
        {65537, 3, 2, {0, 99, 100}}, // even a short read at the size is followed by the empty one
        {1 << 20, 17, 17, {0, 6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93, 100, 100}},
    };
    TempTree tree;
    for (const SizeCase& c : cases) {
        std::string bytes = Pattern(c.length);
        MemoryStream stream(bytes);
        RecordingProgress progress;
        MD5Digest digest = DigestStream(stream, progress);
        EXPECT_EQ(stream.reads, c.reads) << c.length;
        EXPECT_EQ(progress.percents, c.percents) << c.length;
        EXPECT_EQ(progress.blocks, c.blocks) << c.length;
        EXPECT_EQ(stream.changeTests, 1) << c.length << ": tested for a change once, at the end";
        tree.Write("f", bytes);
        EXPECT_EQ(AnsiLowerCase(DigestToHex(digest)), Md5sumOf(tree / "f")) << c.length;
    }
}

TEST(StreamDigest, WhereTheSizeIsItsOwnTheReadThatReachesItIsTheLast)
{
    // As a file of ext4 or tmpfs reads: no empty read after the size, the change test kept.
    const SizeCase cases[] = {
        {0, 1, 1, {0}},
        {100, 1, 1, {0, 100}},
        {65536, 1, 1, {0, 100}},
        {65537, 2, 2, {0, 99, 100}},
        {1 << 20, 16, 16, {0, 6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93, 100}},
    };
    for (const SizeCase& c : cases) {
        const std::string bytes = Pattern(c.length);
        MemoryStream stream(bytes);
        stream.sizeIsItsOwn = true;
        RecordingProgress progress;
        EXPECT_EQ(DigestStream(stream, progress), MD5Of(bytes.data(), bytes.size())) << c.length;
        EXPECT_EQ(stream.reads, c.reads) << c.length;
        EXPECT_EQ(progress.percents, c.percents) << c.length;
        EXPECT_EQ(progress.blocks, c.blocks) << c.length;
        EXPECT_EQ(stream.changeTests, 1) << c.length << ": tested for a change once, at the end";
    }
    // A change seen at that last read is no digest, and no file shorter than its size ends
    // before its empty read.
    MemoryStream changed(Pattern(100));
    changed.sizeIsItsOwn = true;
    changed.changeAtRead = 1;
    RecordingProgress progress;
    EXPECT_TRUE(DigestStream(changed, progress).IsZero());
    MemoryStream cut(Pattern(100));
    cut.sizeIsItsOwn = true;
    cut.reportedSize = 200;
    EXPECT_EQ(DigestStream(cut, progress), MD5Of(Pattern(100).data(), 100));
    EXPECT_EQ(cut.reads, 2);
}

TEST(StreamDigest, ReadsFromTheStartAndRestoresThePosition)
{
    MemoryStream stream("abc");
    stream.Seek(2);
    RecordingProgress progress;
    EXPECT_EQ(DigestToHex(DigestStream(stream, progress)), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(stream.Position(), 2);
}

TEST(StreamDigest, ASizeReportedWrongGetsTheDigestOfTheBytesAsMd5sumGivesIt)
{
    struct LieCase {
        const char* name;
        int64_t sizeAtOpen;
        size_t length;
        int reads;
        std::vector<int> percents;
    };
    const LieCase cases[] = {
        {"larger than the bytes", 200000, 100000, 3, {0, 32, 50}},
        {"no size, yet content (/proc)", 0, 100, 2, {0}},
        {"a little smaller", 65536, 65536 + 1000, 3, {0, 100, 100}},
        {"far smaller", 100, 200000, 5, {0, 100, 100, 100, 100}},
    };
    TempTree tree;
    for (const LieCase& c : cases) {
        const std::string bytes = Pattern(c.length);
        MemoryStream stream(bytes);
        stream.reportedSize = c.sizeAtOpen;
        RecordingProgress progress;
        const MD5Digest digest = DigestStream(stream, progress);
        tree.Write("f", bytes);
        EXPECT_EQ(AnsiLowerCase(DigestToHex(digest)), Md5sumOf(tree / "f")) << c.name;
        EXPECT_EQ(stream.reads, c.reads) << c.name;
        EXPECT_EQ(progress.percents, c.percents) << c.name;
    }
    // The size of a page, served a page at a time (sysfs): a short read at the size is
    // not the end.
    const std::string paged = Pattern(10000);
    MemoryStream stream(paged);
    stream.reportedSize = 4096;
    stream.mostPerRead = 4096;
    RecordingProgress pagedProgress;
    EXPECT_EQ(DigestStream(stream, pagedProgress), MD5Of(paged.data(), paged.size()));
    // The real thing: a kernel file that reports no size.
    RecordingProgress progress;
    EXPECT_EQ(AnsiLowerCase(DigestToHex(DigestFile("/proc/version", progress))), Md5sumOf("/proc/version"));
}

TEST(StreamDigest, AStreamThatChangedWhileItWasReadGetsTheSentinel)
{
    struct ChangeCase {
        const char* name;
        int64_t sizeAtOpen; // -1: the real size
        size_t length;
        int changeAtRead;
        int reads; // the reads done: a change seen past the size stops at once
    };
    const ChangeCase cases[] = {
        {"rewritten in place, its size kept", -1, 100000, 2, 3},
        {"changed at the very end", -1, 131072, 3, 3},
        {"grown past its size at the open", 100, 1 << 20, 1, 1},
        {"grown past its size later", 65536, 1 << 20, 2, 2},
    };
    for (const ChangeCase& c : cases) {
        MemoryStream stream(Pattern(c.length));
        stream.reportedSize = c.sizeAtOpen;
        stream.changeAtRead = c.changeAtRead;
        RecordingProgress progress;
        EXPECT_TRUE(DigestStream(stream, progress).IsZero()) << c.name;
        EXPECT_EQ(stream.reads, c.reads) << c.name;
    }
}

// A real file changed while its digest runs, from the progress callback: after the
// first block (cut), after every block (a log being written).
class ChangingFileProgress : public RecordingProgress {
public:
    ChangingFileProgress(std::string path, bool everyBlock) : path_(std::move(path)), everyBlock_(everyBlock) {}
    void LetEventsRun() override
    {
        RecordingProgress::LetEventsRun();
        if (everyBlock_) {
            FILE* log = std::fopen(path_.c_str(), "ab");
            std::fwrite(Pattern(kDigestBlockSize).data(), 1, kDigestBlockSize, log);
            std::fclose(log);
        } else if (blocks == 1) {
            EXPECT_EQ(::truncate(path_.c_str(), 100000), 0);
        }
    }

private:
    std::string path_;
    bool everyBlock_;
};

TEST(FileDigest, AFileCutWhileItIsReadGetsTheSentinel)
{
    TempTree tree;
    tree.Write("shrinking.bin", Pattern(1 << 20));
    ChangingFileProgress progress(tree / "shrinking.bin", false);
    EXPECT_TRUE(DigestFile(tree / "shrinking.bin", progress).IsZero());
    EXPECT_EQ(progress.blocks, 2); // the first block, then the rest up to the cut and the empty read
}

TEST(FileDigest, AFileThatKeepsGrowingEndsAsSoonAsItPassesItsSize)
{
    TempTree tree;
    tree.Write("growing.log", Pattern(1 << 20));
    ChangingFileProgress progress(tree / "growing.log", true);
    EXPECT_TRUE(DigestFile(tree / "growing.log", progress).IsZero());
    EXPECT_EQ(progress.blocks, 16); // the 16 blocks of its size at the open; the 17th read stops
}

TEST(FileDigest, AFileRewrittenInPlaceWhileItIsReadGetsTheSentinel)
{
    TempTree tree;
    tree.Write("rewritten.bin", Pattern(300000));
    struct : RecordingProgress {
        std::string path;
        void LetEventsRun() override
        {
            if (++blocks != 2) return;
            FILE* file = std::fopen(path.c_str(), "r+b");
            std::fputc('!', file); // the size stays; the bytes read first are no longer the file's
            std::fclose(file);
        }
    } progress;
    progress.path = tree / "rewritten.bin";
    // Coarse clocks stamp a write in the same tick as the one before: set the times back
    // first, so the rewrite is seen by its time alone.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, progress.path.c_str(), old, 0), 0);
    EXPECT_TRUE(DigestFile(progress.path, progress).IsZero());
}

// A file of the test's folder whose first read is followed by an append, before anything
// else is asked of it.
class GrownAfterItsRead final : public ReadStream {
public:
    explicit GrownAfterItsRead(const std::string& path) : path_(path), file_(OpenFile(path)) {}
    int64_t Size() override { return file_.Size(); }
    int64_t Position() override { return file_.Position(); }
    void Seek(int64_t position) override { file_.Seek(position); }
    int32_t Read(void* buffer, int32_t count) override
    {
        const int32_t n = file_.Read(buffer, count);
        if (++reads == 1) {
            FILE* file = std::fopen(path_.c_str(), "ab");
            std::fputs("more", file);
            std::fclose(file);
        }
        return n;
    }
    int ReadError() const override { return file_.ReadError(); }
    bool ChangedSinceOpen(int64_t bytesRead) override { return file_.ChangedSinceOpen(bytesRead); }
    bool SizeIsItsOwn() override { return file_.SizeIsItsOwn(); }
    int reads = 0;

private:
    std::string path_;
    FileStream file_;
};

TEST(FileDigest, AFileGrownRightAfterItsSizeWasReadGetsTheSentinel)
{
    // The read that reaches the size is the last one here (the test's folder is on a
    // file system that keeps its sizes itself); the append after it is seen all the same.
    TempTree tree;
    tree.Write("log.txt", Pattern(100));
    GrownAfterItsRead stream(tree / "log.txt");
    if (!stream.SizeIsItsOwn()) GTEST_SKIP() << "the test's folder is on a file system that does not keep its sizes";
    RecordingProgress progress;
    EXPECT_TRUE(DigestStream(stream, progress).IsZero());
    EXPECT_EQ(stream.reads, 1);
}

TEST(FileDigest, OnlyFileSystemsThatKeepTheirSizesEndAtTheSize)
{
    TempTree tree;
    tree.Write("f", "abc");
    struct statfs fs {};
    ASSERT_EQ(::statfs(tree.path().c_str(), &fs), 0);
    const bool extOrTmpfs = fs.f_type == 0xEF53 || fs.f_type == 0x01021994;
    if (!extOrTmpfs) GTEST_SKIP() << "the test's folder is on neither ext4 nor tmpfs";
    EXPECT_TRUE(OpenFile(tree / "f").SizeIsItsOwn());
    // /proc reports no size, sysfs a page: their reads go on to the empty one.
    EXPECT_FALSE(OpenFile("/proc/version").SizeIsItsOwn());
    if (OpenFile sys("/sys/kernel/mm/transparent_hugepage/enabled"); sys.IsOpen()) {
        EXPECT_FALSE(sys.SizeIsItsOwn());
    }
    // Asked on another device after one: not the answer of the one before.
    OpenFile again(tree / "f");
    EXPECT_TRUE(again.SizeIsItsOwn());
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
