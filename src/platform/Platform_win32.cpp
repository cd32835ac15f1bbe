// The platform services on Windows: SRW locks, the current directory, file opening and stamps, the
// ANSI code page, the stale temporary file, and random bytes.
#define _CRT_RAND_S  // rand_s, before any header includes stdlib.h
#include "platform/Platform.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // SRW locks, and trying one (Windows 7)
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

bool CLock::TryLock()
{
    return TryAcquireSRWLockExclusive(AsSrwLock(m_storage)) != 0;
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
// Windows has no fork: the stream's own position serves, moved only when it is elsewhere.
size_t ReadFileAt(std::FILE* pFile, uint64_t nOffset, void* pBuffer, size_t nSize, bool& bError)
{
    if (_ftelli64(pFile) != static_cast<__int64>(nOffset) &&
        _fseeki64(pFile, static_cast<__int64>(nOffset), SEEK_SET) != 0) {
        bError = true;
        return 0;
    }
    const size_t nDone = std::fread(pBuffer, 1, nSize, pFile);
    if (std::ferror(pFile))
        bError = true;
    return nDone;
}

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

namespace {

// CP_ACP as the profile functions use it. One UTF-16 code unit at a time, as Wine converts (a
// character beyond U+FFFF gives two default characters); each unit's bytes are worked out once
// and kept, since a file may hold many of the same.
class CAnsiCodePage final : public ISystemCodePage
{
public:
    CAnsiCodePage()
    {
        CPINFO info = {};
        m_bMultiByte = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
        for (int i = 0; m_bMultiByte && i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2)
            for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b)
                m_abLead[b] = true;
    }

    bool IsMultiByte() const override { return m_bMultiByte; }
    bool IsLeadByte(unsigned char b) const override { return m_abLead[b]; }

    size_t FromUtf16(uint16_t wch, unsigned char pOut[2], bool& bExact) const override
    {
        // Bits 0-15 the bytes, 16-17 their count, 18 exact; 0: not worked out yet.
        uint32_t nEntry = m_aCache[wch].load(std::memory_order_relaxed);
        if (nEntry == 0) {
            nEntry = Convert(wch);
            m_aCache[wch].store(nEntry, std::memory_order_relaxed);
        }
        const size_t nBytes = (nEntry >> 16) & 3;
        pOut[0] = static_cast<unsigned char>(nEntry & 0xFF);
        pOut[1] = static_cast<unsigned char>((nEntry >> 8) & 0xFF);
        bExact = (nEntry & (1u << 18)) != 0;
        return nBytes;
    }

    // In pieces of at most 1 MiB for the int counts; the reader's pieces are far smaller, so no
    // piece boundary ever falls inside a character.
    void ToUtf16(const unsigned char* p, size_t n, std::vector<uint16_t>& out) const override
    {
        while (n > 0) {
            const int nPiece = static_cast<int>(std::min<size_t>(n, 1u << 20));
            const char* psz = reinterpret_cast<const char*>(p);
            const int nWide = MultiByteToWideChar(CP_ACP, 0, psz, nPiece, nullptr, 0);
            const size_t nOld = out.size();
            out.resize(nOld + static_cast<size_t>(std::max(nWide, 0)));
            if (nWide > 0)
                MultiByteToWideChar(CP_ACP, 0, psz, nPiece, reinterpret_cast<wchar_t*>(&out[nOld]), nWide);
            p += nPiece;
            n -= static_cast<size_t>(nPiece);
        }
    }

private:
    static uint32_t Convert(uint16_t wch)
    {
        const wchar_t wsz[1] = {static_cast<wchar_t>(wch)};
        char sz[4] = {};
        int nBytes = WideCharToMultiByte(CP_ACP, 0, wsz, 1, sz, sizeof sz, nullptr, nullptr);
        if (nBytes < 1 || nBytes > 2) {
            sz[0] = '?';
            nBytes = 1;
        }
        wchar_t wszBack[2] = {};
        const bool bExact = MultiByteToWideChar(CP_ACP, 0, sz, nBytes, wszBack, 2) == 1 &&
                            static_cast<uint16_t>(wszBack[0]) == wch;
        return static_cast<unsigned char>(sz[0]) | (static_cast<uint32_t>(static_cast<unsigned char>(sz[1])) << 8) |
               (static_cast<uint32_t>(nBytes) << 16) | (bExact ? 1u << 18 : 0u);
    }

    bool m_bMultiByte = false;
    bool m_abLead[256] = {};
    mutable std::atomic<uint32_t> m_aCache[65536] = {};
};

// Made as the DLL loads, not at first use: a guarded local static would cost every load of the
// DLL a lock object of the runtime that is never freed. Nothing is read from disk for it.
const CAnsiCodePage g_codePage;

}  // namespace

const ISystemCodePage* SystemCodePage()
{
    return &g_codePage;
}

// remove(), as the refresh has always deleted the file: the path is read with the same code page
// as the fopen() that looked for DeviceInfo beside it. It deletes files only, and no read-only one.
void RemoveStalePlainFile(const char* pszPath)
{
    if (pszPath != nullptr)
        std::remove(pszPath);
}

// msvcrt's rand_s (RtlGenRandom): no import beyond msvcrt.
bool GetRandomBytes(void* pBuffer, size_t nSize)
{
    unsigned char* p = static_cast<unsigned char*>(pBuffer);
    while (nSize > 0) {
        unsigned int nValue = 0;
        if (rand_s(&nValue) != 0)
            return false;
        const size_t nTake = nSize < sizeof nValue ? nSize : sizeof nValue;
        std::memcpy(p, &nValue, nTake);
        p += nTake;
        nSize -= nTake;
    }
    return true;
}

// Windows has no fork.
void ProtectLocksAcrossFork(const CForkProtection& /*protection*/)
{
}

}  // namespace dip
