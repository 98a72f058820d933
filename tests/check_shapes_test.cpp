// The list check through the window against md5sum -c on the lists people hand it:
// NUL-ended lists, names holding a CR, broken digests, entries that are there but no
// regular file, UTF-16 lists, and files that are no list at all.
#include <QMessageBox>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "support/md5sum_verdicts.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

namespace {

using CheckShapes = WindowTest;

const std::string kListTitle = " Проверка файлов по md5-суммам";
const std::string kRemarks = "Есть замечания - смотрите журнал!";
const std::string kAllWell = "Всё в порядке!";
const std::string kDamaged = "   Повреждён файл:";
const std::string kMissing = "   Нет файла:";
const std::string kUnreadable = "   Проблемы с чтением файла:";
const std::string kNotALine = "   Строка не в формате списка:";
const std::string kNoEntries = "   В списке нет ни одной записи:";

using Journal = std::vector<std::string>;

// Checks the list through the window; expects the closing box that fits the journal
// and returns the journal.
Journal CheckedInWindow(TForm1& form, const std::vector<ShownBox>& boxes)
{
    const bool remarks = form.Memo1->LineCount() > 0;
    ExpectOneBox(boxes, remarks ? kRemarks : kAllWell, kListTitle,
                 remarks ? QMessageBox::Warning : QMessageBox::Information);
    return form.Memo1->Lines();
}

TEST_F(CheckShapes, ANulEndedListChecksEachOfItsEntries)
{
    // md5sum --zero writes its names raw, so an LF or a CR in one is the name's, and the
    // first name holds one. md5sum -c refuses --zero (coreutils 9.1), so its verdicts are
    // those of the list it writes without it for the same files (the names escaped).
    TempTree tree;
    const std::vector<std::string> names = {"l\nf.txt", "a.txt",    "b.txt", "c.txt",
                                            "c\rr.txt", "b\\s.txt", "t\n",   "u\r"};
    std::string arguments;
    for (const std::string& name : names) {
        tree.Write(name, "content of " + name);
        arguments += " " + ShellQuoted(name);
    }
    const std::string in = "cd " + ShellQuoted(tree.path()) + " && ";
    RunCommand(in + "md5sum --zero --" + arguments + " > zero.md5 && md5sum --zero --tag --" + arguments +
               " > tag.md5 && md5sum --" + arguments + " > escaped.md5");
    ASSERT_NE(tree.Read("zero.md5").find('\0'), std::string::npos);
    ASSERT_TRUE(PassesMd5sumCheck(tree.path(), "escaped.md5"));
    for (const char* list : {"zero.md5", "tag.md5"}) {
        form->Edit3->SetText(tree / list);
        EXPECT_EQ(CheckedInWindow(*form, Check()), Journal{}) << list;
    }
    tree.Write("b.txt", "damaged");
    tree.Write("l\nf.txt", "damaged");
    RunCommand(in + "rm c.txt " + ShellQuoted("c\rr.txt"));
    const Verdicts oracle = Md5sumVerdicts(CheckedByMd5sum(tree.path(), "escaped.md5"));
    ASSERT_EQ(
        oracle,
        (Verdicts{
            {"\\l\\nf.txt", "damaged"}, {"b.txt", "damaged"}, {"c.txt", "missing"}, {"'c'$'\\r''r.txt'", "missing"}}));
    for (const char* list : {"zero.md5", "tag.md5"}) {
        form->Edit3->SetText(tree / list);
        // exactly those four remarks: nothing after a NUL is dropped, nothing is a remark of its own
        EXPECT_EQ(CheckedInWindow(*form, Check()),
                  (Journal{kDamaged, "l\u240Af.txt", kDamaged, "b.txt", kMissing, "c.txt", kMissing, "c\u240Dr.txt"}))
            << list;
    }
}

TEST_F(CheckShapes, ANameHoldingACrIsLookedUpAsWrittenFirst)
{
    // rhash --md5 and openssl md5 -r write the CR as it is; an unrelated xy.txt beside it.
    TempTree tree;
    const std::string crName = "x\ry.txt";
    tree.Write(crName, "the file with a CR in its name");
    tree.Write("xy.txt", "another file");
    const std::string in = "cd " + ShellQuoted(tree.path()) + " && ";
    RunCommand(in + "rhash --md5 " + ShellQuoted(crName) + " > rhash.md5 && openssl md5 -r " + ShellQuoted(crName) +
               " > openssl.md5");
    ASSERT_NE(tree.Read("rhash.md5").find('\r'), std::string::npos);
    for (const char* list : {"rhash.md5", "openssl.md5"}) {
        ASSERT_TRUE(PassesMd5sumCheck(tree.path(), list)) << CheckedByMd5sum(tree.path(), list);
        form->Edit3->SetText(tree / list);
        EXPECT_EQ(CheckedInWindow(*form, Check()), Journal{}) << list;
    }
    // The decoy: the list's digest is the unrelated file's, the CR-named file differs.
    tree.Write("decoy.md5", Md5sumOf(tree / "xy.txt") + "  " + crName + "\n");
    const std::string oracle = CheckedByMd5sum(tree.path(), "decoy.md5");
    ASSERT_NE(oracle.find("FAILED"), std::string::npos) << oracle;
    ASSERT_EQ(oracle.find(": OK"), std::string::npos) << oracle;
    form->Edit3->SetText(tree / "decoy.md5");
    EXPECT_EQ(CheckedInWindow(*form, Check()), (Journal{kDamaged, "x\u240Dy.txt"}));
    // A list whose writer dropped the CR still finds the file that has none.
    tree.Write("older.md5", Md5sumOf(tree / "xy.txt") + " *x\ry.txt\r\n");
    RunCommand(in + "rm " + ShellQuoted(crName));
    form->Edit3->SetText(tree / "older.md5");
    EXPECT_EQ(CheckedInWindow(*form, Check()), Journal{});
}

TEST_F(CheckShapes, ADigestFieldThatIsNot32HexDigitsMakesALineOfNoListForm)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    const std::string digest = Md5sumOf(tree / "a.txt");
    const std::pair<const char*, std::string> cases[] = {
        {"31 digits", digest.substr(1) + " *a.txt"},
        {"a letter O", digest.substr(0, 10) + "O" + digest.substr(11) + " *a.txt"},
        {"a blank inside", digest.substr(0, 10) + " " + digest.substr(11) + " *a.txt"},
        {"31 digits, text mode", digest.substr(1) + "  a.txt"},
        {"31 digits, tag", "MD5 (a.txt) = " + digest.substr(1)},
    };
    for (const auto& [name, line] : cases) {
        tree.Write("short.md5", line + "\n");
        const std::string oracle = CheckedByMd5sum(tree.path(), "short.md5");
        ASSERT_NE(oracle.find("no properly formatted checksum lines found"), std::string::npos) << name << oracle;
        form->Edit3->SetText(tree / "short.md5");
        EXPECT_EQ(CheckedInWindow(*form, Check()), (Journal{kNotALine, line, kNoEntries, tree / "short.md5"})) << name;
    }
}

TEST_F(CheckShapes, AnEntryThatIsThereButNoRegularFileIsAReadProblem)
{
    TempTree tree;
    tree.MakeDir("folder");
    ASSERT_EQ(::symlink("loop", (tree / "loop").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (tree / "dangling").c_str()), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = tree / "socket";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A folder named with a trailing blank beside a file named without it, whose digest
    // the entry holds: the name as written is there, so the file is not what is checked.
    tree.MakeDir("twin ");
    tree.Write("twin", "the trimmed name");
    const std::string any = std::string(32, '0');
    tree.Write("sums.md5", any + "  folder\n" + any + "  loop\n" + any + "  socket\n" + any + "  dangling\n" +
                               Md5sumOf(tree / "twin") + "  twin \n");
    const Verdicts oracle = Md5sumVerdicts(CheckedByMd5sum(tree.path(), "sums.md5"));
    ASSERT_EQ(oracle, (Verdicts{{"folder", "unreadable"},
                                {"loop", "unreadable"},
                                {"socket", "unreadable"},
                                {"dangling", "missing"},
                                {"'twin '", "unreadable"}})); // md5sum quotes the name for a shell
    form->Edit3->SetText(tree / "sums.md5");
    EXPECT_EQ(CheckedInWindow(*form, Check()), (Journal{kUnreadable, "folder", kUnreadable, "loop", kUnreadable,
                                                        "socket", kMissing, "dangling", kUnreadable, "twin"}));
    ::close(listening);
}

TEST_F(CheckShapes, APipeOrADeviceIsAReadProblemAndNothingWaitsOnIt)
{
    // md5sum -c waits forever on both (a pipe with no writer, /dev/zero's endless
    // zeros) and reads /dev/null as an empty file; here neither is opened to be read.
    // A watchdog ends the tests at once should the check wait (not in a forked child:
    // Qt's painting threads are not there).
    TempTree tree;
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (tree / "zeros").c_str()), 0);
    const std::string empty = "d41d8cd98f00b204e9800998ecf8427e";
    tree.Write("sums.md5",
               empty + " *fifo\n" + empty + " *zeros\n" + empty + " */dev/null\n" + empty + " */dev/zero\n");
    std::atomic<bool> done{false};
    std::thread watchdog([&done] {
        for (int i = 0; i < 400 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (done) return;
        std::fprintf(stderr, "The check still waits on a pipe or a device after 20 s\n");
        std::_Exit(3);
    });
    form->Edit3->SetText(tree / "sums.md5");
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ShownBox> boxes = Check();
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    watchdog.join();
    EXPECT_LT(took, std::chrono::seconds(1)); // the box within a second
    EXPECT_EQ(CheckedInWindow(*form, boxes),
              (Journal{kUnreadable, "fifo", kUnreadable, "zeros", kUnreadable, "/dev/null", kUnreadable, "/dev/zero"}));
}

TEST_F(CheckShapes, Utf16ListsCheckAsTheirUtf8Text)
{
    // Notepad's "Unicode" and PowerShell's > write UTF-16LE with a mark; md5sum reads
    // none of these forms, so its oracle is the same list in UTF-8.
    TempTree tree;
    for (const char* name : {"a.txt", "Папка/файл.txt", "with blank.txt"}) tree.Write(name, name);
    const std::string in = "cd " + ShellQuoted(tree.path()) + " && ";
    RunCommand(in + "md5sum -b a.txt 'Папка/файл.txt' 'with blank.txt' | sed 's/$/\\r/' > utf8.md5");
    // Names in Cyrillic that outweigh the ASCII of the lines, in UTF-16LE without a mark.
    const std::string longNames[] = {"ПротоколОбщегоСобранияСобственниковПомещенийМногоквартирногоДома.txt",
                                     "СводнаяВедомостьНачисленияЗаработнойПлатыСотрудникамОтделаКадров.txt"};
    for (const std::string& name : longNames) tree.Write(name, name);
    RunCommand(in + "md5sum -b 'Папка/файл.txt' '" + longNames[0] + "' '" + longNames[1] +
               "' | sed 's/$/\\r/' > cyrillic.md5");
    ASSERT_TRUE(PassesMd5sumCheck(tree.path(), "cyrillic.md5"));
    const std::pair<const char*, std::string> forms[] = {
        {"le-cyrillic.md5", "iconv -f UTF-8 -t UTF-16LE cyrillic.md5"},
        {"le-mark.md5", "printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE utf8.md5"},
        {"be-mark.md5", "printf '\\376\\377'; iconv -f UTF-8 -t UTF-16BE utf8.md5"},
        {"le.md5", "iconv -f UTF-8 -t UTF-16LE utf8.md5"},
    };
    for (const auto& [list, make] : forms) {
        RunCommand(in + "(" + make + ") > " + list);
        ASSERT_NE(CheckedByMd5sum(tree.path(), list).find("no properly formatted checksum lines found"),
                  std::string::npos)
            << list;
    }
    ASSERT_TRUE(PassesMd5sumCheck(tree.path(), "utf8.md5"));
    for (const auto& [list, make] : forms) {
        form->Edit3->SetText(tree / list);
        EXPECT_EQ(CheckedInWindow(*form, Check()), Journal{}) << list;
    }
    tree.Write("Папка/файл.txt", "damaged");
    const Verdicts oracle = Md5sumVerdicts(CheckedByMd5sum(tree.path(), "utf8.md5"));
    ASSERT_EQ(oracle, (Verdicts{{"Папка/файл.txt", "damaged"}}));
    for (const auto& [list, make] : forms) {
        form->Edit3->SetText(tree / list);
        EXPECT_EQ(CheckedInWindow(*form, Check()), (Journal{kDamaged, "Папка/файл.txt"})) << list;
    }
}

TEST_F(CheckShapes, TextThatIsNoListShowsAThousandLinesAndCountsTheRest)
{
    // 3,000 lines of prose, then one entry: the entry is still checked, the lines past
    // the first thousand are one line of their count.
    TempTree tree;
    tree.Write("a.txt", "a");
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "Line " + std::to_string(i) + " of a letter, not of a list.\n";
    tree.Write("letter.txt", text + Md5sumOf(tree / "a.txt") + "  a.txt\n");
    ASSERT_NE(CheckedByMd5sum(tree.path(), "letter.txt").find("a.txt: OK"), std::string::npos);
    form->Edit3->SetText(tree / "letter.txt");
    const Journal journal = CheckedInWindow(*form, Check());
    ASSERT_EQ(journal.size(), 2001u);
    EXPECT_EQ(journal[0], kNotALine);
    EXPECT_EQ(journal[1], "Line 0 of a letter, not of a list.");
    EXPECT_EQ(journal[1998], kNotALine);
    EXPECT_EQ(journal[1999], "Line 999 of a letter, not of a list.");
    EXPECT_EQ(journal[2000], "   Ещё строк не в формате списка: 2000");
    // Without the entry: the same, then the remark of a list with none.
    tree.Write("letter.txt", text);
    const Journal none = CheckedInWindow(*form, Check());
    ASSERT_EQ(none.size(), 2003u);
    EXPECT_EQ((Journal{none.end() - 3, none.end()}),
              (Journal{"   Ещё строк не в формате списка: 2000", kNoEntries, tree / "letter.txt"}));
}

TEST_F(CheckShapes, BinaryDataPickedAsTheListEndsAtOnceWithOneRemark)
{
    TempTree tree;
    RunCommand("head -c 3000000 /dev/urandom > " + ShellQuoted(tree / "random.bin") + " && cp /bin/true " +
               ShellQuoted(tree / "program"));
    for (const char* list : {"random.bin", "program"}) {
        const std::string oracle = CheckedByMd5sum(tree.path(), list);
        ASSERT_NE(oracle.find("no properly formatted checksum lines found"), std::string::npos) << list;
        form->Edit3->SetText(tree / list);
        EXPECT_EQ(CheckedInWindow(*form, Check()), (Journal{"   Файл не является списком md5-сумм:", tree / list}))
            << list;
    }
}

} // namespace
