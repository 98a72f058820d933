// Path parts and the look-up of an entry's file.
#include "lists/list_paths.h"

#include <algorithm>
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
std::vector<std::string> WrittenForms(const ListEntry& entry)
{
    std::vector<std::string> forms;
    auto add = [&forms](std::string form) {
        if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
    };
    add(entry.untrimmed);
    add(entry.path);
    add(Slashed(entry.untrimmed));
    add(Slashed(entry.path));
    if (!IsValidUtf8(entry.untrimmed)) {
        const size_t plain = forms.size();
        for (size_t i = 0; i < plain; ++i) add(Windows1251ToUtf8(forms[i]));
    }
    return forms;
}

} // namespace

std::string LocateListFile(const ListEntry& entry, const std::string& listFolder)
{
    const std::string first = ResolveListPath(entry.untrimmed, listFolder);
    if (FileExists(first)) return first; // nearly every entry: no further forms made
    const std::vector<std::string> forms = WrittenForms(entry);
    for (size_t i = 1; i < forms.size(); ++i) {
        const std::string candidate = ResolveListPath(forms[i], listFolder);
        if (FileExists(candidate)) return candidate;
    }
    if (!listFolder.empty())
        for (const std::string& form : forms)
            if (!form.empty() && form[0] != kPathDelimiter && FileExists(form)) return form;
    return ResolveListPath(entry.path, listFolder);
}
