// The MD5 block function run over several independent messages at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Messages transformed at once, one to each 32-bit lane.
inline constexpr int kMD5Lanes = 32;

// Transforms `blocks` consecutive 64-byte blocks of each lane's message (data[lane]) into
// that lane's chaining words (state[lane], four words as in MD5Context). Lanes may share
// data; a lane whose state is shared with no other has no effect on the others.
// Uses the widest vectors the processor and its system run (AVX-512, AVX2, SSE2).
void MD5TransformLanes(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks);
// The same with the instructions every processor of the build's kind has.
void MD5TransformLanesBaseline(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks);
// Below this many messages with blocks to transform, the one-message engine is faster
// than MD5TransformLanes.
int MD5LanesWorthIt();

// One form of the lane engine, as MD5TransformLanes may choose it.
struct MD5LaneForm {
    const char* name; // "avx512", "avx2", "baseline"
    void (*transform)(uint32_t* const[kMD5Lanes], const uint8_t* const[kMD5Lanes], size_t);
    int worthIt; // MD5LanesWorthIt when this form is the one chosen
    bool usable; // this processor and its system run it
};
// Every form built in, widest first; MD5TransformLanes uses the first usable one.
std::span<const MD5LaneForm> MD5LaneForms();
