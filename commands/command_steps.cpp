// Steps that the commands share: the guard against nested commands that also brings
// the window back to rest, reading a path box, and the digest of one file with the
// bar shown.
#include <QApplication>
#include <exception>

#include "base/ansi_text.h"
#include "commands/command_texts.h"
#include "commands/window_mail.h"
#include "toolkit/application.h"
#include "ui/MD5Zolvane.h"

TForm1::CommandRun::CommandRun(TForm1& form) : form_(form)
{
    WindowMail::EventsLetIn(); // its quick steps' quiet is counted from here
    form.commandRunning_ = true;
    QWidget* focused = QApplication::focusWidget();
    if (focused == form.BitBtn1 || focused == form.BitBtn2) pressed_ = focused;
    form.BitBtn1->setEnabled(false);
    form.BitBtn2->setEnabled(false);
    focusedAfter_ = QApplication::focusWidget();
}

TForm1::CommandRun::~CommandRun()
{
    // Every ending leaves the window at rest, an ending by an error report too (which
    // shows its box once this has run): the result box back, the bar hidden at 0, and
    // the status line cleared of the file it named.
    form_.RestoreResultBox();
    if (std::uncaught_exceptions() > 0) form_.Edit_Info->SetText("");
    form_.BitBtn1->setEnabled(true);
    form_.BitBtn2->setEnabled(true);
    // The focus goes back to the pressed button unless the user has moved it since.
    if (pressed_ && QApplication::focusWidget() == focusedAfter_) pressed_->setFocus();
    form_.AnnounceOutcome();
    form_.commandRunning_ = false;
}

std::optional<std::string> TForm1::InputPath(const TEdit& box, const PathInput& input)
{
    const std::string text = box.Text();
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) {
        MessageBox(input.none, input.title, TMsgIcon::Error);
        return std::nullopt;
    }
    // A stat may wait long (a file system that hangs): it runs off the window's thread,
    // and a quick one lets no event in.
    std::optional<std::string> found;
    WindowMail mail;
    mail.Run(
        [&] {
            if (input.exists(text))
                found = text;
            else if (input.exists(trimmed))
                found = trimmed;
        },
        {}, WindowMail::kQuickStep);
    if (!found) MessageBox(input.missing + trimmed, input.title, TMsgIcon::Error);
    return found;
}

MD5Digest TForm1::HashFile(const std::string& path)
{
    WindowMail mail;
    MailedProgress bar(mail, [this](int percent) { ProgressBar1->SetPosition(percent); });
    MD5Digest digest{};
    mail.Run([&] { digest = DigestFile(path, bar); });
    return digest;
}

std::optional<MD5Digest> TForm1::DigestForCommand(const std::string& path, const std::string& shown, const char* title)
{
    ShowProgressInPlaceOfResult();
    const MD5Digest digest = HashFile(path);
    RestoreResultBox();
    if (!digest.IsZero()) return digest;
    MessageBox(kReadProblem + shown, title, TMsgIcon::Error);
    return std::nullopt;
}
