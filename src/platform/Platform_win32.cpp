// The platform services on Windows: SRW locks, the current directory, file opening and stamps, and
// the stale temporary file.
#include "platform/Platform.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // SRW locks
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>

#include <cstdint>
#include <cwchar>
#include <new>
#include <vector>

namespace dip {

namespace {

constexpr DWORD kDirectoryChars = 260;  // MAX_PATH: 259 characters and the terminator

SRWLOCK* AsSrwLock(unsigned char* pStorage)
{
    return reinterpret_cast<SRWLOCK*>(pStorage);
}

}  // namespace

static_assert(sizeof(SRWLOCK) <= 64, "lock storage too small");

// An SRW lock, unlike a critical section, cannot be taken twice by one thread.
CLock::CLock()
{
    new (m_storage) SRWLOCK(SRWLOCK_INIT);
}

CLock::~CLock()
{
}

void CLock::Lock()
{
    AcquireSRWLockExclusive(AsSrwLock(m_storage));
}

void CLock::Unlock()
{
    ReleaseSRWLockExclusive(AsSrwLock(m_storage));
}

std::string GetCurrentDirectoryAnsi()
{
    // The answer is not examined: a directory that does not fit leaves the buffer zero.
    wchar_t wszDirectory[kDirectoryChars] = {};
    GetCurrentDirectoryW(kDirectoryChars, wszDirectory);

    const size_t nChars = std::wcslen(wszDirectory) + 1;  // with the terminator
    std::vector<char> ansi(2 * nChars, '\0');
    if (WideCharToMultiByte(CP_THREAD_ACP, 0, wszDirectory, -1, ansi.data(),
                            static_cast<int>(ansi.size()), nullptr, nullptr) == 0)
        return std::string();
    return std::string(ansi.data());
}

std::FILE* OpenRegularFileForRead(const char* pszPath, bool bText)
{
    if (pszPath == nullptr)
        return nullptr;
    return std::fopen(pszPath, bText ? "r" : "rb");
}

std::FILE* OpenEncryptedFileForRead(const char* pszPath)
{
    if (pszPath == nullptr)
        return nullptr;
    return std::fopen(pszPath, "rb");
}

std::FILE* OpenPlainFileForWrite(const char* pszPath)
{
    if (pszPath == nullptr)
        return nullptr;
    return std::fopen(pszPath, "wb");
}

// GetFileSizeEx and GetFileTime: under Wine a tenth of what GetFileInformationByHandle costs.
bool GetFileStamp(std::FILE* pFile, FileStamp& stamp)
{
    if (pFile == nullptr)
        return false;
    const HANDLE hFile = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile)));
    LARGE_INTEGER size;
    FILETIME written;
    if (hFile == INVALID_HANDLE_VALUE || !GetFileSizeEx(hFile, &size) ||
        !GetFileTime(hFile, nullptr, nullptr, &written))
        return false;
    stamp.nSize = static_cast<uint64_t>(size.QuadPart);
    stamp.nModified = static_cast<int64_t>(
        (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    return true;
}

// remove(), as the refresh has always deleted the file: the path is read with the same code page
// as the fopen() that looked for DeviceInfo beside it. It deletes files only, and no read-only one.
void RemoveStalePlainFile(const char* pszPath)
{
    if (pszPath != nullptr)
        std::remove(pszPath);
}

}  // namespace dip
