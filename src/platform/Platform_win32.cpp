// The platform services on Windows: SRW locks, the current directory and the real profile functions.
#include "platform/Platform.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // SRW locks
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>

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

// Whether the full form of an ANSI path fits into MAX_PATH, as the profile functions and the
// ANSI file functions need it to.
static bool FitsMaxPath(const char* pszPath)
{
    const UINT nCodePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int nWide = MultiByteToWideChar(nCodePage, 0, pszPath, -1, nullptr, 0);
    if (nWide <= 0)
        return false;
    std::vector<wchar_t> wide(static_cast<size_t>(nWide));
    if (MultiByteToWideChar(nCodePage, 0, pszPath, -1, wide.data(), nWide) != nWide)
        return false;
    const DWORD nFull = GetFullPathNameW(wide.data(), 0, nullptr, nullptr);  // with the NUL
    return nFull != 0 && nFull <= MAX_PATH;
}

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

// Writes the plain file through a stdio stream.
class CFileSink : public IPlainTextSink
{
public:
    bool Write(const void* pData, size_t nSize) override
    {
        return std::fwrite(pData, 1, nSize, m_pFile) == nSize;
    }
    bool Finish() override
    {
        const bool bFlushed = std::fflush(m_pFile) == 0;
        const bool bClosed = std::fclose(m_pFile) == 0;
        m_pFile = nullptr;
        return bFlushed && bClosed;
    }

    std::FILE* m_pFile = nullptr;
};

}  // namespace

struct CPlainTextStage::Impl
{
    std::string strPath;
    CFileSink sink;
    CSystemProfile lists;
    bool bCreated = false;

    explicit Impl(const char* pszPath) : strPath(pszPath != nullptr ? pszPath : ""), lists(pszPath) {}
};

CPlainTextStage::CPlainTextStage(const char* pszIniPath, IPlainTextSink& /*memorySink*/,
                                 IProfileLists& /*memoryLists*/)
    : m_pImpl(new Impl(pszIniPath))
{
}

CPlainTextStage::~CPlainTextStage()
{
    if (m_pImpl->sink.m_pFile != nullptr)
        std::fclose(m_pImpl->sink.m_pFile);
    if (m_pImpl->bCreated)
        std::remove(m_pImpl->strPath.c_str());
    delete m_pImpl;
}

bool CPlainTextStage::Open()
{
    m_pImpl->sink.m_pFile = OpenPlainFileForWrite(m_pImpl->strPath.c_str());
    m_pImpl->bCreated = m_pImpl->sink.m_pFile != nullptr;
    return m_pImpl->bCreated;
}

IPlainTextSink& CPlainTextStage::Sink()
{
    return m_pImpl->sink;
}

IProfileLists& CPlainTextStage::Lists()
{
    return m_pImpl->lists;
}

}  // namespace dip
