// The folder mode of the Calculate command.
#include <atomic>

#include "base/code_page.h"
#include "base/file_services.h"
#include "commands/command_texts.h"
#include "commands/window_mail.h"
#include "lists/list_format.h"
#include "runs/folder_run.h"
#include "ui/MD5Zolvane.h"

namespace {

// The window as the folder run sees it from the run's thread: what it shows goes
// through the mail, the letter case is the option's as the window last looked.
class WindowRunHost : public FolderRunHost {
public:
    WindowRunHost(TForm1& form, WindowMail& mail)
        : form_(form), mail_(mail), bar_(mail, [&form](int percent) { form.ProgressBar1->SetPosition(percent); }),
          status_(mail, [&form](const std::string& path) { form.Edit_Info->SetText(ReadableText(path)); })
    {
        LookAtTheWindow();
    }
    void ShowStatus(const std::string& path) override { status_.Show(path); }
    void AddJournalLine(const std::string& line) override
    {
        mail_.Post([this, text = ReadableText(line)] { form_.Memo1->Add(text); });
    }
    bool LowerCaseDigests() override { return lowerCase_.load(std::memory_order_relaxed); }
    DigestProgress& Progress() override { return bar_; }
    // On the window's thread, while the run goes on.
    void LookAtTheWindow() { lowerCase_.store(form_.RadioGroup1->ItemIndex() == 0, std::memory_order_relaxed); }

private:
    TForm1& form_;
    WindowMail& mail_;
    MailedProgress bar_;
    MailedStatus status_;
    std::atomic<bool> lowerCase_{false};
};

} // namespace

TForm1::CalculateEnd TForm1::CalculateFolder()
{
    const std::optional<std::string> root =
        InputPath(*Edit2, {kNoFolderGiven, kNoFolder, kCalculateTitle, DirectoryExists});
    if (!root) return CalculateEnd::Stopped;
    WindowMail mail;
    WindowRunHost host(*this, mail);
    FolderRun run{host, *root, nullptr};
    const bool includeSubfolders = CheckBox2->Checked();
    Edit_CalcMD5->SetText("");
    ShowProgressInPlaceOfResult();
    // The listings, opens, reads and the list's writes run off the window's thread: any
    // of them may wait long (a slow disk, a file system that hangs). The list replaces
    // the old one once the window has shown the whole run.
    mail.Run([&] { ScanFolder(run, "", includeSubfolders); },
             [&] {
                 host.LookAtTheWindow();
                 // The run's thread waits on a folder's listing or a file's open: it is named here.
                 if (const auto waited = run.Waiting.TakeLongWait(kWaitShownAfter))
                     Edit_Info->SetText(ReadableText(*waited));
             });
    mail.Run([&] { run.Finish(); });
    Edit_Info->SetText("");
    RestoreResultBox();
    Edit_CalcMD5->SetText("");
    return CalculateEnd::ListWritten; // the pointer is shown even when no file was met
}
