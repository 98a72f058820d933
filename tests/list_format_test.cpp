// Reading and writing rules of checksum list lines, and the path rules around them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lists/list_format.h"
#include "lists/list_writer.h"
#include "support/deep_tree.h"
#include "support/open_file_limit.h"
#include "support/temp_tree.h"

namespace {

const std::string kA = "0cc175b9c0f1b6a831c399e269772661";
const std::string kA_UP = "0CC175B9C0F1B6A831C399E269772661";

const std::string kSha1 = "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8";
const std::string kSha256 = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";

constexpr LineKind kEntry = LineKind::Entry, kSkipped = LineKind::Skipped, kNot = LineKind::NotAnEntry;

struct LineCase {
    const char* name;
    std::string line;
    LineKind kind;
    std::string path = "";
    std::string untrimmed = "(same)"; // the name with the line's trailing blanks
    std::string expected = kA_UP;
};

TEST(ParseListLine, Table)
{
    const LineCase cases[] = {
        // ours and md5sum -b
        {"written form", kA + " *docs/a.txt", kEntry, "docs/a.txt"},
        {"md5sum binary marker", kA_UP + " *a.txt", kEntry, "a.txt"},
        {"asterisk right after the digest", kA + "*a.txt", kEntry, "a.txt"},
        {"later asterisks belong to the path", kA + " *a*b.txt", kEntry, "a*b.txt"},
        {"blanks after the asterisk belong to the path", kA + " *  lead.txt", kEntry, "  lead.txt"},
        {"blanks around the line", "\t " + kA + " *a b.txt  \t", kEntry, "a b.txt", "a b.txt  \t"},
        {"nothing after the asterisk: md5sum's name \"*\"", kA + " *", kEntry, "*"},
        {"the asterisk right after the digest, nothing after it", kA + "*", kNot},
        {"a TAB and an asterisk, nothing after it", kA + "\t*", kEntry, "*"},
        {"mixed case digest", "0Cc175B9c0F1b6A831c399E269772661 *x", kEntry, "x"},
        {"not hex: no digest", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz *x", kNot},
        {"31 hex digits", kA.substr(1) + " *a.txt", kNot},
        {"31 hex digits and a letter O", "0cc175b9c0f1b6a831c399e2697726O1 *a.txt", kNot},
        {"a blank inside the digest", "0cc175b9c0f1b6a8 1c399e2697726611 *a.txt", kNot},
        {"31 hex digits, the mark right after", kA.substr(1) + "*a.txt", kNot},
        {"other text between digest and mark", kA + "x *a.txt", kNot},
        {"two blanks then the mark: text mode, the name's", kA + "  *a.txt", kEntry, "*a.txt"},
        {"a CR inside the name", kA + " *x\ry.txt", kEntry, "x\ry.txt"},
        {"a CR ending the name: a trailing blank", kA + " *xy.txt\r", kEntry, "xy.txt", "xy.txt\r"},
        {"an LF inside the name (md5sum --zero)", kA + "  l\nf.txt", kEntry, "l\nf.txt"},
        {"CR LF inside the name", kA + " *x\r\ny", kEntry, "x\r\ny"},
        {"an LF ending the name: a trailing blank", kA + "  t\n", kEntry, "t", "t\n"},
        {"LFs leading the name: the name's", kA + "  \n\nlead", kEntry, "\n\nlead"},
        {"tag, an LF inside the name", "MD5 (l\nf.txt) = " + kA, kEntry, "l\nf.txt"},
        {"cyrillic name", kA + " *папка/файл.txt", kEntry, "папка/файл.txt"},
        {"bad bytes in the name", kA + " *\xff\xfe.bin", kEntry, "\xff\xfe.bin"},
        // md5sum's default text mode, rhash, package managers
        {"text mode", kA + "  a.txt", kEntry, "a.txt"},
        {"text mode, asterisk inside the name", kA + "  st*ar.txt", kEntry, "st*ar.txt"},
        {"text mode, name starting with an asterisk", kA + "  *a.txt", kEntry, "*a.txt"},
        {"text mode, blank inside and after the name", kA + "  with blank.txt  ", kEntry, "with blank.txt",
         "with blank.txt  "},
        {"text mode, name starting with a blank", kA + "   lead.txt", kEntry, " lead.txt"},
        {"text mode needs hex digits", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz  x", kNot},
        {"text mode, 31 hex digits", kA.substr(1) + "  a.txt", kNot},
        {"text mode, a blank inside the digest", "0cc175b9c0f1b6a8 1c399e2697726611  a.txt", kNot},
        // BSD tags
        {"md5sum --tag", "MD5 (a.txt) = " + kA, kEntry, "a.txt"},
        {"rhash --bsd, padded", "MD5   (st*ar.txt) = " + kA, kEntry, "st*ar.txt"},
        {"tag, parentheses and blanks inside the name", "MD5 ( a (1).txt ) = " + kA, kEntry, " a (1).txt "},
        {"openssl md5", "MD5(with blank.txt)= " + kA, kEntry, "with blank.txt"},
        {"tag of another algorithm", "SHA1 (a.txt) = " + kSha1, kNot},
        {"tag with a longer digest", "MD5 (a.txt) = " + kSha256, kNot},
        {"tag without its digest", "MD5 (a.txt) = ", kNot},
        {"tag, 31 hex digits", "MD5 (a.txt) = " + kA.substr(1), kNot},
        {"tag, a letter O in the digest", "MD5 (a.txt) = 0cc175b9c0f1b6a831c399e2697726O1", kNot},
        {"openssl md5, 31 hex digits", "MD5(a.txt)= " + kA.substr(1), kNot},
        // md5sum's escaped names
        {"escaped backslash, text mode", "\\" + kA + "  back\\\\slash.txt", kEntry, "back\\slash.txt"},
        {"escaped line break, binary mode", "\\" + kA + " *new\\nline", kEntry, "new\nline"},
        {"escaped carriage return", "\\" + kA + "  cr\\rx", kEntry, "cr\rx"},
        {"escaped tag", "\\MD5 (back\\\\slash.txt) = " + kA, kEntry, "back\\slash.txt"},
        {"unknown escape", "\\" + kA + "  a\\tb", kNot},
        {"backslash in a name that is not escaped", kA + " *docs\\a.txt", kEntry, "docs\\a.txt"},
        // BSD md5 -r and FCIV (digest, one blank, name), a TAB read as md5sum reads it
        {"md5 -r", kA + " a.txt", kEntry, "a.txt"},
        {"md5 -r, blanks inside and after the name", kA + " a b.txt \t", kEntry, "a b.txt", "a b.txt \t"},
        {"FCIV, a Windows path", kA + " c:\\temp\\a.txt", kEntry, "c:\\temp\\a.txt"},
        {"a TAB", kA + "\ta.txt", kEntry, "a.txt"},
        {"a TAB and the text mark", kA + "\t a.txt", kEntry, "a.txt"},
        {"a TAB and the binary mark", kA + "\t*a.txt", kEntry, "a.txt"},
        {"two TABs: the second is the name's", kA + "\t\ta.txt", kEntry, "\ta.txt"},
        {"md5 -r, escaped", "\\" + kA + " back\\\\slash", kEntry, "back\\slash"},
        {"md5 -r, an asterisk inside the name", kA + " a*b.txt", kEntry, "a*b.txt"},
        {"md5 -r, a name ending in an asterisk", kA + " ab.txt*", kEntry, "ab.txt*"},
        {"a TAB, an asterisk inside the name", kA + "\ta*b.txt", kEntry, "a*b.txt"},
        {"a TAB, the text mark, an asterisk inside the name", kA + "\t a*b.txt", kEntry, "a*b.txt"},
        {"a TAB, the binary mark, an asterisk inside the name", kA + "\t*a*b.txt", kEntry, "a*b.txt"},
        {"one blank needs hex digits", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz x", kNot},
        {"md5 -r, 31 hex digits", kA.substr(1) + " a.txt", kNot},
        {"a TAB, 31 hex digits", kA.substr(1) + "\ta.txt", kNot},
        {"escaped, 31 hex digits", "\\" + kA.substr(1) + " *a\\\\b", kNot},
        {"sha1, one blank", kSha1 + " a.txt", kNot},
        {"FCIV comment", "//", kSkipped},
        {"FCIV header", "// File Checksum Integrity Verifier version 2.05.", kSkipped},
        // zero bytes and Ctrl+Z
        {"zero bytes only", std::string(40, '\0'), kNot},
        {"blanks then zero bytes", "  \t" + std::string(3, '\0'), kNot},
        {"a zero byte ends the name", kA + " *a.txt" + std::string("\0junk", 5), kEntry, "a.txt"},
        {"a zero byte before the digest", std::string(1, '\0') + kA + " *a.txt", kNot},
        {"a comment, then zero bytes", "# note" + std::string(2, '\0'), kSkipped},
        {"Ctrl+Z inside a name",
         kA + "  a\x1A"
              "b.txt",
         kEntry,
         "a\x1A"
         "b.txt"},
        {"Ctrl+Z leading the line (a list joined after an end mark)", "\x1A" + kA + " *a.txt", kEntry, "a.txt"},
        // other algorithms and other text
        {"sha1sum", kSha1 + "  a.txt", kNot},
        {"sha256sum -b", kSha256 + " *a.txt", kNot},
        {"crc", "e8b7be43 *a.txt", kNot},
        {"short digest", "0cc175b9 *a.txt", kNot},
        {"asterisk among the first 32", "0cc175b9c0f1b6a8*1c399e269772661 *a.txt", kNot},
        {"prose", "This file lists the checksums of the release.", kNot},
        {"utf-16 text",
         std::string("\xff\xfe"
                     "a\0b\0",
                     6),
         kNot},
        {"digest alone", kA, kNot},
        // skipped
        {"comment", "# " + kA + " *a.txt", kSkipped},
        {"semicolon comment", "; note", kSkipped},
        {"comment after blanks", "  \t#" + kA + " *a", kSkipped},
        {"blank line", " \t ", kSkipped},
        {"empty line", "", kSkipped},
    };
    for (const LineCase& c : cases) {
        const ListLine parsed = ParseListLine(c.line);
        ASSERT_EQ(parsed.kind, c.kind) << c.name;
        if (parsed.kind != kEntry) continue;
        EXPECT_EQ(parsed.entry.expected, c.expected) << c.name;
        EXPECT_EQ(parsed.entry.path, c.path) << c.name;
        EXPECT_EQ(parsed.entry.untrimmed, c.untrimmed == "(same)" ? c.path : c.untrimmed) << c.name;
    }
}

TEST(IsZeroEndedList, Table)
{
    const std::string zero(1, '\0');
    const std::pair<const char*, std::string> ended[] = {
        {"md5sum --zero", kA + "  a.txt" + zero + kA + "  b.txt" + zero},
        {"md5sum --zero, an LF in the first name", kA + "  l\nf.txt" + zero + kA + "  b.txt" + zero},
        {"md5sum --zero, the first name ending in LF", kA + "  t\n" + zero + kA + "  b.txt" + zero},
        {"md5sum --zero, the first name ending in CR", kA + "  u\r" + zero + kA + "  b.txt" + zero},
        {"md5sum --zero, one entry", kA + "  l\nf.txt" + zero},
        {"md5sum --zero --tag, an LF in the first name", "MD5 (l\nf.txt) = " + kA + zero},
        {"md5sum -b --zero", kA + " *a.txt" + zero},
        {"zeros and a mark before it", std::string(5, '\0') + "\xEF\xBB\xBF" + kA + "  a" + zero + kA + "  b"},
        {"an LF in the first name, then text that is no entry", kA + "  x\n# y" + zero + kA + "  b"},
        {"a zero after each CR LF", kA + " *a\r\n" + zero + kA + " *b\r\n" + zero},
    };
    for (const auto& [name, start] : ended) EXPECT_TRUE(IsZeroEndedList(start)) << name;
    const std::pair<const char*, std::string> lines[] = {
        {"no zero", kA + "  a.txt\n" + kA + "  b.txt\n"},
        {"an entry, then a zero-filled stretch", kA + " *a\n" + std::string(100, '\0') + kA + " *b\n"},
        {"the header first", "#   File created: 21.12.2024  10:31:05\r\n#\r\n" + kA + " *a\r\n" + zero},
        {"LF lines with an entry after the first LF", kA + " *a\n" + kA + " *b\n" + zero + kA + " *c\n"},
        {"CR LF lines, the same", kA + " *a\r\n" + kA + " *b\r\n" + zero + kA + " *c\r\n"},
        {"a zero before each LF", kA + " *a" + zero + "\n" + kA + " *b" + zero + "\n"},
        {"a zero before each CR LF", kA + " *a" + zero + "\r\n" + kA + " *b" + zero + "\r\n"},
        {"no entry before the first zero", "a  x" + zero + "b  y" + zero},
        {"a remark before the first zero", "# sums" + zero + kA + "  a" + zero},
        {"zeros only", std::string(100, '\0')},
        {"empty", ""},
    };
    for (const auto& [name, start] : lines) EXPECT_FALSE(IsZeroEndedList(start)) << name;
}

TEST(ParseListLine, IntoALineReadBeforeGivesWhatAFreshParseGives)
{
    // One line after another into the same ListLine, as a check reads its list: nothing of
    // a line before is left in it (a longer name, an escaped one, a tag, an entry after
    // lines of no form).
    const std::string longName(300, 'n');
    const std::string lines[] = {
        kA + " *" + longName + "  ",
        kA + " *short",
        "\\" + kA + " *a\\nb\\\\c",
        "\\" + kA + " *bad\\q",
        "MD5 (tag name) = " + kA_UP,
        "prose",
        kA + "  text mode  ",
        "",
        "# remark",
        kA + "\t*tabbed",
        kA + " *x" + std::string(1, '\0') + "after the zero",
        std::string(1, '\0') + kA + " *x",
        kA + " *" + longName,
    };
    ListLine reused{LineKind::Skipped, {}};
    for (const std::string& line : lines) {
        ParseListLine(line, reused);
        const ListLine fresh = ParseListLine(line);
        ASSERT_EQ(reused.kind, fresh.kind) << line;
        EXPECT_EQ(reused.entry.expected, fresh.entry.expected) << line;
        EXPECT_EQ(reused.entry.path, fresh.entry.path) << line;
        EXPECT_EQ(reused.entry.untrimmed, fresh.entry.untrimmed) << line;
    }
}

TEST(PastedDigest, TakesTheOneDigestOutOfWhatUsersPaste)
{
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {kA, kA_UP},
        {kA_UP, kA_UP},
        {"0c c1 75 b9 c0 f1 b6 a8 31 c3 99 e2 69 77 26 61", kA_UP}, // certutil's spaced form
        {"0cc175b9 c0f1b6a8\t31c399e2 69772661", kA_UP},
        {kA + "  a.txt", kA_UP},        // md5sum
        {kA + " *a.txt", kA_UP},        // md5sum -b
        {"MD5 (a.txt) = " + kA, kA_UP}, // md5sum --tag
        {"MD5(a.txt)= " + kA, kA_UP},   // openssl md5
        // a name holding a digest of its own: the line's form tells which is the file's
        {"MD5 (" + kA + ".bak) = " + kA, kA_UP},
        {kA + "  backup-" + kSha1.substr(0, 32) + ".tar", kA_UP},
        {kA + " *" + kSha1.substr(0, 32) + ".part", kA_UP},
        {"MD5(" + kSha1.substr(0, 32) + ".zip)= " + kA, kA_UP},
        {kA + " " + kSha1.substr(0, 32) + ".iso", kA_UP},           // md5 -r
        {"sum " + kA + " of " + kSha1.substr(0, 32), std::nullopt}, // two digests and no line: which?
        {kA + "  " + kSha1.substr(0, 32), std::nullopt},            // two digests side by side
        {kSha1 + "  a.txt", std::nullopt},
        {kA.substr(1), std::nullopt},
        {kA + "0", std::nullopt},
        {"не сумма", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, digest] : cases) EXPECT_EQ(PastedDigest(text), digest) << text;
}

TEST(ParseListLine, KeepsTheUntrimmedPathForNamesEndingInBlanks)
{
    const ListLine parsed = ParseListLine("  " + kA + " *name  ");
    ASSERT_EQ(parsed.kind, LineKind::Entry);
    EXPECT_EQ(parsed.entry.path, "name");
    EXPECT_EQ(parsed.entry.untrimmed, "name  ");
}

TEST(FolderPart, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/data/file.bin", "/data"}, {"/file.bin", "/"}, {"file.bin", ""}, {"docs/a.txt", "docs"}, {"a//b", "a//"},
        {"/data/", "/data"},         {"c:file", ""},     {"", ""},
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
    // From the digest itself, in either case (RFC 1321's digest of "abc").
    const MD5Digest abc = MD5Of("abc", 3);
    EXPECT_EQ(FormatListEntry(abc, true, "a b"), "900150983cd24fb0d6963f7d28e17f72 *a b");
    EXPECT_EQ(FormatListEntry(abc, false, "a"), "900150983CD24FB0D6963F7D28E17F72 *a");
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
    EXPECT_TRUE(
        std::regex_match(text, std::regex("#   File created: \\d\\d\\.\\d\\d\\.\\d{4}  \\d\\d:\\d\\d:\\d\\d\r\n#\r\n")))
        << text;
}

} // namespace

namespace {

TEST(OpenEntryFile, TriesEachFormOfThePathInItsOrder)
{
    TempTree tree, current;
    tree.Write("trailing  ", "t");
    tree.Write("twin.txt", "the trimmed twin");
    tree.Write("twin.txt  ", "the twin with blanks");
    tree.Write("docs/a.txt", "a");
    tree.Write("plain.txt", "p");
    tree.Write("back\\slash.txt", "a real backslash in a Linux name");
    tree.Write("Папка/Файл.txt", "utf-8 names");
    tree.MakeDir("folder");
    tree.Write("x\ry.txt", "a CR in the name");
    tree.Write("xy.txt", "the same name without it");
    tree.Write("xtwin.txt", "only the name without the CR");
    ASSERT_EQ(::symlink("loop", (tree / "loop").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (tree / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((tree / "p\rq").c_str(), 0644), 0);
    tree.Write("pq", "a file where the CR's name is a pipe");
    tree.MakeDir("dir ");
    tree.Write("dir", "a file where the name with its blank is a folder");
    current.Write("here/only.txt", "under the current folder");
    CurrentFolder inCurrent(current.path());
    auto open = [&](const std::string& path) {
        const ListLine parsed = ParseListLine(std::string(32, 'a') + " *" + path);
        if (parsed.kind != LineKind::Entry) return std::string("(not an entry)");
        const auto found = OpenEntryFile(parsed.entry, tree.path());
        return found ? found->path : std::string("(none)");
    };
    const std::pair<std::string, std::string> cases[] = {
        {"plain.txt", tree / "plain.txt"},
        {"trailing  ", tree / "trailing  "},
        {"trailing", "(none)"},
        {"twin.txt  ", tree / "twin.txt  "}, // the name as written comes first
        {"twin.txt", tree / "twin.txt"},
        {"twin.txt ", tree / "twin.txt"}, // no such name: the trimmed one
        {"docs\\a.txt", tree / "docs/a.txt"},
        {"back\\slash.txt", tree / "back\\slash.txt"},
        {"\xCF\xE0\xEF\xEA\xE0\\\xD4\xE0\xE9\xEB.txt", tree / "Папка/Файл.txt"}, // Windows-1251
        {"here/only.txt", "(none)"},                                             // never under the current folder
        {"folder", tree / "folder"},         // there, though it cannot be read as a file
        {"x\ry.txt", tree / "x\ry.txt"},     // a CR in the name: as written first
        {"x\rtwin.txt", tree / "xtwin.txt"}, // no such name: the one without it
        {"loop", tree / "loop"},
        {"dangling", "(none)"},
        {"fifo", tree / "fifo"},
        {"p\rq", tree / "p\rq"}, // there as written, though no file: never the name without the CR
        {"dir ", tree / "dir "}, // the same for a trailing blank
        {"missing.txt", "(none)"},
        {"", "(none)"},
    };
    for (const auto& [path, found] : cases) EXPECT_EQ(open(path), found) << path;
    // What is there but no regular file is found not open; nothing was read from it.
    for (const char* name : {"folder", "loop", "fifo"}) {
        const ListLine parsed = ParseListLine(std::string(32, 'a') + " *" + name);
        const auto found = OpenEntryFile(parsed.entry, tree.path());
        ASSERT_TRUE(found) << name;
        EXPECT_FALSE(found->file.IsOpen()) << name;
    }
}

TEST(OpenEntryFile, AnAbsolutePathDeeperThanPathMaxIsOpenedAndWantsDescriptorsWhenNoneAreLeft)
{
    TempTree tree;
    const std::string path = tree / MakeDeepChain(tree.path(), "", 3000, "d", "bottom.txt", "bottom");
    ASSERT_GT(path.size(), size_t(PATH_MAX));
    const ListLine parsed = ParseListLine(std::string(32, 'a') + " *" + path);
    ASSERT_EQ(parsed.kind, LineKind::Entry);
    {
        const auto found = OpenEntryFile(parsed.entry, "");
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->file.IsOpen());
    }
    {
        // No descriptor left at all: not a file that cannot be read, but one to try again.
        const OpenFileLimit none = OpenFileLimit::More(0);
        std::vector<int> holes; // numbers below the limit that were free
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) holes.push_back(fd);
        const auto found = OpenEntryFile(parsed.entry, "");
        for (int fd : holes) ::close(fd);
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->file.OutOfDescriptors()) << found->file.Error();
    }
    RemoveTree(tree / "d");
}

TEST(OpenEntryFile, AFileThatCannotBeOpenedIsFoundButNotOpen)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root opens every file";
    TempTree tree;
    tree.Write("locked.txt", "x");
    ::chmod((tree / "locked.txt").c_str(), 0);
    const ListLine parsed = ParseListLine(std::string(32, 'a') + " *locked.txt");
    const auto found = OpenEntryFile(parsed.entry, tree.path());
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->file.IsOpen());
}

} // namespace
