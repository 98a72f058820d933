// The files of a tree in the folder run's order, each opened a few files ahead of its
// digest; once a file had to wait for the disk, the kernel is asked to read the opened
// files in the background meanwhile (asking costs a call per file, so a tree whose
// files are all in memory is never asked for).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/file_services.h"
#include "lists/folder_listing.h"
#include "lists/read_ahead.h"

// One file of the walk.
struct WalkedFile {
    std::string relative; // below the root: folder names and "/", then the file name
    std::string name;     // the stored name and extension
    OpenFile file;        // open, or why not
    bool probe = false;   // its first read tests whether the files are in memory
};

class FolderWalk {
public:
    // Listing root/prefix with ListFolder (folders only with includeSubfolders) and every
    // folder below it, in the order of SortEntries: a folder's subfolders, each walked
    // whole, before its files. Files are opened relative to their folder.
    FolderWalk(const std::string& root, const std::string& prefix, bool includeSubfolders,
               size_t ahead = FilesOpenAhead());
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // The next file, opened; false after the last.
    bool Next(WalkedFile& file);
    // How to wait for a descriptor to come back (a digest ends and closes its file); it
    // returns false when none of ours is held. A file whose open found no descriptor is
    // opened again after each one, until none is held: only then is it not open.
    void SetDescriptorWait(std::function<bool()> giveBack) { giveBack_ = std::move(giveBack); }
    // Whether the first read of a file taken as a probe had to wait for the disk
    // (ReadAheadPolicy decides what follows).
    void ProbeRead(bool waited);

private:
    struct Frame;
    bool Walk(WalkedFile& file); // the next file in order, opened now

    std::string root_;
    size_t ahead_;
    ReadAheadPolicy readAhead_;
    std::vector<Frame> stack_;
    std::deque<WalkedFile> opened_;
    std::function<bool()> giveBack_;
};
