// What md5sum -c says of the entries it does not pass, and what the check's journal says,
// in the same terms, so that one can be the other's oracle.
#pragma once

#include <map>
#include <string>
#include <vector>

// name -> "missing" (md5sum: No such file or directory, Not a directory), "unreadable"
// (any other reason it could not read the file) or "damaged" (FAILED).
using Verdicts = std::map<std::string, std::string>;

// md5sum -c's standard output and errors, together.
Verdicts Md5sumVerdicts(const std::string& output);
// A check's journal: heading lines, each followed by its name. Lines of no list form
// and the remark of a list with no entry are left out: md5sum names no file for them.
Verdicts JournalVerdicts(const std::vector<std::string>& lines);
