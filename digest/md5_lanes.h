// The MD5 block function run over several independent messages at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Messages transformed at once: one to each 32-bit lane of a 256-bit vector.
inline constexpr int kMD5Lanes = 8;
// Below this many messages with blocks to transform, the one-message engine is faster.
inline constexpr int kMD5LanesWorthIt = 3;

// Transforms `blocks` consecutive 64-byte blocks of each lane's message (data[lane]) into
// that lane's chaining words (state[lane], four words as in MD5Context). Lanes may share
// data; a lane whose state is shared with no other has no effect on the others.
void MD5TransformLanes(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks);
