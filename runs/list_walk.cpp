// The list walk: reading, parsing and the window of entries opened ahead.
#include "runs/list_walk.h"

#include <utility>

#include "base/file_services.h"

namespace {

// The list's folder held open for the entries' opens, unless that would take one of the
// last descriptors (DescriptorBudget::HoldsListFolder, with the list counted off).
// Without it the entries are opened by their paths.
std::shared_ptr<const FolderDescriptor> ListFolder(const std::string& listFolder, DescriptorBudget& budget)
{
    budget.CountOff(1); // the list, open by now
    if (!budget.HoldsListFolder()) return std::make_shared<const FolderDescriptor>();
    auto folder = std::make_shared<const FolderDescriptor>(FolderDescriptor::AtPath(listFolder));
    if (folder->IsOpen()) budget.CountOff(1);
    return folder;
}

} // namespace

ListWalk::ListWalk(const std::string& listPath, const std::string& listFolder, DescriptorBudget& budget,
                   bool deferOpens, size_t textsShown)
    : reader_(listPath), listPath_(listPath), listFolder_(listFolder), ahead_(budget.FilesOpenAhead()),
      folder_(ListFolder(listFolder, budget)),
      // One descriptor of the folder for the walk and the digest threads: where few are
      // left, a second would be one a file cannot have.
      deferOpens_(deferOpens && folder_->IsOpen()), textsShown_(textsShown)
{
    ::fstat(reader_.Descriptor(), &atOpen_);
    // Where the entries' files are; the list itself where its folder is not held.
    ahead_.ReadsFrom(folder_->IsOpen() ? folder_->Descriptor() : reader_.Descriptor());
}

bool ListWalk::Changed() const
{
    struct stat now {
    }, named{};
    if (endedShort_ || reader_.ChangedSinceOpen() || ::fstat(reader_.Descriptor(), &now) != 0) return true;
    // Replaced by another file under its name (or its name gone).
    return ::stat(listPath_.c_str(), &named) != 0 || named.st_dev != now.st_dev || named.st_ino != now.st_ino;
}

bool ListWalk::Read(WalkedLine& line)
{
    // Read and parsed ahead, blank lines and comments skipped there.
    if (!lines_) lines_ = std::make_unique<LinesAhead>(reader_, int64_t(atOpen_.st_size), blockRead_, textsShown_);
    ParsedLine parsed;
    if (lines_->Next(parsed)) { // line is a fresh one: no file, no probe yet
        line.kind = parsed.kind;
        line.cut = parsed.cut;
        line.text.assign(parsed.text);
        line.pathLength = parsed.pathLength;
        line.expected = parsed.expected;
        line.count = parsed.count;
        if (line.kind == LineKind::Entry && !line.cut) {
            // Files are found and opened by the digest threads, in parallel; those from the
            // disk read ahead as they are opened (OpenAhead::Passes).
            if (deferOpens_ && firstFound_) {
                line.folder = folder_.get();
                line.probe = ahead_.NextIsProbe();
                line.readAhead = ahead_.ReadingAhead() && !line.probe;
                return true;
            }
            OpenEntry(line);
            if (!firstFound_ && line.found && line.found->file.IsOpen()) {
                firstFound_ = true;
                line.diskUnanswered = ProbesUnansweredAt(line.found->file.Descriptor());
            }
            line.probe = line.found && ahead_.NextIsProbe();
            if (line.found && ahead_.ReadingAhead() && !line.probe) line.found->file.ReadAhead();
        }
        return true;
    }
    endedShort_ = lines_->EndedShort();
    return false;
}

void ListWalk::OpenEntry(WalkedLine& line)
{
    const WaitingOn waiting(watch_, std::string(line.Path()));
    line.found = OpenEntryFile(line.text, line.Path(), listFolder_, folder_->Descriptor());
}

bool ListWalk::Next(WalkedLine& line)
{
    if (!atEnd_ && !error_ && ahead_.Passes(deferOpens_)) {
        // Files in memory are found and opened by whoever digests them: no line is held
        // ahead here (a read error of the list comes at once: no line is before it).
        line.found.reset();
        line.diskUnanswered.reset();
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
                            DescriptorBudget::TryAgain(line.found->file.Error(), giveBack_, last);) {
        OpenEntry(line);
        if (line.found && ahead_.ReadingAhead() && !line.probe) line.found->file.ReadAhead();
    }
    return true;
}

bool ListWalk::NextAhead(WalkedLine& line)
{
    const bool more = ahead_.Next(line, [this](WalkedLine& next) {
        if (atEnd_ || error_) return false;
        try {
            if (!Read(next)) {
                atEnd_ = true;
                return false;
            }
        } catch (...) {
            error_ = std::current_exception(); // reported once the lines before it are
            return false;
        }
        return true;
    });
    if (!more && error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return more;
}
