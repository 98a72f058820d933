// The file and folder dialogs as a user meets them: named in the title bar as screen
// readers hear them, types and dates in the window's language and whole, and the window
// active again after every ending, as a screen reader needs to find it.
#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "support/temp_tree.h"
#include "support/window_fixture.h"

namespace {

class Dialogs : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
};

// What a dialog showed, as it was when it came up.
struct Seen {
    std::string title;
    std::string folderType; // the type column of a folder in it
    int dateWidth = 0;      // the date column's width
    bool active = false;    // the dialog had become the active window
};

// Opens a picker; its dialog, once active, is looked at in the folder `in` and then
// ended: accepted with Enter on `name`, or rejected (empty name).
Seen Pick(TSpeedButton* picker, const std::string& in, const std::string& name)
{
    Seen seen;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        seen.active = QTest::qWaitForWindowActive(dialog);
        seen.title = dialog->windowTitle().toStdString();
        dialog->setDirectory(QString::fromStdString(in));
        auto* model = dialog->findChild<QFileSystemModel*>();
        auto* view = dialog->findChild<QTreeView*>();
        ASSERT_TRUE(model && view);
        const QModelIndex sub = model->index(QString::fromStdString(in + "/sub"), 2);
        QTRY_VERIFY_WITH_TIMEOUT(model->data(sub).isValid() && !model->data(sub).toString().isEmpty(), 5000);
        seen.folderType = model->data(sub).toString().toStdString();
        seen.dateWidth = view->header()->sectionSize(3);
        if (name.empty()) {
            dialog->reject();
            return;
        }
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        edit->setText(QString::fromStdString(name));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    picker->setEnabled(true);
    picker->click();
    return seen;
}

} // namespace

TEST_F(Dialogs, NamedAsHeardInRussianWholeAndTheWindowActiveAgainAfterEachEnding)
{
    TempTree tree;
    tree.MakeDir("sub");
    tree.Write("list.md5", "");
    TForm1& f = *form;
    const std::string folderType =
        QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory")).comment().toStdString();
    // The MIME database's Russian comment, not Qt's English "Folder".
    ASSERT_NE(folderType, "Folder");
    ASSERT_NE(folderType, "folder");
    const int wholeDate = f.fontMetrics().horizontalAdvance(QStringLiteral("02.01.2027 13:40"));
    struct Row {
        TSpeedButton* picker;
        const char* title;
        std::string name; // empty: cancelled
    };
    const Row rows[] = {
        {f.SpeedButton3, "MD5 - Zolvane: выбор md5-файла для проверки", tree / "list.md5"},
        {f.SpeedButton3, "MD5 - Zolvane: выбор md5-файла для проверки", ""},
        {f.SpeedButton1, "MD5 - Zolvane: выбор файла для расчёта", tree / "list.md5"},
        {f.SpeedButton2, "MD5 - Zolvane: Выберите папку", tree / "sub"},
        {f.SpeedButton2, "MD5 - Zolvane: Выберите папку", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.title) + (row.name.empty() ? " (cancelled)" : " (accepted)"));
        const Seen seen = Pick(row.picker, tree.path(), row.name);
        EXPECT_TRUE(seen.active);
        EXPECT_EQ(seen.title, row.title);
        EXPECT_EQ(seen.folderType, folderType);
        EXPECT_GT(seen.dateWidth, wholeDate);
        // The window is the active one again, and a screen reader is told so.
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), &f);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(&f)->state().active);
    }
    EXPECT_EQ(f.Edit3->Text(), tree / "list.md5");
    EXPECT_EQ(f.Edit1->Text(), tree / "list.md5");
}
