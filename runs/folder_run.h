// The folder checksum run: walks a tree depth first, folders before files, and writes
// one list in its root with an entry line for every file that could be read.
#pragma once

#include <memory>
#include <string>

#include "base/folder_descriptor.h"
#include "digest/stream_digest.h"
#include "lists/list_writer.h"
#include "runs/wait_watch.h"

// What the run needs from the window.
class FolderRunHost {
public:
    virtual ~FolderRunHost() = default;
    virtual void ShowStatus(const std::string& relativePath) = 0;
    virtual void AddJournalLine(const std::string& line) = 0;
    virtual bool LowerCaseDigests() = 0; // read anew for every entry line
    // Where the digests report their blocks (the bar and pending events).
    virtual DigestProgress& Progress() = 0;
};

// The state of one run; it belongs to the command invocation that started it.
struct FolderRun {
    FolderRunHost& Host;
    std::string Root;
    std::unique_ptr<ListWriter> ListFile;
    bool ListCreated = false;
    // The root, open from the start of the run: the walk descends from it and the
    // list is written into it, wherever its name leads meanwhile.
    FolderDescriptor RootFolder = {};
    // A folder below the root could not be read: a run that met no file then keeps
    // the old list, which may name what that folder holds.
    bool FoldersUnread = false;
    // What the walk waits on (a listing, an open), for the window to name meanwhile.
    WaitWatch Waiting = {};

    std::string ListPath() const;
    // The end of a run: the list replaces the old one, or, when the run met no file
    // and read every folder, the old list is removed. Throws EInOutError (the old list
    // then kept).
    void Finish();
};

// Handles the folder root/prefix and everything below it (prefix: empty, or ending
// with the separator). A folder below it that cannot be opened or read to its end is
// a remark in the journal, and the run goes on. Throws EInOutError when the root or
// the folder root/prefix cannot be opened or read, or the list cannot be written.
void ScanFolder(FolderRun& run, const std::string& prefix, bool includeSubfolders);
