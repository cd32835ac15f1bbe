// Fixtures made outside the library, shared by the tests, the fuzz targets and the benchmarks:
// the AES key formed from a key text, and AES-ECB by OpenSSL (never by the library itself).
#ifndef DEVICEINFOPARSER_ECBFIXTURES_H
#define DEVICEINFOPARSER_ECBFIXTURES_H

#include <string>

namespace ecbfixtures {

// The first 16 bytes of a key text, zero-filled when shorter; null gives 16 zero bytes.
inline std::string KeyFromText(const char* pszKeyText)
{
    std::string strKey(16, '\0');
    if (pszKeyText != nullptr)
        for (size_t i = 0; i < 16 && pszKeyText[i] != '\0'; ++i)
            strKey[i] = pszKeyText[i];
    return strKey;
}

// AES-ECB encryption and decryption by OpenSSL (POSIX builds; EcbFixtures.cpp) with a key of 16, 24 or 32 bytes. bPad: PKCS #7
// (else the text must be whole blocks). Throws std::runtime_error when OpenSSL refuses.
std::string EncryptEcb(const std::string& strPlain, const std::string& strKey, bool bPad = true);
std::string DecryptEcb(const std::string& strCipher, const std::string& strKey, bool bPad = false);

}  // namespace ecbfixtures

#endif  // DEVICEINFOPARSER_ECBFIXTURES_H
