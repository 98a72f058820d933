// Reads a checksum list line by line under the list's reading rules.
#pragma once

#include <cstdint>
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
    // A line ends at LF; every CR is dropped; a UTF-8 byte-order mark at the start of
    // any line is skipped (lists joined with cat), and so are the blanks that lead a
    // line (codes 1 to 32 but LF and Ctrl+Z). A Ctrl+Z ends the list where nothing but
    // Ctrl+Z, blanks and line ends follows it to the end of the file (the DOS end
    // mark), and stays the last byte of its line if the line has others; anywhere else
    // it is a byte of its line like any other. A line longer than kMaxLine (its
    // leading blanks not counted) keeps only its first kMaxLine bytes (see Cut).
    // Throws EInOutError when a read fails (one interrupted by a signal is tried again,
    // as a digest's read is, up to FileStream::kInterruptedReads times).
    bool ReadLine(std::string& line);
    // Whether the line just read was longer than kMaxLine and was cut.
    bool Cut() const { return cut_; }
    // Called after every block read from the file (the window lets events run: a line
    // of gigabytes is read through without a pause otherwise).
    void SetBlockRead(std::function<void()> blockRead) { blockRead_ = std::move(blockRead); }
    // The list's descriptor (to see whether it changes while it is read).
    int Descriptor() const { return file_.Descriptor(); }
    // The offset where a read found the file's end, or -1 before one has.
    int64_t EndFoundAt() const { return endFoundAt_; }

    // Room for the path of a file 4,000 folders deep, each name 255 bytes long, as a
    // folder run lists such a tree (the check opens it a part at a time), with digest
    // and separator.
    static constexpr size_t kMaxLine = 4000 * 256 + 64;

private:
    static constexpr size_t kBufferSize = 65536;
    static bool IsLeadingBlank(char c);
    static bool IsEndMark(char c); // what may follow the DOS end mark
    bool Fill();
    // Whether only end marks follow the block's position to the end of the file.
    bool OnlyEndMarksFollow();
    void Append(std::string& line, const char* bytes, size_t count); // up to kMaxLine

    std::string path_;
    OpenFile file_;
    std::function<void()> blockRead_;
    bool atEnd_ = false;
    bool cut_ = false;
    size_t pos_ = 0, len_ = 0;
    int64_t readTo_ = 0;            // the file's offset at the end of the block
    int64_t endFoundAt_ = -1;       // see EndFoundAt
    int64_t ordinaryAt_ = -1;       // the offset of a byte past a Ctrl+Z that is no end mark
    std::unique_ptr<char[]> aside_; // for reading ahead past a Ctrl+Z
    // On the heap: readers live in handlers, which may run nested.
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBufferSize);
};
