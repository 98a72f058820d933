// Test bodies run in a forked child: as another user, with few descriptors, without
// /proc; the child's words come back through a pipe.
#pragma once

#include <functional>
#include <string>

// The unprivileged user and group of Debian (nobody, nogroup).
inline constexpr unsigned kNobody = 65534;

struct ChildEnd {
    bool exited = false; // by _exit, not by a signal
    int status = -1;     // the exit status, or the signal
    std::string said;    // what the body returned (or the exception it threw)
};

// Runs body in a forked child and waits for it; the child exits 0 after the body.
ChildEnd RunInChild(const std::function<std::string()>& body);

// In a child: becomes the unprivileged user (groups dropped); false when refused.
bool BecomeNobody();
// In a child: a mount namespace of its own with an empty /proc (a tmpfs over it);
// the reason when that cannot be made.
std::string HideProc();
// In a child: opening an unnamed temporary file (O_TMPFILE) fails with EOPNOTSUPP from
// here on, as on a file system without them; the reason when that cannot be arranged.
std::string RefuseUnnamedTemporaries();
// Whether this process may play other users and make mount namespaces (root).
bool CanPlayOtherUsers();
