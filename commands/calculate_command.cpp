// The Calculate command: its frame shared by both modes, and the single-file mode.
#include "base/ansi_text.h"
#include "base/file_services.h"
#include "base/folder_descriptor.h"
#include "commands/command_texts.h"
#include "commands/processing_time.h"
#include "commands/window_mail.h"
#include "lists/list_format.h"
#include "lists/list_writer.h"
#include "toolkit/application.h"
#include "ui/MD5Zolvane.h"

void TForm1::BitBtn1Click()
{
    const CommandRun running(*this);
    InfoClear();
    if (Memo1->LineCount() > 0) Memo1->Clear();
    const ProcessingClock clock;
    const CalculateEnd end = RadioButton1->Checked() ? CalculateFile() : CalculateFolder();
    if (end == CalculateEnd::Stopped) return;
    Memo1->Flush();
    Edit_Info->SetText(clock.Text());
    if (end == CalculateEnd::ListWritten) Edit_CalcMD5->SetText(kPointerText);
}

TForm1::CalculateEnd TForm1::CalculateFile()
{
    const std::optional<std::string> path = InputPath(*Edit1, {kNoFileGiven, kNoFile, kCalculateTitle, FileExists});
    if (!path) return CalculateEnd::Stopped;
    const std::optional<MD5Digest> digest = DigestForCommand(*path, Trim(*path), kCalculateTitle);
    if (!digest) return CalculateEnd::Stopped;
    std::string text = DigestToHex(*digest);
    if (RadioGroup1->ItemIndex() == 0) text = AnsiLowerCase(text);
    if (!CheckBox1->Checked()) {
        Edit_CalcMD5->SetText(text);
        return CalculateEnd::DigestShown;
    }
    // A bare file name lies in the current folder, and so does its list.
    const std::string listPath = JoinPath(FolderPart(*path), kListName);
    const std::string name = NamePart(*path);
    if (!ListWriter::CanCarry(name)) {
        MessageBox(kNameNotListable + Trim(*path), kCalculateTitle, TMsgIcon::Error);
        return CalculateEnd::Stopped;
    }
    // The identities' stats, the list's writes, syncs and rename run off the window's
    // thread: any of them may wait long (a slow disk, a file system that hangs). What
    // fails there is reported here, as every failed write is.
    bool replacesFile = name == kListName;
    WindowMail mail;
    mail.Run(
        [&] {
            // The list replaces what bears its name: never the file it describes.
            FileIdentity fileId, listId;
            if (!replacesFile)
                replacesFile = IdentityOf(*path, fileId) && IdentityOf(listPath, listId) && fileId == listId;
            if (replacesFile) return;
            ListWriter list(listPath);
            WriteListHeader(list);
            list.WriteLine(FormatListEntry(text, name));
            list.Close();
        },
        {}, WindowMail::kQuickStep);
    if (replacesFile) {
        MessageBox(kListWouldReplaceFile + Trim(*path), kCalculateTitle, TMsgIcon::Error);
        return CalculateEnd::Stopped;
    }
    return CalculateEnd::ListWritten;
}
