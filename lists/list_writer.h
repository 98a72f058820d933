// A checksum list being written: lines end in CR LF, and the file appears under its
// name only when it is complete (a failed or abandoned list leaves nothing behind).
#pragma once

#include <string>
#include <string_view>

class ListWriter {
public:
    // Throws EInOutError when the list cannot be created (its name taken by a folder,
    // its folder missing or not writable).
    explicit ListWriter(const std::string& path);
    ~ListWriter(); // without Close, the list is discarded
    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    void WriteLine(const std::string& line); // throws EInOutError
    // Puts the list in place as a regular file directly in its folder, replacing what
    // bears its name (a link is replaced, never followed); throws EInOutError.
    void Close();

    // Whether a file name is that of a list's temporary (".Info_md5.txt.XXXXXX"),
    // which a folder run never lists, even one left behind by a killed program.
    static bool IsTemporaryName(std::string_view fileName);

private:
    void WritePending();
    void PutInPlace();
    [[noreturn]] void Fail(const char* what, int error);

    std::string path_;
    std::string temporary_; // the named temporary, once there is one
    std::string pending_;
    int fd_ = -1;
};
