// The FUSE file system of support/hanging_fs.py on tree/mnt, and what releases its waits;
// every wait is released in every ending. With opening, its folder "opening" holds a file
// whose open waits, and a new file's creation waits too (then it is refused). With stuck,
// the look-up (stat) of its folder "stuck" and of "stuck/file.txt" waits.
#pragma once

#include <fstream>
#include <string>

#include "support/script_mount.h"
#include "support/temp_tree.h"

class HangingMount {
public:
    explicit HangingMount(const TempTree& tree, const std::string& delaysMs = "", bool opening = false,
                          bool stuck = false)
        : read_(control_ / "read"), listing_(control_ / "listing"), open_(opening ? control_ / "open" : ""),
          stat_(stuck ? control_ / "stat" : ""), fuse_("hanging_fs.py", (tree.MakeDir("mnt"), tree / "mnt"),
                                                       {read_, listing_, delaysMs, open_, stat_}, "ok.txt")
    {
    }
    ~HangingMount()
    {
        ReleaseRead();
        ReleaseListing();
        ReleaseOpen();
        ReleaseStat();
    }
    HangingMount(const HangingMount&) = delete;
    HangingMount& operator=(const HangingMount&) = delete;
    const ScriptMount& fuse() const { return fuse_; }
    void ReleaseStat() const
    {
        if (!stat_.empty()) std::ofstream(stat_).put('x');
    }
    void ReleaseRead() const { std::ofstream(read_).put('x'); }
    void ReleaseListing() const { std::ofstream(listing_).put('x'); }
    void ReleaseOpen() const
    {
        if (!open_.empty()) std::ofstream(open_).put('x');
    }

private:
    TempTree control_;
    std::string read_, listing_, open_, stat_;
    ScriptMount fuse_;
};
