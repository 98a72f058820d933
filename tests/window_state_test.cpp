// The window at start, the option handlers, the pickers and the default error report.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "support/temp_tree.h"
#include "support/window_fixture.h"
#include "toolkit/application.h"

namespace {

using Window = WindowTest;

TEST_F(Window, FirstShowing)
{
    TForm1& f = *form;
    EXPECT_EQ(f.windowTitle().toStdString(), " MD5 - Zolvane");
    EXPECT_EQ(f.size(), QSize(737, 425));
    EXPECT_EQ(f.minimumSize(), f.maximumSize()); // no sizing by the border
    EXPECT_EQ(f.PageControl1->currentWidget(), f.TabSheet1);
    EXPECT_EQ(f.PageControl1->tabText(0).toStdString(), "Расчёт md5-суммы");
    EXPECT_EQ(f.PageControl1->tabText(1).toStdString(), "Проверка");
    for (TEdit* box : {f.Edit1, f.Edit2, f.Edit3, f.Edit4, f.Edit5, f.Edit_Info, f.Edit_CalcMD5}) {
        EXPECT_EQ(box->Text(), "") << box->objectName().toStdString();
        EXPECT_EQ(box->text(), QString()) << "what the box shows"; // not the form's initial text
        EXPECT_TRUE(box->toolTip().isEmpty());
    }
    EXPECT_EQ(f.Memo1->Lines(), std::vector<std::string>{""});
    EXPECT_TRUE(f.ProgressBar1->isVisible());
    EXPECT_TRUE(f.Edit_CalcMD5->isVisible());
    EXPECT_EQ(f.ProgressBar1->Position(), 0);
    EXPECT_EQ(f.ProgressBar1->geometry().topLeft(), f.Edit_CalcMD5->geometry().topLeft());
    EXPECT_GT(f.children().indexOf(f.ProgressBar1), f.children().indexOf(f.Edit_CalcMD5)); // in front
    EXPECT_TRUE(f.RadioButton1->Checked());
    EXPECT_TRUE(f.RadioButton3->Checked());
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 0);
    EXPECT_FALSE(f.CheckBox1->Checked());
    EXPECT_FALSE(f.CheckBox2->Checked());
    EXPECT_TRUE(f.Edit_Info->isReadOnly());
    EXPECT_EQ(f.focusWidget(), f.Edit_Info);
}

TEST_F(Window, CaptionsFitWithoutRunningIntoTheirNeighbours)
{
    TForm1& f = *form;
    const std::pair<QWidget*, QWidget*> neighbours[] = {
        {f.RadioButton1, f.Edit1}, {f.RadioButton2, f.Edit2},    {f.RadioButton3, f.Edit3},
        {f.RadioButton4, f.Edit4}, {f.CheckBox2, f.RadioGroup1},
    };
    for (auto [left, right] : neighbours) {
        EXPECT_GE(left->width(), left->sizeHint().width()) << left->objectName().toStdString();
        EXPECT_LT(left->geometry().right(), right->geometry().left()) << left->objectName().toStdString();
    }
    EXPECT_GE(f.CheckBox1->width(), f.CheckBox1->sizeHint().width());
    for (QWidget* label :
         {static_cast<QWidget*>(f.Label1), static_cast<QWidget*>(f.Label2), static_cast<QWidget*>(f.Label3)})
        EXPECT_GE(label->width(), label->sizeHint().width());
}

// Each row: which box or button is active after an option handler ran.
struct Look {
    bool edit1, edit2, speed1, speed2, check1Shown, check2Enabled;
    bool edit3, edit4, edit5, speed3, speed4;
};

// The colour the box is drawn in, read off the rendered widget (right of any text).
QColor DrawnBackground(QWidget* box)
{
    const QImage image = box->grab().toImage();
    return image.pixelColor(image.width() - 5, image.height() / 2);
}

void ExpectLook(TForm1& f, const Look& l, const char* when)
{
    const QColor window = QApplication::palette().color(QPalette::Base);
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    ASSERT_NE(window, buttonFace);
    auto active = [&](TEdit* e) { return e->isEnabled() && DrawnBackground(e) == window; };
    auto inactive = [&](TEdit* e) { return !e->isEnabled() && DrawnBackground(e) == buttonFace; };
    for (auto [box, want] :
         {std::pair{f.Edit1, l.edit1}, {f.Edit2, l.edit2}, {f.Edit3, l.edit3}, {f.Edit4, l.edit4}, {f.Edit5, l.edit5}})
        EXPECT_TRUE(want ? active(box) : inactive(box)) << when << " " << box->objectName().toStdString();
    EXPECT_EQ(f.SpeedButton1->isEnabled(), l.speed1) << when;
    EXPECT_EQ(f.SpeedButton2->isEnabled(), l.speed2) << when;
    EXPECT_EQ(f.SpeedButton3->isEnabled(), l.speed3) << when;
    EXPECT_EQ(f.SpeedButton4->isEnabled(), l.speed4) << when;
    EXPECT_EQ(f.CheckBox1->isVisible(), l.check1Shown) << when;
    EXPECT_EQ(f.CheckBox2->isEnabled(), l.check2Enabled) << when;
}

TEST_F(Window, OptionHandlersSetTheLooksOfTheirTable)
{
    TForm1& f = *form;
    ExpectLook(f, {true, false, true, false, true, false, true, false, false, true, false}, "start");
    f.Edit_Info->SetText("status");
    f.RadioButton2->click();
    ExpectLook(f, {false, true, false, true, false, true, true, false, false, true, false}, "folder");
    EXPECT_EQ(f.Edit_Info->Text(), "");

    f.Edit_Info->SetText("status");
    f.RadioButton2->click(); // already selected: nothing runs
    EXPECT_EQ(f.Edit_Info->Text(), "status");

    f.CheckBox1->SetChecked(true);
    f.RadioButton4->click(); // also puts the Calculate page back into its file option
    EXPECT_TRUE(f.RadioButton1->Checked());
    ExpectLook(f, {true, false, true, false, true, false, false, true, true, false, true}, "value");
    EXPECT_TRUE(f.CheckBox1->Checked());
    EXPECT_EQ(f.Edit_Info->Text(), "");

    f.RadioButton3->click();
    ExpectLook(f, {true, false, true, false, true, false, true, false, false, true, false}, "list");
}

TEST_F(Window, FolderOptionPrefillsFromTheFilesFolder)
{
    const PatientQuickLooks patient;
    TempTree tree;
    tree.MakeDir("data");
    struct Case {
        std::string edit1, edit2, expected;
        bool tooltip;
    };
    const Case cases[] = {
        {"  " + tree / "data/file.bin" + " \t", "", tree / "data", true},
        {tree / "missing/file.bin", "", "", false},
        {"file.bin", "", "", false},
        {"/file.bin", "", "/", true},
        {tree / "data/file.bin", "   ", "   ", true}, // kept, even only blanks
        {tree / "data/file.bin", "/no/such/folder", "/no/such/folder", true},
    };
    for (const Case& c : cases) {
        form->RadioButton1->click();
        form->Edit1->SetText(c.edit1);
        form->Edit2->SetText(c.edit2);
        form->Edit2->SetShowHint(false);
        form->RadioButton2->click();
        EXPECT_EQ(form->Edit2->Text(), c.expected) << c.edit1;
        EXPECT_EQ(form->Edit2->ShowHint(), c.tooltip) << c.edit1;
        if (c.tooltip) {
            EXPECT_EQ(form->Edit2->toolTip().toStdString(), c.expected);
        }
    }
}

// Waits for the file dialog, then types a name and confirms, or cancels it; shown: which
// dialog it was.
void AnswerFileDialog(const QString& name, QStringList* filters = nullptr, QString* preset = nullptr,
                      QFileDialog** shown = nullptr)
{
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        if (shown) *shown = dialog;
        (void)QTest::qWaitForWindowActive(dialog);
        if (filters) *filters = dialog->nameFilters();
        if (preset) *preset = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        edit->setText(name);
        static_cast<QDialog*>(dialog)->accept();
    });
}

TEST_F(Window, FilePickersFillTheirBoxAndShareOneDialog)
{
    TempTree tree;
    tree.Write("list.md5", "");
    // None before it is first wanted: a file dialog reads its folder from the moment it exists.
    EXPECT_EQ(form->findChild<QFileDialog*>(), nullptr);
    QFileDialog *first = nullptr, *second = nullptr;
    AnswerFileDialog(QString::fromStdString(tree / "list.md5"), nullptr, nullptr, &first);
    form->SpeedButton1->click();
    EXPECT_EQ(form->Edit1->Text(), tree / "list.md5");
    EXPECT_EQ(form->Edit1->toolTip().toStdString(), tree / "list.md5");

    QStringList filters;
    QString preset;
    AnswerFileDialog(QString(), &filters, &preset, &second); // cancelled
    form->Edit3->SetText("typed");
    form->Edit_Info->SetText("status");
    form->SpeedButton3->click();
    ASSERT_TRUE(first && first == second); // the one file dialog, owned by the window
    EXPECT_EQ(first->parent(), static_cast<QObject*>(form.get()));
    EXPECT_EQ(filters.size(), 4);
    EXPECT_EQ(preset.toStdString(), "list.md5"); // opens on the file confirmed last
    EXPECT_EQ(form->Edit3->Text(), "typed");
    EXPECT_EQ(form->Edit3->toolTip().toStdString(), "typed");
    EXPECT_EQ(form->Edit_Info->Text(), "");
}

TEST_F(Window, FolderPickerPreselectsAnExistingFolder)
{
    TempTree tree;
    tree.MakeDir("start/inner");
    form->RadioButton2->click();
    form->Edit2->SetText(tree / "start");
    QString shownAt;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        (void)QTest::qWaitForWindowActive(dialog);
        shownAt = dialog->directory().absolutePath();
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(tree / "start/inner"));
        static_cast<QDialog*>(dialog)->accept();
    });
    form->SpeedButton2->click();
    EXPECT_EQ(shownAt.toStdString(), tree / "start");
    EXPECT_EQ(form->Edit2->Text(), tree / "start/inner");
    EXPECT_TRUE(form->Edit2->ShowHint());

    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        dialog->reject();
    });
    form->Edit_Info->SetText("status");
    form->SpeedButton2->click();
    EXPECT_EQ(form->Edit2->Text(), tree / "start/inner");
    EXPECT_EQ(form->Edit_Info->Text(), "");
}

TEST_F(Window, AnErrorEscapingAHandlerShowsTheDefaultReport)
{
    EXPECT_EQ(ErrorReportText("Диск полон"), "Диск полон.");
    EXPECT_EQ(ErrorReportText("ends with a full stop."), "ends with a full stop.");
    EXPECT_EQ(ErrorReportText("ends with a space "), "ends with a space ");
    form->BitBtn1->OnClick = [] { throw std::runtime_error("Ошибка записи"); };
    auto boxes = AnswerBoxes([&] { form->BitBtn1->click(); });
    ExpectOneBox(boxes, "Ошибка записи.", Application->Title(), QMessageBox::Critical);
}

} // namespace
