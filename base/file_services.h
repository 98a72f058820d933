// File-system tests and operations that the commands use, on byte-string paths.
#pragma once

#include <string>

// A regular file (or a link to one); folders, devices, pipes and sockets do not count.
bool FileExists(const std::string& path);
// A folder (or a link to one).
bool DirectoryExists(const std::string& path);
// Removes a file; the outcome is reported but callers may ignore it.
bool DeleteFile(const std::string& path);
