// The Check command: a whole checksum list, or one file against a typed digest.
#include "commands/command_texts.h"
#include "commands/processing_time.h"
#include "lists/list_format.h"
#include "lists/list_reader.h"
#include "base/ansi_text.h"
#include "toolkit/application.h"
#include "base/file_services.h"
#include "ui/MD5Zolvane.h"

void TForm1::BitBtn2Click()
{
    InfoClear();
    const ProcessingClock clock;
    if (RadioButton3->Checked())
        CheckList(clock);
    else
        CheckValue(clock);
}

void TForm1::CheckList(const ProcessingClock& clock)
{
    const std::string listPath = Trim(Edit3->Text());
    if (listPath.empty()) {
        MessageBox("Не задан md5-файл!", kCheckListTitle, TMsgIcon::Error);
        return;
    }
    if (!FileExists(listPath)) {
        MessageBox("Нет md5-файла " + listPath, kCheckListTitle, TMsgIcon::Error);
        return;
    }
    const std::string listFolder = FolderPart(listPath);
    {
        ListReader list(listPath);
        Memo1->Clear();
        ShowProgressInPlaceOfResult();
        std::string line;
        while (list.ReadLine(line)) {
            const auto entry = ParseListLine(line);
            if (!entry) continue;
            const std::string path = LocateListFile(*entry, listFolder);
            if (!FileExists(path)) {
                Memo1->Add("   Нет файла:");
                Memo1->Add(entry->path);
                continue;
            }
            Edit_Info->SetText(entry->path);
            Application->ProcessMessages();
            const MD5Digest digest = HashFile(path);
            // A file that cannot be read never passes, whatever digest the list expects.
            if (digest.IsZero() || DigestToHex(digest) != entry->expected) {
                Memo1->Add("   Повреждён файл:");
                Memo1->Add(entry->path);
            }
        }
    }
    Edit_Info->SetText(clock.Text());
    RestoreResultBox();
    if (Memo1->LineCount() > 0)
        MessageBox("Есть замечания - смотрите журнал!", kCheckListTitle, TMsgIcon::Warning);
    else
        MessageBox("Всё в порядке!", kCheckListTitle, TMsgIcon::Information);
}

void TForm1::CheckValue(const ProcessingClock& clock)
{
    const std::string value = Trim(Edit4->Text());
    if (value.empty()) {
        MessageBox("Не задано значение!", kCheckValueTitle, TMsgIcon::Error);
        return;
    }
    const std::string path = Trim(Edit5->Text());
    if (path.empty()) {
        MessageBox("Не задан файл!", kCheckValueTitle, TMsgIcon::Error);
        return;
    }
    if (!FileExists(path)) {
        MessageBox("Нет файла " + path, kCheckValueTitle, TMsgIcon::Error);
        return;
    }
    Edit_CalcMD5->SetText("");
    ShowProgressInPlaceOfResult();
    const MD5Digest digest = HashFile(path);
    if (digest.IsZero()) {
        RestoreResultBox();
        MessageBox(kReadProblem + path, kCheckValueTitle, TMsgIcon::Error);
        return;
    }
    const std::string text = DigestToHex(digest);
    Edit_CalcMD5->setVisible(true);
    Edit_CalcMD5->SetText(text);
    Edit_Info->SetText(clock.Text());
    ProgressBar1->setVisible(false);
    ProgressBar1->SetPosition(0);
    if (AnsiUpperCase(value) == text)
        MessageBox("Файл не повреждён", kCheckValueTitle, TMsgIcon::Information);
    else
        MessageBox("md5-cуммы не совпадают!", kCheckValueTitle, TMsgIcon::Warning);
}
