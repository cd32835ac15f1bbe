// The platform services on POSIX systems.
#include "platform/Platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <atomic>
#include <cerrno>
#include <new>
#include <vector>


namespace dip {

namespace {

// A lock as CLock keeps it: an error-checking mutex, which answers EDEADLK rather than waiting
// when the thread that holds it asks for it again (what tells the fork handlers that the forking
// thread holds it), and the lock's bit in the threads' records.
struct CLockState
{
    pthread_mutex_t mutex;
    unsigned nBit;
};
static_assert(sizeof(CLockState) <= 64, "lock storage too small");

// The locks this thread holds, is waiting for or is letting go, a bit each: set before it asks for
// a lock, cleared once it has let go. Read by the fork handlers, perhaps from a signal handler that
// interrupted the thread: initial-exec, so that reading it never allocates it.
__thread unsigned t_nLocksHere __attribute__((tls_model("initial-exec"))) = 0;

std::atomic<unsigned> s_nLocksMade{0};  // a bit each for the first 32 locks; later ones share

// Set while a fork's prepare handler waits for the locks: a thread that holds none waits before it
// takes one, so that the fork waits for the calls in progress only, not for those that keep coming
// (the locks are not fair: refreshes back to back would keep a fork waiting for long).
std::atomic<bool> s_bForkWaiting{false};

void WaitWhileForkWaits()
{
    for (unsigned nRound = 0; s_bForkWaiting.load(std::memory_order_acquire); ++nRound) {
        if (nRound < 64) {
            sched_yield();
        } else {
            const struct timespec pause = {0, 100 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

void InitMutex(pthread_mutex_t* pMutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(pMutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

}  // namespace

// Reaches into CLock for the fork handlers.
struct CForkLockAccess
{
    static CLockState& State(CLock& lock) { return *reinterpret_cast<CLockState*>(lock.m_storage); }
};

CLock::CLock()
{
    CLockState* pState = new (m_storage) CLockState;
    InitMutex(&pState->mutex);
    pState->nBit = 1u << (s_nLocksMade.fetch_add(1) % 32);
}

CLock::~CLock()
{
    pthread_mutex_destroy(&CForkLockAccess::State(*this).mutex);
}

void CLock::Lock()
{
    CLockState& state = CForkLockAccess::State(*this);
    if (t_nLocksHere == 0 && s_bForkWaiting.load(std::memory_order_relaxed))
        WaitWhileForkWaits();
    t_nLocksHere |= state.nBit;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // noted before the wait begins
    pthread_mutex_lock(&state.mutex);
}

bool CLock::TryLock()
{
    CLockState& state = CForkLockAccess::State(*this);
    if ((t_nLocksHere & state.nBit) != 0)
        return false;  // held here (or a lock sharing its bit is): taken again, it would be let go twice
    t_nLocksHere |= state.nBit;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (pthread_mutex_trylock(&state.mutex) == 0)
        return true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_nLocksHere &= ~state.nBit;
    return false;
}

void CLock::Unlock()
{
    CLockState& state = CForkLockAccess::State(*this);
    pthread_mutex_unlock(&state.mutex);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // forgotten once it is let go
    t_nLocksHere &= ~state.nBit;
}

namespace {

// How the prepare handler left each lock.
enum EForkHold : unsigned char
{
    kForkTaken,  // it took the lock
    kForkOwn,    // the forking thread holds it (or is taking it, and will have it)
    kForkOther,  // another thread holds it, and the forking thread may not wait for it
};

// The handlers' state. Forks run their handlers one after the other (the C library holds its
// fork lock from the prepare handlers to the last parent or child handler); nDepth tells a fork
// from a signal handler that interrupted this very thread in a handler, which leaves all alone.
struct CForkState
{
    CForkProtection protection;
    pthread_mutexattr_t attr;  // of a lock made anew in the child
    unsigned nDepth;
    bool bEntered;
    EForkHold aeHold[kForkLocks];
};
CForkState s_fork;

EForkHold TakeForFork(CLock& lock, bool bMayWait)
{
    CLockState& state = CForkLockAccess::State(lock);
    if (bMayWait) {
        // Waits only for another thread, which holds no lock that this one holds (they are taken
        // in one order, and this one holds no later one); EDEADLK: this thread holds it itself.
        return pthread_mutex_lock(&state.mutex) == 0 ? kForkTaken : kForkOwn;
    }
    if (pthread_mutex_trylock(&state.mutex) == 0)
        return kForkTaken;
    // Busy. This thread holds a later lock, so if it noted this one it holds it: the later one is
    // asked for only while this one is held.
    return (t_nLocksHere & state.nBit) != 0 ? kForkOwn : kForkOther;
}

void PrepareFork()
{
    if (s_fork.nDepth++ != 0)
        return;
    s_fork.bEntered = s_fork.protection.pfnEnter();
    if (!s_fork.bEntered)
        return;
    const unsigned nHere = t_nLocksHere;
    s_bForkWaiting.store(true);
    for (size_t i = 0; i < kForkLocks; ++i) {
        unsigned nLater = 0;
        for (size_t j = i + 1; j < kForkLocks; ++j)
            nLater |= CForkLockAccess::State(*s_fork.protection.apLocks[j]).nBit;
        s_fork.aeHold[i] = TakeForFork(*s_fork.protection.apLocks[i], (nHere & nLater) == 0);
    }
}

void ParentAfterFork()
{
    if (--s_fork.nDepth != 0 || !s_fork.bEntered)
        return;
    for (size_t i = kForkLocks; i-- > 0;)
        if (s_fork.aeHold[i] == kForkTaken)
            pthread_mutex_unlock(&CForkLockAccess::State(*s_fork.protection.apLocks[i]).mutex);
    s_bForkWaiting.store(false);
    s_fork.protection.pfnLeave();
}

// The child's only thread has a thread id of its own: an error-checking mutex that the parent's
// thread locked cannot be unlocked here, so each lock is made anew (the unlock before tells
// thread checkers that it is let go).
void ChildAfterFork()
{
    if (--s_fork.nDepth != 0 || !s_fork.bEntered)
        return;
    pthread_mutex_t* apMutex[kForkLocks];
    for (size_t i = 0; i < kForkLocks; ++i)
        apMutex[i] = &CForkLockAccess::State(*s_fork.protection.apLocks[i]).mutex;
    for (size_t i = kForkLocks; i-- > 0;)  // all let go first, so that none is taken under another
        if (s_fork.aeHold[i] != kForkOther)
            pthread_mutex_unlock(apMutex[i]);
    for (size_t i = 0; i < kForkLocks; ++i) {
        pthread_mutex_init(apMutex[i], &s_fork.attr);
        if (s_fork.aeHold[i] == kForkOther)
            s_fork.protection.pfnAbandoned(i);
    }
    for (size_t i = 0; i < kForkLocks; ++i)
        if (s_fork.aeHold[i] == kForkOwn)
            pthread_mutex_lock(apMutex[i]);  // in their order; the forking thread's call lets go of it
    s_bForkWaiting.store(false);
    s_fork.protection.pfnLeave();
}

}  // namespace

void ProtectLocksAcrossFork(const CForkProtection& protection)
{
    s_fork.protection = protection;
    pthread_mutexattr_init(&s_fork.attr);
    pthread_mutexattr_settype(&s_fork.attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);
}

std::string GetCurrentDirectoryAnsi()
{
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr)
            return std::string(buffer.data());
        if (errno != ERANGE || buffer.size() >= (1u << 20))
            return std::string();  // deleted, unreadable or absurdly deep: no directory
        buffer.resize(buffer.size() * 2);
    }
}

bool GetRandomBytes(void* pBuffer, size_t nSize)
{
    unsigned char* p = static_cast<unsigned char*>(pBuffer);
#if defined(__linux__)
    // GRND_NONBLOCK: early in a boot, before the kernel's pool is ready, /dev/urandom answers.
    while (nSize > 0) {
        const ssize_t nGot = getrandom(p, nSize, GRND_NONBLOCK);
        if (nGot < 0 && errno == EINTR)
            continue;
        if (nGot <= 0)
            break;
        p += nGot;
        nSize -= static_cast<size_t>(nGot);
    }
    if (nSize == 0)
        return true;
#endif
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd == -1)
        return false;
    while (nSize > 0) {
        const ssize_t nGot = read(fd, p, nSize);
        if (nGot < 0 && errno == EINTR)
            continue;
        if (nGot <= 0)
            break;
        p += nGot;
        nSize -= static_cast<size_t>(nGot);
    }
    close(fd);
    return nSize == 0;
}

namespace {

// Turns a descriptor opened with O_NONBLOCK into a blocking stream.
std::FILE* ToStream(int fd, const char* pszMode)
{
    const int nFlags = fcntl(fd, F_GETFL);
    if (nFlags == -1 || fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK) == -1) {
        close(fd);
        return nullptr;
    }
    std::FILE* pFile = fdopen(fd, pszMode);
    if (pFile == nullptr)
        close(fd);
    return pFile;
}

// Opens pszPath for reading without ever waiting on a FIFO or device; only a regular file (and,
// with bAllowDirectory, a directory) is kept.
std::FILE* OpenForRead(const char* pszPath, bool bAllowDirectory, const char* pszMode)
{
    if (pszPath == nullptr)
        return nullptr;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (bAllowDirectory && S_ISDIR(st.st_mode)))) {
        close(fd);
        return nullptr;
    }
    return ToStream(fd, pszMode);
}

}  // namespace

std::FILE* OpenRegularFileForRead(const char* pszPath, bool bText)
{
    return OpenForRead(pszPath, false, bText ? "r" : "rb");
}

std::FILE* OpenEncryptedFileForRead(const char* pszPath)
{
    // A directory is let through so that its failing read is reported as a read error.
    return OpenForRead(pszPath, true, "rb");
}

std::FILE* OpenPlainFileForWrite(const char* pszPath)
{
    if (pszPath == nullptr)
        return nullptr;
    // No O_TRUNC: nothing is cut before the checks below have passed.
    const int fd = open(pszPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd == -1)
        return nullptr;
    struct stat st;
    // A new file needs no cut: truncating an empty file still costs a writeback on close.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        fchmod(fd, 0600) != 0 || (st.st_size != 0 && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    return ToStream(fd, "wb");
}

size_t ReadFileAt(std::FILE* pFile, uint64_t nOffset, void* pBuffer, size_t nSize, bool& bError)
{
    unsigned char* p = static_cast<unsigned char*>(pBuffer);
    size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t nGot = pread(fileno(pFile), p + nDone, nSize - nDone, static_cast<off_t>(nOffset + nDone));
        if (nGot < 0 && errno == EINTR)
            continue;
        if (nGot < 0)
            bError = true;
        if (nGot <= 0)
            break;
        nDone += static_cast<size_t>(nGot);
    }
    return nDone;
}

bool GetFileStamp(std::FILE* pFile, FileStamp& stamp)
{
    struct stat st;
    if (pFile == nullptr || fstat(fileno(pFile), &st) != 0)
        return false;
    stamp.nSize = static_cast<uint64_t>(st.st_size);
    stamp.nModified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

const ISystemCodePage* SystemCodePage()
{
    return nullptr;
}

void RemoveStalePlainFile(const char* /*pszPath*/)
{
}

}  // namespace dip
