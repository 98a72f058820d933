// The MD5 engine against RFC 1321's suite, md5sum, and every way of splitting input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ansi_text.h"
#include "digest/md5.h"
#include "support/temp_tree.h"

namespace {

// Checks the MD5 engine against fixed digests and against md5sum run on the same bytes. Hex
// digests a message in one call; HexInPieces feeds a message through one context in chunks, so
// that both texts can be compared. Other tests drive a context themselves, to see its bit count
// after an update and its memory after the final call. DigestToHex gives capitals, so its text is
// lowered before it meets md5sum's output.
std::string Hex(const std::string& message) { return DigestToHex(MD5Of(message.data(), message.size())); }

// The piece sizes are used in turn and start over, so pieces must not be empty and needs a size
// above zero, or the loop would not end. With {13, 64, 1, 200} and 1000 bytes, three rounds take
// 834, then come 13, 64 and 1, and the last piece is cut from 200 to 88.
std::string HexInPieces(const std::string& message, const std::vector<size_t>& pieces)
{
    MD5Context context;
    MD5Init(context);
    size_t at = 0;
    for (size_t i = 0; at < message.size(); ++i) {
        size_t n = std::min(pieces[i % pieces.size()], message.size() - at);
        MD5Update(context, message.data() + at, uint32_t(n));
        // An empty update with a null pointer must leave the context as it is, even between partly
        // filled blocks.
        MD5Update(context, nullptr, 0);
        at += n;
    }
    MD5Digest digest;
    MD5Final(digest, context);
    return DigestToHex(digest);
}

TEST(MD5Engine, Rfc1321TestSuite)
{
    const std::pair<const char*, const char*> suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& [message, digest] : suite) EXPECT_EQ(Hex(message), digest) << '"' << message << '"';
}

TEST(MD5Engine, PaddingBordersMatchMd5sum)
{
    // 55 bytes fit one final block; 56 to 63 need an extra one; 64 and 65 cross a border.
    TempTree tree;
    // The padding is at least one byte plus an 8-byte length: 55 + 1 + 8 = 64. 119 and 120 are the
    // same border one block on.
    for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        std::string message(length, '\0');
        for (size_t i = 0; i < length; ++i) message[i] = char(i * 7 + 3);
        tree.Write("m", message);
        EXPECT_EQ(AnsiLowerCase(Hex(message)), Md5sumOf(tree / "m")) << length << " bytes";
    }
}

TEST(MD5Engine, SplittingNeverChangesTheDigest)
{
    std::string message;
    // i * 31 alone would repeat every 256 bytes; i / 7 shifts each round, so blocks taken in the
    // wrong order show.
    for (int i = 0; i < 1000; ++i) message += char(i * 31 + i / 7);
    const std::string whole = Hex(message);
    const std::vector<std::vector<size_t>> splits = {{1}, {63}, {64}, {65}, {13, 64, 1, 200}, {127, 129}};
    for (const auto& pieces : splits) EXPECT_EQ(HexInPieces(message, pieces), whole) << pieces[0];
}

TEST(MD5Engine, OneCallOfOver512MiBCarriesIntoTheHighCountWord)
{
    // 2^32 bits and more: the length field's high word is non-zero. Oracle: md5sum.
    const size_t length = (size_t(1) << 29) + 3;
    std::vector<uint8_t> zeros(length);
    MD5Context context;
    MD5Init(context);
    MD5Update(context, zeros.data(), uint32_t(length));
    // (2^29 + 3) * 8 is 2^32 + 24 bits: 1 in the high word, 24 in the low one.
    EXPECT_EQ(context.count[1], 1u);
    EXPECT_EQ(context.count[0], 24u);
    MD5Digest digest;
    MD5Final(digest, context);
    std::string expected = RunCommand("head -c " + std::to_string(length) + " /dev/zero | md5sum").substr(0, 32);
    EXPECT_EQ(AnsiLowerCase(DigestToHex(digest)), expected);
}

TEST(MD5Engine, FinalWipesTheWholeContext)
{
    MD5Context context;
    MD5Init(context);
    MD5Update(context, "abcdef", 6);
    MD5Digest digest;
    MD5Final(digest, context);
    MD5Context zero;
    // memset also clears any padding bytes, which the memcmp below compares too.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
}

TEST(MD5Engine, HexTextKeepsLeadingZerosAndCapitals)
{
    MD5Digest digest{};
    digest.bytes[0] = 0x0a;
    digest.bytes[15] = 0xf0;
    EXPECT_EQ(DigestToHex(digest), "0A0000000000000000000000000000F0");
    EXPECT_TRUE(MD5Digest{}.IsZero());
    EXPECT_FALSE(digest.IsZero());
}

} // namespace
