// Paths in lists: folder and name parts, and where the file of an entry is found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/file_services.h"

struct ListEntry;

inline constexpr char kPathDelimiter = '/';

// The folder part of a path: before its last separator, the root keeping its separator.
std::string FolderPart(const std::string& path);
// The part of a path after its last separator.
std::string NamePart(const std::string& path);
// folder + separator + name; a name alone when the folder is empty (the current folder).
std::string JoinPath(const std::string& folder, const std::string& name);
// Where the file of an entry is looked for: a relative path under the list's folder,
// an absolute one as it stands; with no list folder, relative to the current folder.
std::string ResolveListPath(const std::string& pathAsWritten, const std::string& listFolder);
// The file an entry names, as the check finds it: open, or a file that exists but
// cannot be opened (then file is not open and file.Error() says why).
struct FoundFile {
    std::string path;
    OpenFile file;
};
// The first of these forms of the path that names a regular file, each resolved by
// ResolveListPath: the name as written (with the line's trailing blanks and CRs), the
// trimmed name, both with backslashes read as folder separators (a list written on
// Windows), all of these without their CRs, and, for a name that is not UTF-8, all of
// these decoded from Windows-1251. A relative path is looked for under the list's
// folder only, never under the current folder. Further forms are tried only when the
// first names nothing: the first form that names anything is found, a regular file
// open, anything else (a folder, device, pipe, socket, or a link loop) not open: it
// exists but cannot be read. Nothing when no form names anything (ENOENT, ENOTDIR; a
// dangling link names nothing).
// listFolderFd, when given, is the list's folder open: relative paths are looked up
// from it rather than from the root. A path longer than PATH_MAX (a tree deeper than
// it, as a folder run lists it) is looked up a part at a time.
std::optional<FoundFile> OpenEntryFile(const ListEntry& entry, const std::string& listFolder, int listFolderFd = -1);
// The same for an entry's name as written (untrimmed) and as trimmed (the start of it),
// as a check keeps them; without withPath, the path found is left empty (no path is
// joined for a file that opens: the digest threads open many). firstTried, when given, is
// the result of the first open made already (EntryOpenedFirst says which), taken in its place.
std::optional<FoundFile> OpenEntryFile(const std::string& untrimmed, std::string_view trimmed,
                                       const std::string& listFolder, int listFolderFd = -1, bool withPath = true,
                                       OpenFile* firstTried = nullptr);
// Whether the first open of an entry's name as written is of that very name in the list's
// folder (listFolderFd), so that it can be made elsewhere first (a digest thread's ring):
// a relative name under a list's folder open.
bool EntryOpenedFirst(const std::string& untrimmed, const std::string& listFolder, int listFolderFd);
