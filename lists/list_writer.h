// A checksum list being written: lines end in CR LF, and the file appears under its
// name only when it is complete (a failed or abandoned list leaves nothing behind).
#pragma once

#include <memory>
#include <string>

class QSaveFile;

class ListWriter {
public:
    // Throws EInOutError when the list cannot be created.
    explicit ListWriter(const std::string& path);
    ~ListWriter(); // without Close, the list is discarded
    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    void WriteLine(const std::string& line); // throws EInOutError
    void Close();                            // puts the list in place; throws EInOutError

    // Whether path may be the temporary file of a list that is being written now.
    // (Where the file system has no unnamed temporary files, it is the list's path
    // followed by a dot and six characters.)
    static bool IsTemporaryOfOpenList(const std::string& path);

private:
    void WritePending();
    [[noreturn]] void Fail(const char* what);

    std::string path_;
    std::string pending_;
    std::unique_ptr<QSaveFile> file_;
};
