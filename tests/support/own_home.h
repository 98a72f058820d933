// A home of the test process's own: nothing a test, Qt or a child writes for "the user"
// reaches the real home.
#pragma once

#include <string>

// Makes a temporary folder with the user folders (0700) and points HOME,
// XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR of
// this process (and of every child it starts) into it; removes it when it goes.
class OwnHome {
public:
    OwnHome();
    ~OwnHome();
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
};
