// The path the program is started with (from a file manager or the command line): what it
// names, found without ever holding up the start.
#pragma once

#include <string>

enum class StartPathKind {
    List,   // a checksum list: Check page, "File.md5", Edit3
    Folder, // Calculate page, "Папка", Edit2
    File,   // anything else, a path that names nothing included: Calculate page, "Файл", Edit1
};

// A list by its name alone: ".md5" or ".md5sum", or the name of the lists written here
// (letter case aside).
bool IsListName(const std::string& path);

// The kind by the name, then by the file: a folder, or a regular file whose first line
// that is not blank or a remark parses as a list entry (KindOfFileStart). The look-ups
// and a read of at most 64 KiB (opened without blocking, so a FIFO answers at once) run
// on a thread of their own; when they have not answered within waitMs (a disk or a file
// system that hangs), the name alone decides.
StartPathKind KindOfStartPath(const std::string& path, int waitMs);

// The kind of the first 64 KiB of a file: List when its first line that is not blank or
// a remark, read as the list reader reads it (UTF-16 decoded, the lines of a list ended
// by zero bytes whole across their LFs, a UTF-8 byte-order mark aside), is a list entry,
// else File.
StartPathKind KindOfFileStart(const std::string& start);
