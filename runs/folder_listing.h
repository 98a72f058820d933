// The listing of one folder and its fixed order: folders first, then files by
// extension and name, compared on upper-cased keys byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The byte that leads an entry's sort key: folders before files.
enum class EntryKind : uint8_t { Folder = 1, File = 2 };

struct FileNameEntry {
    EntryKind Kind;
    std::string Name; // folder: the whole name; file: the name without its extension
    std::string Ext;  // file: the extension with its dot, or empty; folder: empty
};

using FileNames = std::vector<FileNameEntry>;

// Splits a file name at its last dot: "archive.tar.gz" gives "archive.tar" and ".gz".
FileNameEntry MakeFileEntry(const std::string& name);

// The entries of the folder open as folderFd (for reading), read whole from its start
// before it returns, through that descriptor alone: hidden ones too, "." and ".."
// never, folders only with includeSubfolders. A link to a folder is left out; a link
// to anything else is listed as a file. error is 0, or the system's errno when the
// folder could not be read to its end (the entries read before are kept).
FileNames ListFolderAt(int folderFd, bool includeSubfolders, int& error);
// The same for the folder root/prefix, looked up by its path; a folder that cannot be
// read gives what could be read of it.
FileNames ListFolder(const std::string& root, const std::string& prefix, bool includeSubfolders);

// How many entries at the start of a sorted listing are folders (they sort first).
size_t FoldersFirst(const FileNames& listing);

// The byte Kind followed by the upper-cased Ext + Name.
std::string EntryKey(const FileNames& listing, int index);

// Quicksort of listing[low..high] in ascending key order, with the middle element's
// key as pivot and exchanges of equal keys, so equal keys end where those exchanges
// leave them. Keys are computed once; recursion goes into the smaller part only.
void SortEntries(FileNames& listing, int low, int high);
