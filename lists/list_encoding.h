// How a list's bytes are told: UTF-16 or bytes as they stand, text or binary data;
// and UTF-16 made UTF-8, whole or a block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// How a list's bytes are read: as they stand (UTF-8, Windows-1251), or as UTF-16.
enum class ListEncoding { Bytes, Utf16Le, Utf16Be };

// The encoding of a list that starts with these bytes: UTF-16 after its byte-order mark
// (FF FE, FE FF), and UTF-16LE without one where nearly every other byte of the start is
// zero in the pattern of ASCII text, or anywhere in it of a digest's 32 hex digits (the
// rest may be Cyrillic names, a long comment first); its bytes as they stand otherwise.
ListEncoding EncodingOf(std::string_view start);
// How many bytes of the start are a UTF-16 byte-order mark: 2 or 0.
size_t Utf16MarkLength(std::string_view start);
// Text that looks like binary data: one byte in 16 of those that are not zero is a
// control character other than a blank or a line end, or zeros are a quarter of it and
// it holds something besides zeros and blanks. A run of 64 zeros or more is a
// zero-filled stretch, left out of both counts.
bool LooksBinary(std::string_view text);
// UTF-16 code units (a byte-order mark among them is U+FEFF) as UTF-8; a lone surrogate
// or a last odd byte becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, ListEncoding encoding);

// UTF-16 as UTF-8 a block at a time, as Utf16ToUtf8 makes it of the blocks joined: a unit
// or a surrogate pair split between blocks is carried into the next.
class Utf16Decoder {
public:
    explicit Utf16Decoder(ListEncoding encoding) : encoding_(encoding) {}
    // The most Decode writes for count bytes.
    static constexpr size_t MostOut(size_t count) { return count / 2 * 3 + 8; }
    // Writes the UTF-8 of count bytes to out and returns its length; last: the text ends
    // with them (what is carried then is U+FFFD).
    size_t Decode(const char* bytes, size_t count, char* out, bool last);
    // The code unit of two bytes in this encoding.
    uint32_t Unit(uint8_t first, uint8_t second) const;
    // The first byte of a unit read and held for the next block (0 or 1 bytes).
    size_t CarriedBytes() const { return carriedByte_ >= 0 ? 1 : 0; }
    // A high surrogate held for its low one: a character is still to come.
    bool HoldsSurrogate() const { return highSurrogate_ != 0; }

private:
    ListEncoding encoding_;
    int carriedByte_ = -1;
    uint32_t highSurrogate_ = 0;
};
