// A list's lines read and parsed on a thread of their own, ahead of the check that takes
// them, and handed over in chunks in the list's order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "digest/md5.h"
#include "lists/list_format.h"
#include "lists/list_reader.h"

// A line of the list that is not skipped (blank lines and comments are), as read and
// parsed (ParseListLine); its text is valid until the next line is taken.
struct ParsedLine {
    LineKind kind = LineKind::NotAnEntry; // Entry or NotAnEntry
    bool cut = false;                     // the line was longer than any path (ListReader::Cut)
    // An entry's name as written with the line's trailing blanks (md5sum's escapes read);
    // for a line of no list form, the line as read.
    std::string_view text;
    size_t pathLength = 0; // an entry's name is the first pathLength bytes of text
    MD5Digest expected{};  // an entry's digest as the list gives it
    // How many lines of no list form in a row it stands for: 1, or, past those given with
    // their text (LinesAhead's textsShown), that many, given as their count, without text.
    size_t count = 1;
};

class LinesAhead {
public:
    // The lines of reader from where it stands, read ahead on a thread of their own
    // (`md5z-lines`) or, where none can be started, here as they are asked for. sizeAtOpen:
    // the list's size as it was opened (EndedShort). blockRead: as ListReader::SetBlockRead's,
    // called on the thread that takes the lines, once for each block read (ahead or here).
    // textsShown: the lines of no list form given with their text; those after them are
    // only counted (ParsedLine::count).
    LinesAhead(ListReader& reader, int64_t sizeAtOpen, std::function<void()> blockRead, size_t textsShown = SIZE_MAX);
    // Stops the reading thread (once the read in hand has returned) and waits for it.
    ~LinesAhead();
    LinesAhead(const LinesAhead&) = delete;
    LinesAhead& operator=(const LinesAhead&) = delete;

    // The next line; false after the last. A read error of the list (EInOutError) comes
    // after every line read before it, once.
    bool Next(ParsedLine& line);
    // Once Next has said the end: whether the list's end was found before the size it had
    // at its open while it changed (ListReader::ChangedSinceOpen): the lines end before the
    // line read there, which may be a piece of one.
    bool EndedShort() const { return endedShort_; }

    // At most so many lines and bytes of text a chunk (a line may be ListReader::kMaxLine
    // long, so a chunk may hold that much); the reading thread waits while so many chunks,
    // or bytes of text in them, are ready and not yet taken: the memory stays small however
    // long the list.
    static constexpr size_t kChunkLines = 512;
    static constexpr size_t kChunkBytes = 32 * 1024;
    static constexpr size_t kChunkCounted = 65536; // lines only counted, a chunk at most
    static constexpr size_t kChunksAhead = 8;
    static constexpr size_t kBytesAhead = 256 * 1024;

private:
    struct Line {            // a ParsedLine as its chunk keeps it: two in a cache line
        uint32_t at, size;   // its text in the chunk's bytes
        uint32_t pathLength; // for lines only counted, their count
        uint8_t kind;        // a LineKind
        bool cut;
        MD5Digest expected;
    };
    struct Chunk {
        std::vector<Line> lines;
        std::string bytes;        // the lines' texts, one after another
        bool last = false;        // the list ends after these lines
        std::exception_ptr error; // ... with this read error
    };
    void Fill(Chunk& chunk); // the next lines into chunk, on whichever thread reads
    void ReadAhead();        // the reading thread's loop
    void TakeChunk();        // the next chunk into current_, the one taken before given back
    void BlockRead();        // the reader's callback on the reading thread

    ListReader& reader_;
    const int64_t sizeAtOpen_;
    std::function<void()> blockRead_;
    const size_t textsShown_;
    // The reading side's (the thread's, or this one's).
    bool endedShort_ = false;
    size_t notAListLines_ = 0; // so far
    std::string text_;         // the line read
    std::string unescaped_;    // an escaped name read

    std::mutex mutex_;
    std::condition_variable taken_; // the reading thread waits for room ahead
    std::condition_variable read_;  // the taking thread waits for a chunk or a block read
    std::deque<std::unique_ptr<Chunk>> ready_;
    std::vector<std::unique_ptr<Chunk>> spare_; // taken and emptied: room for the next
    size_t readyBytes_ = 0;
    uint64_t blocksRead_ = 0;   // by the reading thread
    std::exception_ptr failed_; // the reading thread found no room for a chunk: it has ended
    std::atomic<bool> stop_{false};

    // The taking thread's.
    std::unique_ptr<Chunk> current_;
    size_t at_ = 0;
    uint64_t blocksTold_ = 0;
    bool ended_ = false;
    std::thread thread_; // not joinable: the lines are read as they are asked for
};
