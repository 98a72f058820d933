// A digest thread's own table of descriptors: its files opened and closed without the
// process's table lock, the process's folders reached by descriptors brought into it.
#pragma once

#include <memory>
#include <vector>

#include "base/folder_descriptor.h"

// Whether the digest threads take tables of their own: asked once a run. The system gives
// pidfd_open and pidfd_getfd on this process (tried each time until it refuses for good;
// close_range's unsharing is tried by each thread, and one refused keeps the process's
// table), and neither the seam nor MD5Z_SHARED_TABLE (set and not "0") says no.
bool OwnTablesAllowed();
// Whether this build may take them: ThreadSanitizer keeps one table of descriptor numbers
// for the whole process, so two threads' files numbered alike in tables of their own look
// to it like one descriptor raced for, and a build with it keeps the process's table.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kOwnTablesBuilt = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kOwnTablesBuilt = false;
#else
inline constexpr bool kOwnTablesBuilt = true;
#endif
#else
inline constexpr bool kOwnTablesBuilt = true;
#endif
// Test seam: true makes OwnTablesAllowed false, as where the system refuses; false: back
// to what the system gives.
void RefuseOwnTables(bool refuse);

// The table of the thread that took it. A descriptor number of the process's table means
// another file, or none, in a table of its own: such numbers are used here only to
// bring their files in. Nothing is closed by its destructor (Leave, on its thread).
class ThreadTable {
public:
    using Folder = std::shared_ptr<const FolderDescriptor>;

    // On the thread that uses it: a table of its own holding 0-2 and nothing else of the
    // process's (a pipe's end or a list kept open by a copy would stay open meanwhile),
    // and a pidfd of the process. False, and the process's table kept, where refused.
    bool Take();
    bool Own() const { return own_; }
    // The thread's descriptor of folder (open in the process's table): its own there where
    // the table is the process's; else brought in on first use and kept, with a reference
    // to folder, while among the last few used. -1 with errno when it cannot be brought in.
    int FolderFd(const Folder& folder);
    // Another descriptor, in this table, of the file numbered fd in the process's table
    // (the process's own number where the table is the process's); -1 with errno.
    int Bring(int fd);
    // Lets go a reference to a folder: at once where it is not the last (kept here too) or
    // the table is the process's; else it waits in LetGo for a thread of the process's
    // table, since the last reference closes the process's descriptor.
    void Release(Folder& folder);
    // The folders kept let go (their descriptors here closed), as Release lets them go.
    void LetGoFolders();
    // References waiting for a thread of the process's table to release them.
    std::vector<Folder>& LetGo() { return letGo_; }
    // At the thread's end: its folders let go, the pidfd closed.
    void Leave();

private:
    struct Kept {
        Folder folder;
        int fd;
    };
    // Folders kept at once: a share of files comes from one folder as a rule, or two
    // where the walk goes on into the next.
    static constexpr size_t kFoldersKept = 2;

    bool own_ = false;
    int pidfd_ = -1;
    std::vector<Kept> kept_; // the one used last at the back
    std::vector<Folder> letGo_;
};
