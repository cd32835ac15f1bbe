// The platform services on Windows: SRW locks, the current directory, the real profile functions
// and the temporary file in which a refresh stages the decrypted text for them.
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

// How long a refresh waits for another process's refresh of the same temporary file. A refresh
// holds the lock for a few milliseconds; the wait is spent under the refresh lock, so every other
// refresh of this process waits with it, and until a load has succeeded every query refreshes
// first: a holder that never lets go costs each query at most this long, and the query then
// answers from the table as it is.
constexpr DWORD kStageWaitMilliseconds = 3000;
const wchar_t kStageLockPrefix[] = L"Local\\DeviceInfoParser.PlainTextStage.";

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

namespace {

// The wide form of an ANSI path. The profile functions convert their path argument with the ANSI
// code page, the ANSI file functions with theirs (the OEM page after SetFileApisToOEM): a path that
// the two would read differently is refused, so that the file read is always the file made.
bool WidePath(const char* pszPath, std::wstring& wstrWide)
{
    const auto convert = [pszPath](UINT nCodePage, std::wstring& wstrOut) {
        const int nWide = MultiByteToWideChar(nCodePage, 0, pszPath, -1, nullptr, 0);
        if (nWide <= 0)
            return false;
        wstrOut.assign(static_cast<size_t>(nWide), L'\0');
        if (MultiByteToWideChar(nCodePage, 0, pszPath, -1, &wstrOut[0], nWide) != nWide)
            return false;
        wstrOut.pop_back();  // the terminator
        return true;
    };
    if (!convert(CP_ACP, wstrWide))
        return false;
    std::wstring wstrOem;
    return AreFileApisANSI() || (convert(CP_OEMCP, wstrOem) && wstrOem == wstrWide);
}

// The full form of an ANSI path (GetFullPathNameW); false when it does not fit MAX_PATH, since the
// profile functions cannot read a file by a longer path.
bool FullPathWithinMaxPath(const char* pszPath, std::wstring& wstrFull)
{
    std::wstring wstrWide;
    if (pszPath == nullptr || !WidePath(pszPath, wstrWide))
        return false;
    const DWORD nFull = GetFullPathNameW(wstrWide.c_str(), 0, nullptr, nullptr);  // with the NUL
    if (nFull == 0 || nFull > MAX_PATH)
        return false;
    wstrFull.assign(nFull, L'\0');
    const DWORD nCopied = GetFullPathNameW(wstrWide.c_str(), nFull, &wstrFull[0], nullptr);
    if (nCopied == 0 || nCopied >= nFull)
        return false;
    wstrFull.resize(nCopied);
    return true;
}

bool FitsMaxPath(const char* pszPath)
{
    std::wstring wstrFull;
    return FullPathWithinMaxPath(pszPath, wstrFull);
}

}  // namespace

std::FILE* OpenPlainFileForWrite(const char* pszPath)
{
    if (pszPath == nullptr)
        return nullptr;
    // Wide file functions create paths longer than MAX_PATH, but the profile functions cannot
    // read such a file and remove() cannot delete it: the plain text would stay on disk.
    if (!FitsMaxPath(pszPath))
        return nullptr;
    return std::fopen(pszPath, "wb");
}

bool GetFileStamp(std::FILE* pFile, FileStamp& stamp)
{
    if (pFile == nullptr)
        return false;
    const HANDLE hFile = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile)));
    BY_HANDLE_FILE_INFORMATION info;
    if (hFile == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(hFile, &info))
        return false;
    stamp.nSize = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.nModified = static_cast<int64_t>(
        (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    return true;
}

namespace {

// The system's profile functions over one file.
class CSystemProfile : public IProfileLists
{
public:
    explicit CSystemProfile(const char* pszPath) : m_strPath(pszPath != nullptr ? pszPath : "") {}

    uint32_t SectionNames(char* pszBuffer, uint32_t nSize) override
    {
        if (pszBuffer == nullptr || nSize == 0)
            return 0;  // the system function would fault on a null buffer
        return GetPrivateProfileSectionNamesA(pszBuffer, nSize, m_strPath.c_str());
    }

    uint32_t Section(const char* pszSection, char* pszBuffer, uint32_t nSize) override
    {
        if (pszBuffer == nullptr || nSize == 0)
            return 0;
        if (pszSection == nullptr) {
            pszBuffer[0] = '\0';
            return 0;
        }
        if (nSize == 1) {
            // The system function writes two bytes into a one-byte buffer.
            char szScratch[2] = {};
            const DWORD nResult =
                GetPrivateProfileSectionA(pszSection, szScratch, 2, m_strPath.c_str());
            pszBuffer[0] = szScratch[0];
            return nResult;
        }
        return GetPrivateProfileSectionA(pszSection, pszBuffer, nSize, m_strPath.c_str());
    }

private:
    std::string m_strPath;
};

}  // namespace

// The stage's lock: a named mutex of the logon session ("Local\"), named after the full path
// folded to upper case (as the file system compares names), hashed, since a mutex name may not
// hold a backslash. FNV-1a, 64 bits, over the UTF-16 code units; two paths that happen to share a
// hash only wait for each other.
namespace {

std::wstring LockNameOfFullPath(const std::wstring& wstrFull)
{
    const int nChars = static_cast<int>(wstrFull.size());
    std::wstring wstrFolded(wstrFull.size(), L'\0');
    if (nChars == 0 || LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wstrFull.data(), nChars,
                                    &wstrFolded[0], nChars) != nChars)
        return std::wstring();
    uint64_t nHash = 14695981039346656037ull;
    for (const wchar_t ch : wstrFolded) {
        nHash ^= static_cast<uint16_t>(ch);
        nHash *= 1099511628211ull;
    }
    wchar_t wszHex[17] = {};
    for (int i = 15; i >= 0; --i, nHash >>= 4)
        wszHex[i] = L"0123456789abcdef"[nHash & 0xF];
    return std::wstring(kStageLockPrefix) + wszHex;
}

void (*g_pfnStageHook)(const char* pszPath) = nullptr;

}  // namespace

std::wstring StageLockName(const char* pszIniPath)
{
    std::wstring wstrFull;
    return FullPathWithinMaxPath(pszIniPath, wstrFull) ? LockNameOfFullPath(wstrFull)
                                                       : std::wstring();
}

void SetStageHookForTests(void (*pfnHook)(const char* pszPath))
{
    g_pfnStageHook = pfnHook;
}

// An open stage owns, in the order of taking: the lock, then the file it created with the handle
// through which the decrypted text is written. The destructor gives them up in reverse.
struct CPlainTextStage::Impl final : IPlainTextSink
{
    std::string strPath;        // as handed in: the profile functions read the file by it
    std::wstring wstrFullPath;  // what the file functions and the lock's name use
    CSystemProfile lists;
    HANDLE hLock = nullptr;
    HANDLE hFile = INVALID_HANDLE_VALUE;

    explicit Impl(const char* pszPath) : strPath(pszPath != nullptr ? pszPath : ""), lists(pszPath) {}

    bool Write(const void* pData, size_t nSize) override
    {
        const char* p = static_cast<const char*>(pData);
        while (nSize > 0) {
            if (hFile == INVALID_HANDLE_VALUE)
                return false;
            const DWORD nChunk = nSize < kMaxWriteChunk ? static_cast<DWORD>(nSize) : kMaxWriteChunk;
            DWORD nWritten = 0;
            if (!WriteFile(hFile, p, nChunk, &nWritten, nullptr) || nWritten != nChunk)
                return false;
            p += nChunk;
            nSize -= nChunk;
        }
        return true;
    }

    // The handle stays open, so the file stays as written until the destructor.
    bool Finish() override
    {
        if (hFile == INVALID_HANDLE_VALUE)
            return false;
        if (g_pfnStageHook != nullptr)
            g_pfnStageHook(strPath.c_str());
        return true;
    }

    static constexpr DWORD kMaxWriteChunk = 1u << 30;
};

CPlainTextStage::CPlainTextStage(const char* pszIniPath, IPlainTextSink& /*memorySink*/,
                                 IProfileLists& /*memoryLists*/)
    : m_pImpl(new Impl(pszIniPath))
{
}

CPlainTextStage::~CPlainTextStage()
{
    if (m_pImpl->hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_pImpl->hFile);
        DeleteFileW(m_pImpl->wstrFullPath.c_str());  // a failure leaves it to the next refresh
    }
    if (m_pImpl->hLock != nullptr) {
        ReleaseMutex(m_pImpl->hLock);
        CloseHandle(m_pImpl->hLock);
    }
    delete m_pImpl;
}

bool CPlainTextStage::Open()
{
    Impl& impl = *m_pImpl;
    if (impl.hLock != nullptr)
        return false;  // opened once already
    if (!FullPathWithinMaxPath(impl.strPath.c_str(), impl.wstrFullPath))
        return false;
    const std::wstring wstrLockName = LockNameOfFullPath(impl.wstrFullPath);
    if (wstrLockName.empty())
        return false;
    HANDLE hLock = CreateMutexW(nullptr, FALSE, wstrLockName.c_str());
    if (hLock == nullptr)
        return false;
    // WAIT_ABANDONED: the holder ended without releasing it (a crash); what it left at the path
    // is deleted below like any other leftover.
    const DWORD nWait = WaitForSingleObject(hLock, kStageWaitMilliseconds);
    if (nWait != WAIT_OBJECT_0 && nWait != WAIT_ABANDONED) {
        CloseHandle(hLock);
        return false;
    }
    impl.hLock = hLock;

    // Made new: whatever stands at the path (a leftover, a link, somebody's file) is unlinked,
    // never written through, and the file is then created exclusively. While anybody holds the
    // old file open, one of the two steps fails; the destructor then only releases the lock.
    const wchar_t* pwszPath = impl.wstrFullPath.c_str();
    if (!DeleteFileW(pwszPath)) {
        const DWORD nError = GetLastError();
        if (nError != ERROR_FILE_NOT_FOUND && nError != ERROR_PATH_NOT_FOUND)
            return false;
    }
    // Shared for reading only: the profile functions open it by path to read, while nobody else
    // can write, delete or replace it until the destructor closes it. Not inherited by children.
    impl.hFile = CreateFileW(pwszPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY, nullptr);
    return impl.hFile != INVALID_HANDLE_VALUE;
}

IPlainTextSink& CPlainTextStage::Sink()
{
    return *m_pImpl;
}

IProfileLists& CPlainTextStage::Lists()
{
    return m_pImpl->lists;
}

}  // namespace dip
