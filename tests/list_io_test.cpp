// The list reader's line rules, the list writer's completeness guarantees and its entry lines.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/in_out_error.h"
#include "lists/list_format.h"
#include "lists/list_reader.h"
#include "lists/list_writer.h"
#include "support/temp_tree.h"

namespace {

std::vector<std::string> ReadAll(const std::string& bytes)
{
    TempTree tree;
    tree.Write("list", bytes);
    ListReader reader(tree / "list");
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line)) lines.push_back(line);
    return lines;
}

using Lines = std::vector<std::string>;

TEST(ListReader, LineEnds)
{
    EXPECT_EQ(ReadAll("a\r\nb\nc"), (Lines{"a", "b", "c"}));
    EXPECT_EQ(ReadAll("a\r\n"), (Lines{"a"}));
    EXPECT_EQ(ReadAll("a\rb\r\n"), (Lines{"a\rb"})); // a CR inside a line is the line's
    EXPECT_EQ(ReadAll("a\r\r\n"), (Lines{"a\r"}));   // only the one before the line end is dropped
    EXPECT_EQ(ReadAll("a\r"), (Lines{"a"}));
    EXPECT_EQ(ReadAll("a\r\x1A"
                      "b\n"),
              (Lines{"a\r\x1A"
                     "b"}));
    EXPECT_EQ(ReadAll("\n\n"), (Lines{"", ""}));
    EXPECT_EQ(ReadAll(""), Lines{});
}

TEST(ListReader, CtrlZEndsTheListOnlyAsTheDosEndMark)
{
    struct Case {
        const char* name;
        std::string bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"the last byte", "a\r\n\x1A", {"a"}},
        {"ending the last line: kept as its trailing blank", "a\x1A", {"a\x1A"}},
        {"blanks, line ends and more marks after it", "a\r\n\x1A \t\r\n\x1A\x1A\n  ", {"a"}},
        {"a joined list after it",
         "a\r\n\x1A"
         "b\r\nc\r\n",
         {"a",
          "\x1A"
          "b",
          "c"}},
        {"inside a name",
         "a\x1A"
         "b\r\nc\r\n",
         {"a\x1A"
          "b",
          "c"}},
        {"at the end of a name, a line follows", "a\x1A\r\nc", {"a\x1A", "c"}},
        {"a zero byte after it", std::string("a\x1A\r\n\0", 5), {"a\x1A", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAll(c.bytes), c.lines) << c.name;
}

TEST(ListReader, SkipsAByteOrderMarkAndLeadingBlanksAtTheStartOfEveryLine)
{
    EXPECT_EQ(ReadAll("\xEF\xBB\xBF"
                      "a\r\n\xEF\xBB\xBF"
                      "b\r\n"),
              (Lines{"a", "b"})); // two lists joined
    EXPECT_EQ(ReadAll("  \t\xEF\xBB\xBF"
                      "a"),
              (Lines{"\xEF\xBB\xBF"
                     "a"})); // a mark after blanks is text
    EXPECT_EQ(ReadAll("\xEF\xBB"
                      "a\n\xEF"),
              (Lines{"\xEF\xBB"
                     "a",
                     "\xEF"})); // part of a mark is text
    EXPECT_EQ(ReadAll("   a b  \n\t\n"), (Lines{"a b  ", ""}));
    EXPECT_EQ(ReadAll(std::string("\0\0 a", 5)), (Lines{"", "a"})); // a zero byte is no blank: a line end
}

TEST(ListReader, AZeroByteEndsAnEntryAsALineFeedDoes)
{
    // md5sum --zero's lists, and zero-filled stretches: an empty line, no bytes dropped.
    // A list whose first entry ends at a zero byte (IsZeroEndedList) has zero bytes as
    // its only line ends: md5sum --zero writes names raw, an LF or a CR in them included.
    const std::string a = "0cc175b9c0f1b6a831c399e269772661";
    const std::string zero(1, '\0');
    const auto nulEnded = [&zero](const Lines& lines) {
        std::string bytes;
        for (const std::string& line : lines) bytes += line + zero;
        return bytes;
    };
    const Lines hostile = {a + "  l\nf.txt", a + "  c\rr.txt", a + "  b\\s.txt", a + "  t\n",
                           a + "  u\r",      a + " *x\r\ny",   a + "  \n\nlead"};
    const Lines tagged = {"MD5 (l\nf.txt) = " + a, "MD5 (t\n) = " + a, "MD5 (u\r) = " + a};
    struct Case {
        const char* name;
        std::string bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"no entries", std::string("a  x\0b  y\0", 10), {"a  x", "b  y"}},
        {"a run of zeros: one line end", std::string("a\0\0\0b", 5), {"a", "b"}},
        {"zeros between LFs", std::string("a\n\0\0\nb", 6), {"a", "", "", "b"}},
        {"zeros after CR and CR LF", std::string("a\r\0b\r\n\0", 7), {"a", "b", ""}},
        {"zeros only", std::string(3, '\0'), {""}},
        {"however long the run, across every block", "a\n" + std::string(1'000'000, '\0') + "b\n", {"a", "", "b"}},
        // ended by zero bytes: an LF and a CR anywhere in a name are the name's
        {"md5sum --zero, names holding LF, CR, backslash", nulEnded(hostile), hostile},
        {"md5sum --zero --tag", nulEnded(tagged), tagged},
        {"the last entry with no zero after it",
         nulEnded({a + "  l\nf"}) + a + "  t\r\n",
         {a + "  l\nf", a + "  t\r\n"}},
        {"zeros, then a mark before the first entry", std::string(3, '\0') + "\xEF\xBB\xBF" + nulEnded(hostile),
         [&] {
             Lines lines = hostile;
             lines.insert(lines.begin(), "");
             return lines;
         }()},
        {"blanks and LFs leading an entry",
         nulEnded({a + "  l\nf", a + "  c", "\n \t" + a + "  b"}),
         {a + "  l\nf", a + "  c", a + "  b"}},
        {"a zero after each CR LF", nulEnded({a + " *a\r\n", a + " *b\r\n"}), {a + " *a\r\n", a + " *b\r\n"}},
        {"a zero in place of each LF of CR LF", nulEnded({a + " *a\r", a + " *b\r"}), {a + " *a\r", a + " *b\r"}},
        // lists of lines with zeros among them: their LFs end lines as before
        {"entries, then a zero-filled stretch",
         a + " *a\n" + std::string(100, '\0') + a + " *b\n" + a + " *c\n",
         {a + " *a", "", a + " *b", a + " *c"}},
        {"LF lines, then a zero",
         a + " *a\n" + a + " *b\n" + zero + a + " *c\n" + a + " *d",
         {a + " *a", a + " *b", "", a + " *c", a + " *d"}},
        {"a zero before each LF", a + " *a" + zero + "\n" + a + " *b" + zero + "\n", {a + " *a", "", a + " *b", ""}},
        {"a zero before each CR LF",
         a + " *a" + zero + "\r\n" + a + " *b" + zero + "\r\n",
         {a + " *a", "", a + " *b", ""}},
        {"a remark first", "# sums" + zero + a + "  l\nf" + zero, {"# sums", a + "  l", "f"}},
        {"an LF before the first zero that starts an entry",
         a + "  l\n" + a + "  f" + zero + a + "  g" + zero,
         {a + "  l", a + "  f", a + "  g"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAll(c.bytes), c.lines) << c.name;
}

TEST(ListReader, UTF16ListsReadAsTheUTF8TextTheyHold)
{
    // iconv, not this reader, says what the UTF-16 forms of the text are.
    const std::string text = "# Список\r\n0cc175b9c0f1b6a831c399e269772661 *Папка/файл.txt\r\n"
                             "0cc175b9c0f1b6a831c399e269772661  \xF0\x9F\x93\xB7 photo.jpg\r\n"
                             "MD5 (a b.txt) = 0cc175b9c0f1b6a831c399e269772661\n";
    const Lines expected = ReadAll(text);
    ASSERT_EQ(expected.size(), 4u);
    TempTree tree;
    tree.Write("text", text);
    const std::string in = ShellQuoted(tree / "text");
    const auto made = [&](const std::string& command) {
        RunCommand("(" + command + ") > " + ShellQuoted(tree / "utf16"));
        return tree.Read("utf16");
    };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-16LE with its mark (Notepad's Unicode, PowerShell's >)",
         made("printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE " + in)},
        {"UTF-16BE with its mark", made("printf '\\376\\377'; iconv -f UTF-8 -t UTF-16BE " + in)},
        {"UTF-16LE without a mark", made("iconv -f UTF-8 -t UTF-16LE " + in)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.bytes.size() % 2, 0u) << c.name;
        EXPECT_EQ(ReadAll(c.bytes), expected) << c.name;
        // Longer than a block: the units go on across every read's end (a mark that
        // starts a line, as in lists joined with cat, is skipped as a UTF-8 one is).
        std::string many, manyText;
        for (int i = 0; i < 2000; ++i) {
            many += c.bytes;
            manyText += text;
        }
        EXPECT_EQ(ReadAll(many), ReadAll(manyText)) << c.name;
    }
    // A lone surrogate and a last odd byte are no characters: U+FFFD.
    EXPECT_EQ(ReadAll(std::string("\xFF\xFE"
                                  "a\0\x00\xD8"
                                  "b\0c",
                                  9)),
              (Lines{"a\xEF\xBF\xBD"
                     "b\xEF\xBF\xBD"}));
}

TEST(ListReader, EncodingIsToldByTheMarkOrThePatternOfASCIIInUTF16LE)
{
    const std::string ascii16 = [] {
        std::string units;
        for (char c : std::string("0cc175b9c0f1b6a831c399e269772661 *a.txt\r\n")) units += {c, '\0'};
        return units;
    }();
    EXPECT_EQ(EncodingOf("\xFF\xFE"), ListEncoding::Utf16Le);
    EXPECT_EQ(EncodingOf("\xFE\xFF"), ListEncoding::Utf16Be);
    EXPECT_EQ(EncodingOf(ascii16), ListEncoding::Utf16Le);
    // Names in Cyrillic longer than the digest: most units are not ASCII, the digest is.
    std::string cyrillic16;
    for (int line = 0; line < 3; ++line) {
        for (char c : std::string("0cc175b9c0f1b6a831c399e269772661 *")) cyrillic16 += {c, '\0'};
        for (int letter = 0; letter < 60; ++letter) cyrillic16 += {char(0x10 + letter % 32), '\x04'}; // А..Я
        for (char c : std::string(".txt\r\n")) cyrillic16 += {c, '\0'};
    }
    EXPECT_EQ(EncodingOf(cyrillic16), ListEncoding::Utf16Le);
    std::string comment16; // a comment in Cyrillic longer than the units the ASCII is counted in
    for (int letter = 0; letter < 2000; ++letter) comment16 += {char(0x10 + letter % 32), '\x04'};
    EXPECT_EQ(EncodingOf(comment16 + cyrillic16), ListEncoding::Utf16Le);
    EXPECT_EQ(EncodingOf(comment16), ListEncoding::Bytes);
    EXPECT_EQ(EncodingOf(std::string(cyrillic16).replace(30, 2, 2, '\0')), ListEncoding::Bytes); // a zero unit
    EXPECT_EQ(EncodingOf("0cc175b9c0f1b6a831c399e269772661 *a.txt\r\n"), ListEncoding::Bytes);
    EXPECT_EQ(EncodingOf(std::string(4096, '\0')), ListEncoding::Bytes); // zeros are no text
    EXPECT_EQ(EncodingOf(std::string("0cc175b9c0f1b6a831c399e269772661  a\0b\0", 38)),
              ListEncoding::Bytes); // md5sum --zero
    EXPECT_EQ(EncodingOf(std::string("\x7F"
                                     "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0>\0",
                                     20) +
                         std::string(100, 'x')),
              ListEncoding::Bytes);
}

TEST(ListReader, BinaryDataWithNoEntryInItsFirstBlockIsNoList)
{
    const auto notAList = [](const std::string& bytes) {
        TempTree tree;
        tree.Write("list", bytes);
        ListReader reader(tree / "list");
        return reader.NotAList();
    };
    const std::string entry = "0cc175b9c0f1b6a831c399e269772661 *a.txt\n";
    TempTree tree;
    RunCommand("head -c 200000 /dev/urandom > " + ShellQuoted(tree / "random"));
    const std::string random = tree.Read("random");
    const std::string program = ReadFileBytes("/proc/self/exe").substr(0, 70000);
    EXPECT_TRUE(notAList(random));
    EXPECT_TRUE(notAList(program));
    EXPECT_TRUE(notAList(program.substr(0, 100))); // a short one (random bytes this short may pass for text)
    EXPECT_FALSE(notAList(entry + random));        // an entry: read as a list
    EXPECT_FALSE(notAList(random.substr(0, 30000) + "\n" + entry)); // within the first block
    EXPECT_FALSE(notAList(std::string(100000, 'x') + "\n"));        // text: each line a remark
    EXPECT_FALSE(notAList(std::string(100000, '\0')));              // zeros: no entry
    EXPECT_FALSE(notAList(""));
    EXPECT_FALSE(notAList(std::string(65536, '\0') + random)); // the first block is all zeros
    // A line, then a zero-filled stretch past the first block: a list cut by a crash, read on.
    EXPECT_FALSE(notAList("# made by hand\n" + std::string(70000, '\0') + entry));
    EXPECT_TRUE(notAList("# made by hand\n" + program)); // binary data with a stretch of zeros in it
    // md5sum --zero --tag of names of control characters, one holding an LF: its entries
    // are those its zero bytes end.
    std::string controls;
    for (char c = 1; c < 32; ++c)
        if (c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != '\x1A' && c != '\x1B') controls += c;
    const std::string tagged =
        "MD5 (" + controls + "\n" + controls + ") = " + entry.substr(0, 32) + std::string(1, '\0');
    ASSERT_TRUE(LooksBinary(tagged + tagged));
    EXPECT_FALSE(notAList(tagged + tagged));
    // After it, the list is read as it is.
    tree.Write("list", random.substr(0, 30000) + "\n" + entry);
    ListReader reader(tree / "list");
    ASSERT_FALSE(reader.NotAList());
    std::string line, last;
    while (reader.ReadLine(line)) last = line;
    EXPECT_EQ(last, entry.substr(0, entry.size() - 1));
}

TEST(ListReader, BlanksLeadingALineDoNotCountTowardsItsLength)
{
    const std::string entry = std::string(32, 'f') + " *a.txt";
    EXPECT_EQ(ReadAll(std::string(100'000, ' ') + entry + "\n"), Lines{entry});
}

TEST(ListReader, ALineLongerThanAnyPathIsCutAndTheNextReadWhole)
{
    TempTree tree;
    const std::string longest(ListReader::kMaxLine, 'k');
    tree.Write("list", longest + "\n" + std::string(50'000'000, 'x') + "\r\nshort");
    ListReader reader(tree / "list");
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, longest);
    EXPECT_FALSE(reader.Cut());
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, std::string(ListReader::kMaxLine, 'x'));
    EXPECT_TRUE(reader.Cut());
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "short");
    EXPECT_FALSE(reader.Cut());
}

TEST(ListReader, LinesDoNotDependOnWhereAReadEnds)
{
    // The reader fills a 64 KiB buffer; put its boundary at every place that matters.
    struct Boundary {
        const char* name;
        std::string before, after; // the bytes on either side of the boundary
        Lines lines;               // what they read as
        bool zeroEnded = false;    // in a list of md5sum --zero's entries
    };
    const std::string a = "0cc175b9c0f1b6a831c399e269772661", zero(1, '\0');
    const Boundary cases[] = {
        {"inside a line", "ab", "cd\n", {"abcd"}},
        {"between CR and LF", "ab\r", "\ncd\n", {"ab", "cd"}},
        {"before CR LF", "ab", "\r\ncd\n", {"ab", "cd"}},
        {"after a lone CR", "ab\r", "cd\n", {"ab\rcd"}},
        {"between CR and a zero byte", "ab\r", std::string("\0cd\n", 4), {"ab", "cd"}},
        {"between two CRs", "ab\r", "\r\ncd\n", {"ab\r", "cd"}},
        {"after a zero byte", std::string("ab\0", 3), "cd\n", {"ab", "cd"}},
        {"after LF", "ab\n", "cd\n", {"ab", "cd"}},
        {"before Ctrl+Z",
         "ab\n",
         "\x1A"
         "cd\n",
         {"ab", "\x1A"
                "cd"}},
        {"before a Ctrl+Z inside a line",
         "ab",
         "\x1A"
         "cd\n",
         {"ab\x1A"
          "cd"}},
        {"after a Ctrl+Z and blanks, a line follows", "ab\x1A  ", "  x\n", {"ab\x1A    x"}},
        {"after a Ctrl+Z, end marks only follow", "ab\x1A \r\n", "\x1A\n  ", {"ab\x1A"}},
        {"inside a byte-order mark",
         "ab\n\xEF",
         "\xBB\xBF"
         "cd\n",
         {"ab", "cd"}},
        {"among leading blanks", "ab\n   ", "   cd\n", {"ab", "cd"}},
        {"ended by zeros: between CR and LF in a name", a + "  x\r", "\ny" + zero, {a + "  x\r\ny"}, true},
        {"ended by zeros: after an LF in a name", a + "  x\n", "y" + zero, {a + "  x\ny"}, true},
        {"ended by zeros: before an LF ending a name",
         a + "  x",
         "\n" + zero + a + "  y",
         {a + "  x\n", a + "  y"},
         true},
        {"ended by zeros: after a zero", a + "  x" + zero, "\n" + a + "  y", {a + "  x", a + "  y"}, true},
        {"ended by zeros: between zeros", a + "  x" + zero, zero + a + "  y", {a + "  x", a + "  y"}, true},
    };
    constexpr size_t kBuffer = 65536;
    for (const Boundary& c : cases) {
        // Filler lines of 1000 bytes up to the boundary, less what comes before it (entries
        // ended by a zero byte for a list of them).
        const size_t filler = kBuffer - c.before.size();
        const std::string fillerLine = c.zeroEnded ? a + "  " + std::string(999 - 34, 'f') : std::string(999, 'f');
        const std::string end = c.zeroEnded ? zero : "\n";
        std::string bytes;
        Lines expected;
        while (bytes.size() + 1000 <= filler) {
            bytes += fillerLine + end;
            expected.push_back(fillerLine);
        }
        const size_t rest = filler - bytes.size();
        if (rest > 0) {
            bytes += std::string(rest - 1, 'g') + end;
            // a zero right after the one before is the same line end
            if (!c.zeroEnded || rest > 1) expected.push_back(std::string(rest - 1, 'g'));
        }
        ASSERT_EQ(bytes.size() + c.before.size(), kBuffer) << c.name;
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(ReadAll(bytes + c.before + c.after), expected) << c.name;
    }
}

TEST(ListReader, OpenFailureNamesTheFile)
{
    try {
        ListReader reader("/nonexistent/list.md5");
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/list.md5"), std::string::npos);
    }
}

TEST(ListWriter, EndsEveryLineWithCrLfAndReplacesTheOldList)
{
    TempTree tree;
    tree.Write("Info_md5.txt", "old contents that are longer than the new ones\r\n");
    ListWriter list(tree / "Info_md5.txt");
    list.WriteLine("one");
    list.WriteLine("two");
    list.Close();
    EXPECT_EQ(tree.Read("Info_md5.txt"), "one\r\ntwo\r\n");
}

TEST(ListWriter, AnEntryWrittenIsTheLineFormatListEntryMakes)
{
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    struct Row {
        const char* what;
        std::string message;
        bool lowerCase;
        std::string path;
    };
    for (const Row& row : {
             Row{"empty, small letters", "", true, "a"},
             Row{"abc, capitals", "abc", false, "docs/a b*.txt"},
             Row{"the fox, a path with blanks and Cyrillic", fox, true,
                 " lead/\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0 trail "},
             Row{"a path longer than a short text", fox, false, std::string(300, 'p') + "/f.bin"},
         }) {
        TempTree tree;
        ListWriter list(tree / "Info_md5.txt");
        const MD5Digest digest = MD5Of(row.message.data(), row.message.size());
        list.WriteEntry(digest, row.lowerCase, row.path);
        list.WriteLine("next");
        list.Close();
        EXPECT_EQ(tree.Read("Info_md5.txt"), FormatListEntry(digest, row.lowerCase, row.path) + "\r\nnext\r\n")
            << row.what;
    }
    // Known digests (RFC 1321's "abc"), as md5sum writes them in binary mode.
    TempTree tree;
    ListWriter list(tree / "Info_md5.txt");
    list.WriteEntry(MD5Of("abc", 3), true, "a b");
    list.Close();
    EXPECT_EQ(tree.Read("Info_md5.txt"), "900150983cd24fb0d6963f7d28e17f72 *a b\r\n");
}

TEST(ListWriter, AListNotClosedLeavesNothingBehind)
{
    TempTree tree;
    {
        ListWriter list(tree / "Info_md5.txt");
        list.WriteLine("partial");
    }
    EXPECT_FALSE(tree.Exists("Info_md5.txt"));
    EXPECT_EQ(RunCommand("ls -A " + tree.path()), "");
}

TEST(ListWriter, AFailedWriteThrowsNamingTheFileAndLeavesNoList)
{
    TempTree tree;
    std::string message;
    try {
        FileSizeLimit limit(4096);
        ListWriter list(tree / "Info_md5.txt");
        for (int i = 0; i < 1000; ++i) list.WriteLine(std::string(100, 'x'));
        list.Close();
    } catch (const EInOutError& e) {
        message = e.what();
    }
    EXPECT_NE(message.find(tree / "Info_md5.txt"), std::string::npos) << message;
    EXPECT_FALSE(tree.Exists("Info_md5.txt"));
}

TEST(ListWriter, AShortFinalWriteIsAnErrorNotATruncatedList)
{
    // Everything fits the write buffer, so the failure comes only at the close.
    TempTree tree;
    bool threw = false;
    try {
        FileSizeLimit limit(100);
        ListWriter list(tree / "Info_md5.txt");
        for (int i = 0; i < 10; ++i) list.WriteLine(std::string(40, 'x'));
        list.Close();
    } catch (const EInOutError&) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_FALSE(tree.Exists("Info_md5.txt"));
}

TEST(ListWriter, ListsWrittenOnManyThreadsAtOnceAreEachWholeAndLeaveNoTemporary)
{
    // Each thread writes lists in a folder of its own and in one they all share: every
    // list is as one thread alone writes it, and no temporary stays behind.
    TempTree tree;
    constexpr int kThreads = 8, kRounds = 40;
    const auto write = [&tree](int thread, int round) {
        ListWriter list(tree / ("t" + std::to_string(thread) + "/Info_md5.txt"));
        list.WriteLine("thread " + std::to_string(thread) + " round " + std::to_string(round));
        list.Close();
        ListWriter shared(tree / ("shared/list" + std::to_string(thread)));
        shared.WriteLine(std::to_string(round));
        shared.Close();
    };
    for (int t = 0; t < kThreads; ++t) tree.MakeDir("t" + std::to_string(t));
    tree.MakeDir("shared");
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&write, t] {
                for (int round = 0; round < kRounds; ++round) write(t, round);
            });
    }
    for (int t = 0; t < kThreads; ++t) {
        const std::string folder = "t" + std::to_string(t);
        EXPECT_EQ(tree.Read(folder + "/Info_md5.txt"),
                  "thread " + std::to_string(t) + " round " + std::to_string(kRounds - 1) + "\r\n");
        EXPECT_EQ(RunCommand("ls -A " + ShellQuoted(tree / folder)), "Info_md5.txt");
        EXPECT_EQ(tree.Read("shared/list" + std::to_string(t)), std::to_string(kRounds - 1) + "\r\n");
    }
    EXPECT_EQ(RunCommand("ls -A " + ShellQuoted(tree / "shared") + " | grep -c -v '^list'"), "0");
}

TEST(ListWriter, ACreateFailureThrows) { EXPECT_THROW(ListWriter("/nonexistent-folder/Info_md5.txt"), EInOutError); }

} // namespace
