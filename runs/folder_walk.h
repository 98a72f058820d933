// The files of a tree in the folder run's order, each opened a few files ahead of its
// digest; once a file had to wait for the disk, the kernel is asked to read the opened
// files in the background meanwhile (asking costs a call per file, so a tree whose
// files are all in memory is never asked for). Its folders are listed ahead by a few
// threads (runs/listing_ahead.h) where there are several.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_services.h"
#include "base/folder_descriptor.h"
#include "runs/descriptor_budget.h"
#include "runs/folder_listing.h"
#include "runs/open_ahead.h"
#include "runs/wait_watch.h"

class ListingAhead;

// One file of the walk, or a folder below the first that could not be read.
struct WalkedFile {
    std::string relative; // below the root: folder names and "/", then the file name
    std::string name;     // the stored name and extension
    OpenFile file;        // open, or why not (unless the open is left to the digest: folder)
    // With DeferOpens, the folder it is in, open as long as one holds it: the file is
    // opened there by whoever digests it; readAhead: it is then to be read ahead.
    std::shared_ptr<const FolderDescriptor> folder;
    bool readAhead = false;
    bool probe = false; // its first read tests whether the files are in memory
    // The first file of a folder on another device than the last file's (a mount below the
    // root, or back from one): whether its file system cannot answer the probe
    // (ProbesUnansweredAt), asked of the folder; nothing for the others.
    std::optional<bool> diskUnanswered;
    // Not a file: the folder relative names (without a final "/") could not be opened
    // or read to its end, so what it holds is missing from the walk, or part of it.
    bool unreadableFolder = false;

    // For the window of files opened ahead (OpenAhead).
    bool WaitsForADescriptor() const { return file.OutOfDescriptors(); }
    void StartReadAhead()
    {
        if (unreadableFolder) return;
        file.ReadAhead();
        readAhead = true; // for a file whose open is deferred
    }
};

class FolderWalk {
public:
    // Walks the folder prefix (empty, or ending with "/") below the folder open as
    // rootFd, and every folder below it, in the order of SortEntries: a folder's
    // subfolders, each walked whole, before its files (folders only with
    // includeSubfolders). Every folder is opened from its parent's descriptor without
    // following a link, so neither depth nor a renamed folder lead the walk anywhere
    // else; files are opened relative to their folder. In the root (an empty prefix)
    // the entry named like the list is left out; a list's temporary is left out
    // everywhere, and those of the root are kept in RootTemporaries. Throws
    // EInOutError when the first folder cannot be opened or read to its end. The run's
    // budget gives the files opened ahead and the folders kept open above the one the
    // walk is in (one further up is opened again through ".." of its subfolder when the
    // walk gets back); the first folder is counted off it.
    FolderWalk(int rootFd, const std::string& rootShown, const std::string& prefix, bool includeSubfolders,
               DescriptorBudget& budget);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // The next file, opened, or an unreadable folder; false after the last.
    bool Next(WalkedFile& file);
    // How to wait for a descriptor to come back (a digest ends and closes its file); it
    // returns false when none of ours is held. A file whose open found no descriptor is
    // opened again after each one, until none is held: only then is it not open. The
    // folders listed ahead give theirs back first.
    void SetDescriptorWait(std::function<bool()> giveBack);
    // How many folders may be listed ahead of the walk and on how many threads (by default
    // the budget's FoldersListedAhead() and kFolderListers, runs/listing_ahead.h); before
    // the first Next.
    void ListAhead(size_t folders, int threads);
    // Folders whose listings the walk took from those made ahead, and the listing threads
    // started (for tests).
    size_t FoldersTakenListed() const { return takenListed_; }
    size_t ListingThreads() const;
    // Leaves the opens of files to whoever digests them (WalkedFile::folder), so that
    // they run in parallel; a folder that cannot be shared so has its files opened here.
    void DeferOpens() { deferOpens_ = true; }
    // Where the walk tells what it is about to wait on: a folder it opens and lists, a file
    // it opens itself (the status line names it once the wait lasts).
    void SetWaitWatch(WaitWatch* watch) { watch_ = watch; }
    // Whether the first read of a file taken as a probe had to wait for the disk
    // (ReadAheadPolicy decides what follows).
    void ProbeRead(bool waited) { ahead_.ProbeRead(waited); }
    // Whether the files now wait for the disk (ReadAheadPolicy::ReadingAhead).
    bool ReadingAhead() const { return ahead_.ReadingAhead(); }
    // Whether the disk of the files says it rotates (OpenAhead::Rotating).
    bool Rotating() const { return ahead_.Rotating(); }
    uint64_t Device() const { return ahead_.Device(); } // that disk's (OpenAhead::Device)
    // Whether those files cannot say whether they wait for it (OpenAhead::ProbesUnanswered).
    bool ProbesUnanswered() const { return ahead_.ProbesUnanswered(); }
    const std::vector<std::string>& RootTemporaries() const { return rootTemporaries_; }

private:
    struct Frame;
    bool Walk(WalkedFile& file);      // the next item in order, opened now
    bool NextAhead(WalkedFile& file); // the next through the window of files opened ahead
    void Enter(const std::string& name);
    void StartListingAhead();
    void Leave();
    bool Reopen(size_t level);
    void Unreadable(const std::string& prefix);

    size_t keptOpen_; // folders kept open above the one the walk is in
    OpenAhead<WalkedFile> ahead_;
    std::vector<Frame> stack_;
    std::deque<std::string> unreadable_; // folders met while walking, not yet handed out
    std::vector<std::string> rootTemporaries_;
    std::function<bool()> giveBack_;
    // Folders listed ahead by threads of their own; decided at the first folder entered.
    std::unique_ptr<ListingAhead> listing_;
    bool aheadDecided_ = false;
    size_t aheadFolders_;   // the budget's FoldersListedAhead() unless ListAhead says
    int aheadThreads_ = -1; // -1: kFolderListers
    size_t takenListed_ = 0;
    dev_t lastDevice_ = 0; // the folder's of the last file walked
    bool deferOpens_ = false;
    WaitWatch* watch_ = nullptr;
};
