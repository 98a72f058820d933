// The folder mode of the Calculate command.
#include "base/code_page.h"
#include "base/file_services.h"
#include "commands/command_texts.h"
#include "lists/folder_run.h"
#include "lists/list_format.h"
#include "ui/MD5Zolvane.h"

namespace {

// The window as the folder run sees it.
class WindowRunHost : public FolderRunHost {
public:
    explicit WindowRunHost(TForm1& form) : form_(form) {}
    void ShowStatus(const std::string& path) override { form_.Edit_Info->SetText(ReadableText(path)); }
    void AddJournalLine(const std::string& line) override { form_.Memo1->Add(ReadableText(line)); }
    bool LowerCaseDigests() override { return form_.RadioGroup1->ItemIndex() == 0; }
    DigestProgress& Progress() override { return form_.BarProgress(); }

private:
    TForm1& form_;
};

} // namespace

TForm1::CalculateEnd TForm1::CalculateFolder()
{
    const std::optional<std::string> root =
        InputPath(*Edit2, {kNoFolderGiven, kNoFolder, kCalculateTitle, DirectoryExists});
    if (!root) return CalculateEnd::Stopped;
    WindowRunHost host(*this);
    FolderRun run{host, *root, nullptr};
    Edit_CalcMD5->SetText("");
    ShowProgressInPlaceOfResult();
    ScanFolder(run, "", CheckBox2->Checked());
    run.Finish();
    Edit_Info->SetText("");
    RestoreResultBox();
    Edit_CalcMD5->SetText("");
    return CalculateEnd::ListWritten; // the pointer is shown even when no file was met
}
