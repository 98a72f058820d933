// The pool of digest threads: every stream's digest is md5sum's whatever the number of
// threads, each ends once, and the worker count and rotating disks are found as told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <thread>

#include "base/ansi_text.h"
#include "digest/digest_workers.h"
#include "digest/worker_count.h"
#include "support/temp_tree.h"

namespace {

// Sizes at the borders of a block, of the padding and of a read.
const size_t kSizes[] = {0, 1, 55, 56, 63, 64, 65, 127, 128, 4096, 65535, 65536, 65537, 300000, 1 << 20};

TEST(DigestWorkers, EveryStreamEndsOnceWithMd5sumsDigestWhateverTheThreads)
{
    TempTree tree;
    std::vector<std::string> names;
    for (int copy = 0; copy < 6; ++copy)
        for (size_t size : kSizes) {
            names.push_back("f" + std::to_string(names.size()));
            std::string bytes(size, '\0');
            for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + names.size() * 7) % 251);
            tree.Write(names.back(), bytes);
        }
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(AnsiUpperCase(Md5sumOf(tree / name)));
    struct Row {
        const char* what;
        int workers, mostStreams;
    };
    for (const Row& row :
         {Row{"one thread, one stream", 1, 1}, Row{"one thread, all lanes", 1, 32}, Row{"three threads", 3, 32},
          Row{"more threads than streams", 15, 8}, Row{"fifteen threads", 15, 64}}) {
        DigestWorkers workers(row.workers, row.mostStreams);
        std::map<uint64_t, std::string> got;
        std::vector<DigestWorkers::Ended> ended;
        size_t next = 0;
        while (got.size() < names.size()) {
            while (next < names.size() && workers.HasRoom()) {
                workers.Start(std::make_unique<FileStream>(tree / names[next]), next);
                ++next;
            }
            ended.clear();
            workers.TakeEnded(ended, std::chrono::milliseconds(1000));
            for (const auto& end : ended) {
                EXPECT_TRUE(got.emplace(end.tag, DigestToHex(end.digest)).second) << row.what << ": twice " << end.tag;
                EXPECT_FALSE(end.firstReadWaited);
            }
            ASSERT_FALSE(ended.empty() && !workers.Idle() && got.size() < names.size()) << row.what << ": no end";
        }
        EXPECT_TRUE(workers.Idle());
        for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(got[i], expected[i]) << row.what << ": " << names[i];
    }
}

TEST(DigestWorkers, OneReaderTakesEveryStreamOnceTheOthersAreHeldBack)
{
    TempTree tree;
    for (int i = 0; i < 40; ++i) tree.Write("f" + std::to_string(i), std::string(size_t(1000 * i), 'x'));
    DigestWorkers workers(4, 16);
    workers.LimitReaders(1);
    size_t ended = 0;
    std::vector<DigestWorkers::Ended> ends;
    for (int i = 0; i < 40 || !workers.Idle();) {
        while (i < 40 && workers.HasRoom()) {
            workers.Start(std::make_unique<FileStream>(tree / ("f" + std::to_string(i))), uint64_t(i));
            ++i;
        }
        ends.clear();
        workers.TakeEnded(ends, std::chrono::milliseconds(1000));
        ended += ends.size();
    }
    EXPECT_EQ(ended, 40u);
}

TEST(WorkerCount, OneACoreUnlessForcedOrSetInTheEnvironment)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const char* saved = std::getenv("MD5Z_WORKERS");
    const std::string kept = saved ? saved : "";
    ::unsetenv("MD5Z_WORKERS");
    EXPECT_EQ(DigestWorkerCount(), int(cores));
    ::setenv("MD5Z_WORKERS", "3", 1);
    EXPECT_EQ(DigestWorkerCount(), 3);
    ::setenv("MD5Z_WORKERS", "none", 1);
    EXPECT_EQ(DigestWorkerCount(), int(cores));
    ForceWorkers(2);
    EXPECT_EQ(DigestWorkerCount(), 2);
    ForceWorkers(0);
    if (saved)
        ::setenv("MD5Z_WORKERS", kept.c_str(), 1);
    else
        ::unsetenv("MD5Z_WORKERS");
}

TEST(WorkerCount, ARotatingDiskIsFoundFromTheKernelsFlagOfTheWholeDisk)
{
    // Oracle: the flag as lsblk reads it from the same sysfs, for the disk under /.
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    const std::string disk = RunCommand("lsblk -no PKNAME \"$(findmnt -no SOURCE / 2>/dev/null)\" 2>/dev/null");
    const std::string flag =
        RunCommand("lsblk -dno ROTA \"$(findmnt -no SOURCE / 2>/dev/null)\" 2>/dev/null | tr -d ' '");
    if (flag != "0" && flag != "1")
        GTEST_SKIP() << "lsblk cannot tell whether the disk under / rotates (" << flag << ")";
    EXPECT_EQ(OnRotatingDisk(st.st_dev), flag == "1") << disk;
    // Memory and the kernel's own file systems have no disk.
    ASSERT_EQ(::stat("/proc", &st), 0);
    EXPECT_FALSE(OnRotatingDisk(st.st_dev));
}

} // namespace
