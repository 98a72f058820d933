// Reads a checksum list line by line under the list's reading rules.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/file_services.h"

class ListReader {
public:
    // Throws EInOutError when the list cannot be opened.
    explicit ListReader(const std::string& path);
    ~ListReader();
    ListReader(const ListReader&) = delete;
    ListReader& operator=(const ListReader&) = delete;

    // The next line without its line end; false at the end of the list.
    // A line ends at LF; every CR is dropped; a Ctrl+Z ends the list; a UTF-8
    // byte-order mark at the start of the file is skipped. A line longer than
    // kMaxLine keeps only its first kMaxLine bytes (see Cut). Throws EInOutError.
    bool ReadLine(std::string& line);
    // Whether the line just read was longer than kMaxLine and was cut.
    bool Cut() const { return cut_; }
    // Called after every block read from the file (the window lets events run: a line
    // of gigabytes is read through without a pause otherwise).
    void SetBlockRead(std::function<void()> blockRead) { blockRead_ = std::move(blockRead); }

    // Room for the longest path the system opens, escaped, with digest and separator:
    // no longer line can name a file.
    static constexpr size_t kMaxLine = 2 * 4096 + 64;

private:
    static constexpr size_t kBufferSize = 65536;
    bool Fill();

    std::string path_;
    OpenFile file_;
    std::function<void()> blockRead_;
    bool atEnd_ = false;
    bool first_ = true;
    bool cut_ = false;
    size_t pos_ = 0, len_ = 0;
    // On the heap: readers live in handlers, which may run nested.
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBufferSize);
};
