// Helpers shared by the tests.
#include "support/TestSupport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincrypt.h>
#endif


namespace fs = std::filesystem;

namespace testsupport {

std::string DefaultKeyText()
{
    return DEVICEINFO_DEFAULT_KEY;  // the build's setting, as the library gets it
}

#if !defined(_WIN32)
std::string EncryptEcb(const std::string& strPlain, const std::string& strKey16, bool bPad)
{
    return ecbfixtures::EncryptEcb(strPlain, strKey16, bPad);
}
#else
// OpenSSL does not link here; the system's AES provider (CryptoAPI) encrypts instead, so the
// library's decoder is never checked against its own AES.
std::string EncryptEcb(const std::string& strPlain, const std::string& strKey16, bool bPad)
{
    // Refuses bad input before a provider is opened: an unpadded text of 17 bytes throws here.
    if (strKey16.size() != 16 || (!bPad && strPlain.size() % 16 != 0))
        throw std::runtime_error("EncryptEcb: bad key or unpadded length");
    // CryptImportKey reads a plaintext key as one run of bytes: header, key length, then the key
    // itself. The order of these members must stay.
    struct
    {
        BLOBHEADER header;
        DWORD nKeySize;
        BYTE key[16];
    } blob = {{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, CALG_AES_128}, 16, {}};
    std::memcpy(blob.key, strKey16.data(), 16);

    HCRYPTPROV hProvider = 0;
    HCRYPTKEY hKey = 0;
    DWORD nMode = CRYPT_MODE_ECB;
    std::string strOut = strPlain;
    // PKCS #7 adds 1 to 16 bytes, a full block when the text is already whole blocks: 32 bytes
    // become 48.
    strOut.resize(strPlain.size() + 16);  // room for the pad
    // Goes in as the length of the text and comes back as the length of the ciphertext. The
    // buffer's size is passed separately.
    DWORD nLength = static_cast<DWORD>(strPlain.size());
    const bool bOk =
        CryptAcquireContextA(&hProvider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
        CryptImportKey(hProvider, reinterpret_cast<const BYTE*>(&blob), sizeof blob, 0, 0, &hKey) &&
        CryptSetKeyParam(hKey, KP_MODE, reinterpret_cast<const BYTE*>(&nMode), 0) &&
        CryptEncrypt(hKey, 0, bPad ? TRUE : FALSE, 0, reinterpret_cast<BYTE*>(&strOut[0]),
                     &nLength, static_cast<DWORD>(strOut.size()));
    // Both handles start at 0, so this cleanup also fits a chain that stopped halfway. It runs
    // before the throw, and the key goes before the provider it belongs to.
    if (hKey != 0)
        CryptDestroyKey(hKey);
    if (hProvider != 0)
        CryptReleaseContext(hProvider, 0);
    if (!bOk)
        throw std::runtime_error("CryptoAPI encryption failed");
    strOut.resize(nLength);
    return strOut;
}
#endif

std::string MakeDeviceInfo(const std::string& strIni)
{
    // Padding is left on, so strIni may have any length: 20 bytes give an image of 32.
    return EncryptEcb(strIni, KeyFromText(DefaultKeyText().c_str()));
}

std::string ReadFile(const std::string& strPath)
{
    // Binary mode keeps CR LF and other bytes as they are on disk. A missing file and an empty one
    // both give an empty string.
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& strPath, const std::string& strData)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(strData.data(), static_cast<std::streamsize>(strData.size()));
    // A stream that could not be opened is still in its failed state here, so one test covers
    // opening and writing.
    if (!out)
        throw std::runtime_error("cannot write " + strPath);
}

bool FileExists(const std::string& strPath)
{
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling symbolic link counts as
    // existing. An error in the query answers false.
    return fs::symlink_status(fs::path(strPath), ec).type() != fs::file_type::not_found &&
           !ec;
}

ScopedWorkDir::ScopedWorkDir()
{
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    for (int nTry = 0; nTry < 100; ++nTry) {
        fs::path candidate = base / ("dip-test-" + std::to_string(rd()) + std::to_string(nTry));
        std::error_code ec;
        // Answers false without an error when the name is already taken, so only a directory made
        // by this call is accepted. Otherwise the next try draws a new name.
        if (fs::create_directory(candidate, ec)) {
            // Resolves links in the temporary path, so Path() is absolute and names the real
            // directory.
            m_strPath = fs::canonical(candidate).string();
            break;
        }
    }
    if (m_strPath.empty())
        throw std::runtime_error("cannot create a temporary directory");
    // Must be read before the change below, as the destructor returns to it.
    m_strPrevious = fs::current_path().string();
    fs::current_path(m_strPath);
}

ScopedWorkDir::~ScopedWorkDir()
{
    std::error_code ec;
    // Leaves the directory first, because Windows does not remove one that is a process's current
    // directory. The calls here take an error code, so a failed cleanup step does not throw out of
    // the destructor.
    fs::current_path(m_strPrevious, ec);
#if !defined(_WIN32)
    // Restore permissions that a test took away, so everything can go.
    for (auto it = fs::recursive_directory_iterator(m_strPath, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(m_strPath, fs::perms::owner_all, fs::perm_options::add, ec);
#endif
    fs::remove_all(m_strPath, ec);
}

std::string ScopedWorkDir::File(const std::string& strName) const
{
    return (fs::path(m_strPath) / strName).string();
}

}  // namespace testsupport
