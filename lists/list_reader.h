// Reads a checksum list line by line under the list's reading rules.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/file_services.h"
#include "lists/list_encoding.h"

class ListReader {
public:
    // Throws EInOutError when the list cannot be opened.
    explicit ListReader(const std::string& path);
    ~ListReader();
    ListReader(const ListReader&) = delete;
    ListReader& operator=(const ListReader&) = delete;

    // The next line without its line end; false at the end of the list.
    // A line ends at LF or at a run of zero bytes; a CR right before its end is dropped, any
    // other CR is a byte of the line. In a list ended by zero bytes (IsZeroEndedList of
    // its first block; never a UTF-16 one) a line ends at a run of zero bytes only, and
    // its LFs and CRs are bytes of it like any other. A UTF-8 byte-order mark at the start
    // of any line is skipped (lists joined with cat), and so are the blanks that lead a
    // line (codes 1 to 32 but Ctrl+Z and a line end). A Ctrl+Z ends the list where
    // nothing but Ctrl+Z, blanks and line ends follows it to the end of the file (the DOS
    // end mark), and stays the last byte of its line if the line has others; anywhere
    // else it is a byte of its line like any other. A line longer than kMaxLine (its
    // leading blanks not counted) keeps only its first kMaxLine bytes (see Cut). A UTF-16
    // list (EncodingOf) is read as the UTF-8 text it holds (Utf16Decoder).
    // Throws EInOutError when a read fails (one interrupted by a signal is tried again,
    // as a digest's read is, up to FileStream::kInterruptedReads times).
    bool ReadLine(std::string& line);
    // Whether the line just read was longer than kMaxLine and was cut.
    bool Cut() const { return cut_; }
    // Called after every block read from the file (the window lets events run: a line
    // of gigabytes is read through without a pause otherwise).
    void SetBlockRead(std::function<void()> blockRead) { blockRead_ = std::move(blockRead); }
    // Before the first line only: whether the list's first kBufferSize bytes (all of
    // it, if shorter) hold no entry and look like binary data (LooksBinary).
    // Throws EInOutError as ReadLine does.
    bool NotAList();
    // The list's descriptor (to see whether it changes while it is read).
    int Descriptor() const { return file_.Descriptor(); }
    // The offset where a read found the file's end, or -1 before one has.
    int64_t EndFoundAt() const { return endFoundAt_; }
    // Whether the list changed since it was opened, by the rule every file read here is
    // held to (OpenFile::ChangedSinceOpen, with the bytes up to the end found as read: a
    // size FUSE reported wrong and set to where a read came back short is no change).
    bool ChangedSinceOpen() const { return file_.ChangedSinceOpen(endFoundAt_); }

    // Room for the path of a file 4,000 folders deep, each name 255 bytes long, as a
    // folder run lists such a tree (the check opens it a part at a time), with digest
    // and separator.
    static constexpr size_t kMaxLine = 4000 * 256 + 64;

private:
    static constexpr size_t kBufferSize = 65536;
    static constexpr size_t kDecodedSize = Utf16Decoder::MostOut(kBufferSize); // a block of UTF-16 as UTF-8
    bool IsLeadingBlank(char c) const;
    static bool IsEndMark(char c); // what may follow the DOS end mark
    bool Fill();
    ssize_t ReadRaw(char* into, size_t most); // one read, tried again when interrupted
    // Whether only end marks follow the block's position to the end of the file.
    bool OnlyEndMarksFollow();
    bool OnlyEndMarksInFile();                                       // from the file's offset rawTo_ on
    void Append(std::string& line, const char* bytes, size_t count); // up to kMaxLine
    bool EndLine(std::string& line);                                 // drops a CR before the end

    std::string path_;
    OpenFile file_;
    std::function<void()> blockRead_;
    bool started_ = false; // the first block was read and the encoding known
    ListEncoding encoding_ = ListEncoding::Bytes;
    bool atEnd_ = false;
    bool cut_ = false;
    bool zeroRun_ = false;   // the line before ended at a zero byte: the zeros after it go with it
    bool zeroEnded_ = false; // a list ended by zero bytes: an LF is no line end
    size_t pos_ = 0, len_ = 0;
    int64_t readTo_ = 0;                  // the text's offset at the end of the block
    int64_t rawTo_ = 0;                   // the file's offset at the end of the block
    int64_t endFoundAt_ = -1;             // see EndFoundAt
    int64_t ordinaryAt_ = -1;             // the text's offset of a byte past a Ctrl+Z that is no end mark
    std::optional<Utf16Decoder> decoder_; // UTF-16: what is carried from block to block
    std::unique_ptr<char[]> aside_;       // for reading ahead past a Ctrl+Z
    std::unique_ptr<char[]> raw_;         // UTF-16: the block as read
    // On the heap: readers live in handlers, which may run nested.
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kDecodedSize);
};
