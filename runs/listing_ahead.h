// Folders listed ahead of a walk by a few threads of their own (md5z-list), handed to the
// walk in its order, each with the descriptor it was listed through.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/folder_descriptor.h"
#include "runs/folder_listing.h"

// One folder's listing as a walk takes it.
struct ListedFolder {
    std::shared_ptr<const FolderDescriptor> folder; // open; null when it could not be opened
    std::shared_ptr<const FileNames> listing;       // in the walk's order; null when not opened
    int error = 0;                                  // the system's errno when it could not be opened or read to its end
    FileIdentity identity;                          // of the open folder
};

// Puts a listing in the walk's order (what the walk leaves out left out, then sorted);
// called on several threads at once.
using ArrangeListing = void (*)(FileNames& listing);

// The folder name below the folder open as parentFd, opened without following a link and
// read whole through that descriptor, then arranged. An open or a listing that found no
// descriptor is tried again while giveBack gives one back (never without one).
ListedFolder ListBelow(int parentFd, const std::string& name, ArrangeListing arrange,
                       const std::function<bool()>& giveBack);

// Threads that list folders ahead of a walk, started once there is a folder to list.
inline constexpr int kFolderListers = 4;
// Entries the listings made ahead hold together at most (about 64 bytes each), beyond the
// one being made.
inline constexpr size_t kEntriesListedAhead = size_t(1) << 18;

// What the listings made ahead hold: folders and their entries.
struct HeldAhead {
    size_t folders = 0;
    size_t entries = 0;
};
// Whether the listing threads that wait are woken after the walk took a folder (held went
// from before to after), where at most most folders are held: once they came down to half
// the most folders or half kEntriesListedAhead entries, so that a thread woken lists a run
// of folders and not one each time the walk takes one (each wake-up cost the walk a system
// call and the threads a turn at the lock); and at once where the walk's next folder is one
// no thread has taken (nextUntaken).
bool WakeListersAfterTake(HeldAhead before, HeldAhead after, size_t most, bool nextUntaken);

// The walk's order is the order of a depth-first walk of the folders (each before its
// subfolders, each subfolder's whole tree before the next): the threads list the first
// folders of it not yet listed, so the walk finds the next one listed as a rule.
class ListingAhead {
public:
    // At most `most` folders listed ahead at once, on up to `threads` threads (as many as
    // the memory limits leave room for beside one more; those that cannot be started
    // leave it to the others, or to the walk).
    ListingAhead(size_t most, int threads, ArrangeListing arrange);
    // Stops the threads and joins them, but one still in a listing (of a folder the walk
    // no longer needs, one that hangs): it ends on its own once the listing returns.
    ~ListingAhead();
    ListingAhead(const ListingAhead&) = delete;
    ListingAhead& operator=(const ListingAhead&) = delete;

    // The walk has listed a folder itself, open as folder, whose subfolders are
    // listing[from..count): they come next in the walk's order, their depth is depth.
    void Entered(const std::shared_ptr<const FolderDescriptor>& folder, std::shared_ptr<const FileNames> listing,
                 size_t from, size_t count, size_t depth);
    // The walk's next folder, name in the folder open as parentFd, at depth: true with the
    // listing made ahead (waiting while a thread makes it), false when the walk is to list
    // it itself (nothing was made ahead, it could not be for want of a descriptor, or the
    // name no longer leads to the folder listed).
    bool Take(int parentFd, const std::string& name, size_t depth, ListedFolder& listed);
    // The walk leaves a folder at depth without the rest of it: what was ahead below it goes.
    void Abandon(size_t depth);
    // The walk's folder whose listing is listing was opened again as folder: its
    // subfolders left may be listed ahead again.
    void OpenAgain(const FileNames* listing, const std::shared_ptr<const FolderDescriptor>& folder);
    // Descriptors ran short: nothing is listed ahead from now on, what is held ahead is let
    // go and the listings under way are waited for (kListingsEnd at most); true when a
    // descriptor was let go.
    bool LetGo();
    static constexpr std::chrono::milliseconds kListingsEnd{200};
    // Threads started (for tests).
    size_t Threads() const { return threads_.size(); }

private:
    struct State;
    // A listing thread: the next folder in the order, listed outside the lock, until the end.
    static void ListAhead(const std::shared_ptr<State>& shared, size_t index);
    void StartIfWork();

    std::shared_ptr<State> state_;
    std::vector<std::thread> threads_;
    int wanted_;
    bool started_ = false;
};
