// The list walk: reading, parsing and the window of entries opened ahead.
#include "runs/list_walk.h"

#include <utility>

#include "base/file_services.h"
#include "runs/descriptor_wait.h"

namespace {

// The list's folder held open for the entries' opens, unless that would take one of the
// last two descriptors: a file needs one, and the window may take another meanwhile
// (its descriptors are counted here, after the list's own). Without it the entries are
// opened by their paths.
FolderDescriptor ListFolder(const std::string& listFolder)
{
    if (DescriptorsLeft() < 3) return {};
    return FolderDescriptor::AtPath(listFolder);
}

} // namespace

ListWalk::ListWalk(const std::string& listPath, const std::string& listFolder, size_t ahead, bool deferOpens)
    : reader_(listPath), listPath_(listPath), listFolder_(listFolder), folder_(ListFolder(listFolder)),
      ahead_(ahead < 1 ? 1 : ahead),
      // One descriptor of the folder for the walk and the digest threads: where few are
      // left, a second would be one a file cannot have.
      deferOpens_(deferOpens && folder_.IsOpen())
{
    ::fstat(reader_.Descriptor(), &atOpen_);
}

bool ListWalk::Changed() const
{
    struct stat now {
    }, named{};
    if (endedShort_ || ::fstat(reader_.Descriptor(), &now) != 0) return true;
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (now.st_size != atOpen_.st_size || !same(now.st_mtim, atOpen_.st_mtim) || !same(now.st_ctim, atOpen_.st_ctim))
        return true;
    // Replaced by another file under its name (or its name gone).
    return ::stat(listPath_.c_str(), &named) != 0 || named.st_dev != now.st_dev || named.st_ino != now.st_ino;
}

bool ListWalk::Read(WalkedLine& line)
{
    while (reader_.ReadLine(line.text)) {
        // Cut short while it was read: its last line may be a piece of one.
        if (reader_.EndFoundAt() >= 0 && reader_.EndFoundAt() < atOpen_.st_size) {
            endedShort_ = true;
            return false;
        }
        if (line.text.empty()) continue; // skipped, as its parse would say
        line.parsed = ParseListLine(line.text);
        if (line.parsed.kind == LineKind::Skipped) continue;
        line.cut = reader_.Cut(); // line is a fresh one: no file, no probe yet
        if (line.parsed.kind == LineKind::Entry && !line.cut) {
            // Files in memory are found and opened by the digest threads, in parallel.
            if (deferOpens_ && !readAhead_.ReadingAhead()) {
                line.folder = &folder_;
                line.probe = readAhead_.NextIsProbe();
                return true;
            }
            OpenEntry(line);
            line.probe = line.found && readAhead_.NextIsProbe();
            if (line.found && readAhead_.ReadingAhead() && !line.probe) line.found->file.ReadAhead();
        }
        return true;
    }
    return false;
}

void ListWalk::OpenEntry(WalkedLine& line)
{
    const WaitingOn waiting(watch_, line.parsed.entry.path);
    line.found = OpenEntryFile(line.parsed.entry, listFolder_, folder_.Descriptor());
}

bool ListWalk::WaitsForADescriptor() const
{
    return !opened_.empty() && opened_.back().found && opened_.back().found->file.OutOfDescriptors();
}

bool ListWalk::Next(WalkedLine& line)
{
    if (opened_.empty() && !atEnd_ && !error_ && deferOpens_ && !readAhead_.ReadingAhead()) {
        // Files in memory are found and opened by whoever digests them: no line is held
        // ahead here (a read error of the list comes at once: no line is before it).
        line.found.reset();
        line.folder = nullptr;
        line.cut = line.probe = line.readAhead = false;
        if (!Read(line)) {
            atEnd_ = true;
            return false;
        }
    } else if (!NextAhead(line)) {
        return false;
    }
    for (bool last = false; line.found && !line.found->file.IsOpen() &&
                            TryAgainForADescriptor(line.found->file.Error(), giveBack_, last);) {
        OpenEntry(line);
        if (line.found && readAhead_.ReadingAhead() && !line.probe) line.found->file.ReadAhead();
    }
    return true;
}

bool ListWalk::NextAhead(WalkedLine& line)
{
    // No more are opened ahead once an open found no descriptor: it is opened again when
    // its turn comes, and the window shrinks to the descriptors there are.
    while (!atEnd_ && !error_ && opened_.size() < ahead_ && !WaitsForADescriptor()) {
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
    for (WalkedLine& line : opened_)
        if (!line.probe) {
            if (line.found) line.found->file.ReadAhead();
            line.readAhead = line.folder != nullptr; // for a file whose open is deferred
        }
}
