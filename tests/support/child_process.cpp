// Forked test children and what they report.
#include "support/child_process.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

ChildEnd RunInChild(const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string said;
        int status = 0;
        try {
            said = body();
        } catch (const std::exception& e) {
            said = std::string("exception: ") + e.what();
            status = 3;
        }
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
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

std::string HideProc()
{
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    if (::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0)
        return std::string("no tmpfs over /proc: ") + std::strerror(errno);
    return std::string();
}

bool CanPlayOtherUsers() { return ::geteuid() == 0; }
