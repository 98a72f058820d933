// The Check command: lists with remarks, clean lists from md5sum, and the single value.
#include <QTest>
#include <QTimer>
#include <unistd.h>

#include "support/temp_tree.h"
#include "support/window_fixture.h"

namespace {

using CheckList = WindowTest;
using CheckValue = WindowTest;

const std::string kListTitle = " Проверка файлов по md5-суммам";
const std::string kValueTitle = " Проверка md5-суммы файла";
// Digest of the single byte "a". An entry with this value is good for a file holding just "a" and
// counts as damaged for other content, such as the "b" used below.
const std::string kA = "0cc175b9c0f1b6a831c399e269772661";

TEST_F(CheckList, InputChecksLeaveTheJournalAlone)
{
    TempTree tree;
    // The second path ends in a blank that the message must drop. The third is an existing folder,
    // which does not count as a list.
    const std::pair<std::string, std::string> cases[] = {
        {"  ", "Не задан md5-файл!"},
        {tree / "missing.md5 ", "Нет md5-файла " + tree / "missing.md5"},
        {tree.path(), "Нет md5-файла " + tree.path()},
    };
    // Set once before the loop, so a case that clears or adds to the journal is noticed at the
    // end. Calculate differs here: its failed input checks empty the journal.
    form->Memo1->SetText("kept\n");
    for (const auto& [input, message] : cases) {
        form->Edit3->SetText(input);
        ExpectOneBox(Check(), message, kListTitle, QMessageBox::Critical);
        EXPECT_EQ(form->Edit_Info->Text(), "");
    }
    EXPECT_EQ(form->Memo1->Lines(), std::vector<std::string>{"kept"});
}

TEST_F(CheckList, ReportsMissingAndDamagedFilesInListOrder)
{
    // The fixture list: a good entry, a wrong digest, a missing file (twice: binary and
    // text mode), a folder, a file that cannot be read, expected to be all zeros,
    // a line of another tool's format, and lines that are skipped.
    TempTree tree;
    tree.Write("docs/a.txt", "a");
    tree.Write("changed.txt", "b");
    tree.MakeDir("folder");
    ASSERT_EQ(::symlink("/proc/self/mem", (tree / "unreadable").c_str()), 0);
    tree.Write("list.md5", "#   File created: 21.12.2024  10:31:05\r\n#\r\n" + kA + " *docs/a.txt\r\n" + kA +
                               " *changed.txt\r\n"
                               "; a comment\r\n" +
                               kA + "  text-mode-gone.txt\r\n" +
                               "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8  sha1.txt\r\n" + kA + " *gone.txt\r\n" + kA +
                               " *folder\n" + std::string(32, '0') + " *unreadable");
    form->Edit3->SetText(tree / "list.md5");
    ExpectOneBox(Check(), "Есть замечания - смотрите журнал!", kListTitle, QMessageBox::Warning);
    EXPECT_EQ(form->Memo1->Lines(),
              (std::vector<std::string>{
                  "   Повреждён файл:", "changed.txt", "   Нет файла:", "text-mode-gone.txt",
                  "   Строка не в формате списка:", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8  sha1.txt",
                  "   Нет файла:", "gone.txt", "   Проблемы с чтением файла:", "folder",
                  "   Проблемы с чтением файла:", "unreadable"}));
    EXPECT_EQ(form->Edit_Info->Text().rfind("Время обработки: ", 0), 0u);
    EXPECT_EQ(form->Edit_CalcMD5->Text(), "");
    EXPECT_TRUE(form->Edit_CalcMD5->isVisible());
    EXPECT_FALSE(form->ProgressBar1->isVisible());
}

TEST_F(CheckList, AListWrittenByMd5sumChecksCleanFromAnyCurrentFolder)
{
    TempTree tree;
    tree.Write("docs/a.txt", "a");
    tree.Write("папка/файл с пробелами.txt", "abc");
    // md5sum runs inside the tree, so the names in the list are relative to the list's folder.
    RunCommand("cd " + tree.path() + " && md5sum -b docs/a.txt 'папка/файл с пробелами.txt' > sums.md5");
    // capitals and a byte-order mark, as a text editor may leave them
    std::string list = tree.Read("sums.md5");
    // The mark takes three bytes, which moves the first digest to positions 3 to 34; the loop
    // below relies on that offset.
    list = "\xEF\xBB\xBF" + list.substr(0, 32) + list.substr(32);
    // Only the first entry's digest is put in capitals. The second keeps its small letters, so one
    // list covers both spellings.
    for (size_t i = 0; i < 32; ++i) list[3 + i] = char(std::toupper(list[3 + i]));
    tree.Write("sums.md5", list);
    // Entries must be resolved from the list's folder. Taken from the current folder, docs/a.txt
    // would mean /docs/a.txt.
    CurrentFolder atRoot("/");
    // A clean check must also clear what an earlier run left, which the line count of zero
    // confirms.
    form->Memo1->SetText("old\n");
    form->Edit3->SetText(tree / "sums.md5");
    ExpectOneBox(Check(), "Всё в порядке!", kListTitle, QMessageBox::Information);
    EXPECT_EQ(form->Memo1->LineCount(), 0);
}

TEST_F(CheckList, AListThatNamesNoEntryEndsWithTheWarningAsMd5sumFindsNone)
{
    TempTree tree;
    const std::string zeros(64, '\0');
    struct Case {
        const char* list;
        std::string bytes;
        std::vector<std::string> lineRemarks; // before the one of the whole list
    };
    const Case cases[] = {
        {"empty.md5", "", {}},
        {"comments.md5", "#   File created: 21.12.2024  10:31:05\r\n#\r\n; note\r\n", {}},
        {"blank.md5", "\n   \r\n\t\n", {}},
        // a zero byte ends a line: zeros are empty lines, as md5sum -z reads them
        {"zeros.md5", zeros + "\r\n" + zeros + "\r\n", {}},
        {"only zeros.md5", std::string(200'000, '\0'), {}},
    };
    for (const Case& c : cases) {
        tree.Write(c.list, c.bytes);
        form->Edit3->SetText(tree / c.list);
        ExpectOneBox(Check(), "Есть замечания - смотрите журнал!", kListTitle, QMessageBox::Warning);
        std::vector<std::string> journal = c.lineRemarks;
        journal.insert(journal.end(), {"   В списке нет ни одной записи:", tree / c.list});
        EXPECT_EQ(form->Memo1->Lines(), journal) << c.list;
        EXPECT_NE(CheckedByMd5sum(tree.path(), c.list).find("no properly formatted checksum lines found"),
                  std::string::npos)
            << c.list;
    }
}

TEST_F(CheckList, APressOrTypingDuringTheCheckKeepsItsRemarksAndVerdict)
{
    // A press during the run once cleared the journal, so a damaged file ended with
    // "Всё в порядке!"; the verdict rests on this run's remarks, not the journal's lines.
    TempTree tree;
    // The large file comes first in both lists, so the timer fires while it is being digested and
    // before damaged.txt is reached.
    tree.Write("big.bin", std::string(8 << 20, 'b'));
    tree.Write("damaged.txt", "b");
    const std::string big = Md5sumOf(tree / "big.bin");
    tree.Write("damaged.md5", big + " *big.bin\n" + kA + " *damaged.txt\n");
    tree.Write("clean.md5", big + " *big.bin\n");
    struct Case {
        const char* list;
        const char* verdict;
        QMessageBox::Icon icon;
        std::vector<std::string> journal;
    };
    // The typed line stands before the remark because it arrives during big.bin. In the clean case
    // the journal is not empty and the verdict must still be good, so counting journal lines would
    // give the wrong answer.
    const Case cases[] = {
        {"damaged.md5",
         "Есть замечания - смотрите журнал!",
         QMessageBox::Warning,
         {"typed by the user", "   Повреждён файл:", "damaged.txt"}},
        {"clean.md5", "Всё в порядке!", QMessageBox::Information, {"typed by the user"}},
    };
    for (const Case& c : cases) {
        form->Edit3->SetText(tree / c.list);
        // Fires once Check() lets events through. It presses Check twice, then turns to the other
        // page and presses Calculate; none of these may start a run or touch the journal.
        QTimer::singleShot(0, [&] {
            form->Memo1->Add("typed by the user");
            form->BitBtn2->click();
            QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
            form->PageControl1->setCurrentIndex(0);
            form->BitBtn1->click();
        });
        ExpectOneBox(Check(), c.verdict, kListTitle, c.icon);
        EXPECT_EQ(form->Memo1->Lines(), c.journal) << c.list;
        // The timer left the first page open, so the check page is brought back for the next case.
        form->PageControl1->setCurrentIndex(1);
    }
}

TEST_F(CheckList, EachEntryIsCheckedAgainstItsOwnFile)
{
    // "a.txt" and "a.txt   " are two files: a damaged "a.txt   " once passed on
    // a.txt's content, and the program's own list failed its own check.
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write("a.txt   ", "not a");
    tree.Write("only.txt", "a");
    // The first entry matches. The second has a file of its own whose content is "not a", so it is
    // damaged. No file is called "only.txt  ", so the third falls back to only.txt and matches.
    tree.Write("list.md5", kA + " *a.txt\r\n" + kA + " *a.txt   \r\n" + kA + " *only.txt  \r\n");
    // The list's own path follows the same rule: no file has the blank at its end, so list.md5 is
    // opened.
    form->Edit3->SetText(tree / "list.md5 ");
    ExpectOneBox(Check(), "Есть замечания - смотрите журнал!", kListTitle, QMessageBox::Warning);
    // The journal drops trailing blanks, so this "a.txt" is the second entry and not the first.
    EXPECT_EQ(form->Memo1->Lines(), (std::vector<std::string>{"   Повреждён файл:", "a.txt"}));
    // and the program's own list of the same folder checks clean
    form->PageControl1->setCurrentIndex(0);
    form->RadioButton2->click();
    form->Edit2->SetText(tree.path());
    // The new list takes the digests of the files as they are now, "not a" included, so each name
    // with blanks must lead back to its own file for the check to come out clean.
    Calculate();
    form->Edit3->SetText(tree / "Info_md5.txt");
    ExpectOneBox(Check(), "Всё в порядке!", kListTitle, QMessageBox::Information);
}

TEST_F(CheckList, ALineLongerThanAnyPathIsAMissingFileShownCut)
{
    TempTree tree;
    const std::string name(1'100'000, 'n'); // longer than the path of a file 4,000 folders deep
    tree.Write("long.md5", kA + " *" + name + "\n" + kA + " *other.txt\n");
    form->Edit3->SetText(tree / "long.md5");
    ExpectOneBox(Check(), "Есть замечания - смотрите журнал!", kListTitle, QMessageBox::Warning);
    // The name is cut to 200 characters and an ellipsis for display. The remark on other.txt shows
    // that reading resumes correctly at the line after the long one.
    EXPECT_EQ(form->Memo1->Lines(),
              (std::vector<std::string>{"   Нет файла:", std::string(200, 'n') + "…", "   Нет файла:", "other.txt"}));
}

TEST_F(CheckValue, MessagesTable)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    struct Case {
        std::string value, file, message;
        QMessageBox::Icon icon;
    };
    // Blanks around the value and capitals are accepted. The value with a blank inside differs
    // from kA in its last digit, 2 instead of 1. A value of 31 digits is a mismatch and not an
    // input error.
    const Case cases[] = {
        {" ", tree / "a.txt", "Не задано значение!", QMessageBox::Critical},
        {kA, "\t", "Не задан файл!", QMessageBox::Critical},
        {kA, tree / "none", "Нет файла " + tree / "none", QMessageBox::Critical},
        {"  " + kA + "  ", " " + tree / "a.txt", "Файл не повреждён", QMessageBox::Information},
        {"0CC175B9C0F1B6A831C399E269772661", tree / "a.txt", "Файл не повреждён", QMessageBox::Information},
        {"0cc175b9 c0f1b6a831c399e269772662", tree / "a.txt", "md5-cуммы не совпадают!", QMessageBox::Warning},
        {kA.substr(1), tree / "a.txt", "md5-cуммы не совпадают!", QMessageBox::Warning},
        {std::string(32, '0'), "/proc/self/mem", "Проблемы с чтением файла: /proc/self/mem", QMessageBox::Critical},
    };
    // Selects the check of a single value, which reads the value from Edit4 and the file from
    // Edit5.
    form->RadioButton4->click();
    form->Memo1->SetText("kept\n");
    for (const Case& c : cases) {
        form->Edit4->SetText(c.value);
        form->Edit5->SetText(c.file);
        const std::vector<ShownBox> boxes = Check();
        ExpectOneBox(boxes, c.message, kValueTitle, c.icon);
        // ExpectOneBox may have found no box at all, and boxes[0] must not be read then.
        if (c.icon == QMessageBox::Warning && !boxes.empty()) {
            // The Cyrillic letter of the same look takes two bytes in UTF-8, so five bytes equal
            // "md5-c" only with the Latin one.
            EXPECT_EQ(boxes[0].text.substr(0, 5), "md5-c"); // the fifth letter is the Latin c
        }
    }
    EXPECT_EQ(form->Memo1->Lines(), std::vector<std::string>{"kept"});
}

TEST_F(CheckValue, TakesTheDigestOutOfWhatToolsPrint)
{
    // Whole lines as md5sum, md5sum --tag, openssl, rhash and BSD md5 -r print them,
    // and certutil's spaced form, pasted into the value box.
    TempTree tree;
    tree.Write("a.txt", "a");
    // The tools run inside the folder, so their output names the file without a path.
    const std::string in = "cd " + ShellQuoted(tree.path()) + " && ";
    std::string spaced;
    // Puts a blank before each pair of digits but the first: "0c c1 75 b9" and so on, 16 pairs in
    // all.
    for (size_t i = 0; i < 32; i += 2) spaced += (i ? " " : "") + Md5sumOf(tree / "a.txt").substr(i, 2);
    // The order of the rows matters. A braced list is evaluated from first to last, and the row
    // with cp creates the file that the --tag row after it reads. The sha1sum row has 40 digits,
    // from which no run of 32 may be taken.
    const std::pair<std::string, const char*> cases[] = {
        {RunCommand(in + "md5sum a.txt"), "Файл не повреждён"},
        {RunCommand(in + "md5sum --tag a.txt"), "Файл не повреждён"},
        {RunCommand(in + "openssl md5 a.txt"), "Файл не повреждён"},
        {RunCommand(in + "rhash --bsd --md5 a.txt"), "Файл не повреждён"},
        {RunCommand(in + "rhash --printf '%{md5} %p\\n' a.txt"), "Файл не повреждён"}, // md5 -r
        {spaced, "Файл не повреждён"},
        {RunCommand(in + "sha1sum a.txt"), "md5-cуммы не совпадают!"},
        // a name holding a digest of its own (a download named by its digest)
        {RunCommand(in + "cp a.txt " + kA + ".bin && md5sum " + kA + ".bin"), "Файл не повреждён"},
        {RunCommand(in + "md5sum --tag " + kA + ".bin"), "Файл не повреждён"},
        {kA + " " + kA, "md5-cуммы не совпадают!"}, // two digests: neither is taken
    };
    form->RadioButton4->click();
    form->Edit5->SetText(tree / "a.txt");
    for (const auto& [pasted, message] : cases) {
        form->Edit4->SetText(pasted);
        // The mismatch message starts with a Latin m, while the good one starts with a Cyrillic
        // letter whose first byte differs, so one byte is enough to choose the icon.
        const QMessageBox::Icon icon = message[0] == 'm' ? QMessageBox::Warning : QMessageBox::Information;
        ExpectOneBox(Check(), message, kValueTitle, icon);
    }
}

TEST_F(CheckValue, ShowsTheDigestInCapitalsWhateverTheLetterCase)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    form->RadioButton4->click();
    // Index 0 is the choice opposite to capitals, so the capitals expected below cannot come from
    // this setting.
    form->RadioGroup1->SetItemIndex(0);
    form->Edit4->SetText(kA);
    form->Edit5->SetText(tree / "a.txt");
    Check();
    EXPECT_EQ(form->Edit_CalcMD5->Text(), "0CC175B9C0F1B6A831C399E269772661");
    EXPECT_EQ(form->Edit_Info->Text().rfind("Время обработки: ", 0), 0u);
    EXPECT_FALSE(form->ProgressBar1->isVisible());
}

} // namespace
