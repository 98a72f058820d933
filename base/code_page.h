// Names from other code pages, and any bytes made readable for the journal.
#pragma once

#include <string>

// Whether the bytes are well-formed UTF-8.
bool IsValidUtf8(const std::string& bytes);
// The bytes read as Windows-1251 (the Russian Windows code page), in UTF-8; a byte
// that code page leaves undefined becomes "?".
std::string Windows1251ToUtf8(const std::string& bytes);
// Text for a person: UTF-8 as it stands, anything else read as Windows-1251; control
// characters shown as their pictures (U+2400 block), so one name stays one line. At
// most maxChars characters (a byte that is not UTF-8 counts as one), "…" after a cut.
std::string ReadableText(const std::string& bytes, size_t maxChars = std::string::npos);
