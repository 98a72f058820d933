// The Check command: a whole checksum list, or one file against a typed digest.
#include <QElapsedTimer>
#include <exception>

#include "base/ansi_text.h"
#include "base/code_page.h"
#include "base/file_services.h"
#include "commands/command_texts.h"
#include "commands/processing_time.h"
#include "digest/digest_queue.h"
#include "digest/file_stream.h"
#include "lists/list_format.h"
#include "lists/list_walk.h"
#include "toolkit/application.h"
#include "ui/MD5Zolvane.h"

namespace {

// Lines and paths longer than this are shown cut, with "…".
constexpr size_t kShownChars = 200;
constexpr qint64 kEventsEveryMs = 10;

} // namespace

void TForm1::BitBtn2Click()
{
    const CommandRun running(*this);
    InfoClear();
    const ProcessingClock clock;
    if (RadioButton3->Checked())
        CheckList(clock);
    else
        CheckValue(clock);
}

namespace {

// A line of the list waiting for its turn in the journal: a remark already known, or
// an entry whose file is being digested.
struct CheckedLine {
    const char* remark = nullptr; // the remark the line gets whatever its digest, if any
    std::string shown;            // the line or the entry's name as the journal shows it
    std::string expected;         // an entry's digest, to compare with its file's
    bool probe = false;
};

// What the journal will say of the line, and the file to digest for it, if any.
CheckedLine ToCheck(WalkedLine& line, std::unique_ptr<FileStream>& stream)
{
    const ListEntry& entry = line.parsed.entry;
    if (line.parsed.kind == LineKind::NotAnEntry)
        return {kNotAListLineRemark, ReadableText(Trim(line.text), kShownChars), {}, false};
    if (line.cut) // longer than any path: no file has that name
        return {kMissingRemark, ReadableText(entry.path, kShownChars), {}, false};
    if (!line.found) return {kMissingRemark, ReadableText(entry.path), {}, false};
    if (line.found->file.IsOpen()) {
        stream = std::make_unique<FileStream>(std::move(line.found->file));
        if (line.probe) stream->ProbeTheFirstRead();
    }
    return {nullptr, ReadableText(entry.path), entry.expected, line.probe};
}

} // namespace

void TForm1::CheckList(const ProcessingClock& clock)
{
    const std::optional<std::string> listPath = InputPath(*Edit3, {kNoListGiven, kNoList, kCheckListTitle, FileExists});
    if (!listPath) return;
    const std::string listFolder = FolderPart(*listPath);
    // The verdict rests on what this run found, whatever else the journal holds.
    int remarks = 0;
    // Between files, pending events run at least every kEventsEveryMs: missing
    // entries and long lines are no reason for the window to stop answering.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    const auto letEventsRun = [&sinceEvents] {
        if (sinceEvents.elapsed() < kEventsEveryMs) return;
        Application->ProcessMessages();
        sinceEvents.start();
    };
    {
        ListWalk list(*listPath, listFolder);
        list.SetBlockRead(letEventsRun);
        Memo1->Clear();
        ShowProgressInPlaceOfResult();
        DigestQueue<CheckedLine> queue(BarProgress());
        list.SetDescriptorWait([&queue] { return queue.GiveBackADescriptor(); });
        // The remarks come in the order of the lines; a list that cannot be read to its
        // end is reported after every line read before the error.
        std::exception_ptr listError;
        WalkedLine line;
        const auto putNext = [&] {
            try {
                if (!list.Next(line)) return false;
            } catch (...) {
                listError = std::current_exception();
                return false;
            }
            std::unique_ptr<FileStream> stream;
            CheckedLine checked = ToCheck(line, stream);
            if (!checked.remark) Edit_Info->SetText(checked.shown);
            queue.Put(std::move(checked), std::move(stream));
            letEventsRun();
            return true;
        };
        const auto record = [&](const DigestQueue<CheckedLine>::Slot& slot) {
            const CheckedLine& checked = slot.item;
            if (slot.digested && checked.probe) list.ProbeRead(slot.firstReadWaited);
            // A file that cannot be read never passes, whatever digest the list expects.
            const char* remark = checked.remark;
            if (!remark && (slot.digest.IsZero() || DigestToHex(slot.digest) != checked.expected))
                remark = kDamagedRemark;
            if (!remark) return;
            Memo1->Add(remark);
            Memo1->Add(checked.shown);
            ++remarks;
        };
        // The status line names the file that takes the time.
        queue.Run(putNext, record, [&](const CheckedLine& oldest) { Edit_Info->SetText(oldest.shown); });
        if (listError) std::rethrow_exception(listError);
    }
    Memo1->Flush();
    Edit_Info->SetText(clock.Text());
    RestoreResultBox();
    if (remarks > 0)
        MessageBox(kRemarksFound, kCheckListTitle, TMsgIcon::Warning);
    else
        MessageBox(kAllWell, kCheckListTitle, TMsgIcon::Information);
}

void TForm1::CheckValue(const ProcessingClock& clock)
{
    const std::string value = Trim(Edit4->Text());
    if (value.empty()) {
        MessageBox(kNoValueGiven, kCheckValueTitle, TMsgIcon::Error);
        return;
    }
    const std::optional<std::string> path = InputPath(*Edit5, {kNoFileGiven, kNoFile, kCheckValueTitle, FileExists});
    if (!path) return;
    Edit_CalcMD5->SetText("");
    const std::optional<MD5Digest> digest = DigestForCommand(*path, Trim(*path), kCheckValueTitle);
    if (!digest) return;
    const std::string text = DigestToHex(*digest);
    Edit_CalcMD5->SetText(text);
    Edit_Info->SetText(clock.Text());
    if (AnsiUpperCase(value) == text)
        MessageBox(kFileIntact, kCheckValueTitle, TMsgIcon::Information);
    else
        MessageBox(kDigestsDiffer, kCheckValueTitle, TMsgIcon::Warning);
}
