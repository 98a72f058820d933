// The Check command: a whole checksum list, or one file against a typed digest.
#include <QElapsedTimer>

#include "base/ansi_text.h"
#include "base/file_services.h"
#include "commands/command_texts.h"
#include "commands/processing_time.h"
#include "lists/list_check.h"
#include "lists/list_format.h"
#include "lists/list_texts.h"
#include "toolkit/application.h"
#include "ui/MD5Zolvane.h"

namespace {

// Pending events run at most this often between files: missing entries and long lines
// are no reason for the window to stop answering, nor to spend its time repainting.
constexpr qint64 kEventsEveryMs = 10;

const char* RemarkHeading(CheckRemark remark)
{
    switch (remark) {
    case CheckRemark::Missing: return kMissingRemark;
    case CheckRemark::Unreadable: return kUnreadableRemark; // as the folder run reports such files
    case CheckRemark::Damaged: return kDamagedRemark;
    case CheckRemark::NotAListLine: return kNotAListLineRemark;
    case CheckRemark::NoEntries: return kNoEntriesRemark;
    }
    return kNotAListLineRemark;
}

// The window as the list check sees it.
class WindowCheckHost : public ListCheckHost {
public:
    explicit WindowCheckHost(TForm1& form) : form_(form) { sinceEvents_.start(); }
    void ShowStatus(const std::string& shown) override { form_.Edit_Info->SetText(shown); }
    void AddRemark(CheckRemark remark, const std::string& shown) override
    {
        form_.Memo1->Add(RemarkHeading(remark));
        form_.Memo1->Add(shown);
    }
    void LetEventsRun() override
    {
        if (sinceEvents_.elapsed() < kEventsEveryMs) return;
        Application->ProcessMessages();
        sinceEvents_.start();
    }
    DigestProgress& Progress() override { return form_.BarProgress(); }

private:
    TForm1& form_;
    QElapsedTimer sinceEvents_;
};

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
    WindowCheckHost host(*this);
    ListCheckVerdict verdict;
    {
        ListCheck check(host, *listPath);
        Memo1->Clear();
        ShowProgressInPlaceOfResult();
        verdict = check.Run();
    }
    Memo1->Flush();
    Edit_Info->SetText(clock.Text());
    RestoreResultBox();
    if (!verdict.AllWell())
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
    // What was pasted may be a whole list line, or the digest with blanks inside it.
    if (PastedDigest(value).value_or(AnsiUpperCase(value)) == text)
        MessageBox(kFileIntact, kCheckValueTitle, TMsgIcon::Information);
    else
        MessageBox(kDigestsDiffer, kCheckValueTitle, TMsgIcon::Warning);
}
