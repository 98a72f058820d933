// Files on a FUSE file system that lies about their sizes or fails every read: the digest
// reads to the end as md5sum does, and a read that keeps being interrupted ends (a list's
// too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/ansi_text.h"
#include "base/folder_descriptor.h"
#include "base/in_out_error.h"
#include "digest/digest_queue.h"
#include "digest/file_outcome.h"
#include "digest/file_stream.h"
#include "digest/stream_digest.h"
#include "digest/worker_count.h"
#include "lists/list_format.h"
#include "lists/list_paths.h"
#include "lists/list_reader.h"
#include "runs/folder_run.h"
#include "runs/list_check.h"
#include "support/fuse_mount.h"
#include "support/memory_stream.h"
#include "support/run_hosts.h"
#include "support/temp_tree.h"

namespace {

#define SKIP_WITHOUT(mount)                                                                                            \
    if (!(mount).Missing().empty()) GTEST_SKIP() << (mount).Missing()

std::string Hex(const MD5Digest& digest) { return AnsiLowerCase(DigestToHex(digest)); }

// What became of each path through the lanes, as the check and the folder run take it.
std::vector<FileOutcome> ThroughTheLanes(const std::vector<std::string>& paths)
{
    RecordingProgress progress;
    DigestQueue<size_t> queue(progress);
    for (size_t i = 0; i < paths.size(); ++i) queue.Put(i, std::make_unique<FileStream>(paths[i]));
    std::vector<FileOutcome> outcomes(paths.size());
    DigestQueue<size_t>::Slot slot;
    while (!queue.Empty()) {
        queue.Step();
        while (queue.Take(slot)) outcomes[slot.item] = slot.outcome;
    }
    return outcomes;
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
        std::vector<FileOutcome> lanes = ThroughTheLanes(paths);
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
            EXPECT_TRUE(lanes[i].Whole()) << file.name << (direct ? " direct" : " cached");
            EXPECT_EQ(Hex(lanes[i].digest), expected) << file.name << (direct ? " direct" : " cached");
            EXPECT_EQ(digest, expected) << file.name << (direct ? " direct" : " cached");
            EXPECT_EQ(Md5sumOf(paths[i]), expected) << file.name << (direct ? " direct" : " cached");
        }
    }
}

// FUSE refuses RWF_NOWAIT: the probe's first read is an ordinary one there, and says so
// (as does the mount's folder, before any file is read); a local file's probe answers.
TEST(FuseFile, AProbedFirstReadSaysItCouldNotTellAndTheFolderSaysSoFirst)
{
    FuseMount mount({{"probed.bin", Pattern(100000)}}, false);
    SKIP_WITHOUT(mount);
    TempTree local;
    local.Write("probed.bin", Pattern(100000));
    for (const bool onFuse : {true, false}) {
        FileStream stream(onFuse ? mount / "probed.bin" : local / "probed.bin");
        stream.ProbeTheFirstRead();
        std::string bytes(100000, '\0');
        int32_t got = 0;
        for (int32_t n; (n = stream.Read(bytes.data() + got, int32_t(bytes.size()) - got)) > 0;) got += n;
        EXPECT_EQ(bytes, Pattern(100000)) << onFuse; // read whole all the same
        EXPECT_EQ(stream.FirstReadUnanswered(), onFuse);
        if (onFuse) {
            EXPECT_FALSE(stream.FirstReadWaited());
        }
        const FolderDescriptor folder = FolderDescriptor::AtPath(onFuse ? mount.path() : local.path());
        ASSERT_TRUE(folder.IsOpen());
        EXPECT_EQ(ProbesUnansweredAt(folder.Descriptor()), onFuse);
    }
    // tmpfs refuses the probe as well, but its files are in memory.
    if (RunCommand("stat -f -c %T /dev/shm 2>/dev/null") == "tmpfs") {
        const std::string shm = "/dev/shm/md5z-probed-" + std::to_string(::getpid());
        std::ofstream(shm, std::ios::binary) << Pattern(100000);
        {
            FileStream stream(shm);
            stream.ProbeTheFirstRead();
            std::string bytes(100000, '\0');
            EXPECT_GT(stream.Read(bytes.data(), int32_t(bytes.size())), 0);
            EXPECT_FALSE(stream.FirstReadUnanswered());
            EXPECT_FALSE(stream.FirstReadWaited());
        }
        std::remove(shm.c_str());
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
    const FileOutcome lanes = ThroughTheLanes({path})[0];
    EXPECT_EQ(int(lanes.kind), int(FileOutcome::Kind::ReadFailed));
    EXPECT_EQ(lanes.error, EINTR);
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

// A list whose file system reports its size wrong is checked as md5sum -c checks it: read
// to the end its reads give (a size that lies is no change; cached, the kernel sets the
// size to where a read came back short, and cuts reads at a size reported too small).
TEST(FuseFile, AListWhoseSizeLiesIsCheckedAsMd5sumChecksIt)
{
    const std::string entries = Hex(MD5Of(Pattern(70000).data(), 70000)) + " *right.bin\r\n" +
                                Hex(MD5Of(Pattern(3000).data(), 3000)) + "  small.bin\n";
    const long long size = static_cast<long long>(entries.size());
    const struct {
        const char* name;
        long long reportedSize;
    } rows[] = {{"larger.md5", size * 3}, {"larger-by-one.md5", size + 1}, {"smaller.md5", 10}, {"no-size.md5", 0}};
    for (const bool direct : {true, false}) {
        std::vector<FuseMount::File> files = {{"right.bin", Pattern(70000)}, {"small.bin", Pattern(3000)}};
        for (const auto& row : rows) files.push_back({row.name, entries, row.reportedSize});
        FuseMount mount(files, direct);
        SKIP_WITHOUT(mount);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (direct ? " direct" : " cached"));
            struct : ListCheckHost {
                std::vector<CheckRemark> remarks;
                NoProgress progress;
                void ShowStatus(const std::string&) override {}
                void AddRemark(CheckRemark remark, const std::string&) override { remarks.push_back(remark); }
                void LetEventsRun() override {}
                DigestProgress& Progress() override { return progress; }
            } host;
            ListCheck check(host, mount / row.name);
            const bool allWell = check.Run().AllWell();
            EXPECT_EQ(allWell, PassesMd5sumCheck(mount.path(), row.name));
            if (direct) {
                EXPECT_TRUE(allWell); // every byte reaches the reads
            }
            EXPECT_EQ(std::count(host.remarks.begin(), host.remarks.end(), CheckRemark::ListChanged), 0);
        }
    }
}

// Files read to their end, one whose every read fails, one that grows while it is read and
// one that cannot be looked at once opened: each digest's outcome, and the same three
// read problems in the folder run's journal and the check's remarks, nothing else.
TEST(FuseFile, AFailedReadAChangeAndAFailedOpenAreReadProblemsInTheRunAndTheCheck)
{
    FuseMount::File fails{"a-fails.bin", Pattern(3000), -1, EIO};
    FuseMount::File grows{"b-grows.bin", Pattern(65536 * 2), -1, 0, true};
    FuseMount::File noLook{"c-no-look.bin", Pattern(1000)};
    noLook.lookFailsOnceOpen = true;
    FuseMount mount({fails, grows, noLook, {"d-fine.bin", Pattern(5000)}}, true);
    SKIP_WITHOUT(mount);
    const std::vector<FileOutcome> lanes = ThroughTheLanes({mount / "a-fails.bin", mount / "b-grows.bin"});
    EXPECT_EQ(int(lanes[0].kind), int(FileOutcome::Kind::ReadFailed));
    EXPECT_EQ(lanes[0].error, EIO);
    EXPECT_EQ(int(lanes[1].kind), int(FileOutcome::Kind::ChangedWhileRead));

    // The folder run over the mount's parent (writable; it holds the file system's
    // backing files too, which read well).
    RecordingRunHost runHost;
    FolderRun run{runHost, FolderPart(mount.path()), nullptr};
    ScanFolder(run, "", true);
    run.Finish();
    const std::string unreadable = "   Проблемы с чтением файла:";
    EXPECT_EQ(runHost.journal, (std::vector<std::string>{unreadable, "mnt/a-fails.bin", unreadable, "mnt/b-grows.bin",
                                                         unreadable, "mnt/c-no-look.bin"}));
    const std::string list = ReadFileBytes(FolderPart(mount.path()) + "/Info_md5.txt");
    EXPECT_NE(list.find(Hex(MD5Of(Pattern(5000).data(), 5000)) + " *mnt/d-fine.bin\r\n"), std::string::npos);
    EXPECT_EQ(list.find("mnt/a-fails"), std::string::npos);

    // The check of a list that gives each its true digest.
    TempTree tree;
    std::string entries;
    for (const FuseMount::File& file : {fails, grows, noLook})
        entries += Hex(MD5Of(file.bytes.data(), file.bytes.size())) + "  " + mount / file.name + "\n";
    tree.Write("list.md5", entries + RunCommand("md5sum " + ShellQuoted(mount / "d-fine.bin")) + "\n");
    struct : ListCheckHost {
        std::vector<std::pair<CheckRemark, std::string>> remarks;
        NoProgress progress;
        void ShowStatus(const std::string&) override {}
        void AddRemark(CheckRemark remark, const std::string& shown) override { remarks.emplace_back(remark, shown); }
        void LetEventsRun() override {}
        DigestProgress& Progress() override { return progress; }
    } checkHost;
    ListCheck check(checkHost, tree / "list.md5");
    EXPECT_EQ(check.Run().remarks, 3);
    EXPECT_EQ(checkHost.remarks,
              (std::vector<std::pair<CheckRemark, std::string>>{{CheckRemark::Unreadable, mount / "a-fails.bin"},
                                                                {CheckRemark::Unreadable, mount / "b-grows.bin"},
                                                                {CheckRemark::Unreadable, mount / "c-no-look.bin"}}));
}

} // namespace
