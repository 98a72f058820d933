// The list check's loop: the list walked, its files digested in the lanes, the remarks
// handed to the host in the order of the lines.
#include "runs/list_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "base/code_page.h"
#include "digest/digest_queue.h"
#include "digest/file_outcome.h"
#include "digest/file_stream.h"
#include "lists/list_paths.h"
#include "runs/list_walk.h"
#include "runs/walk_feed.h"

namespace {

// Lines and paths longer than this are shown cut, with "…".
constexpr size_t kShownChars = 200;

// A line that is no entry as the journal shows it: without its blanks at both ends,
// its zero bytes kept (they show as their pictures).
std::string ShownLine(const std::string& line)
{
    const auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= 32; };
    size_t begin = 0, end = line.size();
    while (begin < end && blank(line[begin])) ++begin;
    while (end > begin && blank(line[end - 1])) --end;
    return ReadableText(line.substr(begin, end - begin), kShownChars);
}

// A line of the list waiting for its turn in the journal: a remark already known, or
// an entry whose file is being digested. Built where the queue keeps it, its text's room
// kept for the next line there.
struct CheckedLine {
    std::optional<CheckRemark> remark; // known before any digest: the line gets it whatever
    bool probe = false;
    uint32_t pathLength = 0; // an entry's: the trimmed name, the start of text
    // For such a remark, the line or the name as the journal shows it; for an entry, its
    // name as written with the line's trailing blanks.
    std::string text;
    MD5Digest expected{}; // an entry's digest as the list gives it

    std::string_view Path() const { return std::string_view(text).substr(0, pathLength); }
    // Emptied for the next line, its text's room kept unless a long name took much.
    void Reset()
    {
        remark.reset();
        probe = false;
        pathLength = 0;
        if (text.capacity() > kKeptRoom) text = std::string();
        text.clear();
    }
    static constexpr size_t kKeptRoom = 256;
};

// An entry to check, into checked: its name copied (the walk's line keeps its room), its
// expected digest.
void EntryToCheck(const WalkedLine& line, CheckedLine& checked)
{
    checked.probe = line.probe;
    // The trimmed name is the start of the name as written (the trailing blanks cut off).
    checked.text.assign(line.text);
    checked.pathLength = uint32_t(line.pathLength);
    checked.expected = line.expected;
}

// The same, the name moved rather than copied (what checked held goes to line, which
// holds the next line's name next).
void TakeEntryToCheck(WalkedLine& line, CheckedLine& checked)
{
    checked.probe = line.probe;
    checked.text.swap(line.text);
    checked.pathLength = uint32_t(line.pathLength);
    checked.expected = line.expected;
}

// A line with a remark known before any digest, into checked.
void RemarkToCheck(CheckRemark remark, std::string shown, CheckedLine& checked)
{
    checked.remark = remark;
    checked.text = std::move(shown);
}

// What the journal shows of a line.
std::string Shown(const CheckedLine& checked)
{
    return checked.remark ? checked.text : ReadableText(std::string(checked.Path()));
}

// The files of the entries left to the digest threads: found and opened there as
// OpenEntryFile finds them, from the list's folder open (the walk's). One for the check,
// made before its queue, so it outlives the threads; kept is the line the queue keeps.
class EntryFinder final : public DigestWorkers::FileFinder {
public:
    EntryFinder(const std::string& listFolder, std::shared_ptr<const FolderDescriptor> folder)
        : listFolder_(listFolder), folder_(std::move(folder))
    {
    }
    std::optional<OpenFile> Open(const void* kept, ThreadTable& table) const override
    {
        const CheckedLine& line = *static_cast<const CheckedLine*>(kept);
        // The digest thread's descriptor of the folder: the process's may be another file there.
        const int folderFd = table.FolderFd(folder_);
        if (folderFd < 0) return OpenFile::Failed(errno);
        std::optional<FoundFile> found = OpenEntryFile(line.text, line.Path(), listFolder_, folderFd, false);
        if (!found) return std::nullopt;
        return std::move(found->file);
    }
    // The first open OpenEntryFile makes, where it is the name as written under the list's folder.
    bool FirstOpenOf(const void* kept, ThreadTable& table, FirstOpen& first) const override
    {
        const CheckedLine& line = *static_cast<const CheckedLine*>(kept);
        if (!EntryOpenedFirst(line.text, listFolder_, 0)) return false;
        first = {table.FolderFd(folder_), line.text.c_str(), folder_.get()};
        return first.folderFd >= 0;
    }
    std::optional<OpenFile> OpenAfter(const void* kept, ThreadTable& table, OpenFile firstTried) const override
    {
        const CheckedLine& line = *static_cast<const CheckedLine*>(kept);
        const int folderFd = table.FolderFd(folder_);
        if (folderFd < 0) return OpenFile::Failed(errno);
        std::optional<FoundFile> found =
            OpenEntryFile(line.text, line.Path(), listFolder_, folderFd, false, &firstTried);
        if (!found) return std::nullopt;
        return std::move(found->file);
    }
    // The file of line, as the queue keeps it.
    DigestWorkers::ToOpen ToOpen(const CheckedLine& line, bool readAhead) const
    {
        return {nullptr, nullptr, line.probe, readAhead, this, &line};
    }

private:
    const std::string& listFolder_;
    const std::shared_ptr<const FolderDescriptor> folder_; // the walk's, shared once for the check
};

// The verdict on an entry's file the digest threads could not open.
CheckRemark OpenRemark(int error) { return error == ENOENT ? CheckRemark::Missing : CheckRemark::Unreadable; }

// What the journal will say of the line, into checked, and the file to digest for it, if any.
void ToCheck(WalkedLine& line, std::unique_ptr<FileStream>& stream, CheckedLine& checked)
{
    if (line.kind == LineKind::NotAnEntry)
        return RemarkToCheck(CheckRemark::NotAListLine, ShownLine(line.text), checked);
    const std::string path(line.Path());
    if (line.cut) // longer than any path: no file has that name
        return RemarkToCheck(CheckRemark::Missing, ReadableText(path, kShownChars), checked);
    if (!line.found) return RemarkToCheck(CheckRemark::Missing, ReadableText(path), checked);
    // It exists but could not be opened (no permission, a folder that cannot be searched).
    if (!line.found->file.IsOpen()) return RemarkToCheck(CheckRemark::Unreadable, ReadableText(path), checked);
    stream = std::make_unique<FileStream>(std::move(line.found->file));
    if (line.probe) stream->ProbeTheFirstRead();
    EntryToCheck(line, checked);
}

// The verdict on an entry's file once the digest threads are done with it: one they could
// not open is missing or unreadable, one not read whole (a failed read, a file changed
// while it was read) is a read problem, never damage.
std::optional<CheckRemark> DigestRemark(const FileOutcome& outcome, const MD5Digest& expected)
{
    switch (outcome.kind) {
    case FileOutcome::Kind::NotOpened: return OpenRemark(outcome.error);
    case FileOutcome::Kind::ChangedWhileRead:
    case FileOutcome::Kind::ReadFailed: return CheckRemark::Unreadable;
    case FileOutcome::Kind::Whole: break;
    }
    if (std::memcmp(expected.bytes, outcome.digest.bytes, sizeof expected.bytes) != 0) return CheckRemark::Damaged;
    return std::nullopt;
}

} // namespace

ListCheck::ListCheck(ListCheckHost& host, const std::string& listPath)
    : host_(host), listPath_(listPath),
      list_(std::make_unique<ListWalk>(listPath, FolderPart(listPath), budget_, true, kShownNotAListLines))
{
    list_->SetBlockRead([this] { host_.LetEventsRun(); });
}

ListCheck::~ListCheck() = default;

void ListCheck::SetWaitWatch(WaitWatch* watch) { list_->SetWaitWatch(watch); }

ListCheckVerdict ListCheck::Run()
{
    ListCheckVerdict verdict;
    // Binary data picked by mistake: said at once, not read line by line to its end.
    if (list_->NotAList()) {
        host_.AddRemark(CheckRemark::NotAList, ReadableText(listPath_));
        ++verdict.remarks;
        return verdict;
    }
    // Before the queue: its threads use them.
    const std::string listFolder = FolderPart(listPath_);
    const EntryFinder finder(listFolder, list_->Folder());
    DigestQueue<CheckedLine> queue(host_.Progress(), budget_.ForDigests());
    size_t entries = 0;
    // Lines of no list form past those the journal shows: counted, not queued.
    int64_t notListLines = 0;
    int64_t moreNotListLines = 0;
    std::string status; // the name the status line is given, its room kept
    const auto showStatus = [&](const WalkedLine& line) {
        if (line.pathLength == line.text.size()) return host_.ShowStatus(line.text); // no trailing blanks
        status.assign(line.Path());
        host_.ShowStatus(status);
    };
    const auto put = [&](WalkedLine& line) {
        if (line.kind == LineKind::Entry) ++entries;
        if (line.kind == LineKind::NotAnEntry && (notListLines += int64_t(line.count)) > kShownNotAListLines) {
            moreNotListLines += int64_t(line.count); // those past the shown ones come as their count
            return;
        }
        if (line.folder) { // found and opened by the digest threads
            showStatus(line);
            const bool readAhead = line.readAhead;
            queue.EmplaceToOpen([&](CheckedLine& checked) { TakeEntryToCheck(line, checked); },
                                [&](const CheckedLine& kept) { return finder.ToOpen(kept, readAhead); });
            host_.LetEventsRun();
            return;
        }
        queue.Emplace([&](CheckedLine& checked) {
            std::unique_ptr<FileStream> stream;
            ToCheck(line, stream, checked);
            if (!checked.remark) showStatus(line);
            return stream;
        });
        host_.LetEventsRun();
    };
    const auto record = [&](const DigestQueue<CheckedLine>::Slot& slot) {
        const CheckedLine& checked = slot.item;
        // A file that cannot be read never passes, whatever digest the list expects.
        const std::optional<CheckRemark> remark =
            checked.remark ? checked.remark : DigestRemark(slot.outcome, checked.expected);
        if (!remark) return;
        host_.AddRemark(*remark, Shown(checked));
        ++verdict.remarks;
    };
    // The remarks come in the order of the lines; a list that cannot be read to its end is
    // reported after every line read before the error. The status line names the file
    // that takes the time.
    const std::exception_ptr listError = FeedWalk<WalkedLine>(
        *list_, queue, put, record, [&](const CheckedLine& oldest) { host_.ShowStatus(std::string(oldest.Path())); });
    if (moreNotListLines > 0) {
        host_.AddRemark(CheckRemark::MoreNotAListLines, std::to_string(moreNotListLines));
        ++verdict.remarks;
    }
    if (listError) std::rethrow_exception(listError);
    // The verdict is on the list the user picked, or there is none.
    if (list_->Changed()) {
        host_.AddRemark(CheckRemark::ListChanged, ReadableText(listPath_));
        ++verdict.remarks;
        return verdict;
    }
    // Nothing checked is not "all is well".
    if (entries == 0) {
        host_.AddRemark(CheckRemark::NoEntries, ReadableText(listPath_));
        ++verdict.remarks;
    }
    return verdict;
}
