// A small file system of a test's own, mounted with FUSE (python3-fusepy) in a child
// process while it lives; its files lie about their sizes or fail as the test needs.
#pragma once

#include <string>
#include <sys/types.h>

#include "support/temp_tree.h"

class FuseMount {
public:
    struct File {
        std::string name;
        std::string bytes;
        long long reportedSize = -1;    // the size it reports; -1: the size of its bytes
        int failWith = 0;               // an errno every read fails with (counted in Failures)
        bool grows = false;             // a log being written: endless bytes, its size and time grow with each read
        bool lookFailsOnceOpen = false; // its attributes cannot be read (EIO) once it has been opened
    };
    // Mounted read-only; direct: with direct_io and no attribute cache, so that reads and
    // fstat reach the file system as they are (the kernel neither caches them nor cuts
    // reads at the size).
    FuseMount(const std::vector<File>& files, bool direct);
    ~FuseMount(); // unmounts, whatever the test's outcome
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Empty when mounted; else why not (no /dev/fuse, no fusepy, no right to mount).
    const std::string& Missing() const { return missing_; }
    std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }
    const std::string& path() const { return mountPoint_; }
    // The reads of the named file that failed so far; of a growing file, those served.
    int Failures(const std::string& name) const;
    int Served(const std::string& name) const;

private:
    TempTree work_;
    std::string mountPoint_;
    std::string missing_;
    pid_t child_ = -1;
};
