// Through the window, files on FUSE: sizes that lie are checked as md5sum checks them, and
// a file whose reads are interrupted every time ends as a read problem, never a hang.
#include <cerrno>

#include "support/fuse_mount.h"
#include "support/memory_stream.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

namespace {

using FuseWindow = WindowTest;

#define SKIP_WITHOUT(mount)                                                                                            \
    if (!(mount).Missing().empty()) GTEST_SKIP() << (mount).Missing()

TEST_F(FuseWindow, AListOfFilesWhoseSizesLieIsAllWellAsMd5sumSays)
{
    FuseMount mount({{"smaller.bin", Pattern(300000), 10},
                     {"larger.bin", Pattern(100000), 200000},
                     {"no-size.txt", Pattern(5000), 0}},
                    true);
    SKIP_WITHOUT(mount);
    // md5sum's list of the mount's files (the mount is read-only: the list lies elsewhere,
    // with absolute paths), and md5sum's verdict on it.
    TempTree tree;
    tree.Write("list.md5", RunCommand("cd " + ShellQuoted(mount.path()) + " && md5sum -- \"$PWD\"/*"));
    EXPECT_EQ(RunCommand("md5sum -c " + ShellQuoted(tree / "list.md5") + " | grep -c ': OK$'"), "3");
    form->RadioButton3->click();
    form->Edit3->SetText(tree / "list.md5");
    ExpectOneBox(Check(), "Всё в порядке!", " Проверка файлов по md5-суммам", QMessageBox::Information);
    EXPECT_EQ(form->Memo1->LineCount(), 0);
}

TEST_F(FuseWindow, AFileWhoseReadsAreAlwaysInterruptedEndsAsAReadProblem)
{
    FuseMount mount({{"interrupted.bin", Pattern(1000), -1, EINTR}, {"fine.bin", Pattern(1000)}}, true);
    SKIP_WITHOUT(mount);
    const std::string path = mount / "interrupted.bin";
    form->Edit1->SetText(path);
    ExpectOneBox(Calculate(), "Проблемы с чтением файла: " + path, " Расчёт md5-суммы файла", QMessageBox::Critical);

    // In a list, among others: the check goes on past it and names it in the journal.
    TempTree tree;
    tree.Write("list.md5", RunCommand("md5sum " + ShellQuoted(mount / "fine.bin")) + "\n" + std::string(32, 'a') +
                               "  " + path + "\n" + RunCommand("md5sum " + ShellQuoted(mount / "fine.bin")) + "\n");
    form->RadioButton3->click();
    form->Edit3->SetText(tree / "list.md5");
    ExpectOneBox(Check(), "Есть замечания - смотрите журнал!", " Проверка файлов по md5-суммам", QMessageBox::Warning);
    const std::vector<std::string> journal = form->Memo1->Lines();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1], path);
}

TEST_F(FuseWindow, ALogThatKeepsGrowingIsAReadProblemAsSoonAsItPassesItsSize)
{
    FuseMount mount({{"growing.log", Pattern(65536 * 2), -1, 0, true}}, true);
    SKIP_WITHOUT(mount);
    const std::string path = mount / "growing.log";
    form->Edit1->SetText(path);
    ExpectOneBox(Calculate(), "Проблемы с чтением файла: " + path, " Расчёт md5-суммы файла", QMessageBox::Critical);
    EXPECT_EQ(mount.Served("growing.log"), 3); // the two blocks of its size at the open, and the one past it

    // In a list, through the lanes: the same.
    TempTree tree;
    tree.Write("list.md5", std::string(32, 'a') + "  " + path + "\n");
    form->RadioButton3->click();
    form->Edit3->SetText(tree / "list.md5");
    ExpectOneBox(Check(), "Есть замечания - смотрите журнал!", " Проверка файлов по md5-суммам", QMessageBox::Warning);
    const std::vector<std::string> journal = form->Memo1->Lines();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1], path);
    EXPECT_EQ(mount.Served("growing.log"), 3 + 5 + 1); // its size is now of 5 blocks
}

} // namespace
