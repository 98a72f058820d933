// The list walk: reading, parsing and the window of entries opened ahead.
#include "lists/list_walk.h"

#include <utility>

// Keeps a queue of up to ahead_ parsed lines, with the files of their entries already opened,
// between the list reader and the caller. Next tops the queue up through Read and hands lines out
// in list order, while ProbeRead can start read-ahead for files still queued. An ahead of 0
// becomes 1, since with no room Next would read nothing and report the end at once.
ListWalk::ListWalk(const std::string& listPath, const std::string& listFolder, size_t ahead)
    : reader_(listPath), listFolder_(listFolder), folder_(listFolder), ahead_(ahead < 1 ? 1 : ahead)
{
}

bool ListWalk::Read(WalkedLine& line)
{
    while (reader_.ReadLine(line.text)) {
        line.parsed = ParseListLine(line.text);
        if (line.parsed.kind == LineKind::Skipped) continue;
        line.cut = reader_.Cut(); // line is a fresh one: no file, no probe yet
        // A cut line has lost its tail, so no file is looked up for it; it is still returned, with
        // cut set.
        if (line.parsed.kind == LineKind::Entry && !line.cut) {
            line.found = OpenEntryFile(line.parsed.entry, listFolder_, folder_.Descriptor());
            line.probe = line.found && readAhead_.NextIsProbe();
            if (line.found && readAhead_.ReadingAhead() && !line.probe) line.found->file.ReadAhead();
        }
        return true;
    }
    return false;
}

bool ListWalk::Next(WalkedLine& line)
{
    while (!atEnd_ && !error_ && opened_.size() < ahead_) {
        WalkedLine next;
        try {
            if (!Read(next)) {
                atEnd_ = true;
                break;
            }
        } catch (...) {
            error_ = std::current_exception(); // reported once the lines before it are
            break;
        }
        opened_.push_back(std::move(next));
    }
    if (opened_.empty()) {
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
        return false;
    }
    line = std::move(opened_.front());
    opened_.pop_front();
    return true;
}

void ListWalk::ProbeRead(bool waited)
{
    if (!readAhead_.ProbeRead(waited)) return;
    // Files queued while ReadingAhead was false got no read-ahead in Read, so they get it here;
    // probes stay without it.
    for (const WalkedLine& line : opened_)
        if (line.found && !line.probe) line.found->file.ReadAhead();
}
