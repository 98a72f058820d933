// Scratch folders and shell oracles for the tests.
#include "support/temp_tree.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>

TempTree::TempTree() : path_(dir_.path().toStdString())
{
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
}

TempTree::~TempTree()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempTree::MakeDir(const std::string& relative) const
{
    std::string full = path_;
    std::stringstream parts(relative);
    std::string part;
    while (std::getline(parts, part, '/')) {
        full += "/" + part;
        ::mkdir(full.c_str(), 0755);
    }
}

void TempTree::Write(const std::string& relative, const std::string& bytes) const
{
    size_t slash = relative.rfind('/');
    if (slash != std::string::npos) MakeDir(relative.substr(0, slash));
    std::ofstream out(path_ + "/" + relative, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + relative);
}

std::string TempTree::Read(const std::string& relative) const { return ReadFileBytes(path_ + "/" + relative); }

bool TempTree::Exists(const std::string& relative) const
{
    struct stat st;
    return ::lstat((path_ + "/" + relative).c_str(), &st) == 0;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN))
{
    rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    oldLimit_ = limit.rlim_cur;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = oldLimit_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler_);
}

CurrentFolder::CurrentFolder(const std::string& folder) : saved_(std::filesystem::current_path().string())
{
    std::filesystem::current_path(folder);
}

CurrentFolder::~CurrentFolder()
{
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string RunCommand(const std::string& command)
{
    std::string out;
    // Oracles answer in English whatever the tests' locale is.
    if (FILE* pipe = ::popen(("export LC_ALL=C; " + command).c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Md5sumOf(const std::string& path) { return RunCommand("md5sum -b < " + ShellQuoted(path)).substr(0, 32); }

std::string CheckedByMd5sum(const std::string& folder, const std::string& list)
{
    return RunCommand("cd " + ShellQuoted(folder) + " && md5sum -c " + ShellQuoted(list) + " 2>&1");
}

bool PassesMd5sumCheck(const std::string& folder, const std::string& list)
{
    return RunCommand("cd " + ShellQuoted(folder) + " && md5sum -c --quiet " + ShellQuoted(list) +
                      " 2>&1; echo rc=$?") == "rc=0";
}
