// The FUSE file system of support/hanging_fs.py on tree/mnt, and what releases its waits;
// every wait is released in every ending. With opening, its folder "opening" holds a file
// whose open waits, and a new file's creation waits too (then it is refused).
#pragma once

#include <fstream>
#include <string>

#include "support/script_mount.h"
#include "support/temp_tree.h"

class HangingMount {
public:
    explicit HangingMount(const TempTree& tree, const std::string& delaysMs = "", bool opening = false)
        : read_(control_ / "read"), listing_(control_ / "listing"), open_(opening ? control_ / "open" : ""),
          fuse_("hanging_fs.py", (tree.MakeDir("mnt"), tree / "mnt"), {read_, listing_, delaysMs, open_}, "ok.txt")
    {
    }
    ~HangingMount()
    {
        ReleaseRead();
        ReleaseListing();
        ReleaseOpen();
    }
    HangingMount(const HangingMount&) = delete;
    HangingMount& operator=(const HangingMount&) = delete;
    const ScriptMount& fuse() const { return fuse_; }
    void ReleaseRead() const { std::ofstream(read_).put('x'); }
    void ReleaseListing() const { std::ofstream(listing_).put('x'); }
    void ReleaseOpen() const
    {
        if (!open_.empty()) std::ofstream(open_).put('x');
    }

private:
    TempTree control_;
    std::string read_, listing_, open_;
    ScriptMount fuse_;
};
