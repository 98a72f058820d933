// The list's lines read ahead in chunks against the same list read a line at a time in
// place, wherever a chunk or a block of the reader ends; and checks over many chunks against
// md5sum -c: the remarks in the list's order, the count past the shown ones, a list cut
// short while it is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/code_page.h"
#include "digest/md5.h"
#include "lists/list_format.h"
#include "lists/list_reader.h"
#include "runs/lines_ahead.h"
#include "runs/list_check.h"
#include "support/child_process.h"
#include "support/md5sum_verdicts.h"
#include "support/run_hosts.h"
#include "support/temp_tree.h"

namespace {

// A line as the check takes it.
struct Taken {
    LineKind kind;
    bool cut;
    std::string text;
    size_t pathLength;
    std::string expected; // an entry's, in upper case
    bool operator==(const Taken&) const = default;
};

void PrintTo(const Taken& line, std::ostream* out)
{
    *out << int(line.kind) << (line.cut ? " cut " : " ") << ReadableText(line.text) << " " << line.pathLength << " "
         << line.expected;
}

// What the reader's own reading gives, a line at a time (as the check read before the
// lines were read ahead), and how many blocks it read.
std::vector<Taken> ReadInPlace(const std::string& path, int& blocks)
{
    ListReader reader(path);
    reader.SetBlockRead([&blocks] { ++blocks; });
    std::vector<Taken> lines;
    if (reader.NotAList()) return lines;
    for (std::string text; reader.ReadLine(text);) {
        if (text.empty()) continue;
        const ListLine parsed = ParseListLine(text);
        if (parsed.kind == LineKind::Skipped) continue;
        const bool entry = parsed.kind == LineKind::Entry;
        lines.push_back({parsed.kind, reader.Cut(), entry ? parsed.entry.untrimmed : text, parsed.entry.path.size(),
                         parsed.entry.expected});
    }
    return lines;
}

// The same read ahead; every block is told on this thread.
std::vector<Taken> ReadAhead(const std::string& path, int& blocks)
{
    ListReader reader(path);
    const std::thread::id here = std::this_thread::get_id();
    bool elsewhere = false;
    reader.SetBlockRead([&] { ++blocks; });
    std::vector<Taken> lines;
    if (reader.NotAList()) return lines;
    struct stat atOpen {};
    ::fstat(reader.Descriptor(), &atOpen);
    LinesAhead ahead(reader, atOpen.st_size, [&] {
        ++blocks;
        elsewhere = elsewhere || std::this_thread::get_id() != here;
    });
    for (ParsedLine line; ahead.Next(line);) {
        const bool entry = line.kind == LineKind::Entry;
        lines.push_back({line.kind, line.cut, std::string(line.text), entry ? line.pathLength : 0,
                         entry ? DigestToHex(line.expected) : std::string()});
    }
    EXPECT_FALSE(ahead.EndedShort());
    EXPECT_FALSE(elsewhere) << "a block was told on the reading thread";
    return lines;
}

const std::string kA = "0cc175b9c0f1b6a831c399e269772661";

std::string UpperCase(std::string hex)
{
    for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// md5sum's own line (its line end included) for a file of that name, written first.
std::string Md5sumLine(const TempTree& tree, const std::string& options, const std::string& name)
{
    tree.Write(name, "content of " + name);
    RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum " + options + " -- " + ShellQuoted(name) + " > one.md5");
    return ReadFileBytes(tree / "one.md5");
}

// A list's bytes in an encoding: "" as they stand; otherwise iconv's (a byte-order mark
// first where bom is given).
std::string Encoded(const TempTree& tree, const std::string& text, const std::string& encoding, const std::string& bom)
{
    if (encoding.empty()) return text;
    tree.Write("utf8.txt", text);
    RunCommand("iconv -f UTF-8 -t " + encoding + " " + ShellQuoted(tree / "utf8.txt") + " > " +
               ShellQuoted(tree / "encoded.txt"));
    return bom + ReadFileBytes(tree / "encoded.txt");
}

// The line that may be split: md5sum's for a name, or a line of no list form, with the
// list's line end and encoding.
struct Row {
    const char* what;
    const char* options; // md5sum's; nullptr: the line is name itself, no entry
    std::string name;
    std::string lineEnd;  // of every line; md5sum's own ("\n", or "\0" with --zero) is replaced by it
    std::string encoding; // iconv's
    std::string bom;
};

const std::vector<Row> kRows = {
    {"an entry", "-b", "a name with  blanks.txt", "\n", "", ""},
    {"a text-mode entry", "", "text mode.txt", "\n", "", ""},
    {"a CRLF entry", "-b", "crlf.txt", "\r\n", "", ""},
    {"a UTF-16 LE entry with a surrogate pair, with its mark", "-b", "smile \xF0\x9F\x98\x80 face.txt", "\r\n",
     "UTF-16LE", "\xFF\xFE"},
    {"a UTF-16 LE entry with a surrogate pair, without a mark", "-b", "smile \xF0\x9F\x98\x80 face.txt", "\n",
     "UTF-16LE", ""},
    {"a UTF-16 BE entry with a surrogate pair, with its mark", "-b", "smile \xF0\x9F\x98\x80 face.txt", "\n",
     "UTF-16BE", "\xFE\xFF"},
    {"a NUL-ended entry whose name holds line ends", "--zero", "new\nline\r\n.txt", std::string(1, '\0'), "", ""},
    {"an escaped --tag name", "--tag", "back\\slash\nname.txt", "\n", "", ""},
    {"an escaped name", "", "back\\slash\rname.txt", "\r\n", "", ""},
    {"a Windows-1251 name", "-b", "\xCF\xF0\xE8\xE2\xE5\xF2.txt", "\n", "", ""},
    {"a line of no list form", nullptr, "this is no line of a list, but prose", "\n", "", ""},
};

// The row's line without md5sum's line end.
std::string SpecialLine(const TempTree& tree, const Row& row)
{
    if (!row.options) return row.name;
    std::string line = Md5sumLine(tree, row.options, row.name);
    line.pop_back(); // "\n", or the zero after a --zero entry
    return line;
}

// count filler entries, numbered from first on, the first of them padded by pad bytes.
std::string Fillers(size_t first, size_t count, size_t fillerName, size_t pad, const std::string& lineEnd)
{
    std::string list;
    for (size_t i = first; i < first + count; ++i) {
        std::string name = "filler-" + std::to_string(i) + "-";
        name.resize(name.size() + fillerName + (i == first ? pad : 0), 'x');
        list += kA + " *" + name + ".txt" + lineEnd;
    }
    return list;
}

// A list of filler entries and the special line: before of them first, then the line, then
// enough to pass two chunks more.
std::string ListAround(const std::string& special, size_t before, size_t fillerName, size_t pad,
                       const std::string& lineEnd)
{
    return Fillers(0, before, fillerName, pad, lineEnd) + special + lineEnd +
           Fillers(before + 1, 2 * LinesAhead::kChunkLines + 3, fillerName, 0, lineEnd);
}

// Checks one list: read ahead as read in place, and the special line among them as
// md5sum wrote it: an entry of the row's file and its digest, or the line of no list form.
void ExpectTheSameLines(const TempTree& tree, const Row& row, const std::string& special, const std::string& bytes,
                        const std::string& where)
{
    tree.Write("list.md5", bytes);
    int blocksInPlace = 0, blocksAhead = 0;
    const std::vector<Taken> inPlace = ReadInPlace(tree / "list.md5", blocksInPlace);
    ASSERT_GT(inPlace.size(), 2 * LinesAhead::kChunkLines) << where;
    const Taken expected =
        row.options ? Taken{LineKind::Entry, false, row.name, row.name.size(), UpperCase(Md5sumOf(tree / row.name))}
                    : Taken{LineKind::NotAnEntry, false, special, 0, ""};
    EXPECT_NE(std::find(inPlace.begin(), inPlace.end(), expected), inPlace.end()) << where;
    EXPECT_EQ(ReadAhead(tree / "list.md5", blocksAhead), inPlace) << where;
    EXPECT_EQ(blocksAhead, blocksInPlace) << where;
}

TEST(LinesAhead, GiveWhatTheReaderGivesWhereverAChunkOrABlockEnds)
{
    for (const Row& row : kRows) {
        TempTree tree;
        const std::string special = SpecialLine(tree, row);
        const auto encoded = [&](const std::string& text) { return Encoded(tree, text, row.encoding, row.bom); };
        // Where a chunk ends by its count of lines (short lines) and by its bytes (long ones:
        // a chunk keeps an entry's name).
        for (const size_t fillerName : {size_t(4), size_t(300)}) {
            const size_t perChunk =
                fillerName == 4 ? LinesAhead::kChunkLines : (LinesAhead::kChunkBytes + 313) / (fillerName + 13);
            for (size_t before = perChunk - 3; before <= perChunk + 3; ++before)
                ExpectTheSameLines(tree, row, special, encoded(ListAround(special, before, fillerName, 0, row.lineEnd)),
                                   std::string(row.what) + ", after " + std::to_string(before) + " lines");
        }
        // Where the reader's first block ends inside the line: at each of its first and last
        // eight bytes (code units, in UTF-16) and next to each byte that is no printable
        // ASCII or is a backslash (a surrogate pair's, a line end's, an escape's).
        const size_t block = 65536;
        const size_t unit = row.encoding.empty() ? 1 : 2;
        const size_t fillers = unit == 1 ? 1100 : 550; // more than a chunk, less than a block
        const size_t rawBefore = encoded(Fillers(0, fillers, 4, 0, row.lineEnd)).size();
        const size_t rawSpecial = encoded(special + row.lineEnd).size() - row.bom.size();
        ASSERT_LT(rawBefore + rawSpecial, block) << row.what;
        const std::string rawLine = encoded(special + row.lineEnd).substr(row.bom.size());
        const auto nextToAnOddByte = [&](size_t into) {
            for (size_t at = into >= 2 * unit ? into - 2 * unit : 0; at < std::min(rawLine.size(), into + 2 * unit);
                 ++at)
                if (const auto c = static_cast<unsigned char>(rawLine[at]); (c != 0 && c < 32) || c > 126 || c == '\\')
                    return true;
            return false;
        };
        for (size_t into = unit; into < rawSpecial; into += unit) {
            if (into > 8 * unit && into + 8 * unit < rawSpecial && !nextToAnOddByte(into)) continue;
            const size_t pad = (block - into - rawBefore) / unit;
            ExpectTheSameLines(tree, row, special, encoded(ListAround(special, fillers, 4, pad, row.lineEnd)),
                               std::string(row.what) + ", the block ending " + std::to_string(into) + " bytes into it");
        }
    }
}

TEST(LinesAhead, GiveWhatTheReaderGivesOfLongLinesCutAndListsOfNoEntry)
{
    TempTree tree;
    // Lines longer than any path among entries: each cut, a chunk of its own.
    std::string list;
    for (int i = 0; i < 5; ++i)
        list += kA + " *" + std::string(ListReader::kMaxLine + 10 * size_t(i), char('a' + i)) + "\n" + kA + " *f" +
                std::to_string(i) + "\n";
    for (size_t i = 0; i < 3 * LinesAhead::kChunkLines; ++i) list += "prose " + std::to_string(i) + "\n";
    tree.Write("long.md5", list);
    int blocksInPlace = 0, blocksAhead = 0;
    const std::vector<Taken> inPlace = ReadInPlace(tree / "long.md5", blocksInPlace);
    ASSERT_EQ(inPlace.size(), 10 + 3 * LinesAhead::kChunkLines);
    EXPECT_TRUE(inPlace[0].cut);
    EXPECT_EQ(ReadAhead(tree / "long.md5", blocksAhead), inPlace);
    EXPECT_EQ(blocksAhead, blocksInPlace);
    // Only blank lines and comments, and a DOS end mark past the reader's first block.
    tree.Write("empty.md5", "#\n\n;\r\n" + std::string(70000, '\n') + "\x1A\r\n\x1A");
    EXPECT_EQ(ReadAhead(tree / "empty.md5", blocksAhead), std::vector<Taken>{});
}

TEST(LinesAhead, WhereNoThreadCanBeStartedTheLinesAreReadAsTheyAreAskedFor)
{
    if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to play another user";
    TempTree tree;
    ::chmod(tree.path().c_str(), 0755);
    std::string list = "\xEF\xBB\xBF# a list of md5sum's forms\r\n";
    for (size_t i = 0; i < 3 * LinesAhead::kChunkLines; ++i)
        list += (i % 3 == 0   ? kA + "  text "
                 : i % 3 == 1 ? "\\" + kA + " *back\\\\slash "
                              : "prose ") +
                std::to_string(i) + "\r\n";
    tree.Write("list.md5", list + std::string(70000, 'x') + "\n");
    ::chmod((tree / "list.md5").c_str(), 0644);
    int blocks = 0;
    const std::vector<Taken> inPlace = ReadInPlace(tree / "list.md5", blocks);
    ASSERT_EQ(inPlace.size(), 3 * LinesAhead::kChunkLines + 1);
    // As the unprivileged user, with no room for another thread of that user.
    const long running = std::atol(RunCommand("ps -L -u 65534 -o lwp= | wc -l").c_str()) + 1; // with the child
    const ChildEnd end = RunInChild([&] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NPROC, &limit);
        limit.rlim_cur = rlim_t(running);
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || !BecomeNobody()) return std::string("no limit");
        // The room left by threads of that user that ended since they were counted (other
        // tests play it too) taken by threads that wait here.
        std::mutex mutex;
        std::condition_variable ended;
        bool release = false;
        std::vector<std::thread> fillers;
        for (int i = 0; i < 64; ++i) {
            try {
                fillers.emplace_back([&] {
                    std::unique_lock lock(mutex);
                    ended.wait(lock, [&] { return release; });
                });
            } catch (const std::system_error&) {
                break;
            }
        }
        int blocksAhead = 0;
        const bool same =
            fillers.size() < 64 && ReadAhead(tree / "list.md5", blocksAhead) == inPlace && blocksAhead == blocks;
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        ended.notify_all();
        for (std::thread& filler : fillers) filler.join();
        if (fillers.size() == 64) return std::string("a thread started");
        return std::string(same ? "the same lines" : "other lines");
    });
    ASSERT_TRUE(end.exited && end.status == 0) << end.said;
    EXPECT_EQ(end.said, "the same lines");
}

// The list check without widgets, its remarks kept in order.
using Remarks = std::vector<std::pair<CheckRemark, std::string>>;

class Host : public ListCheckHost {
public:
    Remarks remarks;
    int statuses = 0;
    std::function<void()> atStatus; // called at every status, with the count so far

    void ShowStatus(const std::string&) override
    {
        ++statuses;
        if (atStatus) atStatus();
    }
    void AddRemark(CheckRemark remark, const std::string& shown) override { remarks.emplace_back(remark, shown); }
    void LetEventsRun() override {}
    DigestProgress& Progress() override { return progress; }
    NoProgress progress;
};

TEST(LinesAhead, ACheckOverManyChunksGivesMd5sumsVerdictsWithItsRemarksInTheListsOrder)
{
    // 1,600 files listed by md5sum, a line of prose after each of the first 1,200: the
    // remarks of the files damaged or lost near the chunks' ends and of the first 1,000
    // lines of prose in the list's order, then the count of the 200 more.
    TempTree tree;
    constexpr int kFiles = 1600, kProse = 1200;
    std::string names;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "file-" + std::to_string(i) + ".txt";
        tree.Write(name, "content " + std::to_string(i));
        names += " " + ShellQuoted(name);
    }
    RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum --" + names + " > sums.md5");
    const std::string sums = ReadFileBytes(tree / "sums.md5");
    std::string list;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = sums.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(sums.substr(at, end - at));
    ASSERT_EQ(lines.size(), size_t(kFiles));
    const std::vector<int> damaged = {510, 511, 1022, 1023, 1535}, lost = {255, 512, 1024, 1599};
    for (const int i : damaged) tree.Write("file-" + std::to_string(i) + ".txt", "damaged");
    for (const int i : lost) ::unlink((tree / ("file-" + std::to_string(i) + ".txt")).c_str());
    Remarks expected;
    for (int i = 0; i < kFiles; ++i) {
        list += lines[size_t(i)] + "\n";
        const std::string name = "file-" + std::to_string(i) + ".txt";
        if (std::find(damaged.begin(), damaged.end(), i) != damaged.end())
            expected.emplace_back(CheckRemark::Damaged, name);
        if (std::find(lost.begin(), lost.end(), i) != lost.end()) expected.emplace_back(CheckRemark::Missing, name);
        if (i < kProse) {
            list += "prose line " + std::to_string(i) + "\n";
            if (i < kShownNotAListLines)
                expected.emplace_back(CheckRemark::NotAListLine, "prose line " + std::to_string(i));
        }
    }
    expected.emplace_back(CheckRemark::MoreNotAListLines, std::to_string(kProse - kShownNotAListLines));
    tree.Write("mixed.md5", list);
    Host host;
    ListCheck check(host, tree / "mixed.md5");
    EXPECT_EQ(check.Run().remarks, int(expected.size()));
    EXPECT_EQ(host.remarks, expected);
    EXPECT_EQ(host.statuses, kFiles);
    // md5sum's verdicts on the same list (it warns of the prose and checks the rest).
    Verdicts ours;
    for (const auto& [remark, shown] : host.remarks) {
        if (remark == CheckRemark::Damaged) ours[shown] = "damaged";
        if (remark == CheckRemark::Missing) ours[shown] = "missing";
    }
    EXPECT_EQ(ours, Md5sumVerdicts(CheckedByMd5sum(tree.path(), "mixed.md5")));
}

TEST(LinesAhead, LinesOfNoListFormPastTheShownOnesAreCountedAcrossChunksBetweenEntries)
{
    // Runs of prose longer than a chunk counts, between entries that pass and fail: the
    // first 1,000 lines of prose shown in the list's order, the rest counted, their count
    // last; md5sum's line for each file.
    TempTree tree;
    const std::string damaged = Md5sumLine(tree, "-b", "damaged.txt"), lost = Md5sumLine(tree, "", "lost.txt"),
                      kept = Md5sumLine(tree, "--tag", "kept.txt");
    tree.Write("damaged.txt", "changed since");
    ::unlink((tree / "lost.txt").c_str());
    const auto prose = [](int from, int count) {
        std::string lines;
        for (int i = from; i < from + count; ++i) lines += "prose " + std::to_string(i) + "\n";
        return lines;
    };
    tree.Write("list.md5", kept + prose(0, 990) + damaged + prose(990, 70000) + lost + kept + prose(70990, 3) + lost);
    Remarks expected;
    for (int i = 0; i < kShownNotAListLines; ++i) {
        if (i == 990) expected.emplace_back(CheckRemark::Damaged, "damaged.txt");
        expected.emplace_back(CheckRemark::NotAListLine, "prose " + std::to_string(i));
    }
    expected.emplace_back(CheckRemark::Missing, "lost.txt");
    expected.emplace_back(CheckRemark::Missing, "lost.txt");
    expected.emplace_back(CheckRemark::MoreNotAListLines, std::to_string(70993 - kShownNotAListLines));
    Host host;
    ListCheck check(host, tree / "list.md5");
    EXPECT_EQ(check.Run().remarks, int(expected.size()));
    EXPECT_EQ(host.remarks, expected);
}

TEST(LinesAhead, AListCutShortWhileItIsReadAheadEndsBeforeThePieceAndIsSaidToHaveChanged)
{
    // 50,000 entries of one file, 40 bytes each, the last whole one before the cut and the
    // two after it of another digest; while the check is at its 100th entry (the lines read
    // ahead are a few thousand at most), the list is cut 17 bytes into a line.
    TempTree tree;
    tree.Write("a.txt", "a");
    const std::string other = "900150983cd24fb0d6963f7d28e17f72";
    std::string list;
    for (int i = 0; i < 50000; ++i) list += (i >= 24999 && i <= 25001 ? other : kA) + " *a.txt\n";
    ASSERT_EQ(list.size(), 50000u * 40);
    tree.Write("list.md5", list);
    const std::string listPath = tree / "list.md5";
    Host host;
    host.atStatus = [&] {
        if (host.statuses == 100) {
            ASSERT_EQ(::truncate(listPath.c_str(), 25000 * 40 + 17), 0);
        }
    };
    ListCheck check(host, listPath);
    EXPECT_EQ(check.Run().remarks, 2);
    // The whole lines before the cut, and not its piece.
    EXPECT_EQ(host.remarks, (Remarks{{CheckRemark::Damaged, "a.txt"}, {CheckRemark::ListChanged, listPath}}));
}

} // namespace
