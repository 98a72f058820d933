// Deep trees and their oracles.
#include "support/deep_tree.h"

#include <algorithm>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_tree.h"

namespace {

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
    int fd = ::open((root + "/" + base).c_str(), O_RDONLY | O_DIRECTORY);
    std::string relative = base.empty() ? std::string() : base + "/";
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
        if (entry.size() > 34 && entry[0] != '#') paths.push_back(entry.substr(34));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string CheckedByDescriptors(const std::string& root)
{
    static const char kScript[] = R"(
import hashlib, os, sys
root = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
with open(os.path.join(sys.argv[1], 'Info_md5.txt'), 'rb') as listed:
    for line in listed.read().split(b'\r\n'):
        if not line or line.startswith(b'#'):
            continue
        digest, path = line[:32].decode(), line[34:]
        fd = os.dup(root)
        parts = path.split(b'/')
        for part in parts[:-1]:
            below = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
        file = os.open(parts[-1], os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        md5 = hashlib.md5()
        while block := os.read(file, 1 << 20):
            md5.update(block)
        os.close(file)
        verdict = 'OK' if md5.hexdigest() == digest.lower() else 'FAILED'
        print(path.decode(errors='replace') + ': ' + verdict)
)";
    return RunCommand("python3 -c " + ShellQuoted(kScript) + " " + ShellQuoted(root) + " 2>&1");
}

void RemoveTree(const std::string& path) { RunCommand("rm -rf " + ShellQuoted(path)); }
