// The Check command: a whole checksum list, or one file against a typed digest.
#include <QElapsedTimer>

#include "base/ansi_text.h"
#include "base/code_page.h"
#include "base/file_services.h"
#include "commands/command_texts.h"
#include "commands/processing_time.h"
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

void TForm1::CheckList(const ProcessingClock& clock)
{
    const std::optional<std::string> listPath = InputPath(*Edit3, {kNoListGiven, kNoList, kCheckListTitle, FileExists});
    if (!listPath) return;
    const std::string listFolder = FolderPart(*listPath);
    // The verdict rests on what this run found, whatever else the journal holds.
    int remarks = 0;
    const auto remark = [&](const char* heading, const std::string& shown) {
        Memo1->Add(heading);
        Memo1->Add(shown);
        ++remarks;
    };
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
        WalkedLine line;
        while (list.Next(line)) {
            if (line.parsed.kind == LineKind::NotAnEntry) {
                remark(kNotAListLineRemark, ReadableText(Trim(line.text), kShownChars));
                continue;
            }
            const ListEntry& entry = line.parsed.entry;
            if (line.cut) { // longer than any path: no file has that name
                remark(kMissingRemark, ReadableText(entry.path, kShownChars));
                continue;
            }
            if (!line.found) {
                remark(kMissingRemark, ReadableText(entry.path));
                letEventsRun();
                continue;
            }
            Edit_Info->SetText(ReadableText(entry.path));
            Application->ProcessMessages();
            sinceEvents.start();
            MD5Digest digest{};
            if (line.found->file.IsOpen()) {
                FileStream stream(std::move(line.found->file));
                if (line.probe) stream.ProbeTheFirstRead();
                digest = HashStream(stream);
                list.FirstReadWaited(stream.FirstReadWaited());
            }
            // A file that cannot be read never passes, whatever digest the list expects.
            if (digest.IsZero() || DigestToHex(digest) != entry.expected)
                remark(kDamagedRemark, ReadableText(entry.path));
        }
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
