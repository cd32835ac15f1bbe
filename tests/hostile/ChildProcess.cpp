// Child processes for the hostile-environment tests.
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace hostile {

namespace {

// Forks a child that runs a test body with stdout and stderr sent into a pipe, and turns its end
// into a pass flag and a report. The parent reads the pipe to its end before it waits for the
// child, since a child that filled an undrained pipe would block. The child leaves through _exit,
// with 1 if an expectation failed, 3 if it could not drop its privileges.
constexpr uid_t kNobody = 65534;

std::string DescribeStatus(int nStatus, unsigned nSeconds)
{
    if (WIFEXITED(nStatus))
        return "child exited with " + std::to_string(WEXITSTATUS(nStatus));
    if (WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGALRM)
        return "child hung: stopped after " + std::to_string(nSeconds) + " s";
    if (WIFSIGNALED(nStatus))
        return std::string("child died of signal ") + strsignal(WTERMSIG(nStatus));
    return "child ended oddly";
}

}  // namespace

ChildOutcome RunInChild(const std::function<void()>& fnBody, unsigned nSeconds, bool bUnprivileged)
{
    ChildOutcome outcome;
    int aPipe[2];
    if (pipe(aPipe) != 0) {
        outcome.strReport = "pipe failed";
        return outcome;
    }
    // Text still buffered at the fork would be copied into the child and printed a second time,
    // into the report.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == -1) {
        outcome.strReport = "fork failed";
        close(aPipe[0]);
        close(aPipe[1]);
        return outcome;
    }
    if (pid == 0) {
        close(aPipe[0]);
        dup2(aPipe[1], STDOUT_FILENO);
        dup2(aPipe[1], STDERR_FILENO);
        close(aPipe[1]);
        alarm(nSeconds);
        // Groups go first and the user last: after setuid the process no longer has the right to
        // change its groups.
        if (bUnprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            std::perror("cannot become an unprivileged user");
            _exit(3);
        }
        fnBody();
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit: the parent's test runner must not finish a second time in the child.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // While the parent held this write end open, the read loop would never see the end of the
    // output.
    close(aPipe[1]);
    std::string strOutput;
    char aBuffer[4096];
    for (ssize_t n; (n = read(aPipe[0], aBuffer, sizeof aBuffer)) != 0;) {
        if (n > 0)
            strOutput.append(aBuffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(aPipe[0]);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) == -1 && errno == EINTR) {
    }
    outcome.bPassed = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    outcome.strReport = DescribeStatus(nStatus, nSeconds) + "\n" + strOutput;
    return outcome;
}

}  // namespace hostile
