// Lists written by other tools, checked through the window against what md5sum -c or
// rhash -c find in the same tree; lines of no list format are remarks, never passed over.
#include <QMessageBox>
#include <set>
#include <sstream>

#include "support/temp_tree.h"
#include "support/window_fixture.h"

namespace {

using ForeignLists = WindowTest;

const std::string kListTitle = " Проверка файлов по md5-суммам";

// The names every tool can carry, and those only md5sum can (it escapes them).
const std::vector<std::string> kNames = {"файл.txt", "st*ar.txt", "with blank.txt", "docs/a.txt"};
const std::vector<std::string> kEscapedNames = {"back\\slash.txt", "new\nline.txt"};

std::string ArgumentsFor(const std::vector<std::string>& names)
{
    std::string arguments;
    for (const std::string& name : names) arguments += " " + ShellQuoted(name);
    return arguments;
}

// The journal's damaged-file names of the last check.
std::set<std::string> DamagedIn(const std::vector<std::string>& lines)
{
    std::set<std::string> names;
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        if (lines[i] == "   Повреждён файл:") names.insert(lines[i + 1]);
    return names;
}

// The names an oracle reports as failed: md5sum -c "name: FAILED", rhash -c "name   ERR".
std::set<std::string> FailedByOracle(const std::string& output)
{
    std::set<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 8 && line.ends_with(": FAILED")) names.insert(line.substr(0, line.size() - 8));
        if (line.size() > 3 && line.ends_with("ERR")) {
            line.resize(line.size() - 3);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            names.insert(line);
        }
    }
    return names;
}

struct ToolCase {
    const char* name;
    std::string make;   // writes sums.md5 in the tree, from the names that follow it
    std::string oracle; // checks sums.md5 in the tree
    bool escapes;       // the tool carries the names md5sum escapes
};

TEST_F(ForeignLists, EachToolsListChecksCleanThenFindsTheDamagedFileAsTheToolDoes)
{
    const std::string md5sumCheck = "md5sum -c sums.md5";
    const std::string rhashCheck = "rhash -c --md5 sums.md5";
    const ToolCase cases[] = {
        {"md5sum (text mode)", "md5sum --", md5sumCheck, true},
        {"md5sum -b", "md5sum -b --", md5sumCheck, true},
        {"md5sum --tag", "md5sum --tag --", md5sumCheck, true},
        {"openssl md5", "openssl md5 --", rhashCheck, false},
        {"rhash --md5", "rhash --md5 --", rhashCheck, false},
        {"rhash --bsd", "rhash --bsd --md5 --", rhashCheck, false},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        std::vector<std::string> names = kNames;
        if (c.escapes) names.insert(names.end(), kEscapedNames.begin(), kEscapedNames.end());
        for (const std::string& name : names) tree.Write(name, "content of " + name);
        RunCommand("cd " + ShellQuoted(tree.path()) + " && " + c.make + ArgumentsFor(names) + " > sums.md5");
        ASSERT_NE(tree.Read("sums.md5"), "");

        form->Edit3->SetText(tree / "sums.md5");
        ExpectOneBox(Check(), "Всё в порядке!", kListTitle, QMessageBox::Information);
        EXPECT_EQ(form->Memo1->LineCount(), 0);

        const std::string damaged = c.escapes ? "back\\slash.txt" : "файл.txt";
        tree.Write(damaged, "damaged");
        tree.Write("st*ar.txt", "damaged too");
        ExpectOneBox(Check(), "Есть замечания - смотрите журнал!", kListTitle, QMessageBox::Warning);
        const std::set<std::string> oracle =
            FailedByOracle(RunCommand("cd " + ShellQuoted(tree.path()) + " && " + c.oracle));
        EXPECT_EQ(DamagedIn(form->Memo1->Lines()), oracle);
        EXPECT_EQ(oracle, (std::set<std::string>{damaged, "st*ar.txt"}));
    }
}

TEST_F(ForeignLists, EscapedNamesReadAsTheirFiles)
{
    // md5sum writes "\" lines for names holding a backslash or a line break; the
    // journal shows a line break as its picture, so one name stays one line.
    TempTree tree;
    for (const std::string& name : kEscapedNames) tree.Write(name, "x");
    RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum -b --" + ArgumentsFor(kEscapedNames) + " > sums.md5");
    tree.Write("new\nline.txt", "damaged");
    form->Edit3->SetText(tree / "sums.md5");
    ExpectOneBox(Check(), "Есть замечания - смотрите журнал!", kListTitle, QMessageBox::Warning);
    EXPECT_EQ(form->Memo1->Lines(), (std::vector<std::string>{"   Повреждён файл:", "new\u240Aline.txt"}));
}

TEST_F(ForeignLists, AListOfAnotherAlgorithmOrPlainTextEndsWithTheWarningAndItsLines)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write("long.txt", std::string(300, 'L'));
    RunCommand("cd " + ShellQuoted(tree.path()) + " && sha1sum a.txt > sha1.txt && sha256sum -b a.txt > sha256.txt");
    tree.Write("utf16.txt", std::string("\xFF\xFEh\0i\0\r\0\n\0", 10));
    struct Case {
        const char* list;
        std::vector<std::string> journal;
    };
    const Case cases[] = {
        {"sha1.txt", {"   Строка не в формате списка:", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8  a.txt"}},
        {"sha256.txt",
         {"   Строка не в формате списка:", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb *a.txt"}},
        {"long.txt", {"   Строка не в формате списка:", std::string(200, 'L') + "…"}},
        // UTF-16 read as its text
        {"utf16.txt", {"   Строка не в формате списка:", "hi"}},
    };
    for (const Case& c : cases) {
        form->Edit3->SetText(tree / c.list);
        ExpectOneBox(Check(), "Есть замечания - смотрите журнал!", kListTitle, QMessageBox::Warning);
        std::vector<std::string> journal = c.journal;
        journal.insert(journal.end(), {"   В списке нет ни одной записи:", tree / c.list}); // md5sum: none found
        EXPECT_EQ(form->Memo1->Lines(), journal) << c.list;
        EXPECT_NE(CheckedByMd5sum(tree.path(), c.list).find("no properly formatted checksum lines found"),
                  std::string::npos);
    }
}

TEST_F(ForeignLists, AWindows1251ListWithBackslashesChecksAUtf8Tree)
{
    // Written on Russian Windows: "Папка\Файл.txt" in Windows-1251, digests in capitals.
    TempTree tree;
    tree.Write("Папка/Файл.txt", "abc");
    tree.Write("Отчёт.txt", "a");
    const std::string folder = "\xCF\xE0\xEF\xEA\xE0";     // Папка
    const std::string file = "\xD4\xE0\xE9\xEB.txt";       // Файл.txt
    const std::string report = "\xCE\xF2\xF7\xB8\xF2.txt"; // Отчёт.txt
    const std::string missing = "\xCD\xE5\xF2.txt";        // Нет.txt
    tree.Write("win.md5", "900150983CD24FB0D6963F7D28E17F72 *" + folder + "\\" + file + "\r\n" +
                              "0CC175B9C0F1B6A831C399E269772661 *" + report + "\r\n");
    form->Edit3->SetText(tree / "win.md5");
    ExpectOneBox(Check(), "Всё в порядке!", kListTitle, QMessageBox::Information);

    tree.Write("Отчёт.txt", "damaged");
    tree.Write("win.md5", tree.Read("win.md5") + "0CC175B9C0F1B6A831C399E269772661 *" + missing + "\r\n");
    ExpectOneBox(Check(), "Есть замечания - смотрите журнал!", kListTitle, QMessageBox::Warning);
    EXPECT_EQ(form->Memo1->Lines(),
              (std::vector<std::string>{"   Повреждён файл:", "Отчёт.txt", "   Нет файла:", "Нет.txt"}));
}

TEST_F(ForeignLists, APackageManagersListIsCheckedUnderItsOwnFolderFromAnyCurrentFolder)
{
    // dpkg's md5sums name paths under "/" and are kept elsewhere: like md5sum -c in the
    // list's folder, the check looks for them there, whatever the current folder; a copy
    // of the list in the root it describes checks clean.
    TempTree tree;
    tree.Write("root/etc/hostname", "host");
    tree.Write("root/usr/share/doc/pkg/copyright", "text");
    RunCommand("cd " + ShellQuoted(tree / "root") +
               " && md5sum etc/hostname usr/share/doc/pkg/copyright > pkg.md5sums && mkdir -p var/lib/dpkg/info && "
               "mv pkg.md5sums var/lib/dpkg/info/");
    const std::string info = tree / "root/var/lib/dpkg/info";
    const std::string oracle = CheckedByMd5sum(info, "pkg.md5sums");
    EXPECT_NE(oracle.find("etc/hostname: FAILED open or read"), std::string::npos) << oracle;
    for (const std::string& current : {tree / "root", std::string("/")}) {
        CurrentFolder in(current);
        form->Edit3->SetText(info + "/pkg.md5sums");
        ExpectOneBox(Check(), "Есть замечания - смотрите журнал!", kListTitle, QMessageBox::Warning);
        EXPECT_EQ(form->Memo1->Lines(), (std::vector<std::string>{"   Нет файла:", "etc/hostname",
                                                                  "   Нет файла:", "usr/share/doc/pkg/copyright"}))
            << current;
    }
    RunCommand("cp " + ShellQuoted(info + "/pkg.md5sums") + " " + ShellQuoted(tree / "root"));
    ASSERT_TRUE(PassesMd5sumCheck(tree / "root", "pkg.md5sums"));
    form->Edit3->SetText(tree / "root/pkg.md5sums");
    ExpectOneBox(Check(), "Всё в порядке!", kListTitle, QMessageBox::Information);
}

} // namespace
