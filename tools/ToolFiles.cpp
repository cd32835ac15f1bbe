// Files of the deviceinfo tool: inputs, owner-only outputs, the private directory and cleanup.
#include "ToolFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool {

namespace {

// Paths to remove on a signal. The handler only reads fixed arrays and calls unlink and rmdir,
// which are async-signal-safe; slots change only with the handled signals blocked.
constexpr int kCleanupSlots = 16;
struct CleanupSlot
{
    char szPath[PATH_MAX];
    volatile sig_atomic_t bUsed;
    bool bDirectory;
};
CleanupSlot g_aCleanup[kCleanupSlots];
const int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

class CSignalBlock
{
public:
    CSignalBlock()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int nSignal : kHandledSignals)
            sigaddset(&set, nSignal);
        sigprocmask(SIG_BLOCK, &set, &m_previous);
    }
    ~CSignalBlock() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }

private:
    sigset_t m_previous;
};

void RemoveSlot(const CleanupSlot& slot)
{
    if (slot.bDirectory)
        rmdir(slot.szPath);
    else
        unlink(slot.szPath);
}

extern "C" void OnSignal(int nSignal)
{
    // Newest first: files before the directory that holds them.
    for (int i = kCleanupSlots - 1; i >= 0; --i)
        if (g_aCleanup[i].bUsed)
            RemoveSlot(g_aCleanup[i]);
    // SA_RESETHAND restored the default action; it ends the process once the handler returns.
    raise(nSignal);
}

// Registers a path for removal on a signal; answers its slot, or -1 when none is free.
int Register(const std::string& strPath, bool bDirectory)
{
    if (strPath.size() >= PATH_MAX)
        return -1;
    CSignalBlock block;
    for (int i = 0; i < kCleanupSlots; ++i) {
        CleanupSlot& slot = g_aCleanup[i];
        if (!slot.bUsed) {
            std::memcpy(slot.szPath, strPath.c_str(), strPath.size() + 1);
            slot.bDirectory = bDirectory;
            slot.bUsed = 1;
            return i;
        }
    }
    return -1;
}

// Removes the slot's path (when bRemove) and frees the slot.
void Unregister(int nSlot, bool bRemove)
{
    if (nSlot < 0)
        return;
    CSignalBlock block;
    CleanupSlot& slot = g_aCleanup[nSlot];
    if (slot.bUsed && bRemove)
        RemoveSlot(slot);
    slot.bUsed = 0;
}

std::string ErrnoText(int nError)
{
    return std::strerror(nError);
}

bool WriteAll(int fd, const std::string& strData)
{
    size_t nDone = 0;
    while (nDone < strData.size()) {
        const ssize_t n = write(fd, strData.data() + nDone, strData.size() - nDone);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void InstallCleanupHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int nSignal : kHandledSignals)
        sigaddset(&action.sa_mask, nSignal);  // one handler run at a time
    for (int nSignal : kHandledSignals)
        sigaction(nSignal, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool ReadInputFile(const std::string& strPath, std::string& strData, std::string& strError)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check below refuses it.
    const int fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        strError = ErrnoText(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        strError = ErrnoText(errno);
        close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) {
        strError = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
        close(fd);
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxInputSize) {
        strError = "is larger than " + std::to_string(kMaxInputSize >> 20) + " MiB";
        close(fd);
        return false;
    }
    strData.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            strError = ErrnoText(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        if (strData.size() + static_cast<size_t>(n) > kMaxInputSize) {  // grew while being read
            strError = "is larger than " + std::to_string(kMaxInputSize >> 20) + " MiB";
            close(fd);
            return false;
        }
        strData.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool WriteOutputFile(const std::string& strPath, const std::string& strData, bool bForce,
                     std::string& strError)
{
    if (strPath == "-") {
        if (std::fwrite(strData.data(), 1, strData.size(), stdout) != strData.size() ||
            std::fflush(stdout) != 0) {
            strError = "cannot write to standard output: " + ErrnoText(errno);
            return false;
        }
        return true;
    }

    std::string strWritten;  // the path being written, removed again on failure
    int nSlot = -1;
    int fd = -1;
    if (bForce) {
        // A sibling temporary file renamed over the target: all or nothing, and owner-only.
        std::string strTemplate = strPath + ".XXXXXX";
        if (strTemplate.size() >= PATH_MAX) {
            strError = "the path is too long";
            return false;
        }
        CSignalBlock block;  // registered before a signal could leave it behind
        fd = mkstemp(&strTemplate[0]);
        if (fd == -1) {
            strError = "cannot create a file beside it: " + ErrnoText(errno);
            return false;
        }
        strWritten = strTemplate;
        nSlot = Register(strWritten, false);
    } else {
        CSignalBlock block;
        fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd == -1) {
            strError = errno == EEXIST ? "exists already (--force replaces it)"
                                       : "cannot be created: " + ErrnoText(errno);
            return false;
        }
        strWritten = strPath;
        nSlot = Register(strWritten, false);
    }

    bool bOk = WriteAll(fd, strData);
    int nError = errno;
    if (close(fd) != 0 && bOk) {
        bOk = false;
        nError = errno;
    }
    if (bOk && bForce && rename(strWritten.c_str(), strPath.c_str()) != 0) {
        bOk = false;
        nError = errno;
    }
    if (!bOk) {
        strError = "cannot be written: " + ErrnoText(nError);
        if (nSlot >= 0)
            Unregister(nSlot, true);
        else
            unlink(strWritten.c_str());
        return false;
    }
    Unregister(nSlot, false);
    return true;
}

CPrivateDir::~CPrivateDir()
{
    Leave();
    if (m_strPath.empty())
        return;
    // Files were registered after the directory: remove them first, then the directory.
    CSignalBlock block;
    for (int i = kCleanupSlots - 1; i >= 0; --i) {
        CleanupSlot& slot = g_aCleanup[i];
        if (!slot.bUsed)
            continue;
        const size_t nDir = m_strPath.size();
        if (std::strncmp(slot.szPath, m_strPath.c_str(), nDir) == 0 &&
            (slot.szPath[nDir] == '/' || slot.szPath[nDir] == '\0')) {
            RemoveSlot(slot);
            slot.bUsed = 0;
        }
    }
}

bool CPrivateDir::Create(std::string& strError)
{
    const char* pszBase = std::getenv("TMPDIR");
    std::string strTemplate = (pszBase != nullptr && *pszBase != '\0') ? pszBase : "/tmp";
    strTemplate += "/deviceinfo.XXXXXX";
    if (strTemplate.size() + 32 >= PATH_MAX) {
        strError = "the temporary directory's path is too long";
        return false;
    }
    CSignalBlock block;
    if (mkdtemp(&strTemplate[0]) == nullptr) {  // mode 0700
        strError = "cannot create a temporary directory: " + ErrnoText(errno);
        return false;
    }
    m_strPath = strTemplate;
    if (Register(m_strPath, true) < 0) {
        rmdir(m_strPath.c_str());
        m_strPath.clear();
        strError = "too many temporary paths";
        return false;
    }
    return true;
}

std::string CPrivateDir::File(const char* pszName)
{
    std::string strPath = m_strPath + "/" + pszName;
    Register(strPath, false);
    return strPath;
}

bool CPrivateDir::Enter(std::string& strError)
{
    if (m_fdPrevious == -1) {
        m_fdPrevious = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fdPrevious == -1) {
            strError = "cannot open the current directory: " + ErrnoText(errno);
            return false;
        }
    }
    if (chdir(m_strPath.c_str()) != 0) {
        strError = "cannot enter the temporary directory: " + ErrnoText(errno);
        return false;
    }
    return true;
}

void CPrivateDir::Leave()
{
    if (m_fdPrevious == -1)
        return;
    if (fchdir(m_fdPrevious) != 0) {
        // Nothing else is read relative to it; the directory itself is removed by path.
    }
    close(m_fdPrevious);
    m_fdPrevious = -1;
}

}  // namespace tool
