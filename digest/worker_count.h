// How many threads read and digest files at once, and whether a device is a rotating disk.
#pragma once

#include <sys/types.h>

// Threads that read and digest files: one a core, unless MD5Z_WORKERS (a number) in the
// environment or ForceWorkers says otherwise.
int DigestWorkerCount();
// Makes DigestWorkerCount give count (0: back to the default).
void ForceWorkers(int count);

// Whether device (a file's st_dev) is a rotating disk, by the kernel's
// /sys/dev/block/MAJ:MIN/queue/rotational (that of the whole disk for a partition);
// false where the kernel has no such entry (memory, network and FUSE file systems).
bool OnRotatingDisk(dev_t device);
// The same for the device of the file or folder open as fd.
bool OnRotatingDiskAt(int fd);
