// The key forms of the tool, and AES-128-ECB encryption by libcrypto.
#include "Encryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace tool {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool KeyFromHex(const std::string& strHex, CKey& key, std::string& strError)
{
    if (strHex.size() != 2 * kKeySize) {
        strError = "--key-hex takes 32 hexadecimal digits (16 key bytes), not " +
                   std::to_string(strHex.size()) + " characters";
        return false;
    }
    std::string strText;
    bool bZeroSeen = false;
    for (size_t i = 0; i < kKeySize; ++i) {
        const int nHigh = HexDigit(strHex[2 * i]);
        const int nLow = HexDigit(strHex[2 * i + 1]);
        if (nHigh < 0 || nLow < 0) {
            strError = "--key-hex takes hexadecimal digits only";
            return false;
        }
        const char c = static_cast<char>(nHigh * 16 + nLow);
        if (c == '\0') {
            bZeroSeen = true;
        } else if (bZeroSeen) {
            strError = "the key of --key-hex has a non-zero byte after a zero byte: no key text "
                       "can express it, so the library could never use it";
            return false;
        } else {
            strText += c;
        }
    }
    if (strText.empty()) {
        strError = "the all-zero key cannot be given as a key text";
        return false;
    }
    key.strText = strText;
    key.bFromUser = true;
    key.bFromBytes = true;
    return true;
}

bool KeyFromFileText(const std::string& strContent, CKey& key, std::string& strError)
{
    std::string strLine = strContent.substr(0, strContent.find('\n'));
    if (!strLine.empty() && strLine.back() == '\r')
        strLine.pop_back();
    if (strLine.find('\0') != std::string::npos) {
        strError = "the key line holds a NUL byte: the key text ends there";
        return false;
    }
    if (strLine.empty()) {
        strError = "the first line of the key file is empty";
        return false;
    }
    key.strText = strLine;
    key.bFromUser = true;
    return true;
}

std::string KeyLengthNote(const CKey& key)
{
    if (!key.bFromUser || key.bFromBytes || key.strText.size() == kKeySize)
        return std::string();
    if (key.strText.size() < kKeySize)
        return "note: the key text has " + std::to_string(key.strText.size()) +
               " bytes; the key is zero-filled to 16";
    return "note: the key text has " + std::to_string(key.strText.size()) +
           " bytes; only its first 16 are the key";
}

std::string Encrypt(const std::string& strPlain, const CKey& key, bool& bOk)
{
    unsigned char aKey[kKeySize] = {};
    for (size_t i = 0; i < kKeySize && i < key.strText.size() && key.strText[i] != '\0'; ++i)
        aKey[i] = static_cast<unsigned char>(key.strText[i]);
    std::string strOut(strPlain.size() + 16, '\0');
    int nOut = 0;
    int nFinal = 0;
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
    // EVP's default padding is the PKCS #7 pad the decoder strips; ECB has no IV.
    bOk = pCtx != nullptr &&
          EVP_EncryptInit_ex(pCtx, EVP_aes_128_ecb(), nullptr, aKey, nullptr) == 1 &&
          EVP_EncryptUpdate(pCtx, reinterpret_cast<unsigned char*>(&strOut[0]), &nOut,
                            reinterpret_cast<const unsigned char*>(strPlain.data()),
                            static_cast<int>(strPlain.size())) == 1 &&
          EVP_EncryptFinal_ex(pCtx, reinterpret_cast<unsigned char*>(&strOut[0]) + nOut, &nFinal) == 1;
    EVP_CIPHER_CTX_free(pCtx);
    OPENSSL_cleanse(aKey, sizeof(aKey));
    strOut.resize(bOk ? static_cast<size_t>(nOut + nFinal) : 0);
    return strOut;
}

}  // namespace tool
