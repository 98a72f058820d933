// Fuzz target: bytes through the real list reader (a file, 64 KiB reads) must split
// into the same lines as a plain reading of the whole text, wherever a read ends.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "lists/list_reader.h"

namespace {

// The reading rules on the text as a whole: a line ends at LF; every CR is dropped; a
// Ctrl+Z ends the list; a UTF-8 byte-order mark at the very start is skipped; a line
// keeps at most kMaxLine bytes.
std::vector<std::string> PlainReading(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::string line;
    bool started = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        started = true;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            started = false;
        } else if (c == '\x1A') {
            if (!line.empty()) lines.push_back(line);
            return lines;
        } else if (c != '\r' && line.size() < ListReader::kMaxLine) {
            line += c;
        }
    }
    if (started) lines.push_back(line);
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
