// How many threads read and digest files at once, what the memory limits leave room for,
// and whether a device is a rotating disk.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/types.h>

// Threads that read and digest files: one a core, unless MD5Z_WORKERS (a number) in the
// environment or ForceWorkers says otherwise.
int DigestWorkerCount();
// Makes DigestWorkerCount give count (0: back to the default).
void ForceWorkers(int count);

// Of wanted threads each needing perThread bytes of buffers beside its stack, as many as
// the address-space and data limits (RLIMIT_AS, RLIMIT_DATA) leave room for, at least
// one: so that a run that fits with one thread never fails for more. wanted where no
// limit is set.
int WorkersThatFit(int wanted, int64_t perThread);

// The error that ends a run when not even one of its threads can be started.
class ThreadNotStarted : public std::runtime_error {
public:
    // error: the system's reason (EAGAIN as a rule).
    explicit ThreadNotStarted(int error);
};

// Test seam: the nth thread started (counted from 1 over the whole process, from this call
// on) is refused with EAGAIN; 0: none is.
void RefuseThread(int nth);
// Before a thread of ours is started: throws std::system_error(EAGAIN) where the seam
// refuses it.
void ThreadStartAllowed();

// Whether device (a file's st_dev) is a rotating disk, by the kernel's
// /sys/dev/block/MAJ:MIN/queue/rotational (that of the whole disk for a partition);
// false where the kernel has no such entry (memory, network and FUSE file systems).
bool OnRotatingDisk(dev_t device);
// The same for the device of the file or folder open as fd.
bool OnRotatingDiskAt(int fd);
// Whether the files of the file system of fd cannot say whether a read would wait for
// their disk (FUSE refuses RWF_NOWAIT, FileStream::FirstReadUnanswered).
bool ProbesUnansweredAt(int fd);
// Whether the file system of fd is one of a block device's (FileSystemKind::onABlockDevice),
// asked of the kernel each time (OpenFile::OnABlockFileSystem remembers the device).
bool OnABlockFileSystemAt(int fd);
