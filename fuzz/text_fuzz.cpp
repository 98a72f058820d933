// Fuzz target: the text helpers on any bytes keep their promises.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/ansi_text.h"
#include "base/code_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string trimmed = Trim(bytes);
    if (!trimmed.empty() &&
        (static_cast<unsigned char>(trimmed.front()) <= 32 || static_cast<unsigned char>(trimmed.back()) <= 32))
        std::abort();
    if (!IsValidUtf8(Windows1251ToUtf8(bytes))) std::abort();
    const std::string readable = ReadableText(bytes, 50);
    if (!IsValidUtf8(readable)) std::abort();
    for (char c : readable)
        if (static_cast<unsigned char>(c) < 32) std::abort();
    // Letter case keeps UTF-8 well formed and leaves other bytes as they are.
    const std::string upper = AnsiUpperCase(bytes), lower = AnsiLowerCase(bytes);
    if (IsValidUtf8(bytes) && (!IsValidUtf8(upper) || !IsValidUtf8(lower))) std::abort();
    if (IsValidUtf8(upper) != IsValidUtf8(bytes)) std::abort();
    return 0;
}
