// Fuzz target: any line through the list line parser and the journal's text forms.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/code_page.h"
#include "lists/list_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const ListLine parsed = ParseListLine(line);
    // Parsed into a line that held the input before (as a check reads its lines): the same.
    static ListLine reused{LineKind::Skipped, {}};
    ParseListLine(line, reused);
    if (reused.kind != parsed.kind || reused.entry.expected != parsed.entry.expected ||
        reused.entry.path != parsed.entry.path || reused.entry.untrimmed != parsed.entry.untrimmed)
        std::abort();
    if (parsed.kind != LineKind::Entry) return 0;
    const ListEntry& entry = parsed.entry;
    if (entry.expected.size() != 32) std::abort();
    // The digest field is 32 hex digits in every form, in capitals.
    for (char c : entry.expected)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) std::abort();
    // The trimmed name is the name as written less trailing blanks.
    if (entry.untrimmed.compare(0, entry.path.size(), entry.path) != 0) std::abort();
    for (size_t i = entry.path.size(); i < entry.untrimmed.size(); ++i)
        if (static_cast<unsigned char>(entry.untrimmed[i]) > 32) std::abort();
    if (!IsValidUtf8(ReadableText(entry.path, 200))) std::abort();
    // An entry written back in our form reads as the same name (names that end in
    // blanks lose them to the line's trimming, as they always have).
    if (entry.path.find_first_of("\r\n") == std::string::npos && !entry.path.empty() &&
        static_cast<unsigned char>(entry.path.back()) > 32) {
        const ListLine again = ParseListLine(FormatListEntry(std::string(32, 'a'), entry.path));
        if (again.kind != LineKind::Entry || again.entry.path != entry.path) std::abort();
    }
    return 0;
}
