// Helpers shared by the fuzz targets.
#include "FuzzSupport.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "table/KeySetting.h"

using namespace dip;  // the library's internals

namespace fs = std::filesystem;

namespace fuzzsupport {

namespace {

std::string g_strPrivateDirectory;

void RemovePrivateDirectory()
{
    if (g_strPrivateDirectory.empty())
        return;
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(ec), ec);
    fs::remove_all(g_strPrivateDirectory, ec);
}

const EVP_CIPHER* EcbCipher(size_t nKeyLength)
{
    switch (nKeyLength) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

}  // namespace

void Fail(const char* pszFile, int nLine, const char* pszCondition, const char* pszWhat)
{
    std::fprintf(stderr, "%s:%d: property broken: %s (%s)\n", pszFile, nLine, pszWhat, pszCondition);
    std::fflush(stderr);
    std::abort();
}

void EnterPrivateDirectory()
{
    std::string strTemplate = (fs::temp_directory_path() / "dip-fuzz-XXXXXX").string();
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
    return lstat(pszName, &st) == 0;
}

void WriteFile(const char* pszName, const std::string& strData)
{
    std::FILE* pFile = std::fopen(pszName, "wb");
    FUZZ_CHECK(pFile != nullptr, "the fuzz target cannot write its input file");
    const size_t nWritten = std::fwrite(strData.data(), 1, strData.size(), pFile);
    FUZZ_CHECK(std::fclose(pFile) == 0 && nWritten == strData.size(),
               "the fuzz target cannot write its input file");
}

std::string EncryptEcb(const std::string& strPlain, const std::string& strKey16)
{
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
    std::string strOut(strPlain.size() + 32, '\0');
    int nOut = 0, nFinal = 0;
    const bool bOk =
        pCtx != nullptr &&
        EVP_EncryptInit_ex(pCtx, EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(strKey16.data()), nullptr) == 1 &&
        EVP_EncryptUpdate(pCtx, reinterpret_cast<unsigned char*>(&strOut[0]), &nOut,
                          reinterpret_cast<const unsigned char*>(strPlain.data()),
                          static_cast<int>(strPlain.size())) == 1 &&
        EVP_EncryptFinal_ex(pCtx, reinterpret_cast<unsigned char*>(&strOut[0]) + nOut, &nFinal) == 1;
    EVP_CIPHER_CTX_free(pCtx);
    FUZZ_CHECK(bOk, "OpenSSL encryption failed");
    strOut.resize(static_cast<size_t>(nOut + nFinal));
    return strOut;
}

std::string LibraryKeyBytes()
{
    const std::string strText = GetDeviceInfoKey();
    std::string strKey(16, '\0');
    for (size_t i = 0; i < 16 && i < strText.size(); ++i)
        strKey[i] = strText[i];
    return strKey;
}

std::string DecryptEcbBlocks(const uint8_t* pKey, size_t nKeyLength, const std::string& strBlocks)
{
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
    std::string strOut(strBlocks.size() + 16, '\0');
    int nOut = 0;
    const bool bOk =
        pCtx != nullptr && EcbCipher(nKeyLength) != nullptr &&
        EVP_DecryptInit_ex(pCtx, EcbCipher(nKeyLength), nullptr, pKey, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(pCtx, 0) == 1 &&
        EVP_DecryptUpdate(pCtx, reinterpret_cast<unsigned char*>(&strOut[0]), &nOut,
                          reinterpret_cast<const unsigned char*>(strBlocks.data()),
                          static_cast<int>(strBlocks.size())) == 1;
    EVP_CIPHER_CTX_free(pCtx);
    FUZZ_CHECK(bOk, "OpenSSL decryption failed");
    strOut.resize(static_cast<size_t>(nOut));
    return strOut;
}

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
