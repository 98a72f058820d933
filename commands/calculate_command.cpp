// The Calculate command: its frame shared by both modes, and the single-file mode.
#include "commands/command_texts.h"
#include "commands/processing_time.h"
#include "lists/list_format.h"
#include "lists/list_writer.h"
#include "base/ansi_text.h"
#include "toolkit/application.h"
#include "base/file_services.h"
#include "ui/MD5Zolvane.h"

void TForm1::BitBtn1Click()
{
    InfoClear();
    if (Memo1->LineCount() > 0) Memo1->Clear();
    bool pointer = true;
    const ProcessingClock clock;
    if (RadioButton1->Checked()) {
        const std::string path = Trim(Edit1->Text());
        if (!CalculateFile(path, pointer)) return;
    } else if (!CalculateFolder()) {
        return;
    }
    Edit_Info->SetText(clock.Text());
    if (pointer) Edit_CalcMD5->SetText(kPointerText);
}

// False when the command ends at an input check or an unreadable file.
bool TForm1::CalculateFile(const std::string& path, bool& pointer)
{
    if (path.empty()) {
        MessageBox("Не задан файл!", kCalculateTitle, TMsgIcon::Error);
        return false;
    }
    if (!FileExists(path)) {
        MessageBox("Нет файла " + path, kCalculateTitle, TMsgIcon::Error);
        return false;
    }
    ShowProgressInPlaceOfResult();
    const MD5Digest digest = HashFile(path);
    if (digest.IsZero()) {
        RestoreResultBox();
        MessageBox(kReadProblem + path, kCalculateTitle, TMsgIcon::Error);
        return false;
    }
    std::string text = DigestToHex(digest);
    if (RadioGroup1->ItemIndex() == 0) text = AnsiLowerCase(text);
    RestoreResultBox();
    pointer = CheckBox1->Checked();
    if (!pointer) {
        Edit_CalcMD5->SetText(text);
        return true;
    }
    // A bare file name lies in the current folder, and so does its list.
    const std::string listPath = JoinPath(FolderPart(path), kListName);
    DeleteFile(listPath);
    ListWriter list(listPath);
    WriteListHeader(list);
    list.WriteLine(FormatListEntry(text, NamePart(path)));
    list.Close();
    return true;
}
