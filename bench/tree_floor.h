// The floor of a tree's run: its files opened and read to the end by all cores, no digest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The regular files under folder and the links to them (as `find -xtype f`), but for
// the folder's list Info_md5.txt, in the order of the walk.
std::vector<std::string> TreeFiles(const std::string& folder);
// How the floor's threads hold their descriptors.
enum class FloorTable {
    Shared,     // the process's one table, as the digest threads hold theirs
    OwnEach,    // each thread a table of its own (unshare(CLONE_FILES) first): no lock shared
    RingSlots,  // each thread an io_uring, files opened into its registered slots: no table at all
    RingShared, // each thread an io_uring, files opened into the process's one table
    // The digest threads' work a file, in a table of each thread's own: openat from the
    // file's folder (O_NONBLOCK), fstat, read to the size, fstat, close.
    OwnFive,      // as plain calls, one file after another
    RingFive,     // a batch's opens in one submission, the fstats plain, the regular files'
                  // reads in one, the closes sent with the next batch's opens
    RingFiveRead, // the opens plain, the reads in one submission, the closes with the next's reads
};
// The floor's name in a row: "shared table", "own table", "io_uring slots", "io_uring plain",
// "own table, five calls", "io_uring own table, five", "io_uring reads, five".
const char* FloorName(FloorTable table);
// Empty where the floor runs here; else why not (io_uring missing or refused).
std::string FloorRefusal(FloorTable table);
// What a floor's pass took and read.
struct FloorRead {
    double seconds = 0;
    uint64_t bytes = 0;  // read, of all files
    size_t unopened = 0; // files that did not open
};
// What every floor must read of files: the bytes of those that open (fstat), and how
// many do not open (as a folder this user may not read).
FloorRead Readable(const std::vector<std::string>& files);
// How a floor's threads take the files of the list, and read each.
struct FloorWay {
    // Files a thread takes at once, neighbours in the list: 1, the next file in turn (the
    // threads read neighbours at once); kOneRunEach, each thread one run of an equal share
    // (as `xargs -n share -P threads` hands them out: the runs far apart on the disk). Of
    // the ring floors, which take their batches in turn, only 1.
    size_t run = 1;
    // Each file's first read asks for one page, the next ones for 64 KiB: the kernel's
    // read-ahead of the file then starts at 16 KiB and grows (FileStream::ReadAPageFirst).
    bool pageFirst = false;
};
inline constexpr size_t kOneRunEach = 0;
// The way's part of a floor's name: "", ", runs of 32", ", a run each", ", a page first".
std::string FloorWayName(const FloorWay& way);
// Opens, reads to the end (64 KiB reads) and closes every one of files with `threads`
// threads taking the next files in turn (or as way says); the ring floors take up to 32 a
// submission and read a file past its first read with 8 reads of 64 KiB in flight.
FloorRead ReadAll(const std::vector<std::string>& files, unsigned threads, FloorTable table = FloorTable::Shared,
                  FloorWay way = {});
