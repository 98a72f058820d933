// A FUSE file system of the tests' own (a script in support/, run by the system's Python
// with python3-fusepy) mounted on a folder while the object lives.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class ScriptMount {
public:
    // Mounts support/script on mountPoint with the arguments after it, and waits until
    // probe (a path below the mount point) exists; why() says what was missing otherwise.
    ScriptMount(const std::string& script, const std::string& mountPoint, const std::vector<std::string>& arguments,
                const std::string& probe);
    // Unmounts (fusermount3 -u, lazily if it is busy) and waits for the script to end.
    ~ScriptMount();
    ScriptMount(const ScriptMount&) = delete;
    ScriptMount& operator=(const ScriptMount&) = delete;

    bool Mounted() const { return why_.empty(); }
    const std::string& why() const { return why_; }

private:
    std::string mountPoint_;
    pid_t child_ = -1;
    std::string why_;
};
