// POSIX implementation of the list reader.
#include "lists/list_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <unistd.h>

#include "base/in_out_error.h"
#include "digest/file_stream.h"
#include "lists/list_texts.h"

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kCtrlZ = '\x1A';

// The bytes that end a line's text: LF, CR and Ctrl+Z (a table: every byte of a list is looked up).
constexpr auto kStops = [] {
    std::array<bool, 256> stops{};
    stops['\n'] = stops['\r'] = stops[static_cast<unsigned char>(kCtrlZ)] = true;
    return stops;
}();

} // namespace

bool ListReader::IsLeadingBlank(char c)
{
    return c != '\0' && c != '\n' && c != kCtrlZ && static_cast<unsigned char>(c) <= 32;
}

bool ListReader::IsEndMark(char c)
{
    return c == kCtrlZ || c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// The list is opened as every file here is, with O_NONBLOCK, which has no effect on the
// reads of a regular file (the only kind OpenFile keeps): its reads wait as usual.
ListReader::ListReader(const std::string& path) : path_(path), file_(path)
{
    if (!file_.IsOpen()) throw EInOutError(kCannotOpen + path + ": " + ErrorReason(file_.Error()));
}

ListReader::~ListReader() = default;

bool ListReader::Fill()
{
    for (int interrupted = 0;; ++interrupted) {
        ssize_t n = ::read(file_.Descriptor(), buffer_.get(), kBufferSize);
        if (n > 0) {
            pos_ = 0;
            len_ = size_t(n);
            readTo_ += n;
            if (blockRead_) blockRead_();
            return true;
        }
        if (n == 0) {
            endFoundAt_ = readTo_;
            return false;
        }
        // Tried again when a signal interrupts it, as a digest's read is, and as often.
        if (errno != EINTR || interrupted == FileStream::kInterruptedReads)
            throw EInOutError(kCannotRead + path_ + ": " + ErrorReason(errno));
    }
}

bool ListReader::OnlyEndMarksFollow()
{
    // A byte of a line once seen past a Ctrl+Z answers for every Ctrl+Z before it: each
    // byte of the file is looked at once, however many end marks come in a row.
    const int64_t from = readTo_ - int64_t(len_ - pos_);
    if (ordinaryAt_ >= from) return false;
    const char* start = buffer_.get() + pos_;
    const char* end = buffer_.get() + len_;
    const char* inBlock = std::find_if_not(start, end, IsEndMark);
    if (inBlock != end) {
        ordinaryAt_ = readTo_ - (end - inBlock);
        return false;
    }
    // The rest of the block holds end marks only: the file beyond it is read aside (the
    // next line, if any, is still read by the block loop).
    if (!aside_) aside_ = std::make_unique<char[]>(kBufferSize);
    for (int64_t at = readTo_, interrupted = 0;;) {
        const ssize_t n = ::pread(file_.Descriptor(), aside_.get(), kBufferSize, off_t(at));
        if (n == 0) {
            endFoundAt_ = at;
            return true;
        }
        if (n < 0) {
            if (errno == EINTR && interrupted++ < FileStream::kInterruptedReads) continue;
            throw EInOutError(kCannotRead + path_ + ": " + ErrorReason(errno));
        }
        interrupted = 0;
        const char* ordinary = std::find_if_not(aside_.get(), aside_.get() + n, IsEndMark);
        if (ordinary != aside_.get() + n) {
            ordinaryAt_ = at + (ordinary - aside_.get());
            return false;
        }
        at += n;
        if (blockRead_) blockRead_();
    }
}

void ListReader::Append(std::string& line, const char* bytes, size_t count)
{
    const size_t room = kMaxLine - line.size();
    if (count > room) cut_ = true;
    line.append(bytes, std::min(count, room));
}

bool ListReader::ReadLine(std::string& line)
{
    line.clear();
    cut_ = false;
    if (atEnd_) return false;
    // The start of a line: a byte-order mark (matched so far), then blanks.
    enum class Part { Mark, Blanks, Text } part = Part::Mark;
    size_t marked = 0;
    bool any = false;
    for (;;) {
        if (pos_ == len_ && !Fill()) {
            atEnd_ = true;
            if (part == Part::Mark) Append(line, kByteOrderMark, marked);
            return any;
        }
        any = true;
        if (part == Part::Mark) {
            if (buffer_[pos_] == kByteOrderMark[marked]) {
                ++pos_;
                if (++marked == 3) part = Part::Blanks;
                continue;
            }
            Append(line, kByteOrderMark, marked); // part of a mark only: bytes of the line
            part = marked > 0 ? Part::Text : Part::Blanks;
        }
        if (part == Part::Blanks) {
            while (pos_ < len_ && IsLeadingBlank(buffer_[pos_])) ++pos_;
            if (pos_ == len_) continue;
            part = Part::Text;
        }
        const char* start = buffer_.get() + pos_;
        const char* end = buffer_.get() + len_;
        const char* stop = start;
        while (stop < end && !kStops[static_cast<unsigned char>(*stop)]) ++stop;
        Append(line, start, size_t(stop - start));
        pos_ += size_t(stop - start);
        if (stop == end) continue;
        ++pos_;
        if (*stop == '\n') return true;
        if (*stop == kCtrlZ) {
            const bool endOfList = OnlyEndMarksFollow();
            if (endOfList && line.empty()) {
                atEnd_ = true;
                return false;
            }
            // Kept at the end of a line, where it is a trailing blank: a name that ends
            // in a Ctrl+Z is found as written, any other as trimmed.
            Append(line, stop, 1);
            if (endOfList) {
                atEnd_ = true;
                return true;
            }
        }
        // a CR: dropped, the line goes on
    }
}
