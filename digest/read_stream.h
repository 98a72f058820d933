// The readable, seekable byte stream that the file digest works on.
#pragma once

#include <cstdint>

class ReadStream {
public:
    virtual ~ReadStream() = default;
    virtual int64_t Size() = 0; // as reported at the open: it may be wrong
    virtual int64_t Position() = 0;
    virtual void Seek(int64_t position) = 0; // absolute, from the beginning
    // Reads up to count bytes; 0 at the end and on a read error. Never throws.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // The errno of the read that failed (not merely reached the end), or 0 while none has.
    virtual int ReadError() const = 0;
    bool Failed() const { return ReadError() != 0; }
    // Whether the stream changed since it was opened (a file: its size, modification or
    // change time differ), bytesRead read so far (a size reported wrong may have been
    // corrected to it, as FUSE does after a short read: no change).
    virtual bool ChangedSinceOpen(int64_t bytesRead) = 0;
    // Whether its size at the open is its own (OpenFile::SizeIsItsOwn): a read that reaches
    // it is at the end unless the stream changed, which ChangedSinceOpen tells.
    virtual bool SizeIsItsOwn() { return false; }
};
