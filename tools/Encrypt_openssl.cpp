// AES-128-ECB encryption by libcrypto (POSIX).
#include "Encryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace tool {

std::string Encrypt(const std::string& strPlain, const CKey& key, bool& bOk)
{
    unsigned char aKey[kKeySize] = {};
    for (size_t i = 0; i < kKeySize && i < key.strText.size() && key.strText[i] != '\0'; ++i)
        aKey[i] = static_cast<unsigned char>(key.strText[i]);
    // Padding adds at most 16 bytes, so this size is enough: 20 bytes of text become 32, within
    // the 36 reserved here.
    std::string strOut(strPlain.size() + 16, '\0');
    // nOut counts what the update wrote and nFinal the padded last block: 16 and 16 for a 20-byte
    // text.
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
    // Cuts the buffer to the bytes written, or to nothing on failure, so that no partial result
    // gets out.
    strOut.resize(bOk ? static_cast<size_t>(nOut + nFinal) : 0);
    return strOut;
}

}  // namespace tool
