// The MD5 block function over several messages at once, one message to each lane of a vector.
#include "digest/md5_lanes.h"

#include <cstring>

#include "digest/md5.h"

#if defined(__GNUC__)

// The helpers below take and return vectors wider than the baseline's registers; they
// are all inlined here, so the warning about the calling convention of such functions
// concerns no call that is made.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Eight 32-bit lanes; where the machine's vectors are narrower (SSE2: four), the compiler
// splits each operation in two, which also gives the processor two independent chains.
typedef uint32_t Lanes __attribute__((vector_size(4 * kMD5Lanes)));

inline uint32_t Load32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The step functions in the forms of the one-message engine.
inline Lanes F(Lanes b, Lanes c, Lanes d) { return d ^ (b & (c ^ d)); }
inline Lanes G(Lanes b, Lanes c, Lanes d) { return c ^ (d & (b ^ c)); }
inline Lanes H(Lanes b, Lanes c, Lanes d) { return b ^ c ^ d; }
inline Lanes I(Lanes b, Lanes c, Lanes d) { return c ^ (b | ~d); }

template <int S>
inline void Step(Lanes& a, Lanes f, Lanes x, uint32_t t, Lanes b)
{
    a += x + t;
    a += f;
    a = ((a << S) | (a >> (32 - S))) + b;
}

void* (*volatile const Wipe)(void*, int, size_t) = std::memset;

} // namespace

void MD5TransformLanes(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    Lanes sa, sb, sc, sd;
    for (int l = 0; l < kMD5Lanes; ++l) {
        sa[l] = state[l][0];
        sb[l] = state[l][1];
        sc[l] = state[l][2];
        sd[l] = state[l][3];
    }
    Lanes x[16];
    for (size_t k = 0; k < blocks; ++k) {
        for (int l = 0; l < kMD5Lanes; ++l) {
            const uint8_t* block = data[l] + 64 * k;
            for (int i = 0; i < 16; ++i) x[i][l] = Load32(block + 4 * i);
        }
        Lanes a = sa, b = sb, c = sc, d = sd;

        // Round 1
        Step<7>(a, F(b, c, d), x[0], 0xd76aa478u, b);
        Step<12>(d, F(a, b, c), x[1], 0xe8c7b756u, a);
        Step<17>(c, F(d, a, b), x[2], 0x242070dbu, d);
        Step<22>(b, F(c, d, a), x[3], 0xc1bdceeeu, c);
        Step<7>(a, F(b, c, d), x[4], 0xf57c0fafu, b);
        Step<12>(d, F(a, b, c), x[5], 0x4787c62au, a);
        Step<17>(c, F(d, a, b), x[6], 0xa8304613u, d);
        Step<22>(b, F(c, d, a), x[7], 0xfd469501u, c);
        Step<7>(a, F(b, c, d), x[8], 0x698098d8u, b);
        Step<12>(d, F(a, b, c), x[9], 0x8b44f7afu, a);
        Step<17>(c, F(d, a, b), x[10], 0xffff5bb1u, d);
        Step<22>(b, F(c, d, a), x[11], 0x895cd7beu, c);
        Step<7>(a, F(b, c, d), x[12], 0x6b901122u, b);
        Step<12>(d, F(a, b, c), x[13], 0xfd987193u, a);
        Step<17>(c, F(d, a, b), x[14], 0xa679438eu, d);
        Step<22>(b, F(c, d, a), x[15], 0x49b40821u, c);

        // Round 2
        Step<5>(a, G(b, c, d), x[1], 0xf61e2562u, b);
        Step<9>(d, G(a, b, c), x[6], 0xc040b340u, a);
        Step<14>(c, G(d, a, b), x[11], 0x265e5a51u, d);
        Step<20>(b, G(c, d, a), x[0], 0xe9b6c7aau, c);
        Step<5>(a, G(b, c, d), x[5], 0xd62f105du, b);
        Step<9>(d, G(a, b, c), x[10], 0x02441453u, a);
        Step<14>(c, G(d, a, b), x[15], 0xd8a1e681u, d);
        Step<20>(b, G(c, d, a), x[4], 0xe7d3fbc8u, c);
        Step<5>(a, G(b, c, d), x[9], 0x21e1cde6u, b);
        Step<9>(d, G(a, b, c), x[14], 0xc33707d6u, a);
        Step<14>(c, G(d, a, b), x[3], 0xf4d50d87u, d);
        Step<20>(b, G(c, d, a), x[8], 0x455a14edu, c);
        Step<5>(a, G(b, c, d), x[13], 0xa9e3e905u, b);
        Step<9>(d, G(a, b, c), x[2], 0xfcefa3f8u, a);
        Step<14>(c, G(d, a, b), x[7], 0x676f02d9u, d);
        Step<20>(b, G(c, d, a), x[12], 0x8d2a4c8au, c);

        // Round 3
        Step<4>(a, H(b, c, d), x[5], 0xfffa3942u, b);
        Step<11>(d, H(a, b, c), x[8], 0x8771f681u, a);
        Step<16>(c, H(d, a, b), x[11], 0x6d9d6122u, d);
        Step<23>(b, H(c, d, a), x[14], 0xfde5380cu, c);
        Step<4>(a, H(b, c, d), x[1], 0xa4beea44u, b);
        Step<11>(d, H(a, b, c), x[4], 0x4bdecfa9u, a);
        Step<16>(c, H(d, a, b), x[7], 0xf6bb4b60u, d);
        Step<23>(b, H(c, d, a), x[10], 0xbebfbc70u, c);
        Step<4>(a, H(b, c, d), x[13], 0x289b7ec6u, b);
        Step<11>(d, H(a, b, c), x[0], 0xeaa127fau, a);
        Step<16>(c, H(d, a, b), x[3], 0xd4ef3085u, d);
        Step<23>(b, H(c, d, a), x[6], 0x04881d05u, c);
        Step<4>(a, H(b, c, d), x[9], 0xd9d4d039u, b);
        Step<11>(d, H(a, b, c), x[12], 0xe6db99e5u, a);
        Step<16>(c, H(d, a, b), x[15], 0x1fa27cf8u, d);
        Step<23>(b, H(c, d, a), x[2], 0xc4ac5665u, c);

        // Round 4
        Step<6>(a, I(b, c, d), x[0], 0xf4292244u, b);
        Step<10>(d, I(a, b, c), x[7], 0x432aff97u, a);
        Step<15>(c, I(d, a, b), x[14], 0xab9423a7u, d);
        Step<21>(b, I(c, d, a), x[5], 0xfc93a039u, c);
        Step<6>(a, I(b, c, d), x[12], 0x655b59c3u, b);
        Step<10>(d, I(a, b, c), x[3], 0x8f0ccc92u, a);
        Step<15>(c, I(d, a, b), x[10], 0xffeff47du, d);
        Step<21>(b, I(c, d, a), x[1], 0x85845dd1u, c);
        Step<6>(a, I(b, c, d), x[8], 0x6fa87e4fu, b);
        Step<10>(d, I(a, b, c), x[15], 0xfe2ce6e0u, a);
        Step<15>(c, I(d, a, b), x[6], 0xa3014314u, d);
        Step<21>(b, I(c, d, a), x[13], 0x4e0811a1u, c);
        Step<6>(a, I(b, c, d), x[4], 0xf7537e82u, b);
        Step<10>(d, I(a, b, c), x[11], 0xbd3af235u, a);
        Step<15>(c, I(d, a, b), x[2], 0x2ad7d2bbu, d);
        Step<21>(b, I(c, d, a), x[9], 0xeb86d391u, c);

        sa += a;
        sb += b;
        sc += c;
        sd += d;
    }
    for (int l = 0; l < kMD5Lanes; ++l) {
        state[l][0] = sa[l];
        state[l][1] = sb[l];
        state[l][2] = sc[l];
        state[l][3] = sd[l];
    }
    // Leave no decoded message words behind.
    Wipe(x, 0, sizeof x);
}

#else // no vector extensions: lane by lane

void MD5TransformLanes(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    for (int l = 0; l < kMD5Lanes; ++l) MD5Transform(state[l], data[l], blocks);
}

#endif
