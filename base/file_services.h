// File-system tests and operations that the commands use, on byte-string paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <time.h>
#include <utility>

// A regular file (or a link to one), or a path that cannot be looked up for another
// reason than naming nothing (ENOENT, ENOTDIR), such as a folder on the way that cannot
// be searched, a link loop or a path too long (then opening it says why); folders,
// devices, pipes and sockets do not count.
bool FileExists(const std::string& path);
// A folder (or a link to one).
bool DirectoryExists(const std::string& path);

// EMFILE or ENFILE: the process or the system has no descriptor left.
bool IsOutOfDescriptors(int error);

// A regular file open for reading. Opening never blocks (a FIFO without a writer would
// wait forever otherwise) and never accepts anything but a regular file.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(const std::string& path);
    // The file name in the folder open as folderFd (path look-up starts there).
    OpenFile(int folderFd, const std::string& name);
    OpenFile(int folderFd, const char* name);
    // Not open, for error (a failure met on the way to the file).
    static OpenFile Failed(int error);
    // The flags every open here takes (openat's), for an open made elsewhere (a ring's).
    static int OpenFlags();
    // From such an open's result: its descriptor (kept only where it is a regular file's,
    // as the open here keeps it), or no descriptor and the open's error.
    static OpenFile Adopted(int fd, int error);
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // Another descriptor of the same open file in its place (one brought into a thread's
    // table); the one it had, left open.
    int Exchange(int fd) { return std::exchange(fd_, fd); }
    // The descriptor given up, for the caller to close (a ring's close); not open after.
    int Release() { return std::exchange(fd_, -1); }
    int64_t Size() const { return size_; } // at the open
    // Whether its size, modification or change time (to the nanosecond) now differ from
    // those at the open; on FUSE a size now equal to bytesRead with the times unchanged
    // does not count (a size reported wrong, corrected after a short read). True when it
    // cannot tell.
    bool ChangedSinceOpen(int64_t bytesRead) const;
    // Whether its size at the open is the file's own: a file system that keeps its files'
    // sizes itself (FileSystemKind::keepsItsSizes), where a read ends short only at that
    // size, unlike FUSE, network file systems, /proc and sysfs. Asked of the file system
    // once a device on each thread (FileSystemKindOf), as the next is.
    bool SizeIsItsOwn() const;
    // Whether its file system lies on a block device (FileSystemKind::onABlockDevice).
    bool OnABlockFileSystem() const;
    // Why it is not open: the system's errno, or ENODEV for a folder, device, pipe or socket.
    int Error() const { return error_; }
    // Not open for want of descriptors (EMFILE, ENFILE): no fault of the file's.
    bool OutOfDescriptors() const { return !IsOpen() && IsOutOfDescriptors(error_); }
    // The entry is missing: the path names nothing (or nothing but a non-regular file).
    bool NamesNoFile() const;
    // Asks the kernel to start reading the whole file in the background.
    void ReadAhead() const;

private:
    void Adopt(int fd);

    int fd_ = -1;
    int64_t size_ = 0;
    uint64_t device_ = 0; // at the open
    int error_ = 0;
    timespec modified_{}, changed_{}; // at the open
};

// Raises the soft limit of open files to the hard limit (once, at the start), and reads in
// the system's reasons (ErrorReason) while descriptors are free.
void RaiseOpenFileLimit();
// Descriptors that can still be opened under the soft limit.
size_t DescriptorsLeft();

// The system's reason for an error number, in Russian where the C library has its
// translations ("Это каталог"), or "это не обычный файл" for ENODEV.
std::string ErrorReason(int error);
