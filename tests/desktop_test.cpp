// The window on the desktop: screen readers' view, keyboard, drops, the result box's
// look, and Russian texts from Qt and from the system.
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "base/file_services.h"
#include "lists/list_writer.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

namespace {

using Desktop = WindowTest;

std::string SpokenName(QWidget* widget)
{
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(widget);
    return view ? view->text(QAccessible::Name).toStdString() : std::string("(no interface)");
}

TEST_F(Desktop, ScreenReadersHearEachBoxByItsCaption)
{
    const std::pair<QWidget*, std::string> cases[] = {
        {form->Edit1, "Файл"},
        {form->Edit2, "Папка"},
        {form->Edit3, "File.md5"},
        {form->Edit4, "md5-сумма строкой"},
        {form->Edit5, "Файл (для одного файла)"},
        {form->Edit_CalcMD5, "Результат"},
        {form->Edit_Info, "Строка состояния"},
        {form->Memo1, "Журнал замечаний"},
        {form->SpeedButton1, "Выбрать файл"},
        {form->SpeedButton2, "Выбрать папку"},
        {form->SpeedButton3, "Выбрать md5-файл"},
        {form->SpeedButton4, "Выбрать файл для проверки"},
    };
    for (const auto& [widget, name] : cases) EXPECT_EQ(SpokenName(widget), name) << widget->objectName().toStdString();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form->Edit1)->role(), QAccessible::EditableText);
}

TEST_F(Desktop, TheProgressBarIsSeenAsOneWithItsValue)
{
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form->ProgressBar1);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    ASSERT_TRUE(bar->valueInterface());
    form->ProgressBar1->SetPosition(42);
    EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 42);
    EXPECT_EQ(bar->valueInterface()->maximumValue().toInt(), 100);
}

TEST_F(Desktop, TabMovesOnFromTheJournal)
{
    form->activateWindow();
    form->Memo1->setFocus();
    ASSERT_TRUE(form->Memo1->hasFocus());
    QTest::keyClick(form->Memo1, Qt::Key_Tab);
    EXPECT_FALSE(form->Memo1->hasFocus());
    EXPECT_EQ(form->Memo1->Lines(), std::vector<std::string>{""}); // no tab typed into it
}

TEST_F(Desktop, EnterOrReturnPressesAFocusedButton)
{
    // Keypad Enter carries the keypad modifier, and presses all the same.
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
        {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
    for (auto [key, modifiers] : keys) {
        form->Edit1->SetText("");
        form->BitBtn1->setFocus();
        ExpectOneBox(AnswerBoxes([&] { QTest::keyClick(form->BitBtn1, key, modifiers); }), "Не задан файл!",
                     " Расчёт md5-суммы файла", QMessageBox::Critical);
    }
}

TEST_F(Desktop, TabIntoAnOptionGroupReachesItsSelectedButton)
{
    form->activateWindow();
    // Backwards into the group of a fresh window: its selected button, not the nearer one.
    form->PageControl1->setCurrentIndex(1);
    form->Edit4->setEnabled(true);
    form->Edit4->setFocus();
    QTest::keyClick(form->Edit4, Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form->RadioButton3);
    form->PageControl1->setCurrentIndex(0);
    form->RadioButton2->click();
    form->Edit_Info->setFocus();
    // From the status line through the result box and the page tabs to the page's group.
    std::string path;
    for (int i = 0; i < 6 && !qobject_cast<QRadioButton*>(QApplication::focusWidget()); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        path += QApplication::focusWidget()->objectName().toStdString() + " ";
    }
    EXPECT_EQ(QApplication::focusWidget(), form->RadioButton2) << path;
}

TEST_F(Desktop, TheResultBoxIsDrawnInTheButtonFaceColour)
{
    const QImage drawn = form->Edit_CalcMD5->grab().toImage();
    const QColor face = QApplication::palette().color(QPalette::Button);
    EXPECT_EQ(drawn.pixelColor(drawn.width() - 6, drawn.height() / 2), face);
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() - 6), face);
}

// How far the drawn colour at a point is from the button face, the largest of its channels.
int DistanceFromFace(const QImage& image, QPoint at)
{
    const QColor face = QApplication::palette().color(QPalette::Button);
    const QColor drawn = image.pixelColor(at);
    return std::max({std::abs(drawn.red() - face.red()), std::abs(drawn.green() - face.green()),
                     std::abs(drawn.blue() - face.blue())});
}

// Each side of the element in the window's picture, at the window's scale factor.
void ExpectEveryBorderDrawn(TForm1& form, QWidget* element)
{
    const QPixmap shot = form.grab();
    const QImage image = shot.toImage();
    const qreal scale = shot.devicePixelRatio();
    const QRect box = element->geometry();
    const QRect drawn(QPoint(qRound(box.left() * scale), qRound(box.top() * scale)),
                      QPoint(qRound((box.right() + 1) * scale) - 1, qRound((box.bottom() + 1) * scale) - 1));
    // The strongest line within two pixels of each side, across its middle.
    auto strongest = [&](QPoint edge, QPoint across) {
        int best = 0;
        for (int d = -2; d <= 2; ++d) best = std::max(best, DistanceFromFace(image, edge + d * across));
        return best;
    };
    const int mid = drawn.center().x(), middle = drawn.center().y();
    const std::pair<const char*, int> sides[] = {
        {"top", strongest({mid, drawn.top()}, {0, 1})},
        {"bottom", strongest({mid, drawn.bottom()}, {0, 1})},
        {"left", strongest({drawn.left(), middle}, {1, 0})},
        {"right", strongest({drawn.right(), middle}, {1, 0})},
    };
    for (auto [side, distance] : sides)
        EXPECT_GE(distance, 12) << element->objectName().toStdString() << " " << side << " at scale " << scale;
}

// Run at the scale factors 1.25, 1.5 and 2 as well (QT_SCALE_FACTOR, set by ctest): at
// 1.25 the top border of the bar in the result box's place fell outside the bar.
TEST_F(Desktop, EveryBorderOfTheResultBoxAndTheBarIsDrawnAtTheScaleFactor)
{
    ExpectEveryBorderDrawn(*form, form->ProgressBar1); // at start it covers the result box
    form->ProgressBar1->setVisible(false);
    ExpectEveryBorderDrawn(*form, form->Edit_CalcMD5);
}

// Drags one local path onto a point of the page; true when the drop was taken.
bool DropOn(QWidget* box, const QUrl& url)
{
    QWidget* page = box->parentWidget();
    QMimeData data;
    data.setUrls({url});
    const QPoint at = box->geometry().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page, &move);
    if (!move.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page, &drop);
    return drop.isAccepted();
}

TEST_F(Desktop, ADroppedFileOrFolderFillsTheBoxOfItsKind)
{
    const PatientQuickLooks patient;
    TempTree tree;
    tree.Write("с пробелом и #.txt", "a");
    const std::string oddName = "\xC4\xE0\xED\xED\xFB\xE5.txt"; // not UTF-8
    tree.Write(oddName, "b");
    tree.MakeDir("папка");
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(tree / "с пробелом и #.txt"));
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(tree / "папка"));
    // A name that is not UTF-8 travels percent-escaped, byte for byte.
    const QUrl odd = QUrl::fromEncoded("file://" + QByteArray::fromStdString(tree.path()).toPercentEncoding("/") + "/" +
                                       QByteArray::fromStdString(oddName).toPercentEncoding());

    form->Edit_Info->SetText("status");
    EXPECT_TRUE(DropOn(form->Edit1, folder)); // a folder on the file box goes to the folder box
    EXPECT_TRUE(form->RadioButton2->Checked());
    EXPECT_EQ(form->Edit2->Text(), tree / "папка");
    EXPECT_EQ(form->Edit2->toolTip().toStdString(), tree / "папка");
    EXPECT_EQ(form->Edit_Info->Text(), "");

    EXPECT_TRUE(DropOn(form->Edit2, file)); // a file on the folder box goes to the file box
    EXPECT_TRUE(form->RadioButton1->Checked());
    EXPECT_EQ(form->Edit1->Text(), tree / "с пробелом и #.txt");

    form->PageControl1->setCurrentIndex(1);
    EXPECT_TRUE(DropOn(form->Edit5, odd));
    EXPECT_TRUE(form->RadioButton4->Checked());
    EXPECT_EQ(form->Edit5->Text(), tree / oddName);
    EXPECT_TRUE(FileExists(form->Edit5->Text()));

    EXPECT_TRUE(DropOn(form->Edit3, file));
    EXPECT_TRUE(form->RadioButton3->Checked());
    EXPECT_EQ(form->Edit3->Text(), tree / "с пробелом и #.txt");

    // Refused: a folder on the check page, a web address, and anything off the boxes.
    EXPECT_FALSE(DropOn(form->Edit3, folder));
    EXPECT_FALSE(DropOn(form->Edit5, QUrl(QStringLiteral("https://example.org/a.md5"))));
    EXPECT_FALSE(DropOn(form->Label2, file));
    EXPECT_EQ(form->Edit3->Text(), tree / "с пробелом и #.txt");
}

TEST_F(Desktop, QtsOwnTextsAndTheSystemsReasonsAreRussian)
{
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), "Отмена");
    TempTree tree;
    tree.MakeDir("Info_md5.txt");
    try {
        ListWriter list(tree / "Info_md5.txt");
        FAIL() << "a folder in the list's place";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find(": Это каталог"), std::string::npos) << error.what();
    }
}

} // namespace
