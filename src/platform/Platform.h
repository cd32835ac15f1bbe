// What differs between the platforms the library runs on, and nothing else: where the process-wide
// state closes, locks (on POSIX also through fork), the current directory and the path separator,
// opening and reading files, an open file's stamp, the system's code page for text conversion,
// random bytes for the reader's hash key, and the plain file older Windows builds left behind.
// Platform_posix.cpp and Platform_win32.cpp provide them; the debug output is DebugOutput.h's.
#ifndef DEVICEINFOPARSER_PLATFORM_H
#define DEVICEINFOPARSER_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dip {

// Whether the library's static destruction is where its process-wide state closes. On POSIX it
// is: it runs at dlclose and at exit alike, and the state is then freed only when no call is in
// progress. The Windows DLL closes from DllMain instead, which tells FreeLibrary from process exit.
#if defined(_WIN32)
constexpr bool kCloseAtStaticDestruction = false;
#else
constexpr bool kCloseAtStaticDestruction = true;
#endif

// Separator between the current directory and a file name.
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// A non-recursive lock: a thread that holds it must not take it again. On POSIX each thread keeps
// a record of the locks it holds, is waiting for or is letting go, which the fork handlers read
// (ProtectLocksAcrossFork).
class CLock
{
public:
    CLock();
    ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;
    void Lock();
    // Takes the lock only if no thread holds it, this one included, without waiting.
    bool TryLock();
    void Unlock();

private:
    friend struct CForkLockAccess;  // the fork handlers (POSIX)
    alignas(8) unsigned char m_storage[64];  // the platform's lock object, built in place
};

// Locks carried through fork() (POSIX), where a host may fork at any moment from any thread, also
// from a signal handler that interrupted a call on the forking thread. Call once, at load:
// handlers registered with pthread_atfork then, before each fork, take apLocks in their order
// (which must be the order in which every path takes them), waiting for other threads but never
// for a lock the forking thread holds or is taking, nor for one while it may hold a later one;
// after the fork the parent lets go of what they took, and in the child every lock starts free,
// except one the forking thread held, which it holds again (its call goes on in the child and
// lets go of it). pfnEnter runs first and may decline (the library is closing): then nothing is
// touched. pfnLeave ends what pfnEnter began. pfnAbandoned runs in the child for a lock that a
// thread the fork left behind held (only ever one before a lock the forking thread holds): what
// it guards may be half written. Windows has no fork: there it does nothing.
constexpr size_t kForkLocks = 2;
struct CForkProtection
{
    CLock* apLocks[kForkLocks];
    bool (*pfnEnter)();
    void (*pfnLeave)();
    void (*pfnAbandoned)(size_t nLock);
};
void ProtectLocksAcrossFork(const CForkProtection& protection);

// Holds a CLock for the lifetime of a scope.
class CLockGuard
{
public:
    explicit CLockGuard(CLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CLockGuard() { m_lock.Unlock(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CLock& m_lock;
};

// The current directory as 8-bit text in the thread's ANSI code page; empty when it cannot be had
// (on Windows also when it does not fit into 259 characters).
std::string GetCurrentDirectoryAnsi();

// Fills nSize bytes with random bytes of the system's cryptographic source (POSIX: getrandom, else
// /dev/urandom; Windows: msvcrt's rand_s); never blocks. False when no source could be read.
bool GetRandomBytes(void* pBuffer, size_t nSize);

// Opens an existing regular file for reading in binary mode ("rb") without ever blocking on a FIFO
// or device node; nullptr for anything else. bText opens in text mode ("r") instead.
std::FILE* OpenRegularFileForRead(const char* pszPath, bool bText = false);

// Opens the encrypted data file for reading in binary mode ("rb"). On POSIX it never blocks and
// refuses FIFOs, devices and sockets (nullptr), but opens a directory, whose reads then fail.
std::FILE* OpenEncryptedFileForRead(const char* pszPath);

// Opens a plain file that the decrypted text is written to on request (DecryptDeviceInfoFile; no
// refresh writes one) for writing ("wb"). On POSIX: never through a symbolic link, owner-only
// (0600), only a new file or an existing regular file with a single link; nothing is truncated
// before those checks pass. nullptr when refused or when it cannot be created.
std::FILE* OpenPlainFileForWrite(const char* pszPath);

// Reads up to nSize bytes of pFile from byte nOffset on, fewer only at the end of the file, and
// answers how many; bError is set on a read error. POSIX reads with pread: the file's position,
// which a child of fork() shares, is neither used nor moved, so a fork in the middle of a read
// leaves both processes reading the whole file.
size_t ReadFileAt(std::FILE* pFile, uint64_t nOffset, void* pBuffer, size_t nSize, bool& bError);

// What an open file looks like now: enough to tell that it was rewritten in place between two
// looks (its size and modification time; a new file renamed over its path leaves the open one as
// it was, while its change time moves as the rename unlinks it, so that is not compared). Best
// effort: a rewrite of the same size within the file system's time granularity looks the same.
struct FileStamp
{
    uint64_t nSize = 0;
    int64_t nModified = 0;  // platform units (POSIX: ns since the epoch; Windows: FILETIME)
};

// The stamp of an open file; false when it cannot be had.
bool GetFileStamp(std::FILE* pFile, FileStamp& stamp);

inline bool operator==(const FileStamp& a, const FileStamp& b)
{
    return a.nSize == b.nSize && a.nModified == b.nModified;
}

// The system's ANSI code page (CP_ACP), with which the Windows profile functions decode a file's
// text: UTF-8 and UTF-16 are converted to it, and where it is a multi-byte one, 8-bit text is read
// as the characters it decodes to. POSIX has none: the reader keeps its own Windows-1252 rules.
class ISystemCodePage
{
public:
    // GetCPInfo: MaxCharSize above 1.
    virtual bool IsMultiByte() const = 0;
    // A byte that starts a two-byte character (always false on a single-byte code page).
    virtual bool IsLeadByte(unsigned char b) const = 0;
    // One UTF-16 code unit in the code page, as WideCharToMultiByte makes it with default flags:
    // its 1 or 2 bytes into pOut (the answer); bExact when they convert back to the same unit.
    virtual size_t FromUtf16(uint16_t wch, unsigned char pOut[2], bool& bExact) const = 0;
    // 8-bit text as MultiByteToWideChar reads it with the code page, appended to out. The text
    // must end where a character ends (after a byte that is not a lead byte, or at the file's end).
    virtual void ToUtf16(const unsigned char* p, size_t n, std::vector<uint16_t>& out) const = 0;

protected:
    ~ISystemCodePage() = default;
};

// The process's ANSI code page; nullptr on POSIX.
const ISystemCodePage* SystemCodePage();

// The temporary plain file of a refresh, DeviceInfo.ini beside DeviceInfo (or .//DeviceInfo.ini),
// which no refresh writes or reads: the decrypted text never leaves memory.
// - Windows: a file at pszPath is deleted, so that plain text left there by an older build of the
//   DLL does not outlive the next refresh. A directory, a read-only file or a file that another
//   process holds open stays; nothing is reported.
// - POSIX: nothing is done; a file there is the user's.
void RemoveStalePlainFile(const char* pszPath);

}  // namespace dip

#endif  // DEVICEINFOPARSER_PLATFORM_H
