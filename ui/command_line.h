// What the program's command line asks for: the help, the version, or a path to open.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    enum class Ask { Window, Help, Version, Wrong };
    Ask ask = Ask::Window;
    std::string path;    // for Window: empty, or the one path given (as given)
    std::string problem; // for Wrong: one line that says what is wrong
};

// The arguments after the program's name. "--help" (or "-h") and "--version" anywhere
// before "--" win; an argument after "--", or one not starting with "-", is a path; any
// other is an option the program does not know (Qt's own, before "--", are taken out
// before this is asked), and so is a second path.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);

// Whether the arguments ask for the help or the version: asked before the display is
// opened, so that both answer without one.
bool AsksForText(const std::vector<std::string>& arguments);

// The texts printed for --help and --version, each ending with a line end.
std::string HelpText();
std::string VersionText();
