// The byte helpers of the MD5 engines: 32-bit words little-endian, the wipe, the padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The 32-bit word stored at p, least significant byte first.
inline uint32_t LoadLittle32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Stores v at p, least significant byte first.
inline void StoreLittle32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// memset called through a volatile pointer: the optimiser cannot prove what it does,
// so a wipe of memory that is about to die is not dropped as a dead store.
inline void* (*volatile const WipeBytes)(void*, int, size_t) = std::memset;

// The bytes of a final block after its first length bytes (fewer than 64): a one bit,
// zeros up to 56 bytes modulo 64, the message's length in bits (modulo 2^64), low word
// first. tail holds 128 bytes; returns the length of the final blocks, 64 or 128.
inline size_t PadFinalBlocks(uint8_t tail[128], size_t length, uint64_t messageBits)
{
    tail[length++] = 0x80;
    const size_t lengthAt = length <= 56 ? 56 : 120;
    std::memset(tail + length, 0, lengthAt - length);
    StoreLittle32(tail + lengthAt, uint32_t(messageBits));
    StoreLittle32(tail + lengthAt + 4, uint32_t(messageBits >> 32));
    return lengthAt + 8;
}
