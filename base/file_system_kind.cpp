// The table of file system types by what their files' reads may count on, and the memory of
// each thread's last device.
#include "base/file_system_kind.h"

#include <sys/vfs.h>

namespace {

struct KnownType {
    uint32_t type; // the magic number, as linux/magic.h and the file systems' sources have it
    FileSystemKind kind;
};

constexpr KnownType kKnownTypes[] = {
    // {type, {keeps its sizes, on a block device}}
    {0xEF53, {true, true}},      // ext2, ext3, ext4
    {0x58465342, {true, true}},  // XFS
    {0x9123683E, {true, true}},  // Btrfs
    {0xF2F52010, {true, true}},  // F2FS
    {0x01021994, {true, false}}, // tmpfs
    {0xCA451A4E, {false, true}}, // bcachefs
    {0x4D44, {false, true}},     // FAT (msdos, vfat)
    {0x2011BAB0, {false, true}}, // exFAT
    {0x7366746E, {false, true}}, // NTFS (ntfs3)
    {0x3153464A, {false, true}}, // JFS
    {0x9660, {false, true}},     // ISO 9660
    {0x15013346, {false, true}}, // UDF
    {0x73717368, {false, true}}, // SquashFS
    {0xE0F5E1E2, {false, true}}, // EROFS
};

thread_local int asks = 0;

} // namespace

FileSystemKind FileSystemKindOfType(uint32_t type)
{
    for (const KnownType& known : kKnownTypes)
        if (known.type == type) return known.kind;
    return {};
}

FileSystemKind FileSystemKindAt(int fd)
{
    ++asks;
    struct statfs fs {};
    // f_type is a signed word: its low 32 bits are the magic number.
    return ::fstatfs(fd, &fs) == 0 ? FileSystemKindOfType(uint32_t(fs.f_type)) : FileSystemKind{};
}

FileSystemKind FileSystemKindOf(uint64_t device, int fd)
{
    thread_local uint64_t lastDevice = 0;
    thread_local bool asked = false;
    thread_local FileSystemKind kind;
    if (!asked || device != lastDevice) {
        // A failed ask (fd not open) is not remembered.
        struct statfs fs {};
        ++asks;
        if (::fstatfs(fd, &fs) != 0) return {};
        kind = FileSystemKindOfType(uint32_t(fs.f_type));
        lastDevice = device;
        asked = true;
    }
    return kind;
}

int FileSystemKindAsks() { return asks; }
