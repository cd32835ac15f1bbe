// The deviceinfo tool on POSIX: inputs, outputs, private directories, cleanup, the editor.
#include "ToolFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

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
const int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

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
    CSignalBlock(const CSignalBlock&) = delete;
    CSignalBlock& operator=(const CSignalBlock&) = delete;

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

// The child that RunChild waits for (0: none), and the first signal that came meanwhile.
volatile sig_atomic_t g_nChild = 0;
volatile sig_atomic_t g_nDeferred = 0;

// Sends nSignal to pid's descendants, then to pid, with async-signal-safe calls only: the
// children are read from /proc/PID/task/PID/children, so that a shell between the tool and the
// editor cannot leave the editor without the signal by dying first.
void SignalTree(pid_t pid, int nSignal, int nDepth)
{
    char szPath[64] = "/proc/";
    char szPid[16];
    int n = 0;
    for (unsigned long u = static_cast<unsigned long>(pid); n == 0 || u != 0; u /= 10)
        szPid[n++] = static_cast<char>('0' + u % 10);
    size_t nLen = 6;
    for (int k = 0; k < 2; ++k) {
        for (int i = n - 1; i >= 0; --i)
            szPath[nLen++] = szPid[i];
        const char* pszPart = k == 0 ? "/task/" : "/children";
        for (const char* p = pszPart; *p != '\0'; ++p)
            szPath[nLen++] = *p;
    }
    szPath[nLen] = '\0';
    const int fd = nDepth < 8 ? open(szPath, O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        char buffer[512];
        const ssize_t nRead = read(fd, buffer, sizeof(buffer));
        close(fd);
        long nChild = 0;
        for (ssize_t i = 0; i <= nRead; ++i) {
            if (i < nRead && buffer[i] >= '0' && buffer[i] <= '9') {
                nChild = nChild * 10 + (buffer[i] - '0');
            } else if (nChild != 0) {
                SignalTree(static_cast<pid_t>(nChild), nSignal, nDepth + 1);
                nChild = 0;
            }
        }
    }
    kill(pid, nSignal);
}

void RemoveAllSlots()
{
    // Newest first: files before the directory that holds them.
    for (int i = kCleanupSlots - 1; i >= 0; --i)
        if (g_aCleanup[i].bUsed)
            RemoveSlot(g_aCleanup[i]);
}

extern "C" void OnSignal(int nSignal, siginfo_t* pInfo, void*)
{
    const pid_t child = static_cast<pid_t>(g_nChild);
    if (child > 0 && nSignal != SIGPIPE) {
        if (g_nDeferred == 0)
            g_nDeferred = nSignal;
        // The terminal's SIGINT and SIGQUIT reach the child by its process group already.
        const bool bSentByAProcess = pInfo != nullptr && pInfo->si_code <= 0;
        if (nSignal == SIGTERM || nSignal == SIGHUP || bSentByAProcess)
            SignalTree(child, nSignal, 0);
        return;
    }
    RemoveAllSlots();
    // The default action, once the handler returns and the signal (blocked while it runs) is
    // delivered again.
    signal(nSignal, SIG_DFL);
    raise(nSignal);
}

// Registers a path for removal on a signal; answers its slot, or -1 when none is free.
int Register(const std::string& strPath, bool bDirectory)
{
    if (strPath.size() >= PATH_MAX)
        return -1;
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

const char* TypeName(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device node";
    return "not a regular file";
}

mode_t CurrentUmask()
{
    const mode_t mask = umask(077);
    umask(mask);
    return mask;
}

// Writes strData into a new file beside strPath and renames it over strPath. The target is looked
// at again just before the rename, so that nothing but a regular file or a symbolic link is ever
// replaced; pOwner, when given, is the owner the new file gets where that is allowed.
bool WriteBesideAndRename(const std::string& strPath, const std::string& strData, mode_t mode,
                          std::string& strError, const struct stat* pOwner = nullptr,
                          const std::function<bool()>* pStillSame = nullptr, std::string* pstrKept = nullptr)
{
    std::string strTemplate = strPath + (pStillSame != nullptr ? ".edited.XXXXXX" : ".XXXXXX");
    if (strTemplate.size() >= PATH_MAX) {
        strError = "the path is too long";
        return false;
    }
    int fd = -1;
    int nSlot = -1;
    {
        CSignalBlock block;  // registered before a signal could leave it behind
        fd = mkstemp(&strTemplate[0]);
        if (fd == -1) {
            strError = "cannot create a file beside it: " + ErrnoText(errno);
            return false;
        }
        nSlot = Register(strTemplate, false);
    }
    if (pOwner != nullptr && fchown(fd, pOwner->st_uid, pOwner->st_gid) != 0) {
        // Not ours to give away: the new file stays the caller's own, with the mode asked for.
    }
    bool bOk = fchmod(fd, mode) == 0 && WriteAll(fd, strData);
    int nError = errno;
    if (close(fd) != 0 && bOk) {
        bOk = false;
        nError = errno;
    }
    if (bOk) {
        struct stat st;
        if (lstat(strPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            strError = std::string("is ") + TypeName(st.st_mode) + ": refused";
            Unregister(nSlot, true);
            return false;
        }
        if (pStillSame != nullptr && *pStillSame && !(*pStillSame)()) {
            strError.clear();
            if (pstrKept != nullptr)
                *pstrKept = strTemplate;
            Unregister(nSlot, false);  // kept: it is the only copy of the edit
            return false;
        }
        if (rename(strTemplate.c_str(), strPath.c_str()) != 0) {
            bOk = false;
            nError = errno;
        }
    }
    if (!bOk) {
        strError = "cannot be written: " + ErrnoText(nError);
        Unregister(nSlot, true);
        return false;
    }
    Unregister(nSlot, false);
    return true;
}

}  // namespace

void InstallSignalHandlers()
{
    // A core file would hold the plain text; children (the editor) inherit the limit.
    struct rlimit limit;
    if (getrlimit(RLIMIT_CORE, &limit) == 0) {
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &limit);
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnSignal;
    action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a wait for the child sees the signal
    sigemptyset(&action.sa_mask);
    for (int nSignal : kHandledSignals)
        sigaddset(&action.sa_mask, nSignal);  // one handler run at a time
    // Set even where the parent ignored it: a closed pipe must end the tool.
    for (int nSignal : kHandledSignals)
        sigaction(nSignal, &action, nullptr);
}

namespace {

// After a signal, a shell between the tool and the editor may die of it at once while the
// editor, which got it too, is still ending: such orphans are re-parented to the tool (a child
// subreaper), which waits for them a while before it removes the text they may still be writing.
void WaitForOrphans()
{
    for (int i = 0; i < 300; ++i) {
        const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
        if (reaped < 0 && errno != EINTR)
            return;  // no children left
        if (reaped == 0)
            usleep(10000);
    }
}

}  // namespace

bool RunChild(const std::vector<std::string>& vecArgv, CChildEnd& end, std::string& strError)
{
#if defined(__linux__)
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif
    std::vector<char*> argv;
    for (const std::string& strArg : vecArgv)
        argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    end = CChildEnd();
    pid_t pid = -1;
    {
        CSignalBlock block;  // g_nChild is set before any handled signal can look at it
        pid = fork();
        if (pid == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);  // the handlers go with the exec
            execvp(argv[0], argv.data());
            const int nError = errno;
            const std::string strText = "deviceinfo: cannot run " + vecArgv[0] + ": " + ErrnoText(nError) + "\n";
            if (write(2, strText.data(), strText.size()) < 0) {
            }
            _exit(127);
        }
        if (pid < 0) {
            strError = "cannot start " + vecArgv[0] + ": " + ErrnoText(errno);
            return false;
        }
        g_nDeferred = 0;
        g_nChild = pid;
    }
    // Wait for the end without reaping, so that the handler never signals a reused pid.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        CSignalBlock block;
        g_nChild = 0;
        end.nDeferred = g_nDeferred;
        g_nDeferred = 0;
    }
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    end.bExited = WIFEXITED(nStatus);
    end.nExitCode = end.bExited ? WEXITSTATUS(nStatus) : 0;
    if (!end.bExited)
        end.strHow = "by signal " + std::to_string(WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0);
    if (end.nDeferred != 0)
        WaitForOrphans();
    return true;
}

void EndBySignal(int nSignal)
{
    sigset_t set;
    sigemptyset(&set);
    for (int n : kHandledSignals)
        sigaddset(&set, n);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    RemoveAllSlots();
    signal(nSignal, SIG_DFL);
    sigemptyset(&set);
    sigaddset(&set, nSignal);
    raise(nSignal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // delivered here
    _exit(128 + nSignal);
}

bool ReadInput(const std::string& strPath, std::string& strData, std::string& strError)
{
    const bool bStdin = strPath == "-";
    int fd = 0;
    if (!bStdin) {
        struct stat st;
        if (stat(strPath.c_str(), &st) != 0) {
            strError = ErrnoText(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
            strError = std::string("is ") + TypeName(st.st_mode) + ", not a file to read";
            return false;
        }
        // A FIFO opens once a writer comes, as for any reader; a device swapped in meanwhile
        // is caught by the check below.
        fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd == -1) {
            strError = ErrnoText(errno);
            return false;
        }
    }
    struct stat st;
    const bool bStat = fstat(fd, &st) == 0;
    if (!bStat || S_ISDIR(st.st_mode) ||
        (!bStdin && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode))) {
        strError = !bStat ? ErrnoText(errno)
                          : std::string("is ") + TypeName(st.st_mode) + ", not a file to read";
        if (!bStdin)
            close(fd);
        return false;
    }
    const std::string strTooLarge = "is larger than " + std::to_string(kMaxInputSize >> 20) + " MiB";
    if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > kMaxInputSize) {
        strError = strTooLarge;
        if (!bStdin)
            close(fd);
        return false;
    }
    strData.clear();
    char buffer[65536];
    bool bOk = true;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            strError = ErrnoText(errno);
            bOk = false;
            break;
        }
        if (n == 0)
            break;
        if (strData.size() + static_cast<size_t>(n) > kMaxInputSize) {
            strError = strTooLarge;
            bOk = false;
            break;
        }
        strData.append(buffer, static_cast<size_t>(n));
    }
    if (!bStdin)
        close(fd);
    return bOk;
}

bool WriteStdout(const std::string& strData)
{
    return std::fwrite(strData.data(), 1, strData.size(), stdout) == strData.size() &&
           std::fflush(stdout) == 0;
}

bool WriteOutput(const std::string& strPath, const std::string& strData, bool bForce,
                 OutputKind eKind, std::string& strError)
{
    if (strPath == "-") {
        if (!WriteStdout(strData)) {
            strError = "cannot write to standard output: " + ErrnoText(errno);
            return false;
        }
        return true;
    }
    const mode_t mode = eKind == OutputKind::kPrivate ? 0600 : (0666 & ~CurrentUmask());

    struct stat st;
    if (lstat(strPath.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (!bForce) {
                strError = "is a symbolic link (--force replaces the link itself, never its target)";
                return false;
            }
        } else if (!S_ISREG(st.st_mode)) {
            strError = std::string("is ") + TypeName(st.st_mode) +
                       ": only a regular file is written (also with --force)";
            return false;
        } else if (!bForce) {
            strError = st.st_nlink > 1
                           ? "exists already and has " + std::to_string(st.st_nlink) +
                                 " hard links (--force writes a new file under this name; the "
                                 "other names keep the old content)"
                           : std::string("exists already (--force replaces it)");
            return false;
        }
        return WriteBesideAndRename(strPath, strData, mode, strError);
    }
    if (errno != ENOENT) {
        strError = "cannot be created: " + ErrnoText(errno);
        return false;
    }

    // A new file: created exclusively, so nothing that appeared meanwhile is written through.
    int fd = -1;
    int nSlot = -1;
    {
        CSignalBlock block;
        fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  eKind == OutputKind::kPrivate ? 0600 : 0666);
        if (fd == -1) {
            strError = errno == EEXIST ? "exists already (--force replaces it)"
                                       : "cannot be created: " + ErrnoText(errno);
            return false;
        }
        nSlot = Register(strPath, false);
    }
    bool bOk = WriteAll(fd, strData);
    int nError = errno;
    if (close(fd) != 0 && bOk) {
        bOk = false;
        nError = errno;
    }
    if (!bOk) {
        strError = "cannot be written: " + ErrnoText(nError);
        if (nSlot >= 0)
            Unregister(nSlot, true);
        else
            unlink(strPath.c_str());
        return false;
    }
    Unregister(nSlot, false);
    return true;
}

bool ReplaceFile(const std::string& strPath, const std::string& strData, const CFileIdentity& old,
                 std::string& strError, const std::function<bool()>& stillSame, std::string* pstrKept)
{
    struct stat stOld;
    std::memset(&stOld, 0, sizeof(stOld));
    stOld.st_uid = static_cast<uid_t>(old.nOwner);
    stOld.st_gid = static_cast<gid_t>(old.nGroup);
    return WriteBesideAndRename(strPath, strData, static_cast<mode_t>(old.nMode & 07777), strError, &stOld,
                                stillSame ? &stillSame : nullptr, pstrKept);
}

bool IdentifyFile(const std::string& strPath, CFileIdentity& identity, std::string& strError)
{
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0) {
        strError = ErrnoText(errno);
        return false;
    }
    identity.bRegular = S_ISREG(st.st_mode);
    identity.nDevice = static_cast<unsigned long long>(st.st_dev);
    identity.nFile = static_cast<unsigned long long>(st.st_ino);
    identity.nMode = static_cast<unsigned>(st.st_mode);
    identity.nOwner = static_cast<unsigned>(st.st_uid);
    identity.nGroup = static_cast<unsigned>(st.st_gid);
    return true;
}

bool SameFile(const CFileIdentity& a, const CFileIdentity& b)
{
    return a.nDevice == b.nDevice && a.nFile == b.nFile;
}

bool PathExists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

bool SameDirectory(const std::string& strA, const std::string& strB)
{
    struct stat stA, stB;
    return stat(strA.c_str(), &stA) == 0 && stat(strB.c_str(), &stB) == 0 && stA.st_dev == stB.st_dev &&
           stA.st_ino == stB.st_ino;
}

std::string BaseName(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

std::string DirName(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string(".") : nSlash == 0 ? std::string("/") : strPath.substr(0, nSlash);
}

std::string JoinPath(const std::string& strDir, const std::string& strName)
{
    return strDir + "/" + strName;
}

bool ResolvePath(const std::string& strPath, std::string& strTarget, std::string& strError)
{
    char* pszReal = realpath(strPath.c_str(), nullptr);
    if (pszReal == nullptr) {
        strError = ErrnoText(errno);
        return false;
    }
    strTarget = pszReal;
    std::free(pszReal);
    return true;
}

void PutText(std::FILE* pStream, const std::string& strText)
{
    std::fwrite(strText.data(), 1, strText.size(), pStream);
}

TextEncoding TerminalEncoding()
{
    return LocaleIsUtf8() ? TextEncoding::kUtf8 : TextEncoding::kSingleByte;
}

bool IsTerminal(int fd)
{
    return isatty(fd) == 1;
}

std::FILE* MemoryFile(const std::string& strData)
{
    int fd = memfd_create("deviceinfo", MFD_CLOEXEC);
    if (fd == -1) {
        std::FILE* pFile = std::tmpfile();  // unlinked at once: no name is ever left behind
        if (pFile == nullptr)
            return nullptr;
        fd = dup(fileno(pFile));
        std::fclose(pFile);
        if (fd == -1)
            return nullptr;
    }
    size_t nDone = 0;
    while (nDone < strData.size()) {
        const ssize_t n = write(fd, strData.data() + nDone, strData.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int nError = errno;
            close(fd);
            errno = nError;
            return nullptr;
        }
        nDone += static_cast<size_t>(n);
    }
    std::FILE* pFile = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
    if (pFile == nullptr)
        close(fd);
    return pFile;
}

std::string PlatformManual()
{
    return std::string();  // the man page, deviceinfo(1), tells the rest
}

const char* EndingName(int nDeferred)
{
    switch (nDeferred) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "a signal";
    }
}

namespace {

bool IsPlainWord(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_./+,:=@%-", c) != nullptr;
}

// Whether the program strWord runs (found in PATH, links resolved) is Vim or a relative of it.
bool IsVim(const std::string& strWord)
{
    std::string strPath = strWord;
    if (strWord.find('/') == std::string::npos) {
        const char* pszPath = std::getenv("PATH");
        std::string strDirs = pszPath != nullptr ? pszPath : "/usr/bin:/bin";
        strPath.clear();
        for (size_t nPos = 0; nPos <= strDirs.size();) {
            size_t nEnd = strDirs.find(':', nPos);
            if (nEnd == std::string::npos)
                nEnd = strDirs.size();
            const std::string strCandidate =
                (nEnd == nPos ? std::string(".") : strDirs.substr(nPos, nEnd - nPos)) + "/" + strWord;
            if (access(strCandidate.c_str(), X_OK) == 0) {
                strPath = strCandidate;
                break;
            }
            nPos = nEnd + 1;
        }
        if (strPath.empty())
            return false;
    }
    char* pszReal = realpath(strPath.c_str(), nullptr);
    if (pszReal == nullptr)
        return false;
    std::string strName = pszReal;
    std::free(pszReal);
    strName = strName.substr(strName.rfind('/') + 1);
    for (const char* pszPrefix : {"vim", "nvim", "gvim", "rvim"})
        if (strName.compare(0, std::strlen(pszPrefix), pszPrefix) == 0)
            return true;
    return strName == "view";
}

// What Vim is told so that it keeps nothing beside the text, or anywhere: no swap file, no
// backup (also none while writing), no undo file, no viminfo. An editor of another kind keeps
// such files where its own settings put them.
const char* const kVimOptions[] = {"-n", "-i", "NONE", "-c", "set nobackup nowritebackup noundofile"};

}  // namespace

// A command of plain words is run itself, any other by /bin/sh; either way the path is its last
// argument.
std::vector<std::string> EditorCommand(const std::string& strPath, std::string& strEditor)
{
    const char* pszEditor = EditorFromEnvironment();
    strEditor = pszEditor != nullptr ? pszEditor : "vi";
    std::vector<std::string> vecWords;
    std::string strWord;
    for (const char c : strEditor + " ") {
        if (c != ' ' && c != '\t') {
            strWord += c;
        } else if (!strWord.empty()) {
            vecWords.push_back(strWord);
            strWord.clear();
        }
    }
    auto plain = [](const std::string& str) { return std::all_of(str.begin(), str.end(), IsPlainWord); };
    const bool bVim = plain(vecWords[0]) && IsVim(vecWords[0]);
    if (std::all_of(vecWords.begin(), vecWords.end(), plain)) {
        if (bVim)
            vecWords.insert(vecWords.begin() + 1, std::begin(kVimOptions), std::end(kVimOptions));
        vecWords.push_back(strPath);
        return vecWords;
    }
    std::string strCommand = strEditor;
    if (bVim) {
        std::string strOptions;
        for (const char* pszOption : kVimOptions)
            strOptions += std::string(" '") + pszOption + "'";
        const size_t nFirstEnd = strEditor.find_first_of(" \t", strEditor.find_first_not_of(" \t"));
        strCommand.insert(nFirstEnd, strOptions);  // a second word follows, or the command is plain
    }
    return {"/bin/sh", "-c", strCommand + " \"$1\"", "sh", strPath};
}

void CPrivateDir::RemoveAllBut(const std::string& strKeep)
{
    if (m_strPath.empty())
        return;
    CSignalBlock block;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_strPath, error))
        if (entry.path().filename() != strKeep)
            std::filesystem::remove_all(entry.path(), error);  // links themselves, never targets
}

void CPrivateDir::Remove()
{
    if (m_strPath.empty())
        return;
    CSignalBlock block;
    std::error_code error;
    std::filesystem::remove_all(m_strPath, error);
    // The registered paths inside it are gone: free their slots.
    const size_t nDir = m_strPath.size();
    for (int i = kCleanupSlots - 1; i >= 0; --i) {
        CleanupSlot& slot = g_aCleanup[i];
        if (slot.bUsed && std::strncmp(slot.szPath, m_strPath.c_str(), nDir) == 0 &&
            (slot.szPath[nDir] == '/' || slot.szPath[nDir] == '\0')) {
            RemoveSlot(slot);
            slot.bUsed = 0;
        }
    }
    m_strPath.clear();
}

bool CPrivateDir::Create(std::string& strError)
{
    const char* pszBase = std::getenv("TMPDIR");
    std::string strTemplate = (pszBase != nullptr && *pszBase != '\0') ? pszBase : "/tmp";
    strTemplate += "/deviceinfo.XXXXXX";
    if (strTemplate.size() + 256 >= PATH_MAX) {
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

std::string CPrivateDir::WriteFile(const std::string& strName, const std::string& strData,
                                   std::string& strError)
{
    const std::string strPath = m_strPath + "/" + strName;
    int fd = -1;
    int nSlot = -1;
    {
        CSignalBlock block;
        fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd == -1) {
            strError = "cannot create " + strPath + ": " + ErrnoText(errno);
            return std::string();
        }
        nSlot = Register(strPath, false);
    }
    bool bOk = WriteAll(fd, strData);
    const int nError = errno;
    bOk = close(fd) == 0 && bOk;
    if (!bOk || nSlot < 0) {
        strError = "cannot write " + strPath + ": " + ErrnoText(nSlot < 0 ? ENFILE : nError);
        if (nSlot >= 0)
            Unregister(nSlot, true);
        else
            unlink(strPath.c_str());
        return std::string();
    }
    return strPath;
}

}  // namespace tool

int main(int argc, char** argv)
{
    return ToolMain(argc, argv);
}
