// Telling a list's encoding and binary data, and UTF-16 made UTF-8.
#include "lists/list_encoding.h"

#include <algorithm>
#include <cstring>

namespace {

// The units of the start a UTF-16LE list without a byte-order mark is told by.
constexpr size_t kPatternUnits = 512;
constexpr size_t kFewestPatternUnits = 16;
// A digest's hex digits.
constexpr size_t kDigestUnits = 32;
// A run of zero bytes this long is a zero-filled stretch, not binary data.
constexpr size_t kZeroStretch = 64;

uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

bool IsHexDigit(uint8_t b) { return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'f'); }

// A code point as UTF-8 at out; how many bytes it took.
size_t PutUtf8(uint32_t point, char* out)
{
    if (point < 0x80) {
        out[0] = char(point);
        return 1;
    }
    if (point < 0x800) {
        out[0] = char(0xC0 | (point >> 6));
        out[1] = char(0x80 | (point & 0x3F));
        return 2;
    }
    if (point < 0x10000) {
        out[0] = char(0xE0 | (point >> 12));
        out[1] = char(0x80 | ((point >> 6) & 0x3F));
        out[2] = char(0x80 | (point & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (point >> 18));
    out[1] = char(0x80 | ((point >> 12) & 0x3F));
    out[2] = char(0x80 | ((point >> 6) & 0x3F));
    out[3] = char(0x80 | (point & 0x3F));
    return 4;
}

constexpr uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One UTF-16 unit onto out, a high surrogate held until its low one comes.
size_t PutUnit(uint32_t unit, uint32_t& high, char* out)
{
    size_t n = 0;
    if (high != 0) {
        if (IsLowSurrogate(unit)) {
            n = PutUtf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), out);
            high = 0;
            return n;
        }
        n = PutUtf8(kReplacement, out);
        high = 0;
    }
    if (IsHighSurrogate(unit)) {
        high = unit;
        return n;
    }
    return n + PutUtf8(IsLowSurrogate(unit) ? kReplacement : unit, out + n);
}

uint32_t UnitOf(uint8_t first, uint8_t second, ListEncoding encoding)
{
    return encoding == ListEncoding::Utf16Le ? uint32_t(first | second << 8) : uint32_t(first << 8 | second);
}

bool StartsWithUtf16Mark(std::string_view start, ListEncoding& encoding)
{
    if (start.size() < 2) return false;
    if (Byte(start[0]) == 0xFF && Byte(start[1]) == 0xFE) {
        encoding = ListEncoding::Utf16Le;
        return true;
    }
    if (Byte(start[0]) == 0xFE && Byte(start[1]) == 0xFF) {
        encoding = ListEncoding::Utf16Be;
        return true;
    }
    return false;
}

} // namespace

ListEncoding EncodingOf(std::string_view start)
{
    ListEncoding marked;
    if (StartsWithUtf16Mark(start, marked)) return marked;
    // ASCII text in UTF-16LE: a zero at every odd position of at least half of the first
    // units, and none of them zero (a zero byte at an even position, then a zero is
    // binary data); or, where names in Cyrillic (or a long comment) outweigh the ASCII, a
    // digest's 32 hex digits in a row anywhere in the start.
    const size_t units = std::min(start.size() / 2, kPatternUnits);
    if (units < kFewestPatternUnits) return ListEncoding::Bytes;
    size_t ascii = 0;
    for (size_t i = 0; i < units; ++i) {
        const uint8_t low = Byte(start[2 * i]), high = Byte(start[2 * i + 1]);
        if (low == 0 && high == 0) return ListEncoding::Bytes;
        if (high == 0 && low < 0x80) ++ascii;
    }
    if (2 * ascii >= units) return ListEncoding::Utf16Le;
    for (size_t i = 0, hexRun = 0; i < start.size() / 2; ++i) {
        hexRun = start[2 * i + 1] == 0 && IsHexDigit(Byte(start[2 * i])) ? hexRun + 1 : 0;
        if (hexRun == kDigestUnits) return ListEncoding::Utf16Le;
    }
    return ListEncoding::Bytes;
}

bool LooksBinary(std::string_view text)
{
    // A zero-filled stretch (a hole, a list cut short by a crash) is read as one line end,
    // not as data: its zeros are left out of the count.
    size_t zeros = 0, stretched = 0, controls = 0, visible = 0, run = 0;
    const auto endRun = [&] {
        (run < kZeroStretch ? zeros : stretched) += run;
        run = 0;
    };
    for (const char c : text) {
        const uint8_t b = Byte(c);
        if (b == 0) {
            ++run;
            continue;
        }
        endRun();
        if (b > 32 && b != 127)
            ++visible;
        else if (b == 127 || (b < 32 && !std::strchr("\t\n\v\f\r\x1A\x1B", c)))
            ++controls;
    }
    endRun();
    const size_t counted = text.size() - stretched;
    const size_t notZero = counted - zeros;
    return controls * 16 > notZero || (zeros * 4 > counted && visible > 0);
}

std::string Utf16ToUtf8(std::string_view bytes, ListEncoding encoding)
{
    std::string out;
    out.reserve(bytes.size() / 2 * 3 + 8);
    char put[8];
    uint32_t high = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.append(put, PutUnit(UnitOf(Byte(bytes[i]), Byte(bytes[i + 1]), encoding), high, put));
    if (high != 0) out.append(put, PutUtf8(kReplacement, put));
    if (bytes.size() % 2 != 0) out.append(put, PutUtf8(kReplacement, put));
    return out;
}

size_t Utf16MarkLength(std::string_view start)
{
    ListEncoding marked;
    return StartsWithUtf16Mark(start, marked) ? 2 : 0;
}

uint32_t Utf16Decoder::Unit(uint8_t first, uint8_t second) const { return UnitOf(first, second, encoding_); }

size_t Utf16Decoder::Decode(const char* bytes, size_t count, char* out, bool last)
{
    size_t n = 0, i = 0;
    if (carriedByte_ >= 0 && count > 0) {
        n += PutUnit(UnitOf(uint8_t(carriedByte_), Byte(bytes[0]), encoding_), highSurrogate_, out);
        carriedByte_ = -1;
        i = 1;
    }
    for (; i + 1 < count; i += 2)
        n += PutUnit(UnitOf(Byte(bytes[i]), Byte(bytes[i + 1]), encoding_), highSurrogate_, out + n);
    if (i < count) carriedByte_ = Byte(bytes[i]);
    if (last) {
        if (highSurrogate_ != 0) n += PutUtf8(kReplacement, out + n);
        if (carriedByte_ >= 0) n += PutUtf8(kReplacement, out + n);
        highSurrogate_ = 0;
        carriedByte_ = -1;
    }
    return n;
}
