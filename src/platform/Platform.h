// The few platform services the library uses: locks, the current directory, profile (INI) reads
// and safe file opening. Platform_posix.cpp and Platform_win32.cpp provide them.
#ifndef DEVICEINFOPARSER_PLATFORM_H
#define DEVICEINFOPARSER_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>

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

// Receives decrypted text piece by piece, in file order.
class IPlainTextSink
{
public:
    // Stores nSize bytes; false when not all of them could be stored.
    virtual bool Write(const void* pData, size_t nSize) = 0;
    // Where the sink would store the next nSize bytes, if it keeps them in memory and has that
    // room: a writer may put them there and then Write from there, which stores them without a
    // copy. nullptr: write from a buffer of one's own. Valid until the next call.
    virtual void* Room(size_t /*nSize*/) { return nullptr; }
    // The text is complete; false when it could not be completed (a full disk, say).
    virtual bool Finish() = 0;

protected:
    ~IPlainTextSink() = default;
};

// The two list reads of a load, answered as GetPrivateProfileSectionNamesA and
// GetPrivateProfileSectionA answer them: each entry ended by NUL, one more NUL after the last,
// cut short to nSize, and the same return values.
class IProfileLists
{
public:
    virtual uint32_t SectionNames(char* pszBuffer, uint32_t nSize) = 0;
    // The lines of the first section called pszSection (ASCII case folded).
    virtual uint32_t Section(const char* pszSection, char* pszBuffer, uint32_t nSize) = 0;
    // The 1-based file line of the entry at byte nOffset of the name list, or of pszSection's line
    // list; 0 when the reader cannot tell (the Windows profile functions never can).
    virtual uint32_t NameLine(uint32_t /*nOffset*/) { return 0; }
    virtual uint32_t SectionLine(const char* /*pszSection*/, uint32_t /*nOffset*/) { return 0; }
    // What Section(pszSection, buffer, nSize) would write into a zero-filled buffer, read where
    // the reader keeps it, if it keeps it so: the list whole, its last entry's NUL and one more
    // NUL, *pnAnswer what Section would answer. nullptr: ask Section.
    virtual const char* SectionInPlace(const char* /*pszSection*/, uint32_t /*nSize*/,
                                       uint32_t* /*pnAnswer*/)
    {
        return nullptr;
    }

protected:
    ~IProfileLists() = default;
};

// Where one load's decrypted text goes before the profile reads, the platform's way.
// - POSIX: nowhere on disk. Sink() and Lists() are the in-memory reader handed in.
// - Windows: a temporary file at pszIniPath, made new for this load (what stood there is deleted
//   first, then the file is created exclusively), held open shared for reading only while it
//   exists, read by the system's profile functions, and deleted by the destructor. Loads of all
//   processes of the logon session that use the same path exclude each other meanwhile.
class CPlainTextStage
{
public:
    CPlainTextStage(const char* pszIniPath, IPlainTextSink& memorySink, IProfileLists& memoryLists);
    ~CPlainTextStage();
    CPlainTextStage(const CPlainTextStage&) = delete;
    CPlainTextStage& operator=(const CPlainTextStage&) = delete;

    // Makes the stage ready; false when the text has nowhere to go (Windows: another process
    // holds the path beyond the wait, or what stands there cannot be replaced). Nothing is
    // written then, and nothing of anybody else's is touched.
    bool Open();
    // Where the decoder writes; valid after Open() succeeded.
    IPlainTextSink& Sink();
    // Where the loader reads the lists; valid once Sink().Finish() succeeded.
    IProfileLists& Lists();

private:
    struct Impl;
    Impl* m_pImpl;
};

#if defined(_WIN32)
// The name of the mutex by which the stage at pszIniPath excludes other processes: "Local\", a
// fixed prefix and a hash of the path's full form folded to upper case. Empty when the path is
// refused (its full form does not fit MAX_PATH).
std::wstring StageLockName(const char* pszIniPath);

// For tests only: pfnHook runs in every stage once the decrypted text is complete, before the
// profile functions read it, with the path they read it by. Null (the default) runs nothing.
// Set it only while no refresh runs.
void SetStageHookForTests(void (*pfnHook)(const char* pszPath));
#endif

}  // namespace dip

#endif  // DEVICEINFOPARSER_PLATFORM_H
