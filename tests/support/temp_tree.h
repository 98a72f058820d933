// A scratch folder for tests, with helpers to lay out files and read them back.
#pragma once

#include <QTemporaryDir>
#include <string>

class TempTree {
public:
    TempTree();
    ~TempTree(); // removes names Qt cannot represent (not UTF-8) as well
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Creates the file (and the folders leading to it) with the given bytes.
    void Write(const std::string& relative, const std::string& bytes) const;
    void MakeDir(const std::string& relative) const;
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

private:
    QTemporaryDir dir_;
    std::string path_;
};

// While it lives, writes beyond `bytes` in a file fail as on a full disk (even for root).
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    void (*oldHandler_)(int);
    unsigned long oldLimit_;
};

// While it lives, the process works in another current folder.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::string saved_;
};

// The text in single quotes for the shell, quotes inside it escaped.
std::string ShellQuoted(const std::string& text);
// Runs a shell command and returns what it printed (trailing newline removed).
std::string RunCommand(const std::string& command);
// md5sum's lower-case digest of a file: an oracle no one here wrote.
std::string Md5sumOf(const std::string& path);
// What `md5sum -c` says (standard output and errors) of a list, run in its folder.
std::string CheckedByMd5sum(const std::string& folder, const std::string& list = "Info_md5.txt");
// Whether `md5sum -c` passes every entry of the list, run in its folder.
bool PassesMd5sumCheck(const std::string& folder, const std::string& list = "Info_md5.txt");
// Reads the whole file; empty when it does not exist.
std::string ReadFileBytes(const std::string& path);
