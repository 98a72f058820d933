// The checksum list format: the one place where list lines are formed and parsed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "digest/md5.h"
#include "lists/list_paths.h"

inline constexpr char kListName[] = "Info_md5.txt";

// One entry of a list as read.
struct ListEntry {
    std::string expected;  // 32 characters, upper case
    std::string path;      // the name as written, without the line's trailing blanks
    std::string untrimmed; // the name as written with the line's trailing blanks kept
};

enum class LineKind {
    Skipped,    // blank, or a comment ("#", ";", or FCIV's "//")
    Entry,      // an MD5 entry in one of the forms below
    NotAnEntry, // anything else: another tool's digest, prose, another encoding
};

struct ListLine {
    LineKind kind;
    ListEntry entry; // for LineKind::Entry
};

// A list's first lines, without line ends: "#   File created: <short date>  <long
// time>" and "#".
std::array<std::string, 2> ListHeaderLines();
// digest text + " *" + path, without line end.
std::string FormatListEntry(const std::string& digestText, const std::string& path);
// The same for a digest (DigestToHex), made at once: a folder run forms one for each file.
std::string FormatListEntry(const MD5Digest& digest, bool lowerCase, const std::string& path);
// One line as read, without its line end, up to its first zero byte (a line whose
// text before it is blank is NotAnEntry), trimmed of codes 1 to 32 at both ends and
// then taken in the first of these forms that fits:
//   md5sum's text mode: 32 hex digits, two blanks, the name (asterisks included);
//   ours and md5sum's binary mode: 32 hex digits, "*" right after them or after one
//     blank or a TAB, the name;
//   BSD tag: "MD5", any blanks, "(name) = " and 32 hex digits; OpenSSL's "MD5(name)= ";
//   BSD md5 -r and FCIV: 32 hex digits, one blank, the name; 32 hex digits, a TAB,
//     md5sum's mode mark (" " or "*") if there is one, the name;
//   md5sum's escaped form: "\" then any of the above, "\\", "\n" and "\r" in the name
//     standing for a backslash, a line feed and a carriage return.
// In every form the digest is exactly 32 hex digits: a line with any other is no entry.
ListLine ParseListLine(const std::string& line);
// The same into parsed, the room of its strings reused: once they have room for a line's
// fields, a line is parsed with no allocation (a check parses every line of its list).
void ParseListLine(std::string_view line, ListLine& parsed);
// Where an entry's fields are, as ParseListLine reads them, with no string made.
struct ListEntryView {
    std::string_view digest;    // 32 hexadecimal digits, as written
    std::string_view untrimmed; // the name as written with the line's trailing blanks kept
    size_t pathLength = 0;      // the name is the first pathLength bytes of untrimmed
};
// ParseListLine's reading of line, its kind returned; for an entry, its fields into entry,
// viewing line, or, for an escaped name, unescaped (the name read into it, its room reused).
LineKind ParseListLine(std::string_view line, ListEntryView& entry, std::string& unescaped);
// Whether a list whose first block is start (its bytes as they stand) is ended by zero
// bytes, as md5sum --zero writes it ("<digest>  <name>" and a zero byte, the name raw, so
// it may hold an LF or a CR): its first line of text (after zero bytes, then a UTF-8
// byte-order mark) ends at a zero byte that no other zero, CR or LF follows, that line
// is an entry, and none of its LFs starts a line that is an entry of its own. A list of
// LF lines with zeros among them (a zero-filled stretch, a zero before each LF or CR LF)
// is none. (Where a zero follows each CR LF, or takes each LF's place, the lines are
// ended by zeros and hold a line end at their ends: a trailing blank of the name.)
bool IsZeroEndedList(std::string_view start);
// The digest in what a user pastes as one value, in upper case: the text with its
// blanks taken out (certutil's spaced "d4 1d 8c ..."), or else the digest of the text
// read as a list line (an md5sum, tag, OpenSSL or md5 -r line, whatever its name
// holds), or else the one run of exactly 32 hexadecimal digits in it; nothing when the
// text holds no such run, or more than one.
std::optional<std::string> PastedDigest(const std::string& text);
