// The checksum list format: the one place where list lines are formed and parsed.
#pragma once

#include <optional>
#include <string>

class ListWriter;

inline constexpr char kListName[] = "Info_md5.txt";
inline constexpr char kPathDelimiter = '/';

// One entry of a list as read.
struct ListEntry {
    std::string expected;  // 32 characters, upper case (not checked to be hex)
    std::string path;      // the path as written, up to the end of the trimmed line
    std::string untrimmed; // the same path with the line's trailing blanks kept
};

// "#   File created: <short date>  <long time>" and "#".
void WriteListHeader(ListWriter& list);
// digest text + " *" + path, without line end.
std::string FormatListEntry(const std::string& digestText, const std::string& path);
// An entry, or nothing for a line that is skipped (blank, comment, no asterisk at 33 or later).
std::optional<ListEntry> ParseListLine(const std::string& line);
// Where the file of an entry is looked for: a relative path under the list's folder,
// an absolute one as it stands; with no list folder, relative to the current folder.
std::string ResolveListPath(const std::string& pathAsWritten, const std::string& listFolder);
// The file an entry names, as the check looks for it: ResolveListPath of the path as
// written; when that names no file, the first of these that does: the untrimmed path
// (a name that ends in blanks, which the line's trimming took off), and either path
// with its backslashes read as folder separators (a list written on Windows).
std::string LocateListFile(const ListEntry& entry, const std::string& listFolder);
// The folder part of a path: before its last separator, the root keeping its separator.
std::string FolderPart(const std::string& path);
// The part of a path after its last separator.
std::string NamePart(const std::string& path);
// folder + separator + name; a name alone when the folder is empty (the current folder).
std::string JoinPath(const std::string& folder, const std::string& name);
