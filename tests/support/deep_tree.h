// Trees deeper than PATH_MAX, made and checked through folder descriptors, and the
// oracles that read them: find for the names, md5sum run by find in each folder for
// the digests.
#pragma once

#include <string>
#include <vector>

// Makes levels nested folders named folder below root/base, and in the deepest the
// file name with bytes; returns the relative path of that file.
std::string MakeDeepChain(const std::string& root, const std::string& base, int levels, const std::string& folder,
                          const std::string& name, const std::string& bytes);
// Every regular file below root as `find` reads it, relative, sorted; the root's list
// left out.
std::vector<std::string> FilesFoundByFind(const std::string& root, const std::string& asUser = "");
// The relative paths of the entry lines of root's list, sorted.
std::vector<std::string> ListedPaths(const std::string& root);
// Like `md5sum -c` in root, but with md5sum run in each file's own folder (find
// -execdir), so that any depth can be checked: "path: OK" or "path: FAILED" per
// entry, one to a line.
std::string CheckedByDescriptors(const std::string& root);
// rm -rf, which removes trees of any depth.
void RemoveTree(const std::string& path);
