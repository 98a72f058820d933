// What a file system is, by its statfs type, for the ways its files are read: whether it
// keeps its files' sizes itself and whether it lies on a block device; one table of the
// types both are known for.
#pragma once

#include <cstdint>

// FUSE's type (FUSE_SUPER_MAGIC), fuse and fuseblk alike.
inline constexpr uint32_t kFuseFileSystem = 0x65735546;

struct FileSystemKind {
    // It keeps its files' sizes itself: a read there ends short only at the file's size as
    // it is then (ext2-4, XFS, Btrfs, F2FS, tmpfs; those of FUSE, network file systems,
    // /proc and sysfs may report another).
    bool keepsItsSizes = false;
    // It lies on a block device (ext2-4, XFS, Btrfs, F2FS, bcachefs, FAT, exFAT, NTFS, JFS,
    // ISO 9660, UDF, SquashFS, EROFS): the kernel's read-ahead of its files asks the disk,
    // not a server whose every request is a round trip (FUSE, NFS, SMB), nor memory
    // (tmpfs), nor another file system below (overlayfs).
    bool onABlockDevice = false;
};

// The kind of a statfs type; neither for a type not in the table.
FileSystemKind FileSystemKindOfType(uint32_t type);
// The kind of the file system of fd, asked of the kernel (fstatfs); neither where it cannot be.
FileSystemKind FileSystemKindAt(int fd);
// The same for a file open as fd on device (its st_dev), asked of the kernel once a device
// on each thread: the last device asked about is remembered (a run's files are mostly on one).
FileSystemKind FileSystemKindOf(uint64_t device, int fd);
// Test seam: the times this thread has asked the kernel (FileSystemKindAt and the misses of
// FileSystemKindOf).
int FileSystemKindAsks();
