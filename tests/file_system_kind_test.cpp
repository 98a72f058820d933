// The table of file system types (whether each keeps its files' sizes, whether it lies on a
// block device) against stat -f, and the memory of each thread's last device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/file_services.h"
#include "base/file_system_kind.h"
#include "support/script_mount.h"
#include "support/temp_tree.h"

namespace {

// The type's name as stat -f gives it (ext4's is "ext2/ext3").
const std::set<std::string> kKeepTheirSizes = {"ext2/ext3", "xfs", "btrfs", "f2fs", "tmpfs"};
const std::set<std::string> kOnABlockDevice = {"ext2/ext3", "xfs",   "btrfs", "f2fs",  "bcachefs", "msdos",    "vfat",
                                               "exfat",     "ntfs3", "jfs",   "isofs", "udf",      "squashfs", "erofs"};

TEST(FileSystemKind, BothPropertiesOfEachFolderAsStatSaysItsType)
{
    // Folders of several kinds here (a temporary one, /, memory and the kernel's own) and a
    // FUSE mount; each asked both ways, and for a file in it where there is one to open.
    TempTree tree;
    tree.MakeDir("mnt");
    const ScriptMount fuse("slow_seek_fs.py", tree / "mnt", {"1", "4096", "seek", "0", "0", "1000"}, "f0000.bin");
    std::vector<std::string> folders = {tree.path(), "/", "/proc", "/sys", "/dev", "/dev/shm", "/run"};
    if (fuse.Mounted()) folders.push_back(tree / "mnt");
    tree.Write("f", "abc");
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        const std::string type = RunCommand("stat -f -c %T " + ShellQuoted(folder));
        const FileSystemKind kind = FileSystemKindAt(fd);
        EXPECT_EQ(kind.keepsItsSizes, kKeepTheirSizes.count(type) == 1) << folder << ": " << type;
        EXPECT_EQ(kind.onABlockDevice, kOnABlockDevice.count(type) == 1) << folder << ": " << type;
        ::close(fd);
    }
    const OpenFile local(tree / "f");
    const std::string type = RunCommand("stat -f -c %T " + ShellQuoted(tree.path()));
    EXPECT_EQ(local.SizeIsItsOwn(), kKeepTheirSizes.count(type) == 1) << type;
    EXPECT_EQ(local.OnABlockFileSystem(), kOnABlockDevice.count(type) == 1) << type;
    if (fuse.Mounted()) {
        const OpenFile onFuse(tree / "mnt/f0000.bin");
        EXPECT_FALSE(onFuse.SizeIsItsOwn());
        EXPECT_FALSE(onFuse.OnABlockFileSystem());
    }
    // Not open: neither.
    EXPECT_FALSE(OpenFile(tree / "missing").OnABlockFileSystem());
}

TEST(FileSystemKind, AskedOfTheKernelOnceADeviceOnEachThread)
{
    TempTree tree;
    for (int i = 0; i < 20; ++i) tree.Write("f" + std::to_string(i), "abc");
    // On a thread of its own, so that nothing asked before on the test's thread counts.
    std::thread([&] {
        const int before = FileSystemKindAsks();
        bool own = false, block = false;
        for (int i = 0; i < 20; ++i) {
            const OpenFile file(tree / ("f" + std::to_string(i)));
            own = file.SizeIsItsOwn();
            block = file.OnABlockFileSystem();
        }
        // Both properties of twenty files of one device: one ask.
        EXPECT_EQ(FileSystemKindAsks() - before, 1);
        // Another device, then the first again: asked anew each time, each its own answer.
        EXPECT_FALSE(OpenFile("/proc/version").SizeIsItsOwn());
        EXPECT_EQ(FileSystemKindAsks() - before, 2);
        const OpenFile again(tree / "f0");
        EXPECT_EQ(again.SizeIsItsOwn(), own);
        EXPECT_EQ(again.OnABlockFileSystem(), block);
        EXPECT_EQ(FileSystemKindAsks() - before, 3);
    }).join();
}

} // namespace
