// What became of one file given to the digest: read whole, with its digest, or why not.
#pragma once

#include <cstdint>

#include "digest/md5.h"

struct FileOutcome {
    enum class Kind : uint8_t {
        Whole,            // read to its end as it was at the open: digest is its content's
        ChangedWhileRead, // cut, grown or rewritten while it was read
        ReadFailed,       // a read failed with error
        NotOpened,        // it could not be opened: error (ENOENT: it names no file)
    };
    Kind kind = Kind::NotOpened;
    int error = 0;      // ReadFailed, NotOpened: the errno
    MD5Digest digest{}; // Whole only

    static FileOutcome ReadWhole(const MD5Digest& digest) { return {Kind::Whole, 0, digest}; }
    static FileOutcome Changed() { return {Kind::ChangedWhileRead, 0, {}}; }
    static FileOutcome ReadFailedWith(int error) { return {Kind::ReadFailed, error, {}}; }
    static FileOutcome NotOpenedFor(int error) { return {Kind::NotOpened, error, {}}; }
    bool Whole() const { return kind == Kind::Whole; }
};
