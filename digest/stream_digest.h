// Digest of a whole stream in 64 KiB blocks, reporting progress after every block.
#pragma once

#include <chrono>
#include <string>

#include "digest/md5.h"
#include "digest/read_stream.h"
#include "digest/stream_end.h"

// What the digest tells its caller while it reads (the window: bar and pending events).
class DigestProgress {
public:
    virtual ~DigestProgress() = default;
    virtual void ShowPercent(int percent) = 0; // 0 first, then after each block when the size is known
    virtual void LetEventsRun() = 0;           // after each block has been fed to the engine
};

// Waits the status line names: a read or an open that has lasted this long (a digest
// thread's, DigestQueue::Run, or the run's thread's, WaitWatch).
inline constexpr std::chrono::milliseconds kWaitShownAfter{150};

// Reads the stream from its beginning to the first read that gives no bytes, and leaves
// it at the position it had on entry (StreamEnd's rule). The all-zero sentinel when a
// read fails or the stream changed while it was read (cut, grown, rewritten); a size
// merely reported wrong gives the digest of the bytes read.
MD5Digest DigestStream(ReadStream& stream, DigestProgress& progress);

// The digest of the file at path, or the all-zero sentinel when the file cannot be
// opened as a regular file or DigestStream gives it.
MD5Digest DigestFile(const std::string& path, DigestProgress& progress);
