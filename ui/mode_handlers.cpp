// The option handlers of both pages and the four "..." pickers.
#include "base/ansi_text.h"
#include "base/path_look.h"
#include "lists/list_format.h"
#include "ui/MD5Zolvane.h"

namespace {

const char kListFilter[] = "*.md5; *.txt|*.md5; *.txt|*.md5|*.md5|*.txt|*.txt|Все файлы|*.*";

} // namespace

void TForm1::RadioButton1Click()
{
    SetActive(Edit1, true);
    SetActive(Edit2, false);
    SpeedButton1->setEnabled(true);
    SpeedButton2->setEnabled(false);
    CheckBox1->setVisible(true);
    CheckBox2->setEnabled(false);
    InfoClear();
}

// The folder part of the file named in Edit1, not looked at.
std::string TForm1::FolderCandidate() const
{
    const std::string file = Trim(Edit1->Text());
    return file.empty() ? std::string() : FolderPart(file);
}

void TForm1::RadioButton2Click()
{
    SetActive(Edit2, true);
    SetActive(Edit1, false);
    std::string text = Edit2->Text();
    if (text.empty()) {
        // A folder that does not answer at once (a file system that hangs) is given up as
        // silently as one that is not there: the window never waits on it.
        const std::string folder = FolderCandidate();
        if (!folder.empty() && PathLook(folder).Answer(QuickLook()) == PathLook::Kind::Folder) text = folder;
    }
    if (!text.empty()) {
        Edit2->SetText(text);
        Edit2->SetHint(Edit2->Text());
        Edit2->SetShowHint(true);
    } else {
        Edit2->SetShowHint(false);
    }
    SpeedButton2->setEnabled(true);
    SpeedButton1->setEnabled(false);
    CheckBox1->setVisible(false);
    CheckBox2->setEnabled(true);
    InfoClear();
}

void TForm1::RadioButton3Click()
{
    SetActive(Edit3, true);
    SetActive(Edit4, false);
    SetActive(Edit5, false);
    SpeedButton3->setEnabled(true);
    SpeedButton4->setEnabled(false);
    InfoClear();
}

void TForm1::RadioButton4Click()
{
    if (!RadioButton1->Checked()) RadioButton1->SetChecked(true); // runs RadioButton1Click
    SetActive(Edit4, true);
    SetActive(Edit3, false);
    SetActive(Edit5, true);
    SpeedButton3->setEnabled(false);
    SpeedButton4->setEnabled(true);
    InfoClear();
}

void TForm1::PickFile(TEdit* box, const std::string& filter, const std::string& purpose)
{
    OpenDialog1->Filter = filter;
    OpenDialog1->Purpose = purpose;
    if (OpenDialog1->Execute()) box->SetText(OpenDialog1->FileName);
    box->SetHint(box->Text());
    box->SetShowHint(true);
    InfoClear();
}

void TForm1::ShowPicked(TEdit* box, const std::string& path)
{
    box->SetText(path);
    box->SetHint(path);
    box->SetShowHint(true);
    InfoClear();
}

bool TForm1::DropPath(QWidget* target, const std::string& path, bool folder, bool drop)
{
    TEdit* box = nullptr;
    TRadioButton* mode = nullptr;
    if (target == Edit1 || target == Edit2) {
        box = folder ? Edit2 : Edit1;
        mode = folder ? RadioButton2 : RadioButton1;
    } else if ((target == Edit3 || target == Edit5) && !folder) {
        box = target == Edit3 ? Edit3 : Edit5;
        mode = target == Edit3 ? RadioButton3 : RadioButton4;
    }
    if (!box || !drop) return box != nullptr;
    if (!mode->Checked()) mode->SetChecked(true); // runs the option's handler
    ShowPicked(box, path);
    return true;
}

void TForm1::SpeedButton1Click() { PickFile(Edit1, "", "выбор файла для расчёта"); }

void TForm1::SpeedButton3Click() { PickFile(Edit3, kListFilter, "выбор md5-файла для проверки"); }

void TForm1::SpeedButton4Click() { PickFile(Edit5, "", "выбор файла для проверки"); }

void TForm1::SpeedButton2Click()
{
    std::string folder = Edit2->Text();
    if (folder.empty()) folder = FolderCandidate(); // the dialog looks at it
    if (SelectDirectory("Выберите папку", "", folder)) {
        Edit2->SetText(folder);
        Edit2->SetHint(Edit2->Text());
        Edit2->SetShowHint(true);
    }
    InfoClear();
}
