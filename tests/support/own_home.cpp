// A temporary home for a test process, with its XDG folders.
#include "support/own_home.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

OwnHome::OwnHome()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/md5z-home-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("md5z tests: cannot make a home of their own");
        std::exit(1);
    }
    folder_ = pattern;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_STATE_HOME", "/.local/state"},
        {"XDG_RUNTIME_DIR", "/runtime"}, // Qt wants it private: 0700
    };
    for (const auto& [variable, below] : folders) {
        const std::string path = folder_ + below;
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
        ::chmod(path.c_str(), 0700);
        ::setenv(variable, path.c_str(), 1);
    }
}

OwnHome::~OwnHome()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}
