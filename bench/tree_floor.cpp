// The floor of a tree's run: a walk collecting the files, and threads reading them whole.
#include "bench/tree_floor.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <memory>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::vector<std::string>* collected = nullptr; // nftw takes no context

int Collect(const char* path, const struct stat*, int type, FTW* at)
{
    struct stat target;
    const bool file = type == FTW_F || (type == FTW_SL && ::stat(path, &target) == 0 && S_ISREG(target.st_mode));
    if (file && !(at->level == 1 && std::strcmp(path + at->base, "Info_md5.txt") == 0)) collected->push_back(path);
    return 0;
}

} // namespace

std::vector<std::string> TreeFiles(const std::string& folder)
{
    std::vector<std::string> files;
    collected = &files;
    ::nftw(folder.c_str(), Collect, 64, FTW_PHYS);
    collected = nullptr;
    return files;
}

double ReadAll(const std::vector<std::string>& files, unsigned threads, FloorTable table)
{
    std::atomic<size_t> next{0};
    auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> readers;
        for (unsigned t = 0; t < threads; ++t)
            readers.emplace_back([&] {
                // A copy of the table, this thread's alone: its opens and closes take no
                // lock another thread takes (the kernel's file_lock of a shared table).
                if (table == FloorTable::OwnEach && ::unshare(CLONE_FILES) != 0) return;
                auto buffer = std::make_unique<char[]>(65536);
                for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < files.size();) {
                    const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd < 0) continue;
                    while (::read(fd, buffer.get(), 65536) > 0) {
                    }
                    ::close(fd);
                }
            });
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
