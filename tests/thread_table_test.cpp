// The digest threads' own tables of descriptors: no file of theirs is open in the
// process's table, no number of the process's table is used as theirs, and where the
// system refuses them the threads share the process's table with the same digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "base/ansi_text.h"
#include "base/folder_descriptor.h"
#include "digest/digest_workers.h"
#include "digest/thread_table.h"
#include "support/child_process.h"
#include "support/temp_tree.h"

namespace {

// How many descriptors of a table name a file below folder: the process's (/proc/self/fd
// is the first thread's) and the calling thread's (/proc/thread-self/fd).
size_t OpenBelow(const char* table, const std::string& folder)
{
    size_t count = 0;
    DIR* dir = ::opendir(table);
    if (!dir) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        char target[4096];
        const std::string link = std::string(table) + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        if (std::string(target, size_t(n)).rfind(folder + "/", 0) == 0) ++count;
    }
    ::closedir(dir);
    return count;
}

// Seen from the reading threads after each block they digest: the most files below the
// folder open at once in the process's table and in the reading thread's.
class TablesSeen final : public DigestProgress {
public:
    explicit TablesSeen(std::string folder) : folder_(std::move(folder)) {}
    void ShowPercent(int) override {}
    void LetEventsRun() override
    {
        const size_t inProcess = OpenBelow("/proc/self/fd", folder_);
        const size_t inThread = OpenBelow("/proc/thread-self/fd", folder_);
        const std::lock_guard lock(mutex_);
        inProcess_ = std::max(inProcess_, inProcess);
        inThread_ = std::max(inThread_, inThread);
    }
    size_t InProcess() const { return inProcess_; }
    size_t InThread() const { return inThread_; }

private:
    std::string folder_;
    std::mutex mutex_;
    size_t inProcess_ = 0, inThread_ = 0;
};

// While it lives, the descriptor fd of the process (as a test's runner may leave one) is
// kept at another number, and fd is free.
class KeptAway {
public:
    explicit KeptAway(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFD))
    {
        if (flags_ < 0) return;
        moved_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
        ::close(fd);
    }
    ~KeptAway()
    {
        if (moved_ < 0) return;
        ::dup3(moved_, fd_, (flags_ & FD_CLOEXEC) ? O_CLOEXEC : 0);
        ::close(moved_);
    }
    KeptAway(const KeptAway&) = delete;
    KeptAway& operator=(const KeptAway&) = delete;

private:
    int fd_, flags_, moved_ = -1;
};

// The seam set for a test, taken away in every ending.
struct SharedTables {
    explicit SharedTables(bool shared) { RefuseOwnTables(shared); }
    ~SharedTables() { RefuseOwnTables(false); }
};

// How a file is handed to the workers.
enum class Handed { ByName, ByItsOpen, Open };

// Digests names of folder, each handed as said; the digests by tag, or nothing on a hang.
std::map<uint64_t, std::string> DigestAll(DigestWorkers& workers, const std::shared_ptr<const FolderDescriptor>& folder,
                                          const std::vector<std::string>& names, Handed handed)
{
    // Opens the name it is given in folder, by the thread's own descriptor of it.
    class NameFinder final : public DigestWorkers::FileFinder {
    public:
        explicit NameFinder(const std::shared_ptr<const FolderDescriptor>& folder) : folder_(folder) {}
        std::optional<OpenFile> Open(const void* kept, ThreadTable& table) const override
        {
            const int folderFd = table.FolderFd(folder_);
            if (folderFd < 0) return OpenFile::Failed(errno);
            return OpenFile(folderFd, static_cast<const char*>(kept));
        }

    private:
        const std::shared_ptr<const FolderDescriptor>& folder_;
    } const finder(folder);
    std::map<uint64_t, std::string> got;
    std::vector<DigestWorkers::Ended> ended;
    size_t next = 0;
    while (got.size() < names.size()) {
        while (next < names.size() && workers.HasRoom()) {
            const char* name = names[next].c_str();
            if (handed == Handed::Open) {
                workers.Start(std::make_unique<FileStream>(OpenFile(folder->Descriptor(), name)), next);
            } else {
                DigestWorkers::ToOpen file{folder, name, false, false};
                if (handed == Handed::ByItsOpen) { // as the check finds an entry's file
                    file.finder = &finder;
                    file.kept = name;
                }
                workers.Start(std::move(file), next);
            }
            ++next;
        }
        ended.clear();
        workers.TakeEnded(ended, std::chrono::milliseconds(5000));
        if (ended.empty()) return {};
        for (const auto& end : ended)
            got.emplace(end.tag, end.outcome.kind == FileOutcome::Kind::NotOpened
                                     ? "open: " + std::to_string(end.outcome.error)
                                     : DigestToHex(end.outcome.digest));
    }
    return got;
}

// Files of 0 to 300,000 bytes, several blocks each for the larger.
std::vector<std::string> WriteFiles(const TempTree& tree, const std::string& folder, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("f" + std::to_string(i));
        std::string bytes(size_t(i % 4 == 0 ? 300000 + i : 37 * i), '\0');
        for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = char((b * 131 + size_t(i) * 7) % 251);
        tree.Write(folder + "/" + names.back(), bytes);
    }
    return names;
}

const char* HandedName(Handed handed)
{
    return handed == Handed::ByName ? "by name" : handed == Handed::ByItsOpen ? "by its open" : "open";
}

} // namespace

TEST(ThreadTables, TheThreadsOpenTheirFilesInTablesOfTheirOwnWhereTheSystemAllows)
{
    TempTree tree;
    const std::vector<std::string> names = WriteFiles(tree, "sub", 40);
    const auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(tree / "sub"));
    ASSERT_TRUE(folder->IsOpen());
    for (const bool shared : {false, true}) {
        const SharedTables seam(shared);
        // The suite's run on the shared table, and a ThreadSanitizer build.
        if (!shared && (std::getenv("MD5Z_SHARED_TABLE") || !kOwnTablesBuilt)) continue;
        if (!shared && !OwnTablesAllowed()) {
            ADD_FAILURE() << "this kernel (7.3) gives close_range's unsharing and pidfd_getfd";
            continue;
        }
        for (const Handed handed : {Handed::ByName, Handed::ByItsOpen}) {
            const std::string what = std::string(shared ? "shared" : "own") + ", " + HandedName(handed);
            TablesSeen seen(tree / "sub");
            std::map<uint64_t, std::string> got;
            {
                DigestWorkers workers(4, 16, &seen, 16);
                got = DigestAll(workers, folder, names, handed);
            }
            ASSERT_EQ(got.size(), names.size()) << what << ": no end";
            for (size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(got[i], AnsiUpperCase(Md5sumOf(tree / ("sub/" + names[i])))) << what << ": " << names[i];
            // The reading thread sees its file; the process's table holds none of them
            // with tables of their own, and the threads' files with the shared one.
            EXPECT_GT(seen.InThread(), 0u) << what;
            if (shared)
                EXPECT_GT(seen.InProcess(), 0u) << what;
            else
                EXPECT_EQ(seen.InProcess(), 0u) << what;
        }
    }
}

TEST(ThreadTables, AFolderNumberedInTheProcesssTableAsTheThreadsPidfdIsReachedByTheThreadsOwnNumber)
{
    // A thread's own table holds 0-2 and its pidfd at 3: the folder at 3 in the process's
    // table, or a file handed over open there, would be the pidfd to a thread that used
    // the process's number (no file opened there, nothing read).
    TempTree tree;
    const std::vector<std::string> names = WriteFiles(tree, "sub", 24);
    const KeptAway three(3);
    for (const bool shared : {false, true}) {
        const SharedTables seam(shared);
        for (const Handed handed : {Handed::ByName, Handed::ByItsOpen, Handed::Open}) {
            const std::string what = std::string(shared ? "shared" : "own") + ", " + HandedName(handed);
            auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(tree / "sub"));
            std::map<uint64_t, std::string> got;
            if (handed == Handed::Open) { // the files at 3, one at a time: the folder elsewhere
                folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::Duplicate(folder->Descriptor()));
                DigestWorkers workers(3, 12); // (room for more: tables of their own)
                std::vector<DigestWorkers::Ended> ended;
                for (size_t i = 0; i < names.size(); ++i) {
                    OpenFile file(folder->Descriptor(), names[i].c_str());
                    ASSERT_EQ(file.Descriptor(), 3) << what;
                    workers.Start(std::make_unique<FileStream>(std::move(file)), i);
                    workers.Flush();
                    // The next file takes 3 only once this one's descriptor there is closed.
                    while (got.size() <= i) {
                        ended.clear();
                        workers.TakeEnded(ended, std::chrono::milliseconds(5000));
                        ASSERT_FALSE(ended.empty()) << what << ": no end";
                        for (const auto& end : ended) got.emplace(end.tag, DigestToHex(end.outcome.digest));
                    }
                }
            } else {
                ASSERT_EQ(folder->Descriptor(), 3) << what;
                DigestWorkers workers(3, 12, nullptr, 12);
                got = DigestAll(workers, folder, names, handed);
            }
            ASSERT_EQ(got.size(), names.size()) << what << ": no end";
            for (size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(got[i], AnsiUpperCase(Md5sumOf(tree / ("sub/" + names[i])))) << what << ": " << names[i];
        }
    }
}

TEST(ThreadTables, LargeFilesTheThreadsOpenAreEachDigestedOnAThreadOfItsOwn)
{
    // Opened by one thread beside another large one, a file is handed to another thread,
    // which cannot read a descriptor of the first's table: it opens the file again.
    TempTree tree;
    constexpr int kWorkers = 4;
    std::vector<std::string> names;
    for (int i = 0; i < kWorkers; ++i) {
        names.push_back("large" + std::to_string(i));
        tree.Write("sub/" + names.back(), std::string(size_t(i + 1), char('a' + i)));
        ASSERT_EQ(::truncate((tree / ("sub/" + names.back())).c_str(), off_t(24 << 20) + i), 0);
    }
    const auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(tree / "sub"));
    for (const bool shared : {false, true}) {
        const SharedTables seam(shared);
        for (const Handed handed : {Handed::ByName, Handed::ByItsOpen, Handed::Open}) {
            const std::string what = std::string(shared ? "shared" : "own") + ", " + HandedName(handed);
            DigestWorkers workers(kWorkers, 8 * kWorkers, nullptr, 8 * kWorkers);
            const std::map<uint64_t, std::string> got = DigestAll(workers, folder, names, handed);
            ASSERT_EQ(got.size(), names.size()) << what << ": no end";
            for (size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(got.at(i), AnsiUpperCase(Md5sumOf(tree / ("sub/" + names[i])))) << what << ": " << names[i];
        }
    }
}

namespace {

// In a child: the system call nr fails with error from here on, as under a seccomp filter
// of a sandbox; the reason when that cannot be arranged.
std::string RefuseSystemCall(long nr, int error)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(nr), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{sizeof filter / sizeof filter[0], filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return "no_new_privs: " + std::to_string(errno);
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return "seccomp: " + std::to_string(errno);
    return {};
}

} // namespace

TEST(ThreadTables, WhereTheSystemRefusesATableOfTheirOwnTheThreadsShareTheProcesssWithTheSameDigests)
{
    TempTree tree;
    const std::vector<std::string> names = WriteFiles(tree, "sub", 40);
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(AnsiUpperCase(Md5sumOf(tree / ("sub/" + name))));
    struct Row {
        const char* what;
        long call;
        int error;
    };
    for (const Row& row : {Row{"close_range refused (ENOSYS)", SYS_close_range, ENOSYS},
                           Row{"close_range refused (EPERM)", SYS_close_range, EPERM},
                           Row{"pidfd_open refused (ENOSYS)", SYS_pidfd_open, ENOSYS},
                           Row{"pidfd_getfd refused (EPERM)", SYS_pidfd_getfd, EPERM}}) {
        const ChildEnd end = RunInChild([&]() -> std::string {
            if (std::string refusal = RefuseSystemCall(row.call, row.error); !refusal.empty()) return refusal;
            const auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(tree / "sub"));
            for (const Handed handed : {Handed::ByName, Handed::ByItsOpen, Handed::Open}) {
                TablesSeen seen(tree / "sub");
                std::map<uint64_t, std::string> got;
                {
                    DigestWorkers workers(4, 16, &seen, 16);
                    got = DigestAll(workers, folder, names, handed);
                }
                if (got.size() != names.size()) return std::string(HandedName(handed)) + ": no end";
                for (size_t i = 0; i < names.size(); ++i)
                    if (got[i] != expected[i]) return std::string(HandedName(handed)) + ": " + names[i] + " " + got[i];
                if (seen.InProcess() == 0) return std::string(HandedName(handed)) + ": not in the process's table";
            }
            return "ok";
        });
        EXPECT_TRUE(end.exited) << row.what;
        EXPECT_EQ(end.said, "ok") << row.what;
    }
}
