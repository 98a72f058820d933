// Files on a FUSE file system that reads as one spinning disk (support/slow_seek_fs.py): the
// folder run and the check give md5sum's digests, and read the files one at a time, each in
// one sweep, since the file system cannot say whether they come from its disk.
#include <gtest/gtest.h>

#include <sstream>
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

// The disk's reads so far, in the order it served them: each one's file and whether it
// had to seek, as the file system logs them (first on each line).
struct DiskRead {
    int file = 0;
    bool seeked = false;
};
std::vector<DiskRead> ReadsSoFar(const TempTree& tree)
{
    std::vector<DiskRead> reads;
    std::istringstream log(tree.Read("reads"));
    for (std::string line; std::getline(log, line);) {
        DiskRead read;
        if (std::istringstream(line) >> read.file >> read.seeked) reads.push_back(read);
    }
    return reads;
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

    // The files read one at a time, each in one sweep: until the first interval has been
    // measured (4 files at least) one reader reads them in the walk's order, none begun
    // before the last one's reads have all been served; then two readers are tried (rarely
    // where they lose clearly, as here). Every thread, each holding many files and reading
    // a block of each in turn, read the first files side by side, 65-85 % of the reads
    // seeking.
    const auto sweeps = [](const std::vector<DiskRead>& before, const std::vector<DiskRead>& after, const char* what) {
        ASSERT_GE(after.size(), before.size() + kFiles * kReadsAFile) << what;
        const std::vector<DiskRead> reads(after.begin() + long(before.size()), after.end());
        for (int file = 0; file < 4; ++file)
            for (int read = 0; read < kReadsAFile; ++read)
                EXPECT_EQ(reads[size_t(file * kReadsAFile + read)].file, file) << what << ", read " << read;
        long seeks = 0;
        for (const DiskRead& read : reads) seeks += read.seeked;
        EXPECT_LT(seeks, long(reads.size())) << what;
    };
    RecordingRunHost runHost;
    const std::vector<DiskRead> beforeRun = ReadsSoFar(tree);
    {
        FolderRun run{runHost, mount, nullptr};
        ScanFolder(run, "", true);
        run.Finish();
    }
    sweeps(beforeRun, ReadsSoFar(tree), "the folder run");
    EXPECT_TRUE(runHost.journal.empty());

    CheckHost checkHost;
    const std::vector<DiskRead> beforeCheck = ReadsSoFar(tree);
    EXPECT_EQ(ListCheck(checkHost, mount + "/Info_md5.txt").Run().remarks, 0);
    sweeps(beforeCheck, ReadsSoFar(tree), "the check");
    EXPECT_TRUE(checkHost.remarks.empty());

    // md5sum agrees with every line, and the list names every file.
    EXPECT_EQ(RunCommand("cd " + ShellQuoted(mount) + " && md5sum -c --quiet Info_md5.txt 2>&1; echo $?"), "0");
    EXPECT_EQ(RunCommand("grep -c ' \\*f0...\\.bin' " + ShellQuoted(mount + "/Info_md5.txt")), std::to_string(kFiles));
}

TEST(SlowSeekDisk, FilesOnOneHeadBelowALocalListOrRootAreReadInTheDisksOrder)
{
    // A list on a local disk naming the files of a one-head FUSE disk mounted below it,
    // and a folder run of that local folder (local files on either side of the mount, a
    // probe among those before it):
    // the walk's folder does not tell the files' disk. 120 files of 100,000 bytes (each
    // one read of the kernel's), a seek of 1-2 ms.
    constexpr int kSmallFiles = 120;
    TempTree tree;
    tree.MakeDir("root");
    tree.MakeDir("root/mnt");
    tree.MakeDir("root/a"); // walked before the mount (folders first)
    for (const char* name : {"0", "1", "2", "3", "4", "5", "6", "7"}) tree.Write(std::string("root/a/") + name, name);
    tree.Write("root/z.txt", "after the mount");
    const std::string root = tree / "root";
    const ScriptMount fuse("slow_seek_fs.py", root + "/mnt",
                           {std::to_string(kSmallFiles), "100000", "seek", "1", "2", "100", tree / "reads"},
                           "f0000.bin");
    if (!fuse.Mounted()) GTEST_SKIP() << fuse.why();
    ASSERT_EQ(RunCommand("cd " + ShellQuoted(root) + " && md5sum mnt/f*.bin z.txt > list.md5; echo $?"), "0");

    // Read one at a time in the list's order, most of the reads follow the last one's end
    // (the tuning's tries of more readers, which this disk may reward, each two files
    // being one read apiece, seek now and then: 5-32 of 120 reads); every thread, each
    // holding up to 8 files before the eighth file's probe told, made 117-120 seek.
    const auto inOrder = [&](size_t before, const char* what) {
        const std::vector<DiskRead> all = ReadsSoFar(tree);
        ASSERT_GE(all.size(), before + kSmallFiles) << what;
        long seeks = 0;
        for (size_t i = before; i < all.size(); ++i) seeks += all[i].seeked;
        EXPECT_LT(seeks, long(all.size() - before) / 2) << what;
    };
    CheckHost checkHost;
    size_t before = ReadsSoFar(tree).size();
    EXPECT_EQ(ListCheck(checkHost, root + "/list.md5").Run().remarks, 0);
    EXPECT_TRUE(checkHost.remarks.empty());
    inOrder(before, "the check");

    RecordingRunHost runHost;
    before = ReadsSoFar(tree).size();
    {
        FolderRun run{runHost, root, nullptr};
        ScanFolder(run, "", true);
        run.Finish();
    }
    inOrder(before, "the folder run");
    EXPECT_TRUE(runHost.journal.empty());
    // md5sum agrees with every line of the run's list.
    EXPECT_EQ(RunCommand("cd " + ShellQuoted(root) + " && md5sum -c --quiet Info_md5.txt 2>&1; echo $?"), "0");
    EXPECT_EQ(RunCommand("grep -c ' \\*' " + ShellQuoted(root + "/Info_md5.txt")), std::to_string(kSmallFiles + 10));
}

} // namespace
