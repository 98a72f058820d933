// Runs and checks of files that come from the disk: their pages dropped first, so the
// probes wait and the files are read ahead by the digest threads that open them; the
// lists and verdicts are md5sum's all the same.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "runs/folder_run.h"
#include "runs/list_check.h"
#include "support/open_file_limit.h"
#include "support/run_hosts.h"
#include "support/temp_tree.h"

namespace {

// Drops the page cache of every file under the folder (written back first).
void Evict(const std::string& folder)
{
    ::sync();
    ::nftw(
        folder.c_str(),
        [](const char* path, const struct stat*, int type, FTW*) {
            if (type != FTW_F) return 0;
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0) {
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
            return 0;
        },
        16, FTW_PHYS);
}

// Whether the file's first bytes are now only on the disk (a read for bytes in memory
// only finds none), as after Evict where the file system keeps files in pages it drops.
bool OnlyOnTheDisk(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char byte;
    iovec piece{&byte, 1};
    const ssize_t n = ::preadv2(fd, &piece, 1, 0, RWF_NOWAIT);
    const bool waits = n < 0 && errno == EAGAIN;
    ::close(fd);
    return waits;
}

// Runs work with the soft limit of open files at limit (as `ulimit -n`), or as it is for 0.
template <class Work>
void UnderLimit(size_t limit, Work work)
{
    if (limit == 0) return work();
    const OpenFileLimit ulimit = OpenFileLimit::Total(limit);
    work();
}

class CheckHost : public ListCheckHost {
public:
    std::vector<std::string> remarks;
    void ShowStatus(const std::string&) override {}
    void AddRemark(CheckRemark, const std::string& shown) override { remarks.push_back(shown); }
    void LetEventsRun() override {}
    DigestProgress& Progress() override { return progress; }
    NoProgress progress;
};

TEST(ColdReads, ATreeReadFromTheDiskIsListedAndCheckedAsMd5sumDoesHoweverFewTheDescriptors)
{
    // Small files in many folders (read ahead as the digest threads open them, by every
    // thread), some of 128 KiB to 2 MiB, and a few large ones among them (read by the
    // readers the disk is given).
    TempTree tree;
    int files = 0;
    for (int folder = 0; folder < 30; ++folder)
        for (int i = 0; i < 30; ++i, ++files) {
            std::string bytes(size_t((files * 977) % 30000), '\0');
            for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = char((b * 31 + size_t(files)) % 251);
            tree.Write("d" + std::to_string(folder) + "/f" + std::to_string(i) + ".bin", bytes);
        }
    // Files of 128 KiB to 2 MiB, whose first read asks for a page and the rest of its block
    // at once (the kernel's read-ahead of them starts small).
    for (const size_t size : {size_t(128 << 10) - 1, size_t(128 << 10), size_t(300001), size_t(512 << 10),
                              size_t(700001), size_t(1 << 20), size_t(1 << 20) + 1, size_t(2 << 20) - 1})
        for (int i = 0; i < 4; ++i, ++files) {
            std::string bytes(size, '\0');
            for (size_t b = 0; b < bytes.size(); b += 512) bytes[b] = char(b / 512 + size_t(files));
            tree.Write("m" + std::to_string(i) + "/s" + std::to_string(size) + ".bin", bytes);
        }
    for (int i = 0; i < 3; ++i, ++files) {
        std::string bytes(size_t(3 << 20) + size_t(i), '\0');
        for (size_t b = 0; b < bytes.size(); b += 4096) bytes[b] = char(b / 4096 + size_t(i));
        tree.Write("d" + std::to_string(10 * i + 5) + "/large" + std::to_string(i) + ".bin", bytes);
    }
    Evict(tree.path());
    if (!OnlyOnTheDisk(tree / "d0/f1.bin")) GTEST_SKIP() << "this file system keeps the files in memory";
    const std::string changedFile = "d7/f3.bin";
    const std::string original = tree.Read(changedFile);
    // Every descriptor the system gives, and as few as `ulimit -n` leaves (the shares of the
    // run's budget shrink: none waits for the threads to open it, one folder listed at a time).
    for (const size_t limit : {size_t(0), size_t(64), size_t(20), size_t(17)}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        tree.Write(changedFile, original);
        ::unlink((tree / "Info_md5.txt").c_str());
        Evict(tree.path());
        RecordingRunHost host;
        bool created = false;
        UnderLimit(limit, [&] {
            FolderRun run{host, tree.path(), nullptr};
            ScanFolder(run, "", true);
            created = run.ListCreated;
            if (created) run.ListFile->Close();
        });
        ASSERT_TRUE(created);
        EXPECT_TRUE(host.journal.empty()) << host.journal.size() << " journal lines, the first: " << host.journal[0];
        EXPECT_EQ(RunCommand("grep -vc '^#' " + ShellQuoted(tree / "Info_md5.txt")), std::to_string(files));
        EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
        // The check, from the disk again, finds every file as listed, and then the one file
        // changed since (its size the same) as damaged.
        for (const bool changed : {false, true}) {
            if (changed) tree.Write(changedFile, std::string(original.size(), 'c'));
            Evict(tree.path());
            CheckHost checkHost;
            ListCheckVerdict verdict;
            UnderLimit(limit, [&] {
                ListCheck check(checkHost, tree / "Info_md5.txt");
                verdict = check.Run();
            });
            if (!changed) {
                EXPECT_EQ(verdict.remarks, 0);
                EXPECT_TRUE(checkHost.remarks.empty()) << checkHost.remarks[0];
                continue;
            }
            EXPECT_EQ(verdict.remarks, 1);
            ASSERT_EQ(checkHost.remarks.size(), 1u);
            EXPECT_NE(checkHost.remarks[0].find(changedFile), std::string::npos) << checkHost.remarks[0];
        }
    }
}

} // namespace
