// The Check command: a whole checksum list, or one file against a typed digest.
#include <memory>

#include "base/ansi_text.h"
#include "base/code_page.h"
#include "base/file_services.h"
#include "commands/command_texts.h"
#include "commands/processing_time.h"
#include "commands/window_mail.h"
#include "lists/list_format.h"
#include "lists/list_texts.h"
#include "runs/list_check.h"
#include "toolkit/application.h"
#include "ui/MD5Zolvane.h"

namespace {

const char* RemarkHeading(CheckRemark remark)
{
    switch (remark) {
    case CheckRemark::Missing: return kMissingRemark;
    case CheckRemark::Unreadable: return kUnreadableRemark; // as the folder run reports such files
    case CheckRemark::Damaged: return kDamagedRemark;
    case CheckRemark::NotAListLine: return kNotAListLineRemark;
    case CheckRemark::MoreNotAListLines: return kMoreNotAListLinesRemark;
    case CheckRemark::NoEntries: return kNoEntriesRemark;
    case CheckRemark::NotAList: return kNotAListRemark;
    case CheckRemark::ListChanged: return kListChangedRemark;
    }
    return kNotAListLineRemark;
}

// The window as the list check sees it from the run's thread: what it shows goes
// through the mail; the window's own loop runs its events meanwhile.
class WindowCheckHost : public ListCheckHost {
public:
    WindowCheckHost(TForm1& form, WindowMail& mail)
        : form_(form), mail_(mail), bar_(mail, [&form](int percent) { form.ProgressBar1->SetPosition(percent); }),
          status_(mail, [&form](const std::string& name) { form.Edit_Info->SetText(ReadableText(name)); })
    {
    }
    void ShowStatus(const std::string& name) override { status_.Show(name); }
    void AddRemark(CheckRemark remark, const std::string& shown) override
    {
        mail_.Post([this, remark, shown] {
            if (remark == CheckRemark::MoreNotAListLines) { // one line: the heading and the count
                form_.Memo1->Add(RemarkHeading(remark) + shown);
                return;
            }
            form_.Memo1->Add(RemarkHeading(remark));
            form_.Memo1->Add(shown);
        });
    }
    void LetEventsRun() override {}
    DigestProgress& Progress() override { return bar_; }

private:
    TForm1& form_;
    WindowMail& mail_;
    MailedProgress bar_;
    MailedStatus status_;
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
    WindowMail mail;
    WindowCheckHost host(*this, mail);
    ListCheckVerdict verdict;
    // The list's opening, reading and the files' digests run off the window's thread.
    std::unique_ptr<ListCheck> check;
    // An open that is quick as a rule lets no event in before the journal is cleared.
    mail.Run([&] { check = std::make_unique<ListCheck>(host, *listPath); }, {}, WindowMail::kQuickStep);
    Memo1->Clear();
    ShowProgressInPlaceOfResult();
    WaitWatch waiting; // the run's thread ends before it goes
    check->SetWaitWatch(&waiting);
    mail.Run(
        [&] {
            const std::unique_ptr<ListCheck> running = std::move(check); // the list closed there too
            verdict = running->Run();
        },
        [&] {
            // The run's thread waits on an entry's open: it is named here.
            if (const auto waited = waiting.TakeLongWait(kWaitShownAfter)) Edit_Info->SetText(ReadableText(*waited));
        });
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
