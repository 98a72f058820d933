// The folder mode of the Calculate command, end to end through the window.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <regex>
#include <unistd.h>

#include "base/ansi_text.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

namespace {

class CalculateFolder : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        form->RadioButton2->click();
    }
};

const std::string kTitle = " Расчёт md5-суммы файла";
const std::string kPointer = " См. файл \"Info_md5.txt\"";

TEST_F(CalculateFolder, InputChecks)
{
    TempTree tree;
    tree.Write("file.txt", "x");
    const std::pair<std::string, std::string> cases[] = {
        {"  ", "Не задана папка!"},
        {" " + tree / "none" + " ", "Нет папки " + tree / "none"},
        {tree / "file.txt", "Нет папки " + tree / "file.txt"},
    };
    for (const auto& [input, message] : cases) {
        form->Edit2->SetText(input);
        ExpectOneBox(Calculate(), message, kTitle, QMessageBox::Critical);
        EXPECT_EQ(form->Edit_Info->Text(), "");
        EXPECT_EQ(form->Edit_CalcMD5->Text(), "");
    }
}

TEST_F(CalculateFolder, WritesTheTreesListAndEndsWithTimeAndPointer)
{
    TempTree tree;
    tree.Write("b.txt", "b");
    tree.Write("A/x.dat", "x");
    tree.Write("A/B/y.dat", "y");
    tree.Write("Info_md5.txt", "the old list is replaced, never listed\r\n");
    form->Edit2->SetText(tree.path() + "/"); // a final separator
    form->CheckBox2->SetChecked(true);
    EXPECT_TRUE(Calculate().empty());
    EXPECT_EQ(form->Edit_CalcMD5->Text(), kPointer);
    EXPECT_TRUE(std::regex_match(form->Edit_Info->Text(), std::regex("Время обработки: \\d+,\\d\\d с\\.")));
    EXPECT_EQ(form->Memo1->LineCount(), 0);
    EXPECT_EQ(CheckedByMd5sum(tree.path()), "A/B/y.dat: OK\nA/x.dat: OK\nb.txt: OK");

    form->CheckBox2->SetChecked(false);
    Calculate();
    EXPECT_EQ(CheckedByMd5sum(tree.path()), "b.txt: OK");
}

TEST_F(CalculateFolder, ATreeWithoutFilesLeavesNoListButStillThePointer)
{
    // Only empty folders; or files in subfolders only, which a run without them never enters.
    for (const bool subfolders : {true, false}) {
        TempTree tree;
        tree.MakeDir("empty/deeper");
        if (!subfolders) tree.Write("sub/file.txt", "f");
        tree.Write("Info_md5.txt", "old");
        form->Edit2->SetText(tree.path());
        form->CheckBox2->SetChecked(subfolders);
        EXPECT_TRUE(Calculate().empty());
        EXPECT_FALSE(tree.Exists("Info_md5.txt")) << subfolders;
        EXPECT_EQ(form->Edit_CalcMD5->Text(), kPointer);
        EXPECT_EQ(form->Memo1->LineCount(), 0);
    }
}

TEST_F(CalculateFolder, NamesEndingInBlanksCheckCleanAfterwards)
{
    TempTree tree;
    tree.Write("trailing  ", "t");
    tree.Write(" leading", "l");
    form->Edit2->SetText(tree.path());
    Calculate();
    form->RadioButton3->click();
    form->Edit3->SetText(tree / "Info_md5.txt");
    ExpectOneBox(Check(), "Всё в порядке!", " Проверка файлов по md5-суммам", QMessageBox::Information);
}

TEST_F(CalculateFolder, APressDuringARunStartsNothingAndTheListIsWhole)
{
    TempTree outer, inner;
    outer.Write("big.bin", std::string(8 << 20, 'o'));
    outer.Write("z.txt", "z");
    inner.Write("i.txt", "i");
    form->Edit2->SetText(outer.path());
    bool pressed = false;
    QTimer::singleShot(0, [&] {
        // events run during the digest: the user tries to start another run
        EXPECT_FALSE(form->BitBtn1->isEnabled());
        EXPECT_FALSE(form->BitBtn2->isEnabled());
        form->Edit2->SetText(inner.path());
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        form->BitBtn1->click();
        pressed = true;
    });
    Calculate();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(form->BitBtn1->isEnabled());
    EXPECT_TRUE(form->BitBtn2->isEnabled());
    EXPECT_EQ(CheckedByMd5sum(outer.path()), "big.bin: OK\nz.txt: OK");
    EXPECT_FALSE(inner.Exists("Info_md5.txt"));
}

TEST_F(CalculateFolder, UnreadableFilesGiveAHeaderOnlyListAndJournalPairs)
{
    TempTree tree;
    ASSERT_EQ(::symlink("/proc/self/mem", (tree / "mem").c_str()), 0);
    form->Edit2->SetText(tree.path());
    Calculate();
    EXPECT_EQ(form->Memo1->Lines(), (std::vector<std::string>{"   Проблемы с чтением файла:", "mem"}));
    const std::string list = tree.Read("Info_md5.txt");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << list;
    EXPECT_EQ(form->Edit_CalcMD5->Text(), kPointer);
}

} // namespace

namespace {

TEST_F(CalculateFolder, NamesThatAreNotUtf8KeepTheirBytesThroughListAndCheck)
{
    TempTree tree;
    const std::string name = "\xC4\xE0\xED\xED\xFB\xE5.txt"; // "Данные" in Windows-1251
    tree.Write(name, "abc");
    tree.Write("кириллица/файл.txt", "a");
    form->Edit2->SetText(tree.path());
    form->CheckBox2->SetChecked(true);
    Calculate();
    const std::string list = tree.Read("Info_md5.txt");
    EXPECT_NE(list.find("900150983cd24fb0d6963f7d28e17f72 *" + name + "\r\n"), std::string::npos);
    EXPECT_NE(list.find(" *кириллица/файл.txt\r\n"), std::string::npos);
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));

    form->RadioButton3->click();
    form->Edit3->SetText(tree / "Info_md5.txt");
    ExpectOneBox(Check(), "Всё в порядке!", " Проверка файлов по md5-суммам", QMessageBox::Information);

    // The journal shows such a name readably, decoded from Windows-1251.
    tree.Write(name, "damaged");
    ExpectOneBox(Check(), "Есть замечания - смотрите журнал!", " Проверка файлов по md5-суммам", QMessageBox::Warning);
    EXPECT_EQ(form->Memo1->Lines(), (std::vector<std::string>{"   Повреждён файл:", "Данные.txt"}));
}

} // namespace

namespace {

TEST_F(CalculateFolder, AListWriteFailingMidRunKeepsTheOldListAndShowsTheErrorBox)
{
    TempTree tree;
    for (int i = 0; i < 200; ++i) tree.Write("file" + std::to_string(i) + ".txt", "x");
    const std::string old = "#   File created: 01.01.2024  10:00:00\r\n#\r\nold list\r\n";
    tree.Write("Info_md5.txt", old);
    form->Edit2->SetText(tree.path());
    std::vector<ShownBox> boxes;
    {
        FileSizeLimit limit(2000);
        boxes = Calculate();
    }
    ASSERT_EQ(boxes.size(), 1u) << form->Edit_CalcMD5->Text() << " / " << tree.Read("Info_md5.txt").size();
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_NE(boxes[0].text.find(tree / "Info_md5.txt"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(tree.Read("Info_md5.txt"), old); // never a partial list
    EXPECT_EQ(RunCommand("ls -A " + tree.path() + " | grep -c Info_md5"), "1");
    EXPECT_NE(form->Edit_CalcMD5->Text(), kPointer);
    // The resting state, as after a good run.
    EXPECT_TRUE(form->Edit_CalcMD5->isVisible());
    EXPECT_FALSE(form->ProgressBar1->isVisible());
    EXPECT_EQ(form->ProgressBar1->Position(), 0);
    EXPECT_EQ(form->Edit_Info->Text(), "");
}

TEST_F(CalculateFolder, HashFileMovesTheBarWhileTheWindowsEventsRun)
{
    TempTree tree;
    tree.Write("one-mib.bin", std::string(1 << 20, 'm'));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(0);
    MD5Digest digest = form->HashFile(tree / "one-mib.bin");
    tick.stop();
    EXPECT_GE(ticks, 1); // the window ran its events while the reads ran (how often depends on the machine)
    EXPECT_EQ(form->ProgressBar1->Position(), 100);
    EXPECT_EQ(DigestToHex(digest), AnsiUpperCase(Md5sumOf(tree / "one-mib.bin")));
}

} // namespace
