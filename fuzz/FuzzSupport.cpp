// Helpers shared by the fuzz targets.
#include "FuzzSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/EcbFixtures.h"
#include "table/KeySetting.h"

using namespace dip;  // the library's internals

namespace fs = std::filesystem;

namespace fuzzsupport {

namespace {

// Gives fuzz targets a scratch directory, small file helpers, AES through OpenSSL and heap buffers
// of exact size. The file helpers take names relative to the current directory, so
// EnterPrivateDirectory belongs before them; it records its path here for the exit handler. A
// failed FUZZ_CHECK ends in Fail.
std::string g_strPrivateDirectory;

void RemovePrivateDirectory()
{
    if (g_strPrivateDirectory.empty())
        return;
    std::error_code ec;
    // Step out first, since some systems refuse to remove a current directory. The error_code
    // overloads report failures without throwing, which would terminate the process in an exit
    // handler.
    fs::current_path(fs::temp_directory_path(ec), ec);
    fs::remove_all(g_strPrivateDirectory, ec);
}

}  // namespace

void Fail(const char* pszFile, int nLine, const char* pszCondition, const char* pszWhat)
{
    std::fprintf(stderr, "%s:%d: property broken: %s (%s)\n", pszFile, nLine, pszWhat, pszCondition);
    std::fflush(stderr);
    // abort() skips atexit handlers, so the private directory stays behind after a finding.
    std::abort();
}

void EnterPrivateDirectory()
{
    std::string strTemplate = (fs::temp_directory_path() / "dip-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, so chdir gets the finished name.
    if (mkdtemp(&strTemplate[0]) == nullptr || chdir(strTemplate.c_str()) != 0) {
        std::perror("cannot make a private working directory");
        std::exit(2);
    }
    g_strPrivateDirectory = strTemplate;
    std::atexit(RemovePrivateDirectory);
}

bool EntryExists(const char* pszName)
{
    struct stat st;
    // A dangling link counts as existing; any lstat failure counts as absent.
    return lstat(pszName, &st) == 0;
}

void WriteFile(const char* pszName, const std::string& strData)
{
    std::FILE* pFile = std::fopen(pszName, "wb");
    FUZZ_CHECK(pFile != nullptr, "the fuzz target cannot write its input file");
    const size_t nWritten = std::fwrite(strData.data(), 1, strData.size(), pFile);
    // fclose comes first so that the file is closed even after a short write; its flush can fail
    // too.
    FUZZ_CHECK(std::fclose(pFile) == 0 && nWritten == strData.size(),
               "the fuzz target cannot write its input file");
}

std::string EncryptEcb(const std::string& strPlain, const std::string& strKey16)
{
    try {
        return ecbfixtures::EncryptEcb(strPlain, strKey16);
    } catch (const std::exception&) {
        FUZZ_CHECK(false, "OpenSSL encryption failed");
    }
    return std::string();
}

std::string LibraryKeyBytes()
{
    return ecbfixtures::KeyFromText(GetDeviceInfoKey().c_str());
}

std::string DecryptEcbBlocks(const uint8_t* pKey, size_t nKeyLength, const std::string& strBlocks)
{
    try {
        // The explicit length keeps zero bytes within the key.
        return ecbfixtures::DecryptEcb(strBlocks, std::string(reinterpret_cast<const char*>(pKey), nKeyLength));
    } catch (const std::exception&) {
        FUZZ_CHECK(false, "OpenSSL decryption failed");
    }
    return std::string();
}

// malloc(0) may return null, which would look like exhausted memory, so size 0 allocates one byte
// while Size() stays 0.
CGuardedBuffer::CGuardedBuffer(size_t nSize, char cFill)
    : m_pData(static_cast<char*>(std::malloc(nSize == 0 ? 1 : nSize))), m_nSize(nSize)
{
    FUZZ_CHECK(m_pData != nullptr, "out of memory in the fuzz target");
    std::memset(m_pData, cFill, nSize == 0 ? 1 : nSize);
}

CGuardedBuffer::~CGuardedBuffer()
{
    std::free(m_pData);
}

bool CGuardedBuffer::AllEqual(char c) const
{
    // An empty buffer answers true.
    for (size_t i = 0; i < m_nSize; ++i)
        if (m_pData[i] != c)
            return false;
    return true;
}

bool CGuardedBuffer::HasNul() const
{
    return std::memchr(m_pData, '\0', m_nSize) != nullptr;
}

}  // namespace fuzzsupport
