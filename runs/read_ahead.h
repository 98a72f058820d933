// When to ask the kernel to read the coming files ahead: only once files wait for the
// disk, since asking costs a call per file and a tree in memory gains nothing from it.
#pragma once

#include <bit>
#include <cstdint>

class ReadAheadPolicy {
public:
    // For the next file opened: whether it is a probe (its first read asks for bytes in
    // memory only, and it is not read ahead), and whether to read it ahead.
    bool NextIsProbe() { return ++sinceProbe_ % (readAhead_ ? kProbeEveryAhead : kProbeEvery) == 0; }
    bool ReadingAhead() const { return readAhead_; }
    // A probe's first read waited or not; true when reading ahead starts with it (the
    // files already open are then to be read ahead too). Reading ahead starts once
    // kWaitsToReadAhead of the last 8 probes waited (a file now and then
    // waits in a tree that is in memory), and stops once a probe did not wait.
    bool ProbeRead(bool waited)
    {
        if (!waited) readAhead_ = false;
        lastProbes_ = uint8_t(lastProbes_ << 1 | (waited ? 1 : 0)); // a bit for each of the last 8
        if (!waited || readAhead_ || std::popcount(lastProbes_) < kWaitsToReadAhead) return false;
        readAhead_ = true;
        return true;
    }

private:
    static constexpr int kProbeEvery = 8;       // files, while not reading ahead
    static constexpr int kProbeEveryAhead = 64; // while reading ahead
    static constexpr int kWaitsToReadAhead = 2;

    bool readAhead_ = false;
    int sinceProbe_ = 0;
    uint8_t lastProbes_ = 0; // whether each of the last 8 probes waited, the newest lowest
};
