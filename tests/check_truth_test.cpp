// The list check through the window against md5sum -c on lists and trees that once got
// verdicts saying more than was checked: backups beside their originals, joined lists,
// Ctrl+Z, byte-order marks, blank-led lines, the lines of BSD md5 -r and FCIV, and files
// at the borders of the reads changed since the list was made.
#include <QMessageBox>
#include <sys/stat.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/md5sum_verdicts.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

namespace {

using CheckTruth = WindowTest;

const std::string kListTitle = " Проверка файлов по md5-суммам";
const std::string kRemarks = "Есть замечания - смотрите журнал!";
const std::string kAllWell = "Всё в порядке!";

// Checks the list through the window; expects the closing box that fits the journal
// and returns the journal's verdicts.
Verdicts CheckedInWindow(TForm1& form, const std::vector<ShownBox>& boxes)
{
    const bool remarks = form.Memo1->LineCount() > 0;
    ExpectOneBox(boxes, remarks ? kRemarks : kAllWell, kListTitle,
                 remarks ? QMessageBox::Warning : QMessageBox::Information);
    return JournalVerdicts(form.Memo1->Lines());
}

TEST_F(CheckTruth, ABackupThatLostFilesIsCheckedInItsOwnFolderWhereverTheProgramStarted)
{
    // The originals are all there in the current folder; the backup lost two of them.
    TempTree tree;
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "trip/IMG_3.jpg", "trip/IMG_4.jpg"})
        tree.Write(std::string("photos/") + name, std::string("photo ") + name);
    RunCommand("cd " + ShellQuoted(tree / "photos") +
               " && md5sum IMG_1.jpg IMG_2.jpg trip/IMG_3.jpg trip/IMG_4.jpg > Info_md5.txt && cp -r " +
               ShellQuoted(tree / "photos") + " " + ShellQuoted(tree / "backup") + " && rm " +
               ShellQuoted(tree / "backup/IMG_2.jpg") + " " + ShellQuoted(tree / "backup/trip/IMG_4.jpg"));
    const Verdicts oracle = Md5sumVerdicts(CheckedByMd5sum(tree / "backup"));
    ASSERT_EQ(oracle, (Verdicts{{"IMG_2.jpg", "missing"}, {"trip/IMG_4.jpg", "missing"}}));
    for (const std::string& current : {tree / "photos", std::string("/")}) {
        CurrentFolder in(current);
        form->Edit3->SetText(tree / "backup/Info_md5.txt");
        EXPECT_EQ(CheckedInWindow(*form, Check()), oracle) << current;
    }
}

TEST_F(CheckTruth, FilesOfEverySizeAtTheReadBordersAreCheckedAsMd5sumChecksThem)
{
    // On this file system a file's read ends at its size, with no empty read after it:
    // files at and around the reads' borders, some changed since the list was made (cut
    // by a byte, grown by one, a byte rewritten, removed), against md5sum -c.
    TempTree tree;
    const size_t sizes[] = {0, 1, 100, 4095, 4096, 65535, 65536, 65537, 131072, 131073};
    std::string names;
    for (const size_t size : sizes) {
        const std::string name = "f" + std::to_string(size);
        tree.Write(name, std::string(size, 'a'));
        names += " " + name;
    }
    const std::string in = "cd " + ShellQuoted(tree.path()) + " && ";
    RunCommand(in + "md5sum -b" + names + " > Info_md5.txt");
    tree.Write("f4095", std::string(4094, 'a'));         // cut by a byte
    tree.Write("f65536", std::string(65537, 'a'));       // grown by one
    tree.Write("f65537", std::string(65536, 'a') + "b"); // a byte rewritten, its size kept
    RunCommand(in + "rm f100");
    const Verdicts oracle = Md5sumVerdicts(CheckedByMd5sum(tree.path()));
    ASSERT_EQ(oracle,
              (Verdicts{{"f100", "missing"}, {"f4095", "damaged"}, {"f65536", "damaged"}, {"f65537", "damaged"}}));
    form->Edit3->SetText(tree / "Info_md5.txt");
    EXPECT_EQ(CheckedInWindow(*form, Check()), oracle);
}

TEST_F(CheckTruth, JoinedListsAreCheckedToTheirEnd)
{
    // Lists joined with cat: after a DOS end mark (copy /a writes one), and each with a
    // byte-order mark (as editors save UTF-8). The second list holds a damaged file.
    TempTree tree;
    for (const char* name : {"a1.txt", "a2.txt", "b1.txt", "b2.txt", "b3.txt"}) tree.Write(name, name);
    const std::string in = "cd " + ShellQuoted(tree.path()) + " && ";
    const std::string first = RunCommand(in + "md5sum -b a1.txt a2.txt") + "\n";
    const std::string second = RunCommand(in + "md5sum b1.txt b2.txt b3.txt") + "\n";
    tree.Write("b2.txt", "damaged");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"after a Ctrl+Z", first + "\x1A" + second + "\x1A"},
        {"after a Ctrl+Z and a line end", first + "\x1A\r\n" + second},
        {"with byte-order marks", "\xEF\xBB\xBF" + first + "\xEF\xBB\xBF" + second},
    };
    for (const Case& c : cases) {
        tree.Write("joined.md5", c.bytes);
        const Verdicts oracle = Md5sumVerdicts(CheckedByMd5sum(tree.path(), "joined.md5"));
        EXPECT_EQ(oracle, (Verdicts{{"b2.txt", "damaged"}})) << c.name;
        form->Edit3->SetText(tree / "joined.md5");
        EXPECT_EQ(CheckedInWindow(*form, Check()), oracle) << c.name;
        // md5sum passes over a list's first line after a mark; the check reads it as well
        EXPECT_EQ(form->Memo1->LineCount(), 2) << c.name;
    }
}

TEST_F(CheckTruth, ANameHoldingCtrlZIsLookedUpLikeAnyOther)
{
    // The last name ends in a Ctrl+Z: only a line end follows it, as after a DOS end mark.
    TempTree tree;
    const std::vector<std::string> names = {"a\x1A"
                                            "b.txt",
                                            "\x1A"
                                            "lead.txt",
                                            "last.txt", "ends\x1A"};
    for (const std::string& name : names) tree.Write(name, name);
    std::string arguments;
    for (const std::string& name : names) arguments += " " + ShellQuoted(name);
    RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum -b" + arguments + " > sums.md5");
    ASSERT_TRUE(PassesMd5sumCheck(tree.path(), "sums.md5"));
    form->Edit3->SetText(tree / "sums.md5");
    EXPECT_EQ(CheckedInWindow(*form, Check()), Verdicts{});
    tree.Write("last.txt", "damaged");
    tree.Write("ends\x1A", "damaged");
    const Verdicts oracle = Md5sumVerdicts(CheckedByMd5sum(tree.path(), "sums.md5"));
    ASSERT_EQ(oracle, (Verdicts{{"last.txt", "damaged"}, {"ends\x1A", "damaged"}}));
    // the journal shows names without their trailing blanks, a Ctrl+Z among them
    EXPECT_EQ(CheckedInWindow(*form, Check()), (Verdicts{{"last.txt", "damaged"}, {"ends", "damaged"}}));

    // A DOS end mark right after the last name, with no line end before it
    tree.Write("dos.md5", Md5sumOf(tree / "last.txt") + " *last.txt\x1A");
    form->Edit3->SetText(tree / "dos.md5");
    EXPECT_EQ(CheckedInWindow(*form, Check()), Verdicts{});
    EXPECT_EQ(form->Memo1->LineCount(), 0);
}

TEST_F(CheckTruth, ABlankLedLineLongerThanAnyPathIsReadWhole)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write("b.txt", "b");
    const std::string wrong = Md5sumOf(tree / "b.txt");
    tree.Write("long.md5",
               std::string(9000, ' ') + wrong + "  a.txt\n" + std::string(20000, '\t') + wrong + " *b.txt\n");
    const Verdicts oracle = Md5sumVerdicts(CheckedByMd5sum(tree.path(), "long.md5"));
    ASSERT_EQ(oracle, (Verdicts{{"a.txt", "damaged"}}));
    form->Edit3->SetText(tree / "long.md5");
    EXPECT_EQ(CheckedInWindow(*form, Check()), oracle);
}

TEST_F(CheckTruth, LinesOfBsdMd5DashRFcivAndWithATabAreChecked)
{
    TempTree tree;
    // md5 -r's names may hold an asterisk: it is the name's, as md5sum reads the line
    for (const char* name : {"a.txt", "with blank.txt", "b.txt", "st*ar.txt", "ar.txt"}) tree.Write(name, name);
    const std::string in = "cd " + ShellQuoted(tree.path()) + " && ";
    struct Case {
        const char* name;
        std::string make; // prints the list of a.txt, "with blank.txt", b.txt and st*ar.txt
    };
    const Case cases[] = {
        {"md5 -r (rhash prints it alike)", "rhash --printf '%{md5} %p\\n' a.txt 'with blank.txt' b.txt 'st*ar.txt'"},
        {"FCIV", "printf '//\\n// File Checksum Integrity Verifier version 2.05.\\n//\\n' && "
                 "rhash --printf '%{md5} %p\\n' a.txt 'with blank.txt' b.txt 'st*ar.txt'"},
        {"a TAB", "md5sum a.txt 'with blank.txt' b.txt 'st*ar.txt' | sed 's/  /\\t/'"},
    };
    for (const Case& c : cases) {
        RunCommand(in + "(" + c.make + ") > sums.md5");
        // md5sum reads these forms too (FCIV's "//" lines are improperly formatted to it)
        const std::string clean = CheckedByMd5sum(tree.path(), "sums.md5");
        ASSERT_NE(clean.find("with blank.txt: OK\nb.txt: OK\nst*ar.txt: OK"), std::string::npos) << c.name << clean;
        ASSERT_EQ(Md5sumVerdicts(clean), Verdicts{}) << c.name;
        form->Edit3->SetText(tree / "sums.md5");
        EXPECT_EQ(CheckedInWindow(*form, Check()), Verdicts{}) << c.name;
        EXPECT_EQ(form->Memo1->LineCount(), 0) << c.name;
        tree.Write("with blank.txt", "damaged");
        const Verdicts oracle = Md5sumVerdicts(CheckedByMd5sum(tree.path(), "sums.md5"));
        EXPECT_EQ(oracle, (Verdicts{{"with blank.txt", "damaged"}})) << c.name;
        EXPECT_EQ(CheckedInWindow(*form, Check()), oracle) << c.name;
        tree.Write("with blank.txt", "with blank.txt");
    }
}

TEST_F(CheckTruth, FilesAnOrdinaryUserCannotReadAreReadProblems)
{
    // The window as the unprivileged user 65534, in a child process: a file of mode 000
    // and a file in a folder of mode 700, both root's, against md5sum -c run alike.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    TempTree tree;
    for (const char* name : {"open.txt", "locked.txt", "private/inside.txt"}) tree.Write(name, name);
    RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum open.txt locked.txt private/inside.txt > sums.md5");
    for (const char* name : {"", "/open.txt", "/sums.md5"}) ::chmod((tree.path() + name).c_str(), 0755);
    ::chmod((tree / "locked.txt").c_str(), 0);
    ::chmod((tree / "private").c_str(), 0700);
    const std::string oracle =
        RunCommand("cd " + ShellQuoted(tree.path()) +
                   " && setpriv --reuid=65534 --regid=65534 --clear-groups md5sum -c sums.md5 2>&1");
    ASSERT_EQ(Md5sumVerdicts(oracle), (Verdicts{{"locked.txt", "unreadable"}, {"private/inside.txt", "unreadable"}}))
        << oracle;
    const ChildEnd child = RunInChild([&] {
        ::alarm(30);
        if (!BecomeNobody()) ::_exit(2);
        form->Edit3->SetText(tree / "sums.md5");
        const std::vector<ShownBox> boxes = Check();
        std::string out = boxes.size() == 1 ? boxes[0].text : "(boxes: " + std::to_string(boxes.size()) + ")";
        for (const std::string& line : form->Memo1->Lines()) out += "\n" + line;
        return out;
    });
    ASSERT_TRUE(child.exited && child.status == 0) << child.status << " " << child.said;
    const std::string& out = child.said;
    EXPECT_EQ(out, kRemarks +
                       "\n   Проблемы с чтением файла:\nlocked.txt\n   Проблемы с чтением файла:\nprivate/inside.txt");
}

} // namespace
