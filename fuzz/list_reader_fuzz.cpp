// Fuzz target: bytes through the real list reader (a file, 64 KiB reads) must split
// into the same lines as a plain reading of the whole text, wherever a read ends, in
// UTF-16 as in bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "lists/list_format.h"
#include "lists/list_reader.h"

namespace {

// The reading rules on the text as a whole: a UTF-16 list (told by its first 64 KiB)
// is its UTF-8 text, its mark left out; a line ends at LF or at a run of zero bytes; a CR
// right before a line's end (or the end of the text) is dropped, any other is the line's;
// in a list ended by zero bytes (told by its first 64 KiB, never UTF-16) a line ends at a
// run of zero bytes only and keeps its CRs; a UTF-8 byte-order mark, then blanks (codes 1
// to 32 but Ctrl+Z and a line end) at the start of a line are skipped; a Ctrl+Z followed
// by nothing but Ctrl+Z, blanks and line ends ends the list (the last byte of a line that
// has others), any other is a byte of its line; a line keeps at most kMaxLine bytes.
std::vector<std::string> PlainReading(const std::string& bytes)
{
    const ListEncoding encoding = EncodingOf(std::string_view(bytes).substr(0, 65536));
    const bool zeroEnded = encoding == ListEncoding::Bytes && IsZeroEndedList(std::string_view(bytes).substr(0, 65536));
    std::string text = bytes;
    if (encoding != ListEncoding::Bytes) {
        const bool marked =
            bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0);
        text = Utf16ToUtf8(std::string_view(bytes).substr(marked ? 2 : 0), encoding);
    }
    const auto endMark = [](char c) { return c == '\x1A' || (c != '\0' && std::strchr(" \t\v\f\r\n", c)); };
    const auto leadingBlank = [zeroEnded](char c) {
        return c != '\0' && (c != '\n' || zeroEnded) && c != '\x1A' && static_cast<unsigned char>(c) <= 32;
    };
    const auto lineEnd = [&text, zeroEnded](size_t at) {
        return at == text.size() || (text[at] == '\n' && !zeroEnded) || text[at] == '\0';
    };
    // A Ctrl+Z after the last byte that is no end mark is the end of the list.
    size_t ordinaryEnd = text.size();
    while (ordinaryEnd > 0 && endMark(text[ordinaryEnd - 1])) --ordinaryEnd;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 3, "\xEF\xBB\xBF") == 0) at += 3;
        while (at < text.size() && leadingBlank(text[at])) ++at;
        std::string line;
        for (; !lineEnd(at); ++at) {
            const char c = text[at];
            if (c == '\x1A' && at >= ordinaryEnd) {
                if (!line.empty()) lines.push_back(line.size() < ListReader::kMaxLine ? line + c : line);
                return lines;
            }
            if (c == '\r' && lineEnd(at + 1) && !zeroEnded) continue;
            if (line.size() < ListReader::kMaxLine) line += c;
        }
        lines.push_back(line);
        if (at < text.size() && text[at] == '\0')
            while (at < text.size() && text[at] == '\0') ++at; // a run of zero bytes ends it once
        else
            ++at; // the LF
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int fd = ::memfd_create("list", 0);
    if (fd < 0) return 0;
    // Repeated, so that the input crosses the reader's 64 KiB blocks in many places.
    const int copies = size == 0 ? 1 : int(std::min<size_t>(200000 / size + 1, 64));
    std::string whole;
    for (int i = 0; i < copies; ++i) whole += text;
    if (::write(fd, whole.data(), whole.size()) != ssize_t(whole.size())) std::abort();
    std::vector<std::string> lines;
    {
        ListReader reader("/proc/self/fd/" + std::to_string(fd));
        // Asked first, as the check asks it: it takes nothing from the lines.
        (void)reader.NotAList();
        std::string line;
        while (reader.ReadLine(line)) {
            if (line.size() > ListReader::kMaxLine) std::abort();
            lines.push_back(line);
        }
    }
    ::close(fd);
    if (lines != PlainReading(whole)) std::abort();
    return 0;
}
