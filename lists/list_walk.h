// A list's entries in order, each one's file found and opened a few entries ahead of
// its check; once a file had to wait for the disk, the kernel is asked to read the
// opened files in the background meanwhile (as FolderWalk does).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "lists/folder_walk.h"
#include "lists/list_format.h"
#include "lists/list_paths.h"
#include "lists/list_reader.h"

// One line of the list that is not skipped.
struct WalkedLine {
    std::string text;               // the line as read
    ListLine parsed;                // an entry, or NotAnEntry
    bool cut = false;               // the line was longer than any path (ListReader::Cut)
    std::optional<FoundFile> found; // an entry's file (OpenEntryFile); not for a cut line
    bool probe = false;             // its first read tests whether the files are in memory
};

class ListWalk {
public:
    // Throws EInOutError when the list cannot be opened.
    ListWalk(const std::string& listPath, const std::string& listFolder, size_t ahead = FolderWalk::kAhead);
    void SetBlockRead(std::function<void()> blockRead) { reader_.SetBlockRead(std::move(blockRead)); }
    // The next line that is not skipped; false at the end. A read error of the list
    // (EInOutError) comes after every line read before it.
    bool Next(WalkedLine& line);
    // Whether the first read of the file just taken, when it is a probe, had to wait for
    // the disk. One file in kProbeEvery (kProbeEveryAhead while reading ahead) is a probe,
    // not read ahead, whose first read asks for bytes in memory only: the coming files are
    // read ahead once kWaitsToReadAhead of the last kProbesCounted probes waited (a file
    // now and then waits in a tree that is in memory), and no longer once a probe did not.
    void FirstReadWaited(bool waited);

private:
    bool Read(WalkedLine& line); // the next line, its file opened now

    ListReader reader_;
    std::string listFolder_;
    OpenFolder folder_;
    size_t ahead_;
    static constexpr int kProbeEvery = 8;
    static constexpr int kProbeEveryAhead = 64;
    static constexpr int kProbesCounted = 8;
    static constexpr int kWaitsToReadAhead = 2;

    bool readAhead_ = false;
    int sinceProbe_ = 0;
    int probes_ = 0, waits_ = 0; // probes taken and waits among them, kProbesCounted at a time
    bool tookProbe_ = false;     // the file just taken was not read ahead, to test the disk
    std::deque<WalkedLine> opened_;
    std::exception_ptr error_;
    bool atEnd_ = false;
};
