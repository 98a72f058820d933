// Writing and reading rules of checksum list lines.
#include "lists/list_format.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/locale_format.h"

std::array<std::string, 2> ListHeaderLines()
{
    const std::string date = ShortDateNow(); // the date first, then the time
    const std::string time = LongTimeNow();
    return {"#   File created: " + date + "  " + time, "#"};
}

std::string FormatListEntry(const std::string& digestText, const std::string& path) { return digestText + " *" + path; }

std::string FormatListEntry(const MD5Digest& digest, bool lowerCase, const std::string& path)
{
    std::string line;
    line.reserve(2 * sizeof digest.bytes + 2 + path.size());
    AppendDigestHex(line, digest, lowerCase);
    line += " *";
    line += path;
    return line;
}

namespace {

constexpr size_t kDigestLength = 32;

// Every line of a list is read by these: a table each, not a chain of comparisons.
constexpr auto kHexDigits = [] {
    std::array<bool, 256> hex{};
    for (const char c : std::string_view("0123456789abcdefABCDEF")) hex[static_cast<unsigned char>(c)] = true;
    return hex;
}();

constexpr auto kUpperCase = [] {
    std::array<char, 256> upper{};
    for (int c = 0; c < 256; ++c) upper[size_t(c)] = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return upper;
}();

bool IsHex(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

bool IsHexRun(std::string_view text)
{
    for (char c : text)
        if (!IsHex(c)) return false;
    return true;
}

// How many of the first `most` characters of text are hexadecimal digits in a row.
size_t HexRunLength(std::string_view text, size_t most)
{
    const size_t end = std::min(text.size(), most);
    size_t n = 0;
    while (n < end && IsHex(text[n])) ++n;
    return n;
}

// The field is 32 hexadecimal digits: ASCII capitals are all it takes.
std::string ExpectedDigest(std::string_view field)
{
    std::string expected(field);
    for (char& c : expected) c = kUpperCase[static_cast<unsigned char>(c)];
    return expected;
}

// The same into a string whose room is reused.
void AssignExpectedDigest(std::string& expected, std::string_view field)
{
    expected.assign(field);
    for (char& c : expected) c = kUpperCase[static_cast<unsigned char>(c)];
}

// Where an entry's fields are, with no string made: the digest (32 hexadecimal digits,
// as written) at digestAt of the line; the name as written with the line's trailing
// blanks at nameAt of the line, nameLength long, or, for an escaped name (unescaped), all
// of the unescaped text; the trimmed name is its first pathLength bytes.
struct ListEntryFields {
    size_t digestAt = 0;
    size_t nameAt = 0;
    size_t nameLength = 0;
    size_t pathLength = 0;
    bool unescaped = false;

    std::string_view Digest(std::string_view line) const { return line.substr(digestAt, 32); }
    std::string_view Name(std::string_view line, std::string_view unescapedText) const
    {
        return unescaped ? unescapedText : line.substr(nameAt, nameLength);
    }
};

// An entry's fields as views into the line: the digest as written, the name, and the
// name with the line's trailing blanks kept.
struct Fields {
    std::string_view digest;
    std::string_view path;
    std::string_view untrimmed;
};

// The name starts at `at` of the trimmed line; lead is the same line with its
// trailing blanks kept.
Fields FieldsFrom(std::string_view digest, std::string_view trimmed, std::string_view lead, size_t at)
{
    return Fields{digest, trimmed.substr(at), lead.substr(at)};
}

// hexRun: how many of the trimmed line's first 33 characters are hex digits in a row.
std::optional<Fields> TextModeEntry(std::string_view trimmed, std::string_view lead, size_t hexRun)
{
    if (trimmed.size() <= kDigestLength + 2 || hexRun < kDigestLength) return std::nullopt;
    if (trimmed.substr(kDigestLength, 2) != "  ") return std::nullopt;
    return FieldsFrom(trimmed.substr(0, kDigestLength), trimmed, lead, kDigestLength + 2);
}

std::optional<Fields> AsteriskEntry(std::string_view trimmed, std::string_view lead, size_t hexRun)
{
    // Exactly 32 hex digits (SHA-1, SHA-256 and the like are longer runs, a short or
    // broken digest is no digest), then the mark, right after them or after one blank
    // or a TAB.
    if (hexRun != kDigestLength || trimmed.size() <= kDigestLength) return std::nullopt;
    const bool separated = trimmed[kDigestLength] == ' ' || trimmed[kDigestLength] == '\t';
    const size_t star = kDigestLength + (separated ? 1 : 0);
    // A mark with no name after it is no mark: "<digest> *" names "*", as md5sum reads it.
    if (star + 1 >= trimmed.size() || trimmed[star] != '*') return std::nullopt;
    return FieldsFrom(trimmed.substr(0, kDigestLength), trimmed, lead, star + 1);
}

std::optional<Fields> TagEntry(std::string_view trimmed)
{
    if (trimmed.substr(0, 3) != "MD5") return std::nullopt;
    size_t open = 3;
    while (open < trimmed.size() && (trimmed[open] == ' ' || trimmed[open] == '\t')) ++open;
    if (open >= trimmed.size() || trimmed[open] != '(' || trimmed.size() < kDigestLength) return std::nullopt;
    const size_t digest = trimmed.size() - kDigestLength;
    if (!IsHexRun(trimmed.substr(digest))) return std::nullopt;
    const std::string_view before = trimmed.substr(0, digest);
    size_t close;
    if (before.ends_with(") = "))
        close = digest - 4;
    else if (before.ends_with(")= "))
        close = digest - 3;
    else
        return std::nullopt;
    if (close <= open) return std::nullopt;
    const std::string_view name = trimmed.substr(open + 1, close - open - 1);
    return Fields{trimmed.substr(digest), name, name};
}

// BSD md5 -r and FCIV: the digest, one blank, the name; or the digest, a TAB, and then
// md5sum's mode mark (" " or "*") if any before the name, as md5sum reads a TAB.
std::optional<Fields> BlankSeparatedEntry(std::string_view trimmed, std::string_view lead, size_t hexRun)
{
    if (trimmed.size() <= kDigestLength + 1 || hexRun < kDigestLength) return std::nullopt;
    const char separator = trimmed[kDigestLength];
    if (separator != ' ' && separator != '\t') return std::nullopt;
    size_t at = kDigestLength + 1;
    if (separator == '\t' && (trimmed[at] == ' ' || trimmed[at] == '*') && at + 1 < trimmed.size()) ++at;
    return FieldsFrom(trimmed.substr(0, kDigestLength), trimmed, lead, at);
}

std::optional<Fields> AnyForm(std::string_view trimmed, std::string_view lead)
{
    const size_t hexRun = HexRunLength(trimmed, kDigestLength + 1);
    // Every form but the tag starts with the digest: a line of prose is told at once.
    if (hexRun < kDigestLength && !trimmed.starts_with("MD5")) return std::nullopt;
    if (auto entry = TextModeEntry(trimmed, lead, hexRun)) return entry;
    if (auto entry = AsteriskEntry(trimmed, lead, hexRun)) return entry;
    if (auto entry = TagEntry(trimmed)) return entry;
    return BlankSeparatedEntry(trimmed, lead, hexRun);
}

// md5sum's escapes in a name, into out (its room reused); false when the name holds any
// other escape.
bool Unescape(std::string_view name, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        if (++i == name.size()) return false;
        switch (name[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

// How long the name is with md5sum's escapes read; nothing when it holds any other escape.
std::optional<size_t> UnescapedLength(std::string_view name)
{
    size_t length = 0;
    for (size_t i = 0; i < name.size(); ++i, ++length) {
        if (name[i] != '\\') continue;
        if (++i == name.size()) return std::nullopt;
        if (name[i] != '\\' && name[i] != 'n' && name[i] != 'r') return std::nullopt;
    }
    return length;
}

// The kind of the line, and for an entry its fields; an escaped name is read into
// unescaped (its room reused).
LineKind ParseFields(std::string_view line, ListEntryFields& fields, std::string& unescaped)
{
    // A zero byte ends the text of the line, as it ends md5sum's names; a line that holds
    // one is never blank.
    std::string_view text = line;
    const size_t zero = text.find('\0');
    text = text.substr(0, zero);
    // The line without its leading blanks, and without its blanks at both ends.
    const auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= 32; };
    std::string_view lead = text;
    while (!lead.empty() && blank(lead.front())) lead.remove_prefix(1);
    std::string_view trimmed = lead;
    while (!trimmed.empty() && blank(trimmed.back())) trimmed.remove_suffix(1);
    if (trimmed.empty()) return zero == std::string_view::npos ? LineKind::Skipped : LineKind::NotAnEntry;
    if (trimmed[0] == '#' || trimmed[0] == ';' || trimmed.starts_with("//")) return LineKind::Skipped;
    const auto at = [line](std::string_view part) { return size_t(part.data() - line.data()); };
    // The escaped reading first: "\" + digest + " *name" would otherwise pass for a
    // digest that begins with a backslash. The trimmed name is the start of the name with
    // its trailing blanks (which hold no backslash) in either reading.
    if (trimmed[0] == '\\') {
        const std::optional<Fields> escaped = AnyForm(trimmed.substr(1), lead.substr(1));
        if (!escaped) return LineKind::NotAnEntry;
        const std::optional<size_t> pathLength = UnescapedLength(escaped->path);
        if (!pathLength || !Unescape(escaped->untrimmed, unescaped)) return LineKind::NotAnEntry;
        fields = ListEntryFields{at(escaped->digest), 0, unescaped.size(), *pathLength, true};
        return LineKind::Entry;
    }
    const std::optional<Fields> plain = AnyForm(trimmed, lead);
    if (!plain) return LineKind::NotAnEntry;
    fields =
        ListEntryFields{at(plain->digest), at(plain->untrimmed), plain->untrimmed.size(), plain->path.size(), false};
    return LineKind::Entry;
}

// The entry those fields of the line give, into entry (its strings' room reused);
// unescaped as parsed, and it may be entry.untrimmed itself.
void AssignListEntry(std::string_view line, const ListEntryFields& fields, const std::string& unescaped,
                     ListEntry& entry)
{
    AssignExpectedDigest(entry.expected, fields.Digest(line));
    if (!fields.unescaped)
        entry.untrimmed.assign(fields.Name(line, {}));
    else if (&unescaped != &entry.untrimmed)
        entry.untrimmed.assign(unescaped);
    entry.path.assign(entry.untrimmed, 0, fields.pathLength);
}

} // namespace

ListLine ParseListLine(const std::string& line)
{
    ListLine parsed{LineKind::Skipped, {}};
    ParseListLine(line, parsed);
    return parsed;
}

void ParseListLine(std::string_view line, ListLine& parsed)
{
    ListEntry& entry = parsed.entry;
    ListEntryFields fields;
    // An escaped name is read into the entry's untrimmed name at once.
    parsed.kind = ParseFields(line, fields, entry.untrimmed);
    if (parsed.kind == LineKind::Entry) return AssignListEntry(line, fields, entry.untrimmed, entry);
    // Empty, as for a line parsed afresh.
    entry.expected.clear();
    entry.path.clear();
    entry.untrimmed.clear();
}

LineKind ParseListLine(std::string_view line, ListEntryView& entry, std::string& unescaped)
{
    ListEntryFields fields;
    const LineKind kind = ParseFields(line, fields, unescaped);
    if (kind != LineKind::Entry) return kind;
    entry.digest = fields.Digest(line);
    entry.untrimmed = fields.Name(line, unescaped);
    entry.pathLength = fields.pathLength;
    return kind;
}

bool IsZeroEndedList(std::string_view start)
{
    std::string_view text = start.substr(std::min(start.find_first_not_of('\0'), start.size()));
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const size_t zero = text.find('\0');
    if (zero == std::string_view::npos) return false;
    // md5sum puts the next entry right after the zero; a zero-filled stretch, or a line
    // end beside the zero, is a list of lines.
    if (zero + 1 < text.size() && (text[zero + 1] == '\0' || text[zero + 1] == '\r' || text[zero + 1] == '\n'))
        return false;
    const std::string_view first = text.substr(0, zero);
    ListLine parsed{LineKind::Skipped, {}};
    ParseListLine(first, parsed);
    if (parsed.kind != LineKind::Entry) return false;
    for (size_t lf = first.find('\n'); lf != std::string_view::npos; lf = first.find('\n', lf + 1)) {
        const size_t next = first.find('\n', lf + 1);
        ParseListLine(first.substr(lf + 1, next == std::string_view::npos ? next : next - lf - 1), parsed);
        if (parsed.kind == LineKind::Entry) return false;
    }
    return true;
}

std::optional<std::string> PastedDigest(const std::string& text)
{
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\t') digits += c;
    if (digits.size() == kDigestLength && IsHexRun(digits)) return ExpectedDigest(digits);
    // A whole list line: its form tells the digest from a name that holds one (but two
    // digests side by side are no more a line than any other two).
    const ListLine line = ParseListLine(text);
    const std::string& name = line.entry.path;
    const bool nameIsADigest = name.size() == kDigestLength && IsHexRun(name);
    if (line.kind == LineKind::Entry && IsHexRun(line.entry.expected) && !nameIsADigest) return line.entry.expected;
    // The runs of hexadecimal digits that are exactly a digest long.
    std::optional<std::string_view> found;
    const std::string_view all(text);
    for (size_t at = 0; at < all.size();) {
        if (!IsHex(all[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < all.size() && IsHex(all[end])) ++end;
        if (end - at == kDigestLength) {
            if (found) return std::nullopt;
            found = all.substr(at, kDigestLength);
        }
        at = end;
    }
    if (!found) return std::nullopt;
    return ExpectedDigest(*found);
}
