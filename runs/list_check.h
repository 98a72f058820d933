// The list check: every entry of a checksum list looked up, digested and compared, with
// a remark for each line that does not pass, in the order of the list.
#pragma once

#include <memory>
#include <string>

#include "digest/stream_digest.h"
#include "runs/descriptor_budget.h"
#include "runs/wait_watch.h"

class ListWalk;

// What a line of the list (or the list as a whole) is reported for.
enum class CheckRemark {
    Missing,           // the entry's path names nothing (ENOENT, ENOTDIR, a dangling link)
    Unreadable,        // it names something that could not be opened or read to its end,
                       // or that is no regular file (a folder, device, pipe, socket, link loop)
    Damaged,           // its file was read to the end and its digest differs
    NotAListLine,      // the line is of no list form
    MoreNotAListLines, // after kShownNotAListLines of them, how many more (shown: the count)
    NoEntries,         // the whole list names no file to check (shown: the list's path)
    NotAList,          // the list is binary data with no entry, not read on (shown: its path)
    ListChanged,       // the list changed while it was checked (shown: the list's path)
};

// The lines of no list form the journal shows; the rest are counted.
inline constexpr int kShownNotAListLines = 1000;

// What the check needs from the window.
class ListCheckHost {
public:
    virtual ~ListCheckHost() = default;
    // The entry in hand: its name as written (bytes; the host makes it readable).
    virtual void ShowStatus(const std::string& name) = 0;
    // A remark; shown is the path as written, or the line, made readable.
    virtual void AddRemark(CheckRemark remark, const std::string& shown) = 0;
    // Called between files and after every block read from the list.
    virtual void LetEventsRun() = 0;
    // Where the digests report their blocks (the bar and pending events).
    virtual DigestProgress& Progress() = 0;
};

// What the check found.
struct ListCheckVerdict {
    int remarks = 0;
    bool AllWell() const { return remarks == 0; }
};

// One check of one list; it belongs to the command invocation that started it.
class ListCheck {
public:
    // Opens the list; throws EInOutError when it cannot be opened.
    ListCheck(ListCheckHost& host, const std::string& listPath);
    ~ListCheck();
    ListCheck(const ListCheck&) = delete;
    ListCheck& operator=(const ListCheck&) = delete;

    // Checks every entry. A list that cannot be read to its end throws EInOutError
    // after the remarks of every line read before the error. A list whose start is
    // binary data with no entry gets the one remark NotAList and is read no further.
    ListCheckVerdict Run();
    // Where the run's thread tells what it waits on (an entry's file it opens itself), for
    // the window to name meanwhile; watch outlives the check.
    void SetWaitWatch(WaitWatch* watch);

private:
    ListCheckHost& host_;
    std::string listPath_;
    DescriptorBudget budget_; // counted as the check starts, before the list is opened
    std::unique_ptr<ListWalk> list_;
};
