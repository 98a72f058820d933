// Path parts and the look-up of an entry's file.
#include "lists/list_paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/code_page.h"
#include "base/file_services.h"
#include "lists/list_format.h"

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

std::string ResolveListPath(const std::string& pathAsWritten, const std::string& listFolder)
{
    if (!pathAsWritten.empty() && pathAsWritten[0] == kPathDelimiter) return pathAsWritten;
    return JoinPath(listFolder, pathAsWritten);
}

namespace {

std::string Slashed(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', kPathDelimiter);
    return path;
}

// The forms of the path as written, in the order they are tried, each once.
std::vector<std::string> WrittenForms(const std::string& untrimmed, std::string_view trimmed)
{
    std::vector<std::string> forms;
    auto add = [&forms](std::string form) {
        if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
    };
    add(untrimmed);
    add(std::string(trimmed));
    add(Slashed(untrimmed));
    add(Slashed(std::string(trimmed)));
    // Older writers dropped a name's CR on reading; the name as written comes first.
    if (untrimmed.find('\r') != std::string::npos) {
        const size_t written = forms.size();
        for (size_t i = 0; i < written; ++i) {
            std::string form = forms[i];
            std::erase(form, '\r');
            add(std::move(form));
        }
    }
    if (!IsValidUtf8(untrimmed)) {
        const size_t plain = forms.size();
        for (size_t i = 0; i < plain; ++i) add(Windows1251ToUtf8(forms[i]));
    }
    return forms;
}

// A folder descriptor closed on every way out of a scope.
struct HeldFolder {
    int fd = -1;
    ~HeldFolder()
    {
        if (fd >= 0) ::close(fd);
    }
};

// A path longer than the system looks up at once (PATH_MAX), as a folder run lists the
// files of a deep tree: its folders are opened a part shorter than PATH_MAX at a time,
// each from the folder reached before (folderFd, or the current folder; the first part
// of an absolute path is absolute itself), and the file from the last. A folder on the
// way that cannot be opened for another reason than naming nothing leaves a file that
// cannot be read, with that folder's reason (descriptors run out among them).
OpenFile OpenByParts(int folderFd, const std::string& path)
{
    HeldFolder held;
    int at = folderFd >= 0 ? folderFd : AT_FDCWD;
    size_t from = 0;
    while (path.size() - from >= PATH_MAX) {
        const size_t cut = path.rfind(kPathDelimiter, from + PATH_MAX - 2);
        // A name too long (the root's slash alone is no part): nothing has it.
        if (cut == std::string::npos || cut < from || cut == 0) break;
        const std::string part = path.substr(from, cut - from);
        if (!part.empty()) {
            const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // No descriptor: so it is said (opened again, the part may well open now, and
            // a folder is no file). Else the same failure as a file's ("/" keeps a file
            // in a folder's place from opening).
            if (next < 0 && IsOutOfDescriptors(errno)) return OpenFile::Failed(errno);
            if (next < 0) return OpenFile(at, part + kPathDelimiter);
            HeldFolder previous{std::exchange(held.fd, next)};
            at = held.fd;
        }
        from = cut + 1;
    }
    return OpenFile(at, path.substr(from));
}

// The path names something, but no regular file: a folder, device, pipe or socket
// (ENODEV, ENXIO), or a link loop.
bool ThereButNoFile(int error) { return error == ENODEV || error == ENXIO || error == ELOOP; }

} // namespace

std::optional<FoundFile> OpenEntryFile(const ListEntry& entry, const std::string& listFolder, int listFolderFd)
{
    return OpenEntryFile(entry.untrimmed, entry.path, listFolder, listFolderFd);
}

bool EntryOpenedFirst(const std::string& untrimmed, const std::string& listFolder, int listFolderFd)
{
    return !untrimmed.empty() && untrimmed[0] != kPathDelimiter && !listFolder.empty() && listFolderFd >= 0;
}

std::optional<FoundFile> OpenEntryFile(const std::string& untrimmed, std::string_view trimmed,
                                       const std::string& listFolder, int listFolderFd, bool withPath,
                                       OpenFile* firstTried)
{
    // A path opened a part at a time is too long to be looked at again by its name: the
    // failure of its part tells. A form that names something that is no regular file
    // ends the search as a file does: a later form is another name, not this one.
    // resolved: the form's path, where it was needed for the open already.
    const auto found = [&](const std::string& form, const std::string* resolved, OpenFile file,
                           bool byParts) -> std::optional<FoundFile> {
        const auto path = [&] { return resolved ? *resolved : ResolveListPath(form, listFolder); };
        const auto shown = [&] { return withPath ? path() : std::string(); };
        if (file.NamesNoFile()) {
            if (ThereButNoFile(file.Error())) return FoundFile{shown(), std::move(file)};
            return std::nullopt;
        }
        // Not open for another reason (no permission, an I/O error): a file unless it is
        // known to be something else; what a folder that cannot be searched hides is taken
        // for a file that cannot be read, as md5sum takes it.
        if (!file.IsOpen() && !byParts && !FileExists(path())) return std::nullopt;
        return FoundFile{shown(), std::move(file)};
    };
    const auto underList = [&](const std::string& form) -> std::optional<FoundFile> {
        if (form.empty()) return std::nullopt; // no name: not the list's folder
        const bool relative = !form.empty() && form[0] != kPathDelimiter && !listFolder.empty();
        if (relative && listFolderFd >= 0) {
            OpenFile file = firstTried ? std::move(*std::exchange(firstTried, nullptr)) : OpenFile(listFolderFd, form);
            const bool byParts = file.Error() == ENAMETOOLONG;
            if (byParts) file = OpenByParts(listFolderFd, form);
            // The usual miss: no path is joined.
            if (file.NamesNoFile() && !ThereButNoFile(file.Error())) return std::nullopt;
            return found(form, nullptr, std::move(file), byParts);
        }
        firstTried = nullptr; // made of the name under the list's folder only
        const std::string path = ResolveListPath(form, listFolder);
        OpenFile file(path);
        const bool byParts = file.Error() == ENAMETOOLONG;
        if (byParts) file = OpenByParts(-1, path);
        return found(form, &path, std::move(file), byParts);
    };
    if (auto file = underList(untrimmed)) return file;
    const std::vector<std::string> forms = WrittenForms(untrimmed, trimmed);
    for (size_t i = 1; i < forms.size(); ++i)
        if (auto file = underList(forms[i])) return file;
    return std::nullopt;
}
