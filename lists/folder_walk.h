// The files of a tree in the folder run's order, each opened a few files ahead of its
// digest; once a file had to wait for the disk, the kernel is asked to read the opened
// files in the background meanwhile (asking costs a call per file, so a tree whose
// files are all in memory is never asked for).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/file_services.h"
#include "lists/folder_listing.h"

// One file of the walk.
struct WalkedFile {
    std::string relative; // below the root: folder names and "/", then the file name
    std::string name;     // the stored name and extension
    std::string full;     // root + "/" + relative
    OpenFile file;        // open, or why not
    bool probe = false;   // not read ahead, while others are
};

class FolderWalk {
public:
    // Listing root/prefix with ListFolder (folders only with includeSubfolders) and every
    // folder below it, in the order of SortEntries: a folder's subfolders, each walked
    // whole, before its files. Files are opened relative to their folder.
    FolderWalk(const std::string& root, const std::string& prefix, bool includeSubfolders, size_t ahead = 8);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // The next file, opened; false after the last.
    bool Next(WalkedFile& file);
    // Whether the first read of the file just taken had to wait for the disk. The coming
    // files are read ahead once kWaitsToReadAhead of the last kProbeEvery files waited
    // (a file now and then waits in a tree that is in memory); while they are, one file
    // in kProbeEvery is not, and when it did not wait either, reading ahead stops.
    void FirstReadWaited(bool waited);

private:
    struct Frame;
    bool Walk(WalkedFile& file); // the next file in order, opened now

    std::string root_;
    size_t ahead_;
    static constexpr int kProbeEvery = 64;
    static constexpr int kWaitsToReadAhead = 4;

    bool readAhead_ = false;
    int sinceProbe_ = 0;
    int taken_ = 0, waits_ = 0; // files taken and waits among them, counted kProbeEvery at a time
    bool tookProbe_ = false;    // the file just taken was not read ahead, to test the disk
    std::vector<Frame> stack_;
    std::deque<WalkedFile> opened_;
};
