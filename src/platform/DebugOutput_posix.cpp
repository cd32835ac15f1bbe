// Diagnostics to standard error on POSIX systems.
#include "platform/DebugOutput.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace dip {

void WriteDebugOutput(const char* pszLine, size_t nLength) noexcept
{
    // SIGPIPE is held back in this thread for the write; one that the write raises is taken from
    // the thread's pending set, unless one was pending already (the host's own).
    sigset_t setPipe, setOld, setPending;
    sigemptyset(&setPipe);
    sigaddset(&setPipe, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &setPipe, &setOld) != 0)
        return;
    const bool bWasPending = sigpending(&setPending) == 0 && sigismember(&setPending, SIGPIPE) == 1;
    const int nSavedErrno = errno;
    bool bBrokenPipe = false;
    while (nLength > 0) {
        const ssize_t n = write(STDERR_FILENO, pszLine, nLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            bBrokenPipe = n < 0 && errno == EPIPE;
            break;
        }
        pszLine += n;
        nLength -= static_cast<size_t>(n);
    }
    if (bBrokenPipe && !bWasPending) {
        const timespec zero = {0, 0};
        while (sigtimedwait(&setPipe, nullptr, &zero) == -1 && errno == EINTR) {
        }
    }
    errno = nSavedErrno;  // the host's errno is left as it was
    pthread_sigmask(SIG_SETMASK, &setOld, nullptr);
}

}  // namespace dip
