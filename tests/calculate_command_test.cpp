// The Calculate command on one file: messages, digest text, the one-entry list.
#include <QTest>
#include <QTimer>
#include <csignal>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"
#include "toolkit/application.h"

namespace {

using CalculateFile = WindowTest;

// The leading blank belongs to the caption these tests expect, so it must stay.
const std::string kTitle = " Расчёт md5-суммы файла";
// Digest of the three bytes "abc" with no line end after them. Tests that compare with it must
// write exactly those bytes, since a trailing newline would give another digest.
const std::string kAbc = "900150983cd24fb0d6963f7d28e17f72";
// Matched against the whole field: one or more digits, a decimal comma, two digits and the closing
// dot. "Время обработки: 0,05 с." fits, while "0.05" with a point does not.
const std::regex kTimeText("Время обработки: \\d+,\\d\\d с\\.");

TEST_F(CalculateFile, InputChecksEndWithAnErrorBoxAndNoTime)
{
    TempTree tree;
    tree.MakeDir("folder");
    // Blanks and a tab alone count as no file given. The missing path is typed with blanks around
    // it but reported without them, and a folder gets the same message as a missing file.
    const std::pair<std::string, std::string> cases[] = {
        {" \t ", "Не задан файл!"},
        {"  " + tree / "missing.txt" + "  ", "Нет файла " + tree / "missing.txt"},
        {tree / "folder", "Нет файла " + tree / "folder"},
        {"/proc/self/mem", "Проблемы с чтением файла: /proc/self/mem"}, // exists, every read fails
    };
    for (const auto& [input, message] : cases) {
        // A fresh line goes in before each case, so the zero line count below proves that this
        // very run emptied the journal even though it ended with an error.
        form->Memo1->Add("old remark");
        form->Edit1->SetText(input);
        ExpectOneBox(Calculate(), message, kTitle, QMessageBox::Critical);
        EXPECT_EQ(form->Edit_Info->Text(), "") << input;
        EXPECT_EQ(form->Edit_CalcMD5->Text(), "") << input;
        EXPECT_EQ(form->Memo1->LineCount(), 0) << input;
    }
    EXPECT_TRUE(form->Edit_CalcMD5->isVisible()); // resting state after the unreadable file
    EXPECT_FALSE(form->ProgressBar1->isVisible());
}

TEST_F(CalculateFile, ShowsTheDigestInTheChosenCase)
{
    TempTree tree;
    tree.Write("abc.txt", "abc");
    // The / binds tighter than +, so the path is joined first and the blanks end up around the
    // whole of it. No file has that blank-ended name, so the trimmed one must be used.
    form->Edit1->SetText(" " + tree / "abc.txt" + " ");
    EXPECT_TRUE(Calculate().empty());
    EXPECT_EQ(form->Edit_CalcMD5->Text(), kAbc);
    EXPECT_TRUE(std::regex_match(form->Edit_Info->Text(), kTimeText)) << form->Edit_Info->Text();
    EXPECT_TRUE(form->Edit_CalcMD5->isVisible());
    EXPECT_FALSE(form->ProgressBar1->isVisible());
    EXPECT_EQ(form->ProgressBar1->Position(), 0);

    // Index 1 asks for capitals. The first digest came out in lower case under the fixture's
    // starting choice, and this choice stays in force for the empty file below.
    form->RadioGroup1->SetItemIndex(1);
    Calculate();
    EXPECT_EQ(form->Edit_CalcMD5->Text(), "900150983CD24FB0D6963F7D28E17F72");

    // A file of zero bytes is valid input with a digest of its own, not a read problem.
    tree.Write("empty", "");
    form->Edit1->SetText(tree / "empty");
    Calculate();
    EXPECT_EQ(form->Edit_CalcMD5->Text(), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST_F(CalculateFile, WritesAOneEntryListThatMd5sumAccepts)
{
    TempTree tree;
    tree.Write("abc.txt", "abc");
    // The old list must be replaced as a whole: the match below covers the entire new content, so
    // a leftover line of this text would fail it.
    tree.Write("Info_md5.txt", "an older folder list\r\nwith more lines\r\n");
    form->Edit1->SetText(tree / "abc.txt");
    form->CheckBox1->SetChecked(true);
    EXPECT_TRUE(Calculate().empty());
    // With the list asked for, the digest goes to the list and the field only points there.
    EXPECT_EQ(form->Edit_CalcMD5->Text(), " См. файл \"Info_md5.txt\"");
    EXPECT_TRUE(std::regex_match(form->Edit_Info->Text(), kTimeText));
    const std::string list = tree.Read("Info_md5.txt");
    // Two header lines, then one entry, each ended by CR LF. The entry holds the bare name
    // although Edit1 held a full path, which lets the list move together with its folder.
    EXPECT_TRUE(
        std::regex_match(list, std::regex("#   File created: \\d\\d\\.\\d\\d\\.\\d{4}  \\d\\d:\\d\\d:\\d\\d\r\n#\r\n" +
                                          kAbc + " \\*abc\\.txt\r\n")))
        << list;
    // The complete output is compared, so a complaint by md5sum about the header lines or the line
    // ends would fail the test as well.
    EXPECT_EQ(CheckedByMd5sum(tree.path()), "abc.txt: OK");
}

TEST_F(CalculateFile, ABareFileNameWritesItsListIntoTheCurrentFolder)
{
    TempTree tree;
    tree.Write("abc.txt", "abc");
    // Declared outside the inner block so that the boxes can be examined after inTree has been
    // destroyed.
    std::vector<ShownBox> boxes;
    {
        CurrentFolder inTree(tree.path());
        // There is no folder part to take the list's place from, so it has to follow the current
        // folder.
        form->Edit1->SetText("abc.txt");
        form->CheckBox1->SetChecked(true);
        boxes = Calculate();
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(tree.Read("Info_md5.txt").find(kAbc + " *abc.txt\r\n"), std::string::npos);
}

TEST_F(CalculateFile, AListThatCannotBeWrittenShowsTheErrorBoxAndLeavesNoList)
{
    TempTree tree;
    tree.Write("abc.txt", "abc");
    tree.MakeDir("Info_md5.txt"); // the list's place is taken by a folder
    form->Edit1->SetText(tree / "abc.txt");
    form->CheckBox1->SetChecked(true);
    auto boxes = Calculate();
    // Stops the test here if the count is wrong, because the lines below index boxes[0].
    ASSERT_EQ(boxes.size(), 1u);
    // This failure is reported under the application's own title, not under kTitle as the
    // command's input checks are.
    EXPECT_EQ(boxes[0].title, Application->Title());
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_NE(boxes[0].text.find(tree / "Info_md5.txt"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(form->Edit_Info->Text(), "");
    // The -A option also shows hidden names, so a temporary starting with a dot would appear here.
    EXPECT_EQ(RunCommand("ls -A " + tree.path()), "Info_md5.txt\nabc.txt"); // no temporary left
    EXPECT_TRUE(form->Edit_CalcMD5->isVisible());                           // the resting state after the error report
    EXPECT_FALSE(form->ProgressBar1->isVisible());
    EXPECT_EQ(form->ProgressBar1->Position(), 0);
    EXPECT_TRUE(form->BitBtn1->isEnabled()); // an ending by the error report makes both active again
    EXPECT_TRUE(form->BitBtn2->isEnabled());
}

TEST_F(CalculateFile, AListThatWouldReplaceItsFileOrCouldNotCarryItsNameIsRefused)
{
    struct Case {
        const char* what;
        std::string name;   // the file digested
        std::string linked; // a link of this name to it is chosen instead, when not empty
        std::string message;
    };
    // In the first two cases the list would overwrite the very file being digested. The other
    // three names hold a byte the list refuses to carry. In "ctrl\x1Az.txt" the escape ends before
    // z, which is no hexadecimal digit, so the name has byte 1A followed by "z.txt".
    const Case cases[] = {
        {"the file is the list's namesake", "Info_md5.txt", "", "Список Info_md5.txt заменил бы сам файл: "},
        {"a link to the list's namesake", "Info_md5.txt", "link.txt", "Список Info_md5.txt заменил бы сам файл: "},
        {"a line feed", "two\nlines.txt", "", "Имя файла нельзя записать в список: "},
        {"a carriage return", "carriage\rreturn.txt", "", "Имя файла нельзя записать в список: "},
        {"a Ctrl+Z", "ctrl\x1Az.txt", "", "Имя файла нельзя записать в список: "},
    };
    for (const Case& c : cases) {
        // A new tree for each case keeps files and links of one case out of the next.
        TempTree tree;
        tree.Write(c.name, "the user's own bytes");
        std::string chosen = tree / c.name;
        if (!c.linked.empty()) {
            // The target is a bare name, resolved from the link's own folder. Comparing names
            // alone would not catch this case: "link.txt" differs from "Info_md5.txt", yet both
            // lead to the same file.
            ASSERT_EQ(::symlink(c.name.c_str(), (tree / c.linked).c_str()), 0);
            chosen = tree / c.linked;
        }
        form->Edit1->SetText(chosen);
        form->CheckBox1->SetChecked(true);
        // The message ends with the path as chosen, so for the link it names the link and not its
        // target.
        ExpectOneBox(Calculate(), c.message + chosen, kTitle, QMessageBox::Critical);
        EXPECT_EQ(tree.Read(c.name), "the user's own bytes") << c.what;
        // In the first two cases Info_md5.txt is the user's own file and must still exist.
        if (c.name != "Info_md5.txt") {
            EXPECT_FALSE(tree.Exists("Info_md5.txt")) << c.what;
        }
        EXPECT_EQ(form->Edit_CalcMD5->Text(), "") << c.what;
        EXPECT_EQ(form->Edit_Info->Text(), "") << c.what;
        EXPECT_TRUE(form->Edit_CalcMD5->isVisible()) << c.what;
        EXPECT_FALSE(form->ProgressBar1->isVisible()) << c.what;
    }
}

TEST_F(CalculateFile, APressDuringTheDigestChangesNothing)
{
    // Pressing again while a file is digested once showed the second file's digest,
    // then overwrote it with the first one's while Edit1 named the second file.
    TempTree tree;
    // 8 << 20 is 8,388,608 bytes, which gives the digest enough work for events to be handled
    // while it runs.
    tree.Write("big.bin", std::string(8 << 20, 'b'));
    tree.Write("abc.txt", "abc");
    form->Edit1->SetText(tree / "big.bin");
    // A zero timer fires as soon as events are next processed, which here is meant to happen
    // inside Calculate(). Mouse, keyboard and click() are tried in turn; if one of them started a
    // second run, it would digest abc.txt.
    QTimer::singleShot(0, [&] {
        form->Edit1->SetText(tree / "abc.txt");
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        QTest::keyClick(form->BitBtn1, Qt::Key_Space);
        form->BitBtn1->click();
    });
    EXPECT_TRUE(Calculate().empty());
    // Edit1 names abc.txt by now, but the result must belong to the file the run began with.
    EXPECT_EQ(form->Edit_CalcMD5->Text(), Md5sumOf(tree / "big.bin"));
}

TEST_F(CalculateFile, ABoxEndingInBlanksNamesTheFileItSpells)
{
    // "a.txt " names its own file when there is one; otherwise the trimmed name.
    TempTree tree;
    // The two files differ in content, so the digest shown tells which of them was opened.
    tree.Write("a.txt", "a");
    tree.Write("a.txt ", "abc");
    tree.Write("only.txt", "a");
    form->Edit1->SetText(tree / "a.txt ");
    Calculate();
    EXPECT_EQ(form->Edit_CalcMD5->Text(), kAbc);
    form->Edit1->SetText(tree / "only.txt  ");
    Calculate();
    // only.txt holds the same single byte as a.txt, so the digest of a.txt serves as the expected
    // value.
    EXPECT_EQ(form->Edit_CalcMD5->Text(), Md5sumOf(tree / "a.txt"));
    form->Edit1->SetText(tree / "none.txt ");
    ExpectOneBox(Calculate(), "Нет файла " + tree / "none.txt", kTitle, QMessageBox::Critical);
}

TEST(Program, AWritePastTheFileSizeLimitFailsInsteadOfEndingTheProcess)
{
    // The struct keyword is needed because sigaction is also the name of the function.
    struct sigaction action {};
    // With a null new action the call changes nothing and only reports the current one.
    ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &action), 0);
    // While the signal is ignored, such a write returns an error that the caller can handle; the
    // default action would end the process.
    EXPECT_EQ(action.sa_handler, SIG_IGN); // set by the application at start
}

} // namespace

// A file whose folder an ordinary user cannot search is not missing: md5sum says
// "Permission denied", and the window names a read problem.
TEST_F(CalculateFile, AFileBehindAFolderTheUserCannotSearchIsAReadProblemNotMissing)
{
    if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to play another user";
    TempTree tree;
    tree.Write("private/inside.txt", "abc");
    ::chmod(tree.path().c_str(), 0755);
    ::chmod((tree / "private").c_str(), 0700);
    // The user is switched in a child, so the test process keeps its rights and can still clean
    // up. The child hands its finding back as text: a failed switch or a wrong number of boxes,
    // such as "(boxes: 0)", cannot equal the message expected below.
    const ChildEnd child = RunInChild([&] {
        if (!BecomeNobody()) return std::string("not another user");
        form->Edit1->SetText(tree / "private/inside.txt");
        const std::vector<ShownBox> boxes = Calculate();
        return boxes.size() == 1 ? boxes[0].text : "(boxes: " + std::to_string(boxes.size()) + ")";
    });
    EXPECT_EQ(child.said, "Проблемы с чтением файла: " + tree / "private/inside.txt");
    ::chmod((tree / "private").c_str(), 0755);
}
