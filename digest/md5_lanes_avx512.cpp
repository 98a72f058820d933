// The lane engine in AVX-512: thirty-two lanes as two 16-lane vectors, two independent
// chains of steps for the processor to interleave.
#include "digest/md5_lanes_avx512.h"

#include <cstring>

#include "digest/md5_bytes.h"
#include "digest/md5_lane_steps.h"

#if defined(__GNUC__) && defined(__x86_64__)

// GCC 12's AVX-512 shuffles pass an undefined vector as the unused source and warn of it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <cpuid.h>
#include <immintrin.h>

bool MD5LanesAvx512Usable()
{
    __builtin_cpu_init(); // may run before the constructors that would have done it
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vl")) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return false;
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // The system saves SSE, AVX, the mask registers and all of every ZMM register.
    constexpr uint32_t kZmmState = 0x02 | 0x04 | 0x20 | 0x40 | 0x80;
    return (low & kZmmState) == kZmmState;
}

namespace {

#define MD5Z_AVX512 __attribute__((target("avx512f,avx512vl"), always_inline)) inline

// The words of sixteen lanes' blocks (one block a row) turned into sixteen vectors, one
// for each word index: four rounds of shuffles.
MD5Z_AVX512 void Transpose(const uint8_t* const data[], size_t offset, __m512i x[16])
{
    __m512i r[16], t[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_si512(data[i] + offset);
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) { // 32-bit pairs of two rows
        t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) { // four rows' word of each 128-bit quarter
        r[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        r[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        r[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        r[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) { // the quarters of the four row groups brought together
        const __m512i p0 = _mm512_shuffle_i32x4(r[m], r[4 + m], 0x44);
        const __m512i p1 = _mm512_shuffle_i32x4(r[m], r[4 + m], 0xee);
        const __m512i q0 = _mm512_shuffle_i32x4(r[8 + m], r[12 + m], 0x44);
        const __m512i q1 = _mm512_shuffle_i32x4(r[8 + m], r[12 + m], 0xee);
        x[m] = _mm512_shuffle_i32x4(p0, q0, 0x88);
        x[4 + m] = _mm512_shuffle_i32x4(p0, q0, 0xdd);
        x[8 + m] = _mm512_shuffle_i32x4(p1, q1, 0x88);
        x[12 + m] = _mm512_shuffle_i32x4(p1, q1, 0xdd);
    }
}

// The step functions over b, c, d as truth tables of vpternlogd.
#define F 0xca
#define G 0xe4
#define H 0x96
#define I 0x39
// One step in both chains (0 and 1): the message and constant first, off the chain.
#define STEP(f, a, b, c, d, i, s, t)                                                                                   \
    {                                                                                                                  \
        const __m512i constant = _mm512_set1_epi32(int(t));                                                            \
        a##0 = _mm512_add_epi32(a##0, _mm512_add_epi32(x0[i], constant));                                              \
        a##1 = _mm512_add_epi32(a##1, _mm512_add_epi32(x1[i], constant));                                              \
        a##0 = _mm512_add_epi32(a##0, _mm512_ternarylogic_epi32(b##0, c##0, d##0, f));                                 \
        a##1 = _mm512_add_epi32(a##1, _mm512_ternarylogic_epi32(b##1, c##1, d##1, f));                                 \
        a##0 = _mm512_add_epi32(_mm512_rol_epi32(a##0, s), b##0);                                                      \
        a##1 = _mm512_add_epi32(_mm512_rol_epi32(a##1, s), b##1);                                                      \
    }

} // namespace

__attribute__((target("avx512f,avx512vl"))) void
MD5TransformLanesAvx512(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    static_assert(kMD5Lanes == 32, "two vectors of sixteen lanes");
    alignas(64) uint32_t words[4][kMD5Lanes];
    for (int l = 0; l < kMD5Lanes; ++l)
        for (int w = 0; w < 4; ++w) words[w][l] = state[l][w];
    __m512i sa0 = _mm512_load_si512(words[0]), sa1 = _mm512_load_si512(words[0] + 16);
    __m512i sb0 = _mm512_load_si512(words[1]), sb1 = _mm512_load_si512(words[1] + 16);
    __m512i sc0 = _mm512_load_si512(words[2]), sc1 = _mm512_load_si512(words[2] + 16);
    __m512i sd0 = _mm512_load_si512(words[3]), sd1 = _mm512_load_si512(words[3] + 16);
    __m512i x0[16], x1[16];
    for (size_t k = 0; k < blocks; ++k) {
        Transpose(data, 64 * k, x0);
        Transpose(data + 16, 64 * k, x1);
        __m512i a0 = sa0, b0 = sb0, c0 = sc0, d0 = sd0;
        __m512i a1 = sa1, b1 = sb1, c1 = sc1, d1 = sd1;
        MD5_LANE_STEPS(STEP)
        sa0 = _mm512_add_epi32(sa0, a0), sa1 = _mm512_add_epi32(sa1, a1);
        sb0 = _mm512_add_epi32(sb0, b0), sb1 = _mm512_add_epi32(sb1, b1);
        sc0 = _mm512_add_epi32(sc0, c0), sc1 = _mm512_add_epi32(sc1, c1);
        sd0 = _mm512_add_epi32(sd0, d0), sd1 = _mm512_add_epi32(sd1, d1);
    }
    _mm512_store_si512(words[0], sa0), _mm512_store_si512(words[0] + 16, sa1);
    _mm512_store_si512(words[1], sb0), _mm512_store_si512(words[1] + 16, sb1);
    _mm512_store_si512(words[2], sc0), _mm512_store_si512(words[2] + 16, sc1);
    _mm512_store_si512(words[3], sd0), _mm512_store_si512(words[3] + 16, sd1);
    for (int l = 0; l < kMD5Lanes; ++l)
        for (int w = 0; w < 4; ++w) state[l][w] = words[w][l];
    // Leave no decoded message words behind.
    WipeBytes(x0, 0, sizeof x0);
    WipeBytes(x1, 0, sizeof x1);
}

#else // no AVX-512 in this build

bool MD5LanesAvx512Usable() { return false; }

void MD5TransformLanesAvx512(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    MD5TransformLanesBaseline(state, data, blocks);
}

#endif
