// The MD5 block function over several messages at once, one message to each lane of a vector.
#include "digest/md5_lanes.h"

#include <cstring>

#include "digest/md5.h"

#if defined(__GNUC__)

namespace {

// Sixteen 32-bit lanes; the compiler splits each operation over the machine's vectors
// (AVX2: two of eight lanes, SSE2: four of four), which gives the processor as many
// independent chains of steps to interleave.
typedef uint32_t Lanes __attribute__((vector_size(4 * kMD5Lanes)));

inline uint32_t Load32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The step functions in the forms of the one-message engine. Macros, as in other MD5
// engines: a function taking or returning a vector wider than the baseline's registers
// would draw the compiler's note on the calling convention, though every call is inlined.
#define F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define H(b, c, d) ((b) ^ (c) ^ (d))
#define I(b, c, d) ((c) ^ ((b) | ~(d)))
#define STEP(f, a, b, c, d, x, s, t)                                                                                   \
    a += (x) + (t);                                                                                                    \
    a += f(b, c, d);                                                                                                   \
    a = ((a << (s)) | (a >> (32 - (s)))) + (b)

void* (*volatile const Wipe)(void*, int, size_t) = std::memset;

// The whole transform, inlined into the copy built for each instruction set.
__attribute__((always_inline)) inline void TransformLanes(uint32_t* const state[kMD5Lanes],
                                                          const uint8_t* const data[kMD5Lanes], size_t blocks)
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
        STEP(F, a, b, c, d, x[0], 7, 0xd76aa478u);
        STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756u);
        STEP(F, c, d, a, b, x[2], 17, 0x242070dbu);
        STEP(F, b, c, d, a, x[3], 22, 0xc1bdceeeu);
        STEP(F, a, b, c, d, x[4], 7, 0xf57c0fafu);
        STEP(F, d, a, b, c, x[5], 12, 0x4787c62au);
        STEP(F, c, d, a, b, x[6], 17, 0xa8304613u);
        STEP(F, b, c, d, a, x[7], 22, 0xfd469501u);
        STEP(F, a, b, c, d, x[8], 7, 0x698098d8u);
        STEP(F, d, a, b, c, x[9], 12, 0x8b44f7afu);
        STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1u);
        STEP(F, b, c, d, a, x[11], 22, 0x895cd7beu);
        STEP(F, a, b, c, d, x[12], 7, 0x6b901122u);
        STEP(F, d, a, b, c, x[13], 12, 0xfd987193u);
        STEP(F, c, d, a, b, x[14], 17, 0xa679438eu);
        STEP(F, b, c, d, a, x[15], 22, 0x49b40821u);

        // Round 2
        STEP(G, a, b, c, d, x[1], 5, 0xf61e2562u);
        STEP(G, d, a, b, c, x[6], 9, 0xc040b340u);
        STEP(G, c, d, a, b, x[11], 14, 0x265e5a51u);
        STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aau);
        STEP(G, a, b, c, d, x[5], 5, 0xd62f105du);
        STEP(G, d, a, b, c, x[10], 9, 0x02441453u);
        STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681u);
        STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8u);
        STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6u);
        STEP(G, d, a, b, c, x[14], 9, 0xc33707d6u);
        STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87u);
        STEP(G, b, c, d, a, x[8], 20, 0x455a14edu);
        STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905u);
        STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8u);
        STEP(G, c, d, a, b, x[7], 14, 0x676f02d9u);
        STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8au);

        // Round 3
        STEP(H, a, b, c, d, x[5], 4, 0xfffa3942u);
        STEP(H, d, a, b, c, x[8], 11, 0x8771f681u);
        STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122u);
        STEP(H, b, c, d, a, x[14], 23, 0xfde5380cu);
        STEP(H, a, b, c, d, x[1], 4, 0xa4beea44u);
        STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9u);
        STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60u);
        STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70u);
        STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6u);
        STEP(H, d, a, b, c, x[0], 11, 0xeaa127fau);
        STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085u);
        STEP(H, b, c, d, a, x[6], 23, 0x04881d05u);
        STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039u);
        STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5u);
        STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8u);
        STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665u);

        // Round 4
        STEP(I, a, b, c, d, x[0], 6, 0xf4292244u);
        STEP(I, d, a, b, c, x[7], 10, 0x432aff97u);
        STEP(I, c, d, a, b, x[14], 15, 0xab9423a7u);
        STEP(I, b, c, d, a, x[5], 21, 0xfc93a039u);
        STEP(I, a, b, c, d, x[12], 6, 0x655b59c3u);
        STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92u);
        STEP(I, c, d, a, b, x[10], 15, 0xffeff47du);
        STEP(I, b, c, d, a, x[1], 21, 0x85845dd1u);
        STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4fu);
        STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0u);
        STEP(I, c, d, a, b, x[6], 15, 0xa3014314u);
        STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1u);
        STEP(I, a, b, c, d, x[4], 6, 0xf7537e82u);
        STEP(I, d, a, b, c, x[11], 10, 0xbd3af235u);
        STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bbu);
        STEP(I, b, c, d, a, x[9], 21, 0xeb86d391u);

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

#if defined(__x86_64__)
__attribute__((target("avx2"))) void TransformLanesAvx2(uint32_t* const state[kMD5Lanes],
                                                        const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    TransformLanes(state, data, blocks);
}
#endif

} // namespace

void MD5TransformLanesBaseline(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    TransformLanes(state, data, blocks);
}

#else // no vector extensions: lane by lane

void MD5TransformLanesBaseline(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    for (int l = 0; l < kMD5Lanes; ++l) MD5Transform(state[l], data[l], blocks);
}

#endif

namespace {

// The form of the lane engine for this processor, and from how many busy lanes on it
// beats the one-message engine (measured: one message 0.71 GB/s; sixteen lanes 3.6 GB/s
// with AVX2, 2.2 GB/s with SSE2).
struct LaneEngine {
    void (*transform)(uint32_t* const[kMD5Lanes], const uint8_t* const[kMD5Lanes], size_t);
    int worthIt;
};

const LaneEngine& Engine()
{
    static const LaneEngine engine = [] {
#if defined(__GNUC__) && defined(__x86_64__)
        __builtin_cpu_init(); // may run before the constructors that would have done it
        if (__builtin_cpu_supports("avx2")) return LaneEngine{TransformLanesAvx2, 4};
#endif
        return LaneEngine{MD5TransformLanesBaseline, 6};
    }();
    return engine;
}

} // namespace

void MD5TransformLanes(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    Engine().transform(state, data, blocks);
}

int MD5LanesWorthIt() { return Engine().worthIt; }
