// The list check's loop: the list walked, its files digested in the lanes, the remarks
// handed to the host in the order of the lines.
#include "runs/list_check.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "base/code_page.h"
#include "digest/digest_queue.h"
#include "digest/file_stream.h"
#include "digest/worker_count.h"
#include "lists/list_paths.h"
#include "runs/list_walk.h"
#include "runs/read_ahead.h"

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
// an entry whose file is being digested.
struct CheckedLine {
    std::optional<CheckRemark> remark; // known before any digest: the line gets it whatever
    std::string shown;                 // for such a remark: the line or the name as the journal shows it
    ListEntry entry;                   // an entry's name and digest
    // The list's folder, where the digest threads find and open the entry's file.
    std::shared_ptr<const FolderDescriptor> folder;
    bool probe = false;
};

// What the journal shows of a line.
std::string Shown(const CheckedLine& checked)
{
    return checked.remark ? checked.shown : ReadableText(checked.entry.path);
}

// The file of an entry left to the digest threads: found and opened there as
// OpenEntryFile finds it, from the list's folder open. The line is the one the queue
// keeps; listFolder outlives the threads.
DigestWorkers::ToOpen EntryToOpen(const CheckedLine& line, bool readAhead, const std::string& listFolder)
{
    DigestWorkers::ToOpen file{nullptr, {}, line.probe, readAhead, {}};
    file.open = [&line, &listFolder](ThreadTable& table) -> std::optional<OpenFile> {
        // The digest thread's descriptor of the folder: the process's may be another file there.
        const int folderFd = table.FolderFd(line.folder);
        if (folderFd < 0) return OpenFile::Failed(errno);
        std::optional<FoundFile> found = OpenEntryFile(line.entry, listFolder, folderFd);
        if (!found) return std::nullopt;
        return std::move(found->file);
    };
    return file;
}

// The verdict on an entry's file the digest threads could not open.
CheckRemark OpenRemark(int error) { return error == ENOENT ? CheckRemark::Missing : CheckRemark::Unreadable; }

// What the journal will say of the line, and the file to digest for it, if any.
CheckedLine ToCheck(WalkedLine& line, std::unique_ptr<FileStream>& stream)
{
    ListEntry& entry = line.parsed.entry;
    if (line.parsed.kind == LineKind::NotAnEntry) return {CheckRemark::NotAListLine, ShownLine(line.text), {}, {}};
    if (line.cut) // longer than any path: no file has that name
        return {CheckRemark::Missing, ReadableText(entry.path, kShownChars), {}, {}};
    if (!line.found) return {CheckRemark::Missing, ReadableText(entry.path), {}, {}};
    // It exists but could not be opened (no permission, a folder that cannot be searched).
    if (!line.found->file.IsOpen()) return {CheckRemark::Unreadable, ReadableText(entry.path), {}, {}};
    stream = std::make_unique<FileStream>(std::move(line.found->file));
    if (line.probe) stream->ProbeTheFirstRead();
    return {std::nullopt, {}, std::move(entry), {}, line.probe};
}

// The verdict on a digested file. The lanes give the all-zero digest for a file that
// could not be read to its end (a failed read, a file changed while it was read): that
// is a read problem, never damage.
std::optional<CheckRemark> DigestRemark(const MD5Digest& digest, const std::string& expected)
{
    if (digest.IsZero()) return CheckRemark::Unreadable;
    // Against the upper-case text, formed on the stack (no string made for each entry).
    char text[32];
    DigestHexChars(digest, text);
    if (expected.size() != sizeof text || std::memcmp(expected.data(), text, sizeof text) != 0)
        return CheckRemark::Damaged;
    return std::nullopt;
}

// The walk's waits for a descriptor, on the queue of one Run() for as long as that queue
// lives: set when the run starts, cleared when it ends, whichever way it ends.
class DescriptorWaitOnQueue {
public:
    DescriptorWaitOnQueue(ListWalk& walk, DigestQueue<CheckedLine>& queue) : walk_(walk)
    {
        walk_.SetDescriptorWait([&queue] { return queue.GiveBackADescriptor(); });
    }
    ~DescriptorWaitOnQueue() { walk_.SetDescriptorWait({}); }
    DescriptorWaitOnQueue(const DescriptorWaitOnQueue&) = delete;
    DescriptorWaitOnQueue& operator=(const DescriptorWaitOnQueue&) = delete;

private:
    ListWalk& walk_;
};

} // namespace

ListCheck::ListCheck(ListCheckHost& host, const std::string& listPath)
    : host_(host), listPath_(listPath),
      list_(std::make_unique<ListWalk>(listPath, FolderPart(listPath), FilesOpenAhead(), true))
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
    const std::string listFolder = FolderPart(listPath_); // before the queue: its threads use it
    DigestQueue<CheckedLine> queue(host_.Progress());
    // Files of a rotating disk are read one at a time once they come from the disk
    // (parallel reads would make it seek); from memory, by every worker.
    struct stat folder {};
    const bool rotating = ::stat(FolderPart(listPath_).c_str(), &folder) == 0 && OnRotatingDisk(folder.st_dev);
    bool oneAtATime = false;
    const DescriptorWaitOnQueue descriptorWait(*list_, queue);
    // The remarks come in the order of the lines; a list that cannot be read to its
    // end is reported after every line read before the error.
    std::exception_ptr listError;
    WalkedLine line;
    size_t entries = 0;
    // Lines of no list form past those the journal shows: counted, not queued.
    int64_t notListLines = 0;
    int64_t moreNotListLines = 0;
    const auto putNext = [&] {
        try {
            if (!list_->Next(line)) return false;
        } catch (...) {
            listError = std::current_exception();
            return false;
        }
        if (line.parsed.kind == LineKind::Entry) ++entries;
        if (line.parsed.kind == LineKind::NotAnEntry && ++notListLines > kShownNotAListLines) {
            ++moreNotListLines;
            return true;
        }
        if (line.folder) { // found and opened by the digest threads
            host_.ShowStatus(line.parsed.entry.path);
            const bool readAhead = line.readAhead;
            queue.PutToOpen(
                CheckedLine{std::nullopt, {}, std::move(line.parsed.entry), std::move(line.folder), line.probe},
                [&](const CheckedLine& kept) { return EntryToOpen(kept, readAhead, listFolder); });
            host_.LetEventsRun();
            return true;
        }
        std::unique_ptr<FileStream> stream;
        CheckedLine checked = ToCheck(line, stream);
        if (!checked.remark) host_.ShowStatus(checked.entry.path);
        queue.Put(std::move(checked), std::move(stream));
        host_.LetEventsRun();
        return true;
    };
    const auto record = [&](const DigestQueue<CheckedLine>::Slot& slot) {
        const CheckedLine& checked = slot.item;
        if (slot.digested && checked.probe) list_->ProbeRead(slot.firstReadWaited);
        if (rotating && list_->ReadingAhead() != oneAtATime) queue.ReadOneAtATime(oneAtATime = !oneAtATime);
        // A file that cannot be read never passes, whatever digest the list expects.
        const std::optional<CheckRemark> remark = checked.remark ? checked.remark
                                                  : slot.openError != 0
                                                      ? OpenRemark(slot.openError)
                                                      : DigestRemark(slot.digest, checked.entry.expected);
        if (!remark) return;
        host_.AddRemark(*remark, Shown(checked));
        ++verdict.remarks;
    };
    // The status line names the file that takes the time.
    queue.Run(putNext, record, [&](const CheckedLine& oldest) { host_.ShowStatus(oldest.entry.path); });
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
