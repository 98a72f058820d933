// The main window: creation, start-up state, the shared InfoClear, the bar in the result box's place and the close.
#include "ui/MD5Zolvane.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <chrono>
#include <exception>
#include <unistd.h>

#include "base/ansi_text.h"
#include "lists/list_writer.h"
#include "toolkit/accessibility.h"
#include "toolkit/application.h"
#include "ui/app_icon.h"
#include "ui/end_signals.h"

TForm1* Form1 = nullptr;

TForm1::TForm1()
{
    CreateElements();
    setWindowIcon(AppIcon());
    BindEvents();
    FormCreate();
    EndBySignalsAsByTheClose(); // a logout or Ctrl+C keeps the old lists as the close does
}

TForm1::~TForm1() = default;

void TForm1::BindEvents()
{
    RadioButton1->OnClick = [this] { RadioButton1Click(); };
    RadioButton2->OnClick = [this] { RadioButton2Click(); };
    RadioButton3->OnClick = [this] { RadioButton3Click(); };
    RadioButton4->OnClick = [this] { RadioButton4Click(); };
    SpeedButton1->OnClick = [this] { SpeedButton1Click(); };
    SpeedButton2->OnClick = [this] { SpeedButton2Click(); };
    SpeedButton3->OnClick = [this] { SpeedButton3Click(); };
    SpeedButton4->OnClick = [this] { SpeedButton4Click(); };
    BitBtn1->OnClick = [this] { BitBtn1Click(); };
    BitBtn2->OnClick = [this] { BitBtn2Click(); };
    // Each path box opens its picker from the keyboard; Enter in a path box or in the
    // digest box presses its page's command button.
    const std::pair<TEdit*, TSpeedButton*> pickers[] = {
        {Edit1, SpeedButton1}, {Edit2, SpeedButton2}, {Edit3, SpeedButton3}, {Edit5, SpeedButton4}};
    for (auto [box, picker] : pickers) box->SetPicker(picker);
    for (TEdit* box : {Edit1, Edit2}) box->SetEnterButton(BitBtn1);
    for (TEdit* box : {Edit3, Edit4, Edit5}) box->SetEnterButton(BitBtn2);
    for (TEdit* box : {Edit1, Edit2, Edit3, Edit5}) box->setAcceptDrops(false); // their page takes them
    const auto drop = [this](QWidget* target, const std::string& path, bool folder, bool dropped) {
        return DropPath(target, path, folder, dropped);
    };
    AcceptPathDrops(TabSheet1, drop);
    AcceptPathDrops(TabSheet2, drop);
}

void TForm1::FormCreate()
{
    Edit1->SetText("");
    Edit2->SetText("");
    Edit3->SetText("");
    Edit4->SetText("");
    RadioButton1Click();
    RadioButton3Click();
    CheckBox1->SetChecked(false);
    InfoClear();
}

void TForm1::InfoClear()
{
    Edit_Info->SetText("");
    Edit_CalcMD5->SetText("");
}

void TForm1::ShowProgressInPlaceOfResult()
{
    Edit_CalcMD5->setVisible(false);
    ProgressBar1->setVisible(true);
    ProgressBar1->SetPosition(0);
}

void TForm1::RestoreResultBox()
{
    Edit_CalcMD5->setVisible(true);
    ProgressBar1->setVisible(false);
    ProgressBar1->SetPosition(0);
}

void TForm1::AnnounceOutcome()
{
    // An ending by an error leaves the status line as the run left it: no outcome.
    std::string outcome;
    if (std::uncaught_exceptions() == 0)
        for (const TEdit* box : {Edit_CalcMD5, Edit_Info}) {
            const std::string text = Trim(box->Text());
            if (text.empty()) continue;
            outcome += (outcome.empty() ? "" : ". ") + text;
        }
    Announce(this, outcome);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    // The bottom panel keeps to the bottom edge across the full width.
    Panel1->setGeometry(0, event->size().height() - 25, event->size().width(), 25);
    Edit_Info->setGeometry(4, 3, event->size().width() - 8, 19);
    QWidget::resizeEvent(event);
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (centred_) return;
    centred_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    Edit_Info->setFocus();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (!commandRunning_) return QWidget::closeEvent(event);
    // The user asked the program to go away: a run that went on unseen for minutes and
    // then wrote a list nobody wanted, or a window that came back with its verdict, would
    // both be wrong. The list is safe once the writers are abandoned; a replacement under
    // way on a file system that does not answer is not waited for longer than this.
    EndWithinASecond(); // a removal of a temporary that waits there too
    ListWriter::AbandonAll(std::chrono::milliseconds(300));
    ::_exit(0);
}

void SetActive(TEdit* box, bool active)
{
    SetColor(box, active ? clWindow : clBtnFace);
    box->setEnabled(active);
}
