// A list's entries in order, each one's file found and opened a few entries ahead of
// its check; once a file had to wait for the disk, the kernel is asked to read the
// opened files in the background meanwhile (as FolderWalk does). While the files are
// in memory, finding and opening them is left to the digest threads.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "base/folder_descriptor.h"
#include "lists/list_format.h"
#include "lists/list_paths.h"
#include "lists/list_reader.h"
#include "runs/descriptor_budget.h"
#include "runs/lines_ahead.h"
#include "runs/open_ahead.h"
#include "runs/wait_watch.h"

// One line of the list that is not skipped.
struct WalkedLine {
    LineKind kind = LineKind::NotAnEntry; // Entry or NotAnEntry
    bool cut = false;                     // the line was longer than any path (ListReader::Cut)
    // An entry's name as written with the line's trailing blanks; for a line of no list
    // form, the line as read.
    std::string text;
    size_t pathLength = 0;          // an entry's name is the first pathLength bytes of text
    MD5Digest expected{};           // an entry's digest as the list gives it
    size_t count = 1;               // the lines of no list form it stands for (ParsedLine::count)
    std::optional<FoundFile> found; // an entry's file (OpenEntryFile); not for a cut line
    bool probe = false;             // its first read tests whether the files are in memory
    // The first entry with a file (opened by the walk, wherever the deferred opens are):
    // whether its file system cannot answer the probe (ProbesUnansweredAt), since the
    // entries may lead to another disk than the list's; nothing for the others.
    std::optional<bool> diskUnanswered;
    // The list's folder (the walk's, open as long as the walk lives), when the entry's file
    // is left to the digest threads to find and open (then found is nothing); readAhead:
    // the kernel is to be asked to read it ahead.
    const FolderDescriptor* folder = nullptr;
    bool readAhead = false;

    // An entry's name as written, without the line's trailing blanks.
    std::string_view Path() const { return std::string_view(text).substr(0, pathLength); }
    // For the window of files opened ahead (OpenAhead).
    bool WaitsForADescriptor() const { return found && found->file.OutOfDescriptors(); }
    void StartReadAhead()
    {
        if (found) found->file.ReadAhead();
        readAhead = folder != nullptr; // for a file whose open is deferred
    }
};

class ListWalk {
public:
    // Throws EInOutError when the list cannot be opened. The run's budget gives the files
    // opened ahead and whether the list's folder is held; the list and its folder are
    // counted off it. deferOpens: entries' files in memory are left to the digest threads
    // (WalkedLine::folder).
    // textsShown: the lines of no list form given with their text; the later ones come as
    // their count (WalkedLine::count), many in one.
    ListWalk(const std::string& listPath, const std::string& listFolder, DescriptorBudget& budget,
             bool deferOpens = false, size_t textsShown = SIZE_MAX);
    // Called on the walk's thread after every block read from the list (ListReader's), also
    // for those read ahead (LinesAhead).
    void SetBlockRead(std::function<void()> blockRead)
    {
        blockRead_ = std::move(blockRead);
        reader_.SetBlockRead(blockRead_);
    }
    // Before the first line: the list is binary data with no entry (ListReader::NotAList).
    bool NotAList() { return !lines_ && reader_.NotAList(); } // the reader is the reading thread's once it reads
    // How to wait for a descriptor to come back (a digest ends and closes its file); it
    // returns false when none of ours is held. A file whose open found no descriptor is
    // opened again after each one, until none is held: only then is it not open.
    void SetDescriptorWait(std::function<bool()> giveBack) { giveBack_ = std::move(giveBack); }
    // Where the walk tells what it is about to wait on: an entry's file it opens itself
    // (the status line names it once the wait lasts).
    void SetWaitWatch(WaitWatch* watch) { watch_ = watch; }
    // The next line that is not skipped; false at the end. A read error of the list
    // (EInOutError) comes after every line read before it.
    bool Next(WalkedLine& line);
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
    // The list's folder, open (unless descriptors were too few), as long as the walk lives.
    const std::shared_ptr<const FolderDescriptor>& Folder() const { return folder_; }
    // Whether the list has changed since it was opened: its end found before the size it
    // had then (the walk ends there, without the line cut short), its size or times
    // changed (ListReader::ChangedSinceOpen: a size FUSE reported wrong is none), or its
    // path naming another file now.
    bool Changed() const;

private:
    bool Read(WalkedLine& line);      // the next line, its file opened now
    bool NextAhead(WalkedLine& line); // the next through the window of lines opened ahead
    void OpenEntry(WalkedLine& line);

    ListReader reader_;
    std::function<void()> blockRead_;
    std::unique_ptr<LinesAhead> lines_; // from the first line on (after NotAList); before reader_ goes
    std::string listPath_;
    struct stat atOpen_ {}; // the list as it was opened
    bool endedShort_ = false;
    std::string listFolder_;
    OpenAhead<WalkedLine> ahead_;
    std::shared_ptr<const FolderDescriptor> folder_; // the list's folder (never null)
    bool deferOpens_;         // entries' files in memory are the digest threads' to open, from folder_
    bool firstFound_ = false; // an entry's file has been opened here (the first's disk asked)
    size_t textsShown_;
    std::function<bool()> giveBack_;
    WaitWatch* watch_ = nullptr;
    std::exception_ptr error_;
    bool atEnd_ = false;
};
