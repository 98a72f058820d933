// FUSE mounts for tests: the file system is a short fusepy script run by Debian's python3.
#include "support/fuse_mount.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Mounts a throwaway file system, served by a Python script, for tests that need false sizes,
// failing reads or files that grow without end. The constructor writes each file's content and
// switches into a backing folder, starts the script on it and waits for the mount. The script
// consults that folder as calls come in and logs one byte there per failed or served read, which
// Failures and Served count. A step that fails leaves its reason in missing_, to be looked at
// before the mount is used. The destructor unmounts first, then reaps the child.
extern char** environ;

namespace {

// A full path, because posix_spawn does not search PATH; the import test below asks the same
// interpreter.
constexpr char kPython[] = "/usr/bin/python3";

// The files come in a folder of their own: name.bytes holds the content, name.size the
// reported size, name.fail the errno; each failed read appends a byte to name.failures.
// A file with name.grows serves bytes at any offset, and each read served (a byte more in
// name.served) adds a block to its size and a second to its times. A file with
// name.lookfails fails every look at its attributes with EIO once it has been opened.
constexpr char kScript[] = R"(import errno, os, stat, sys
from fusepy import FUSE, FuseOSError, Operations
backing, direct = sys.argv[1], sys.argv[3] == 'direct'
def value(name, ext, default):
    try:
        return int(open(os.path.join(backing, name + ext)).read())
    except OSError:
        return default
class Fs(Operations):
    def getattr(self, path, fh=None):
        if path == '/':
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_mtime=1000, st_ctime=1000)
        name = path[1:]
        data = os.path.join(backing, name + '.bytes')
        if not os.path.exists(data):
            raise FuseOSError(errno.ENOENT)
        if os.path.exists(os.path.join(backing, name + '.lookfails')) and \
                os.path.exists(os.path.join(backing, name + '.opened')):
            raise FuseOSError(errno.EIO)
        size = value(name, '.size', os.path.getsize(data))
        time = 1000
        if os.path.exists(os.path.join(backing, name + '.grows')):
            log = os.path.join(backing, name + '.served')
            served = os.path.getsize(log) if os.path.exists(log) else 0
            size, time = size + 65536 * served, time + served
        return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=size, st_mtime=time, st_ctime=time)
    def readdir(self, path, fh):
        return ['.', '..'] + [f[:-6] for f in os.listdir(backing) if f.endswith('.bytes')]
    def open(self, path, fi):
        fi.direct_io = direct
        open(os.path.join(backing, path[1:] + '.opened'), 'a').close()
        return 0
    def read(self, path, size, offset, fh):
        name = path[1:]
        fail = value(name, '.fail', 0)
        if fail:
            with open(os.path.join(backing, name + '.failures'), 'a') as log:
                log.write('x')
            raise FuseOSError(fail)
        if os.path.exists(os.path.join(backing, name + '.grows')):
            log = os.path.join(backing, name + '.served')
            if os.path.exists(log) and os.path.getsize(log) >= 1000:
                return b''  # a test that reads on without end fails, rather than hangs
            with open(log, 'a') as served:
                served.write('x')
            return b'log line\n' * (size // 9) + b'\n' * (size % 9)
        with open(os.path.join(backing, name + '.bytes'), 'rb') as data:
            data.seek(offset)
            return data.read(size)
# With direct_io no attribute cache either: every fstat asks, as a network file system's
# client would.
timeouts = dict(attr_timeout=0, entry_timeout=0) if direct else {}
FUSE(Fs(), sys.argv[2], foreground=True, ro=True, raw_fi=True, **timeouts)
)";

// A mounted folder has another device number than the folder above it; before the mount both lie
// on the same one. A stat that fails counts as not mounted.
bool IsMountPoint(const std::string& path)
{
    struct stat here, above;
    return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &above) == 0 &&
           here.st_dev != above.st_dev;
}

} // namespace

// On the first two early returns mountPoint_ is still empty, so operator/ would give a path
// directly under the real root. Missing() has to be asked first.
FuseMount::FuseMount(const std::vector<File>& files, bool direct)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        missing_ = "no /dev/fuse here";
        return;
    }
    // A working import prints nothing, so the exit status is the whole output; an error text in
    // front of it makes the comparison fail as well.
    if (RunCommand(std::string(kPython) + " -c 'import fusepy' 2>&1; echo $?") != "0") {
        missing_ = "no fusepy for /usr/bin/python3 (apt-get install python3-fusepy fuse3)";
        return;
    }
    work_.MakeDir("backing");
    work_.MakeDir("mnt");
    for (const File& file : files) {
        work_.Write("backing/" + file.name + ".bytes", file.bytes);
        // Only sizes from 0 up are written: 0 is a real claim of an empty file, while for -1 the
        // script finds no .size file and falls back to the length of the bytes.
        if (file.reportedSize >= 0) work_.Write("backing/" + file.name + ".size", std::to_string(file.reportedSize));
        if (file.failWith) work_.Write("backing/" + file.name + ".fail", std::to_string(file.failWith));
        // The script tests only whether this file exists, so its content can be empty.
        if (file.grows) work_.Write("backing/" + file.name + ".grows", "");
        if (file.lookFailsOnceOpen) work_.Write("backing/" + file.name + ".lookfails", "");
    }
    work_.Write("fs.py", kScript);
    mountPoint_ = work_ / "mnt";
    // These strings must be named variables: argv below points into them until posix_spawn has
    // returned.
    const std::string script = work_ / "fs.py", backing = work_ / "backing", mode = direct ? "direct" : "cached";
    // The order is the script's sys.argv: 1 is the backing folder, 2 the mount point, 3 the mode.
    char* argv[] = {const_cast<char*>(kPython),         const_cast<char*>(script.c_str()),
                    const_cast<char*>(backing.c_str()), const_cast<char*>(mountPoint_.c_str()),
                    const_cast<char*>(mode.c_str()),    nullptr};
    if (::posix_spawn(&child_, kPython, nullptr, nullptr, argv, environ) != 0) {
        // The destructor takes a negative child_ to mean that there is nothing to unmount or reap.
        child_ = -1;
        missing_ = "cannot start python3";
        return;
    }
    // Up to 500 looks, 10 ms apart, make the 5 s of the message below. The script stays in the
    // foreground, so a child that ends during the wait has failed to mount.
    for (int i = 0; i < 500 && !IsMountPoint(mountPoint_); ++i) {
        int status;
        if (::waitpid(child_, &status, WNOHANG) == child_) {
            // The child has just been reaped; its number may go to another process, which the
            // destructor must not wait for or kill.
            child_ = -1;
            missing_ = "the FUSE file system could not be mounted (no right to mount?)";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // child_ is kept here, so the destructor still ends the slow script.
    if (!IsMountPoint(mountPoint_)) missing_ = "the FUSE file system did not come up in 5 s";
}

FuseMount::~FuseMount()
{
    if (child_ < 0) return;
    if (IsMountPoint(mountPoint_)) RunCommand("fusermount3 -u " + ShellQuoted(mountPoint_) + " 2>&1");
    // A mount that is still there, for example because a file in it is open, is detached lazily.
    if (IsMountPoint(mountPoint_)) RunCommand("umount -l " + ShellQuoted(mountPoint_) + " 2>&1");
    // Once unmounted the script ends by itself; it gets 200 looks of 10 ms, about 2 s, before it
    // is killed and reaped.
    for (int i = 0; i < 200; ++i) {
        int status;
        if (::waitpid(child_, &status, WNOHANG) == child_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
}

int FuseMount::Failures(const std::string& name) const
{
    // Counts reads as they reached the script; with the kernel's cache in between, these need not
    // match the reads a test made.
    return int(work_.Read("backing/" + name + ".failures").size());
}

// Each byte also moves what the script reports: after 3 served reads a file of 10 bytes has the
// size 10 + 3 * 65536 = 196618 and the time 1003. Once the log holds 1000 bytes, reads come back
// empty.
int FuseMount::Served(const std::string& name) const { return int(work_.Read("backing/" + name + ".served").size()); }
