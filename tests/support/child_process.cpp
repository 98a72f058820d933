// Forked test children and what they report.
#include "support/child_process.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a test body in a forked child and lets it change its own process: drop to another user,
// hide /proc, refuse unnamed temporary files. RunInChild brings the body's string back through a
// pipe and then reaps the child, so a reason returned by a helper can reach the parent the same
// way. The helpers' changes cannot be undone by the caller afterwards, so they belong in a child.
// HideProc needs rights that BecomeNobody gives up, so it has to come first.
ChildEnd RunInChild(const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string said;
        int status = 0;
        // An exception must not leave this block: the child would unwind into its copy of the test
        // runner and go on running tests.
        try {
            said = body();
        } catch (const std::exception& e) {
            said = std::string("exception: ") + e.what();
            status = 3;
        }
        // A pipe may take fewer bytes than offered, so the rest is offered again.
        for (size_t at = 0; at < said.size();) {
            const ssize_t n = ::write(pipeFds[1], said.data() + at, said.size() - at);
            if (n <= 0) break;
            at += size_t(n);
        }
        ::_exit(status);
    }
    ::close(pipeFds[1]);
    ChildEnd end;
    char buffer[4096];
    // Reads to the end before waiting: a child with more to say than the pipe holds would block in
    // write, and a waitpid placed first would never return.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        end.said.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return end;
}

bool BecomeNobody()
{
    // Groups first and the user last, since a process that is no longer root may not change its
    // groups. Setting the real, effective and saved ids together leaves no way back.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

std::string HideProc()
{
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
    // Without this, a shared mount would carry the tmpfs over /proc back to the parent's
    // namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    if (::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0)
        return std::string("no tmpfs over /proc: ") + std::strerror(errno);
    return std::string();
}

std::string RefuseUnnamedTemporaries()
{
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    return "no seccomp filter for this processor";
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    // O_TMPFILE includes the O_DIRECTORY bit; without taking it out, the mask would mix in a flag
    // that plain folder opens use.
    constexpr unsigned kUnnamed = O_TMPFILE & ~O_DIRECTORY;
    // The two jump numbers are instructions to skip when equal and when not: 1, 0 steps over the
    // ALLOW that follows. The processor is tested first because call numbers differ between them.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])), // the flags (low half)
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kUnnamed),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUnnamed, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // The kernel takes a filter from an unprivileged process only once it has given up gaining new
    // privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return std::string("no seccomp filter: ") + std::strerror(errno);
    return std::string();
#endif
}

bool CanPlayOtherUsers() { return ::geteuid() == 0; }
