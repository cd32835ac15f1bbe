// The few platform services the library uses: locks, the current directory, profile (INI) reads
// and safe file opening. Platform_posix.cpp and Platform_win32.cpp provide them.
#ifndef DEVICEINFOPARSER_PLATFORM_H
#define DEVICEINFOPARSER_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace dip {

// Separator between the current directory and a file name.
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// A non-recursive lock: a thread that holds it must not take it again.
class CLock
{
public:
    CLock();
    ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;
    void Lock();
    void Unlock();

private:
    alignas(8) unsigned char m_storage[64];  // the platform's lock object, built in place
};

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

// Opens an existing regular file for reading in binary mode ("rb") without ever blocking on a FIFO
// or device node; nullptr for anything else. bText opens in text mode ("r") instead.
std::FILE* OpenRegularFileForRead(const char* pszPath, bool bText = false);

// Opens the encrypted data file for reading in binary mode ("rb"). On POSIX it never blocks and
// refuses FIFOs, devices and sockets (nullptr), but opens a directory, whose reads then fail.
std::FILE* OpenEncryptedFileForRead(const char* pszPath);

// Opens the decrypted plain file for writing ("wb"). On POSIX: never through a symbolic link,
// owner-only (0600), only a new file or an existing regular file with a single link; nothing is
// truncated before those checks pass. On Windows: only when its full path fits MAX_PATH, as the
// profile functions and remove() need. nullptr when refused or when it cannot be created.
std::FILE* OpenPlainFileForWrite(const char* pszPath);

// Reads one profile (INI) file the way GetPrivateProfileSectionNamesA and GetPrivateProfileSectionA
// do, with the same lists and answers. On Windows it calls them; elsewhere it parses the file once.
class CProfileFile
{
public:
    explicit CProfileFile(const char* pszPath);
    ~CProfileFile();
    CProfileFile(const CProfileFile&) = delete;
    CProfileFile& operator=(const CProfileFile&) = delete;

    // The list of section names, each ended by NUL, one more NUL after the last, cut to nSize.
    uint32_t SectionNames(char* pszBuffer, uint32_t nSize);
    // The lines of the first section called pszSection (ASCII case folded), listed the same way.
    uint32_t Section(const char* pszSection, char* pszBuffer, uint32_t nSize);

private:
    struct Impl;
    Impl* m_pImpl;
};

}  // namespace dip

#endif  // DEVICEINFOPARSER_PLATFORM_H
