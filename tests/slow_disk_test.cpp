// Files on a FUSE file system that reads as one spinning disk (support/slow_seek_fs.py): the
// folder run and the check give md5sum's digests, and read the files one at a time, each in
// one sweep, since the file system cannot say whether they come from its disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runs/folder_run.h"
#include "runs/list_check.h"
#include "support/run_hosts.h"
#include "support/script_mount.h"
#include "support/temp_tree.h"

namespace {

constexpr int kFiles = 64;
constexpr int kReadsAFile = 4; // of 128 KiB, as the kernel asks

// The disk's reads so far and how many of them had to seek, as the file system logs them.
struct DiskReads {
    long reads = 0, seeks = 0;
};
DiskReads ReadsSoFar(const TempTree& tree)
{
    DiskReads so;
    if (std::sscanf(tree.Read("reads").c_str(), "%ld %ld", &so.reads, &so.seeks) != 2) return {};
    return so;
}

struct CheckHost : ListCheckHost {
    std::vector<std::string> remarks;
    NoProgress progress;
    void ShowStatus(const std::string&) override {}
    void AddRemark(CheckRemark, const std::string& shown) override { remarks.push_back(shown); }
    void LetEventsRun() override {}
    DigestProgress& Progress() override { return progress; }
};

TEST(SlowSeekDisk, TheRunAndTheCheckGiveMd5sumsDigestsAndReadEachFileInOneSweep)
{
    TempTree tree;
    tree.MakeDir("mnt");
    const std::string mount = tree / "mnt";
    // 64 files of 512 KiB, a seek of 1-2 ms, 100 MB/s: 0.3 s or so read one after another.
    const ScriptMount fuse(
        "slow_seek_fs.py", mount,
        {std::to_string(kFiles), std::to_string(kReadsAFile << 17), "seek", "1", "2", "100", tree / "reads"},
        "f0000.bin");
    if (!fuse.Mounted()) GTEST_SKIP() << fuse.why();

    // The files read one at a time, each in one sweep: a seek now and then where a file's
    // first read overtakes the last one's (the kernel reads ahead in parallel) or while
    // two readers are tried (12-15 % of the reads here). Read by every thread, each
    // holding many files and reading a block of each in turn, 65-85 % of them seeked.
    const auto sweeps = [](const DiskReads& before, const DiskReads& after, const char* what) {
        const long reads = after.reads - before.reads, seeks = after.seeks - before.seeks;
        EXPECT_GE(reads, kFiles * kReadsAFile) << what;
        EXPECT_LT(seeks * 3, reads) << what << ": " << seeks << " of " << reads << " reads seeked";
    };
    RecordingRunHost runHost;
    const DiskReads beforeRun = ReadsSoFar(tree);
    {
        FolderRun run{runHost, mount, nullptr};
        ScanFolder(run, "", true);
        run.Finish();
    }
    sweeps(beforeRun, ReadsSoFar(tree), "the folder run");
    EXPECT_TRUE(runHost.journal.empty());

    CheckHost checkHost;
    const DiskReads beforeCheck = ReadsSoFar(tree);
    EXPECT_EQ(ListCheck(checkHost, mount + "/Info_md5.txt").Run().remarks, 0);
    sweeps(beforeCheck, ReadsSoFar(tree), "the check");
    EXPECT_TRUE(checkHost.remarks.empty());

    // md5sum agrees with every line, and the list names every file.
    EXPECT_EQ(RunCommand("cd " + ShellQuoted(mount) + " && md5sum -c --quiet Info_md5.txt 2>&1; echo $?"), "0");
    EXPECT_EQ(RunCommand("grep -c ' \\*f0...\\.bin' " + ShellQuoted(mount + "/Info_md5.txt")), std::to_string(kFiles));
}

} // namespace
