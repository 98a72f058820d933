// The AVX-512 form of the lane engine, and whether this machine may run it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/md5_lanes.h"

// The processor has AVX-512F and VL, and the system saves their registers (XCR0).
bool MD5LanesAvx512Usable();
// MD5TransformLanes in two 16-lane vectors; only where MD5LanesAvx512Usable.
void MD5TransformLanesAvx512(uint32_t* const state[kMD5Lanes], const uint8_t* const data[kMD5Lanes], size_t blocks);
