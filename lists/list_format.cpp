// Writing and reading rules of checksum list lines.
#include "lists/list_format.h"

#include <algorithm>

#include "lists/list_writer.h"
#include "base/ansi_text.h"
#include "base/file_services.h"
#include "base/locale_format.h"

void WriteListHeader(ListWriter& list)
{
    std::string date = ShortDateNow();
    std::string time = LongTimeNow();
    list.WriteLine("#   File created: " + date + "  " + time);
    list.WriteLine("#");
}

std::string FormatListEntry(const std::string& digestText, const std::string& path)
{
    return digestText + " *" + path;
}

std::optional<ListEntry> ParseListLine(const std::string& line)
{
    std::string lead = TrimLeft(line);
    std::string trimmed = Trim(lead);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') return std::nullopt;
    size_t star = trimmed.find('*');
    if (star == std::string::npos || star < 32) return std::nullopt;
    // Only hexadecimal digits can ever match, so ASCII capitals are all it takes; the
    // field stays 32 bytes whatever else the line holds.
    std::string expected = trimmed.substr(0, 32);
    for (char& c : expected)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return ListEntry{expected, trimmed.substr(star + 1), lead.substr(star + 1)};
}

std::string ResolveListPath(const std::string& pathAsWritten, const std::string& listFolder)
{
    if (!pathAsWritten.empty() && pathAsWritten[0] == kPathDelimiter) return pathAsWritten;
    return JoinPath(listFolder, pathAsWritten);
}

std::string LocateListFile(const ListEntry& entry, const std::string& listFolder)
{
    const std::string path = ResolveListPath(entry.path, listFolder);
    if (FileExists(path)) return path;
    auto slashed = [](std::string p) {
        std::replace(p.begin(), p.end(), '\\', kPathDelimiter);
        return p;
    };
    for (const std::string& written : {entry.untrimmed, slashed(entry.path), slashed(entry.untrimmed)}) {
        if (written == entry.path) continue;
        const std::string candidate = ResolveListPath(written, listFolder);
        if (FileExists(candidate)) return candidate;
    }
    return path;
}

std::string FolderPart(const std::string& path)
{
    size_t last = path.rfind(kPathDelimiter);
    if (last == std::string::npos) return std::string();
    if (last > 0 && path[last - 1] != kPathDelimiter) return path.substr(0, last);
    return path.substr(0, last + 1);
}

std::string NamePart(const std::string& path)
{
    size_t last = path.rfind(kPathDelimiter);
    return last == std::string::npos ? path : path.substr(last + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + kPathDelimiter + name;
}
