// The descriptors one run may hold: counted once as it starts, and shared out from that
// count to the walk's folders, the files opened ahead and the digest threads; and the one
// rule for an open that finds no descriptor.
//
// The shares, from left (the descriptors left under the process's limit when the run
// started, less those the run holds for its whole length, counted off as it opens them:
// the walk's first folder, the list and its folder):
//
// | share                                          | taken by    | of left                                    |
// |------------------------------------------------|-------------|--------------------------------------------|
// | folders kept open above the one the walk is in | FolderWalk  | a quarter, from 1 to 8                     |
// | folders listed ahead of the walk, held open    | FolderWalk  | a sixteenth, at most 64; none below 1,024  |
// | files opened ahead of their digest             | both walks  | less 32 (the lanes) and 16 spare, 1 to 32  |
// | the list's folder, held for the entries' opens | ListWalk    | held where 3 or more are left              |
// | files in the digest threads at once            | mostStreams | a half (a quarter below 8,192), 1 to 256   |
// | files waiting for the digest threads to open   | mostToOpen  | an eighth, at most 2,048; none below 8,192 |
//
// The rule: an open that finds no descriptor waits for one of the run's to come back (a
// digest ends and closes its file: DigestQueue::GiveBackADescriptor) and is tried again
// after each; once none of the run's is held, the walk tries once more and a digest
// thread a while more (DescriptorRetry, handed down with the digest threads' shares,
// since the digest layer below keeps its own loop), and then it is the file's error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

#include "digest/digest_shares.h"

class DescriptorBudget {
public:
    // Counts the descriptors left now (a listing of /proc/self/fd).
    DescriptorBudget();
    // From a count of descriptors left.
    explicit DescriptorBudget(size_t left) : left_(left) {}

    size_t Left() const { return left_; }
    // Counts off descriptors the run holds from now to its end.
    void CountOff(size_t held) { left_ = held < left_ ? left_ - held : 0; }

    size_t FoldersKeptOpen() const;
    size_t FoldersListedAhead() const
    {
        return left_ < kLeftToListAhead ? 0 : std::min(kFoldersListedAhead, left_ / 16);
    }
    size_t FilesOpenAhead() const;
    bool HoldsListFolder() const { return left_ >= kLeftForTheListFolder; }
    DigestShares ForDigests() const;

    // Whether an open that failed with error is tried again (the rule above): after each
    // descriptor that giveBack waited for, and once more when none of the run's is held
    // any longer (the digest threads close their files on their own, so one may have come
    // back meanwhile). last belongs to the caller, false before the first open of the one
    // file or folder.
    static bool TryAgain(int error, const std::function<bool()>& giveBack, bool& last);

    // The table's numbers.
    static constexpr size_t kFoldersKeptOpen = 8;
    static constexpr size_t kFoldersListedAhead = 64;
    // Below this, the folders kept open, the files opened ahead, those in the lanes and
    // those waiting take the descriptors first.
    static constexpr size_t kLeftToListAhead = 1024;
    static constexpr size_t kFilesOpenAhead = 32; // bench/README.md has the figures
    // Beside the files opened ahead and those in the lanes: the list, the folders on the
    // way, the window's own.
    static constexpr size_t kSpareDescriptors = 16;
    // A file needs one, and the window of files opened ahead may take another meanwhile.
    static constexpr size_t kLeftForTheListFolder = 3;
    // Below this the descriptors are few: each file in the digest threads may then count
    // (a file they open holds its folder's descriptor and its own while it is opened),
    // and none waits to be opened (a low limit, as under ulimit -n 64, is for the opens).
    static constexpr size_t kFewDescriptors = 8192;

private:
    size_t left_;
};
