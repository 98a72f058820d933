// POSIX implementation of the list reader.
#include "lists/list_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "base/in_out_error.h"
#include "digest/file_stream.h"
#include "lists/list_format.h"
#include "lists/list_texts.h"

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char kCtrlZ = '\x1A';

// The bytes that end a line's text: LF, a zero byte, CR and Ctrl+Z (a table: every byte
// of a list is looked up); in a list ended by zero bytes, a zero byte and Ctrl+Z.
constexpr auto kStops = [] {
    std::array<bool, 256> stops{};
    stops['\n'] = stops['\0'] = stops['\r'] = stops[static_cast<unsigned char>(kCtrlZ)] = true;
    return stops;
}();
constexpr auto kZeroEndedStops = [] {
    std::array<bool, 256> stops{};
    stops['\0'] = stops[static_cast<unsigned char>(kCtrlZ)] = true;
    return stops;
}();

uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

// The first byte from start on that is not zero, or end; eight bytes at a time.
const char* SkipZeros(const char* start, const char* end)
{
    const char* at = start;
    for (uint64_t v; end - at >= 8; at += 8) {
        std::memcpy(&v, at, 8);
        if (v != 0) break;
    }
    while (at < end && *at == '\0') ++at;
    return at;
}

// The first stop byte from start on, or end. Eight bytes at a time while none of them is
// below 32 (every stop is), which is most of any text: lists hold long lines of names.
const char* SkipToStop(const char* start, const char* end, const std::array<bool, 256>& stops)
{
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    const char* at = start;
    for (uint64_t v; end - at >= 8; at += 8) {
        std::memcpy(&v, at, 8);
        if (((v - 32 * kOnes) & ~v & kHighs) != 0) break; // a byte below 32 among them
    }
    while (at < end && !stops[Byte(*at)]) ++at;
    return at;
}

} // namespace

bool ListReader::IsLeadingBlank(char c) const
{
    return c != '\0' && (c != '\n' || zeroEnded_) && c != kCtrlZ && static_cast<unsigned char>(c) <= 32;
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

ssize_t ListReader::ReadRaw(char* into, size_t most)
{
    for (int interrupted = 0;; ++interrupted) {
        const ssize_t n = ::read(file_.Descriptor(), into, most);
        if (n > 0) rawTo_ += n;
        if (n == 0) endFoundAt_ = rawTo_;
        if (n >= 0) return n;
        // Tried again when a signal interrupts it, as a digest's read is, and as often.
        if (errno != EINTR || interrupted == FileStream::kInterruptedReads)
            throw EInOutError(kCannotRead + path_ + ": " + ErrorReason(errno));
    }
}

bool ListReader::Fill()
{
    for (;;) {
        size_t decoded = 0;
        bool last = false;
        if (!started_) {
            // The first block whole: the encoding, and whether it is a list at all, are
            // told by it.
            started_ = true;
            size_t got = 0;
            for (ssize_t n; got < kBufferSize && (n = ReadRaw(buffer_.get() + got, kBufferSize - got)) > 0;)
                got += size_t(n);
            last = got < kBufferSize;
            encoding_ = EncodingOf(std::string_view(buffer_.get(), got));
            if (encoding_ == ListEncoding::Bytes) {
                decoded = got;
                zeroEnded_ = IsZeroEndedList(std::string_view(buffer_.get(), got));
            } else {
                raw_ = std::make_unique<char[]>(kBufferSize);
                std::memcpy(raw_.get(), buffer_.get(), got);
                decoder_.emplace(encoding_);
                const size_t mark = Utf16MarkLength(std::string_view(raw_.get(), got));
                decoded = decoder_->Decode(raw_.get() + mark, got - mark, buffer_.get(), last);
            }
        } else if (encoding_ == ListEncoding::Bytes) {
            decoded = size_t(ReadRaw(buffer_.get(), kBufferSize));
        } else {
            if (atEnd_) return false; // the carried unit was given at the end already
            const size_t got = size_t(ReadRaw(raw_.get(), kBufferSize));
            last = got == 0;
            decoded = decoder_->Decode(raw_.get(), got, buffer_.get(), last);
            if (last) atEnd_ = true;
        }
        if (decoded > 0) {
            pos_ = 0;
            len_ = decoded;
            readTo_ += int64_t(decoded);
            if (blockRead_) blockRead_();
            return true;
        }
        if (encoding_ == ListEncoding::Bytes || last) return false;
    }
}

bool ListReader::NotAList()
{
    if (started_) return false; // lines were read: it is read as a list
    if (!Fill()) return false;
    const std::string_view block(buffer_.get(), len_);
    if (!LooksBinary(block)) return false;
    for (size_t at = 0; at < block.size();) {
        size_t end = at;
        while (end < block.size() && block[end] != '\0' && (block[end] != '\n' || zeroEnded_)) ++end;
        std::string_view line = block.substr(at, end - at);
        if (line.starts_with(kByteOrderMark)) line.remove_prefix(3);
        if (ParseListLine(std::string(line)).kind == LineKind::Entry) return false;
        at = end + 1;
    }
    return true;
}

bool ListReader::OnlyEndMarksInFile()
{
    if (!aside_) aside_ = std::make_unique<char[]>(kBufferSize);
    // UTF-16: from the unit carried over; a high surrogate held is a character to come.
    const bool utf16 = encoding_ != ListEncoding::Bytes;
    if (utf16 && decoder_->HoldsSurrogate()) {
        ordinaryAt_ = readTo_;
        return false;
    }
    int64_t at = rawTo_ - int64_t(utf16 ? decoder_->CarriedBytes() : 0);
    int64_t text = readTo_; // every end mark is one byte of text
    for (int interrupted = 0;;) {
        const ssize_t n = ::pread(file_.Descriptor(), aside_.get(), kBufferSize, off_t(at));
        if (n < 0) {
            if (errno == EINTR && interrupted++ < FileStream::kInterruptedReads) continue;
            throw EInOutError(kCannotRead + path_ + ": " + ErrorReason(errno));
        }
        interrupted = 0;
        if (n == 0) {
            endFoundAt_ = at;
            return true;
        }
        if (!utf16) {
            const char* ordinary = std::find_if_not(aside_.get(), aside_.get() + n, IsEndMark);
            if (ordinary != aside_.get() + n) {
                ordinaryAt_ = at + (ordinary - aside_.get());
                return false;
            }
            at += n;
        } else {
            const size_t units = size_t(n) / 2;
            for (size_t i = 0; i < units; ++i, ++text) {
                const uint32_t unit = decoder_->Unit(Byte(aside_[2 * i]), Byte(aside_[2 * i + 1]));
                if (unit >= 0x80 || !IsEndMark(char(unit))) {
                    ordinaryAt_ = text;
                    return false;
                }
            }
            // A read ends short at the end of the file only: an odd byte there is U+FFFD.
            if (n % 2 != 0) {
                ordinaryAt_ = text;
                return false;
            }
            at += n;
        }
        if (blockRead_) blockRead_();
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
    if (atEnd_) return true; // UTF-16 whose end was read with its block
    return OnlyEndMarksInFile();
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
    if (atEnd_ && pos_ == len_) return false;
    // The zero bytes after the one that ended the line before: one line end, however
    // long the zero-filled stretch.
    while (zeroRun_) {
        if (pos_ == len_ && !Fill()) {
            atEnd_ = true;
            zeroRun_ = false;
            return false;
        }
        pos_ = size_t(SkipZeros(buffer_.get() + pos_, buffer_.get() + len_) - buffer_.get());
        zeroRun_ = pos_ == len_;
    }
    // An empty line at once.
    if (pos_ < len_ && ((buffer_[pos_] == '\n' && !zeroEnded_) || buffer_[pos_] == '\0')) {
        zeroRun_ = buffer_[pos_++] == '\0';
        return true;
    }
    // The start of a line: a byte-order mark (matched so far), then blanks.
    enum class Part { Mark, Blanks, Text } part = Part::Mark;
    size_t marked = 0;
    bool any = false;
    bool carriageReturn = false; // a CR read last: the line's, unless the line ends next
    const auto keepCarriageReturn = [&] {
        if (carriageReturn) Append(line, "\r", 1);
        carriageReturn = false;
    };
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
        const char* stop = SkipToStop(start, end, zeroEnded_ ? kZeroEndedStops : kStops);
        if (stop != start) {
            keepCarriageReturn();
            Append(line, start, size_t(stop - start));
        }
        pos_ += size_t(stop - start);
        if (stop == end) continue;
        ++pos_;
        if (*stop == '\n' || *stop == '\0') { // a CR right before the end is dropped
            zeroRun_ = *stop == '\0';
            return true;
        }
        if (*stop == '\r') {
            keepCarriageReturn(); // the one before, if any, is inside the line
            carriageReturn = true;
            continue;
        }
        // a Ctrl+Z
        keepCarriageReturn();
        const bool endOfList = OnlyEndMarksFollow();
        if (endOfList && line.empty()) {
            atEnd_ = true;
            pos_ = len_;
            return false;
        }
        // Kept at the end of a line, where it is a trailing blank: a name that ends in a
        // Ctrl+Z is found as written, any other as trimmed.
        Append(line, stop, 1);
        if (endOfList) {
            atEnd_ = true;
            pos_ = len_;
            return true;
        }
    }
}
