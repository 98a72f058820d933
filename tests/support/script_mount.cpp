// Mounting and unmounting the FUSE file systems of the scripts in support/
#include "support/script_mount.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_tree.h"

ScriptMount::ScriptMount(const std::string& script, const std::string& mountPoint,
                         const std::vector<std::string>& arguments, const std::string& probe)
    : mountPoint_(mountPoint)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_ = "no /dev/fuse";
        return;
    }
    if (RunCommand("/usr/bin/python3 -c 'import fusepy' 2>&1 && echo yes") != "yes") {
        why_ = "no fusepy (python3-fusepy)";
        return;
    }
    if (RunCommand("command -v fusermount3").empty()) {
        why_ = "no fusermount3 (fuse3)";
        return;
    }
    const std::string path = std::string(MD5Z_TESTS_DIR) + "/support/" + script;
    std::vector<std::string> words = {"python3", path, mountPoint};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    child_ = ::fork();
    if (child_ == 0) {
        ::execv("/usr/bin/python3", argv.data());
        ::_exit(127);
    }
    const std::string probed = mountPoint + "/" + probe;
    for (int wait = 0; wait < 500 && ::access(probed.c_str(), F_OK) != 0; ++wait) ::usleep(10000);
    if (::access(probed.c_str(), F_OK) != 0) why_ = "the FUSE file system did not come up";
}

ScriptMount::~ScriptMount()
{
    if (child_ <= 0) return;
    const std::string quoted = ShellQuoted(mountPoint_);
    RunCommand("fusermount3 -u " + quoted + " 2>/dev/null || fusermount3 -uz " + quoted + " 2>&1");
    // A script still held by a call that waits is ended after a while.
    int status = 0;
    for (int wait = 0; wait < 200; ++wait) {
        if (::waitpid(child_, &status, WNOHANG) == child_) return;
        ::usleep(10000);
    }
    ::kill(child_, SIGKILL);
    ::waitpid(child_, &status, 0);
}
