// The MD5 block function over several messages at once, one message to each lane of a
// vector, and the choice of the widest form this machine runs.
#include "digest/md5_lanes.h"

#include <cstring>

#include "digest/md5.h"
#include "digest/md5_bytes.h"
#include "digest/md5_lane_steps.h"
#include "digest/md5_lanes_avx512.h"

#if defined(__GNUC__)

namespace {

// Groups of 32-bit lanes as one vector type; the compiler splits each operation over the
// machine's vectors, which gives the processor as many independent chains of steps to
// interleave. The kMD5Lanes lanes go through in groups of the size that is fastest for
// the instruction set (bench/README.md): AVX2 all 32 at once (four vectors of eight),
// SSE2 sixteen at a time (four of four; eight vectors would not fit its registers).
template <int Group>
using Lanes __attribute__((vector_size(4 * Group))) = uint32_t;

// The step functions in the forms of the one-message engine. Macros, as in other MD5
// engines: a function taking or returning a vector wider than the baseline's registers
// would draw the compiler's note on the calling convention, though every call is inlined.
#define F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define H(b, c, d) ((b) ^ (c) ^ (d))
#define I(b, c, d) ((c) ^ ((b) | ~(d)))
#define STEP(f, a, b, c, d, i, s, t)                                                                                   \
    a += x[i] + (t);                                                                                                   \
    a += f(b, c, d);                                                                                                   \
    a = ((a << (s)) | (a >> (32 - (s)))) + (b);

// The whole transform of one group of lanes, inlined into the copy built for each
// instruction set.
template <int Group>
__attribute__((always_inline)) inline void TransformGroup(uint32_t* const state[Group],
                                                          const uint8_t* const data[Group], size_t blocks)
{
    Lanes<Group> sa, sb, sc, sd;
    for (int l = 0; l < Group; ++l) {
        sa[l] = state[l][0];
        sb[l] = state[l][1];
        sc[l] = state[l][2];
        sd[l] = state[l][3];
    }
    Lanes<Group> x[16];
    for (size_t k = 0; k < blocks; ++k) {
        for (int l = 0; l < Group; ++l) {
            const uint8_t* block = data[l] + 64 * k;
            for (int i = 0; i < 16; ++i) x[i][l] = LoadLittle32(block + 4 * i);
        }
        Lanes<Group> a = sa, b = sb, c = sc, d = sd;
        MD5_LANE_STEPS(STEP)
        sa += a;
        sb += b;
        sc += c;
        sd += d;
    }
    for (int l = 0; l < Group; ++l) {
        state[l][0] = sa[l];
        state[l][1] = sb[l];
        state[l][2] = sc[l];
        state[l][3] = sd[l];
    }
    // Leave no decoded message words behind.
    WipeBytes(x, 0, sizeof x);
}

template <int Group>
__attribute__((always_inline)) inline void TransformLanes(uint32_t* const state[kMD5Lanes],
                                                          const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    static_assert(kMD5Lanes % Group == 0);
    for (int g = 0; g < kMD5Lanes; g += Group) TransformGroup<Group>(state + g, data + g, blocks);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void TransformLanesAvx2(uint32_t* const state[kMD5Lanes],
                                                        const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    TransformLanes<32>(state, data, blocks);
}
#endif

} // namespace

void MD5TransformLanesBaseline(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    TransformLanes<16>(state, data, blocks);
}

#else // no vector extensions: lane by lane

void MD5TransformLanesBaseline(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    for (int l = 0; l < kMD5Lanes; ++l) MD5Transform(state[l], data[l], blocks);
}

#endif

// From how many busy lanes on each form beats the one-message engine (bench/README.md).
std::span<const MD5LaneForm> MD5LaneForms()
{
    static const MD5LaneForm forms[] = {
        {"avx512", MD5TransformLanesAvx512, 3, MD5LanesAvx512Usable()},
#if defined(__GNUC__) && defined(__x86_64__)
        {"avx2", TransformLanesAvx2, 7, (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0)},
#endif
        {"baseline", MD5TransformLanesBaseline, 10, true},
    };
    return forms;
}

namespace {

const MD5LaneForm& Chosen()
{
    static const MD5LaneForm& form = []() -> const MD5LaneForm& {
        const std::span<const MD5LaneForm> forms = MD5LaneForms();
        for (const MD5LaneForm& f : forms)
            if (f.usable) return f;
        return forms.back();
    }();
    return form;
}

} // namespace

void MD5TransformLanes(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks)
{
    Chosen().transform(state, data, blocks);
}

int MD5LanesWorthIt() { return Chosen().worthIt; }
