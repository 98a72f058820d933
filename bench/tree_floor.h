// The floor of a tree's run: its files opened and read to the end by all cores, no digest.
#pragma once

#include <string>
#include <vector>

// The regular files under folder and the links to them (as `find -xtype f`), but for
// the folder's list Info_md5.txt, in the order of the walk.
std::vector<std::string> TreeFiles(const std::string& folder);
// How the floor's threads hold their descriptors.
enum class FloorTable {
    Shared,  // the process's one table, as the digest threads hold theirs
    OwnEach, // each thread a table of its own (unshare(CLONE_FILES) first): no lock shared
};
// Seconds to open, read to the end and close every one of files, with `threads` threads
// taking the next file in turn.
double ReadAll(const std::vector<std::string>& files, unsigned threads, FloorTable table = FloorTable::Shared);
