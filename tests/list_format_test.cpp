// Reading and writing rules of checksum list lines, and the path rules around them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "lists/list_format.h"
#include "lists/list_writer.h"
#include "support/temp_tree.h"

namespace {

const std::string kA = "0cc175b9c0f1b6a831c399e269772661";
const std::string kA_UP = "0CC175B9C0F1B6A831C399E269772661";

struct LineCase {
    const char* name;
    std::string line;
    bool entry;
    std::string expected;
    std::string path;
};

TEST(ParseListLine, Table)
{
    const LineCase cases[] = {
        {"written form", kA + " *docs/a.txt", true, kA_UP, "docs/a.txt"},
        {"md5sum binary marker", kA_UP + " *a.txt", true, kA_UP, "a.txt"},
        {"asterisk right after the digest", kA + "*a.txt", true, kA_UP, "a.txt"},
        {"md5sum text mode, no asterisk", kA + "  a.txt", false, "", ""},
        {"asterisk among the first 32", "0cc175b9c0f1b6a8*1c399e269772661 *a.txt", false, "", ""},
        {"short digest", "0cc175b9 *a.txt", false, "", ""},
        {"comment", "# " + kA + " *a.txt", false, "", ""},
        {"semicolon comment", "; note", false, "", ""},
        {"comment after blanks", "  \t#" + kA + " *a", false, "", ""},
        {"blank line", " \t ", false, "", ""},
        {"empty line", "", false, "", ""},
        {"blanks around the line", "\t " + kA + " *a b.txt  \t", true, kA_UP, "a b.txt"},
        {"blanks after the asterisk belong to the path", kA + " *  lead.txt", true, kA_UP, "  lead.txt"},
        {"later asterisks belong to the path", kA + " *a*b.txt", true, kA_UP, "a*b.txt"},
        {"nothing after the asterisk", kA + " *", true, kA_UP, ""},
        {"mixed case digest", "0Cc175B9c0F1b6A831c399E269772661 *x", true, kA_UP, "x"},
        {"not hex, accepted", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz *x", true, "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", "x"},
        {"cyrillic name", kA + " *папка/файл.txt", true, kA_UP, "папка/файл.txt"},
        {"bad bytes in the name", kA + " *\xff\xfe.bin", true, kA_UP, "\xff\xfe.bin"},
    };
    for (const LineCase& c : cases) {
        auto entry = ParseListLine(c.line);
        ASSERT_EQ(entry.has_value(), c.entry) << c.name;
        if (!entry) continue;
        EXPECT_EQ(entry->expected, c.expected) << c.name;
        EXPECT_EQ(entry->path, c.path) << c.name;
    }
}

TEST(ParseListLine, KeepsTheUntrimmedPathForNamesEndingInBlanks)
{
    auto entry = ParseListLine("  " + kA + " *name  ");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, "name");
    EXPECT_EQ(entry->untrimmed, "name  ");
}

TEST(FolderPart, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/data/file.bin", "/data"}, {"/file.bin", "/"},  {"file.bin", ""},
        {"docs/a.txt", "docs"},      {"a//b", "a//"},     {"/data/", "/data"},
        {"c:file", ""},              {"", ""},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(FolderPart(path), folder) << path;
    EXPECT_EQ(NamePart("/data/file.bin"), "file.bin");
    EXPECT_EQ(NamePart("file.bin"), "file.bin");
}

TEST(ResolveListPath, RelativeUnderTheListFolderAbsoluteAsItStands)
{
    EXPECT_EQ(ResolveListPath("docs/a.txt", "/data"), "/data/docs/a.txt");
    EXPECT_EQ(ResolveListPath("/etc/hostname", "/data"), "/etc/hostname");
    EXPECT_EQ(ResolveListPath("a.txt", ""), "a.txt"); // a list named without folder: current folder
    EXPECT_EQ(ResolveListPath("", "/data"), "/data/");
    EXPECT_EQ(ResolveListPath("a.txt", "/"), "//a.txt");
}

TEST(FormatListEntry, JoinsDigestMarkerAndPath)
{
    EXPECT_EQ(FormatListEntry(kA, "docs/a b*.txt"), kA + " *docs/a b*.txt");
}

TEST(WriteListHeader, CarriesTheLocalesShortDateAndLongTime)
{
    TempTree tree;
    {
        ListWriter list(tree / "Info_md5.txt");
        WriteListHeader(list);
        list.Close();
    }
    std::string text = tree.Read("Info_md5.txt");
    // ru_RU.UTF-8 (set for the tests): 21.12.2024  10:31:05
    EXPECT_TRUE(std::regex_match(text, std::regex("#   File created: \\d\\d\\.\\d\\d\\.\\d{4}  \\d\\d:\\d\\d:\\d\\d\r\n#\r\n")))
        << text;
}

} // namespace

namespace {

TEST(LocateListFile, FallsBackToTheUntrimmedNameAndToWindowsSeparators)
{
    TempTree tree;
    tree.Write("trailing  ", "t");
    tree.Write("docs/a.txt", "a");
    tree.Write("plain.txt", "p");
    tree.Write("back\\slash.txt", "a real backslash in a Linux name");
    auto locate = [&](const std::string& line) {
        auto entry = ParseListLine(line);
        return entry ? LocateListFile(*entry, tree.path()) : std::string("(skipped)");
    };
    const std::string d(32, 'a');
    EXPECT_EQ(locate(d + " *trailing  "), tree / "trailing  ");
    EXPECT_EQ(locate(d + " *docs\\a.txt"), tree / "docs/a.txt");
    EXPECT_EQ(locate(d + " *back\\slash.txt"), tree / "back\\slash.txt");
    EXPECT_EQ(locate(d + " *plain.txt"), tree / "plain.txt");
    EXPECT_EQ(locate(d + " *missing.txt"), tree / "missing.txt");
}

} // namespace
