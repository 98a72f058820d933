// Deep trees and their oracles.
#include "support/deep_tree.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_tree.h"

namespace {

// Builds folder chains too deep for a single path and reads back what lies in them and in the
// root's list, Info_md5.txt. MakeDeepChain goes down one descriptor at a time, while the readers
// leave the walk to find. FilesFoundByFind and ListedPaths both return sorted paths relative to
// the root, so a test can compare them directly. In a list line the digest takes 32 characters and
// the path starts at character 34.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

std::string MakeDeepChain(const std::string& root, const std::string& base, int levels, const std::string& folder,
                          const std::string& name, const std::string& bytes)
{
    // An empty base opens the root itself, and the relative path then starts with the first
    // folder.
    int fd = ::open((root + "/" + base).c_str(), O_RDONLY | O_DIRECTORY);
    std::string relative = base.empty() ? std::string() : base + "/";
    // Each folder is made and opened relative to the one above, so no call sees more than one
    // name. The result of mkdirat is not needed: a folder that already exists is entered, and a
    // failure shows as a negative descriptor from openat, which ends the loop.
    for (int level = 0; level < levels && fd >= 0; ++level) {
        ::mkdirat(fd, folder.c_str(), 0755);
        const int below = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = below;
        relative += folder + "/";
    }
    if (fd < 0) throw std::runtime_error("cannot make the deep chain");
    const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::close(fd);
    if (file < 0 || ::write(file, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        throw std::runtime_error("cannot write the deep file");
    }
    ::close(file);
    return relative + name;
}

std::vector<std::string> FilesFoundByFind(const std::string& root, const std::string& asUser)
{
    // The same text serves as user and as group, so it must be valid for both, as the number 65534
    // is.
    const std::string as =
        asUser.empty() ? std::string() : "setpriv --reuid=" + asUser + " --regid=" + asUser + " --clear-groups ";
    return Lines(RunCommand("cd " + ShellQuoted(root) + " && " + as +
                            "find . -type f ! -path ./Info_md5.txt -printf '%P\\n' 2>/dev/null"));
}

std::vector<std::string> ListedPaths(const std::string& root)
{
    std::vector<std::string> paths;
    for (const std::string& line : Lines(ReadFileBytes(root + "/Info_md5.txt"))) {
        std::string entry = line;
        if (!entry.empty() && entry.back() == '\r') entry.pop_back();
        // Longer than 34 means that the path has at least one character: a line of 37 characters
        // gives a path of three.
        if (entry.size() > 34 && entry[0] != '#') paths.push_back(entry.substr(34));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string CheckedByDescriptors(const std::string& root)
{
    // find walks by descriptors and runs md5sum inside each file's own folder, so no
    // path it hands over is longer than a name: each file's path, then its digest line.
    std::stringstream found(
        RunCommand("cd " + ShellQuoted(root) +
                   " && find . -type f ! -path ./Info_md5.txt -printf '%P\\n' -execdir md5sum {} \\;"));
    std::map<std::string, std::string> digests;
    // Lines are taken in pairs, path then digest, so each file must give exactly two; names must
    // hold no line break.
    for (std::string path, digest; std::getline(found, path) && std::getline(found, digest);)
        digests[path] = digest.substr(0, 32);
    std::string checked;
    std::stringstream list(ReadFileBytes(root + "/Info_md5.txt"));
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 34 || line[0] == '#') continue;
        const std::string path = line.substr(34);
        const auto digest = digests.find(path);
        // A listed file that find did not meet counts as FAILED, and so does a digest in capitals,
        // because md5sum writes small letters.
        const bool ok = digest != digests.end() && digest->second == line.substr(0, 32);
        checked += (checked.empty() ? "" : "\n") + path + (ok ? ": OK" : ": FAILED");
    }
    return checked;
}

void RemoveTree(const std::string& path) { RunCommand("rm -rf " + ShellQuoted(path)); }
