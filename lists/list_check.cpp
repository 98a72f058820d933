// The list check's loop: the list walked, its files digested in the lanes, the remarks
// handed to the host in the order of the lines.
#include "lists/list_check.h"

#include <exception>

#include "base/ansi_text.h"
#include "base/code_page.h"
#include "digest/digest_queue.h"
#include "digest/file_stream.h"
#include "lists/list_walk.h"

namespace {

// Lines and paths longer than this are shown cut, with "…".
constexpr size_t kShownChars = 200;

// A line of the list waiting for its turn in the journal: a remark already known, or
// an entry whose file is being digested.
struct CheckedLine {
    bool remarked = false; // the line gets `remark` whatever its digest
    CheckRemark remark = CheckRemark::Missing;
    std::string shown;    // the line or the entry's name as the journal shows it
    std::string expected; // an entry's digest, to compare with its file's
    bool probe = false;
};

// What the journal will say of the line, and the file to digest for it, if any.
CheckedLine ToCheck(WalkedLine& line, std::unique_ptr<FileStream>& stream)
{
    const ListEntry& entry = line.parsed.entry;
    if (line.parsed.kind == LineKind::NotAnEntry)
        return {true, CheckRemark::NotAListLine, ReadableText(Trim(line.text), kShownChars), {}, false};
    if (line.cut) // longer than any path: no file has that name
        return {true, CheckRemark::Missing, ReadableText(entry.path, kShownChars), {}, false};
    if (!line.found) return {true, CheckRemark::Missing, ReadableText(entry.path), {}, false};
    if (line.found->file.IsOpen()) {
        stream = std::make_unique<FileStream>(std::move(line.found->file));
        if (line.probe) stream->ProbeTheFirstRead();
    }
    return {false, CheckRemark::Missing, ReadableText(entry.path), entry.expected, line.probe};
}

} // namespace

ListCheck::ListCheck(ListCheckHost& host, const std::string& listPath)
    : host_(host), list_(std::make_unique<ListWalk>(listPath, FolderPart(listPath)))
{
    list_->SetBlockRead([this] { host_.LetEventsRun(); });
}

ListCheck::~ListCheck() = default;

ListCheckVerdict ListCheck::Run()
{
    ListCheckVerdict verdict;
    DigestQueue<CheckedLine> queue(host_.Progress());
    // The remarks come in the order of the lines; a list that cannot be read to its
    // end is reported after every line read before the error.
    std::exception_ptr listError;
    WalkedLine line;
    const auto putNext = [&] {
        try {
            if (!list_->Next(line)) return false;
        } catch (...) {
            listError = std::current_exception();
            return false;
        }
        std::unique_ptr<FileStream> stream;
        CheckedLine checked = ToCheck(line, stream);
        if (!checked.remarked) host_.ShowStatus(checked.shown);
        queue.Put(std::move(checked), std::move(stream));
        host_.LetEventsRun();
        return true;
    };
    const auto record = [&](const DigestQueue<CheckedLine>::Slot& slot) {
        const CheckedLine& checked = slot.item;
        if (slot.digested && checked.probe) list_->ProbeRead(slot.firstReadWaited);
        // A file that cannot be read never passes, whatever digest the list expects.
        bool remarked = checked.remarked;
        CheckRemark remark = checked.remark;
        if (!remarked && (slot.digest.IsZero() || DigestToHex(slot.digest) != checked.expected)) {
            remarked = true;
            remark = CheckRemark::Damaged;
        }
        if (!remarked) return;
        host_.AddRemark(remark, checked.shown);
        ++verdict.remarks;
    };
    // The status line names the file that takes the time.
    queue.Run(putNext, record, [&](const CheckedLine& oldest) { host_.ShowStatus(oldest.shown); });
    if (listError) std::rethrow_exception(listError);
    return verdict;
}
