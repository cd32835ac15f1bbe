// AES-ECB fixtures by OpenSSL's EVP interface.
#include "support/EcbFixtures.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace ecbfixtures {

namespace {

// The key's byte count alone picks the AES variant: 16, 24 or 32. Another length gives null, which
// Run turns into its exception.
const EVP_CIPHER* EcbCipher(size_t nKeyLength)
{
    switch (nKeyLength) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

std::string Run(bool bEncrypt, const std::string& strIn, const std::string& strKey, bool bPad)
{
    const std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                         &EVP_CIPHER_CTX_free);
    const EVP_CIPHER* pCipher = EcbCipher(strKey.size());
    // The spare 32 bytes hold the pad, which adds at most one 16-byte block: 32 bytes of text
    // encrypt to 48.
    std::string strOut(strIn.size() + 32, '\0');
    unsigned char* pOut = reinterpret_cast<unsigned char*>(&strOut[0]);
    const unsigned char* pKey = reinterpret_cast<const unsigned char*>(strKey.data());
    int nOut = 0, nFinal = 0;
    // The chain stops at the first failure, so a null context or cipher never reaches OpenSSL.
    // With padding off, the final call fails when a partial block is left over.
    const bool bOk =
        ctx && pCipher != nullptr &&
        EVP_CipherInit_ex(ctx.get(), pCipher, nullptr, pKey, nullptr, bEncrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx.get(), bPad ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx.get(), pOut, &nOut, reinterpret_cast<const unsigned char*>(strIn.data()),
                         static_cast<int>(strIn.size())) == 1 &&
        EVP_CipherFinal_ex(ctx.get(), pOut + nOut, &nFinal) == 1;
    if (!bOk)
        throw std::runtime_error(bEncrypt ? "OpenSSL encryption failed" : "OpenSSL decryption failed");
    // Cuts off the spare room. A padded 20-byte text gives 16 bytes from the update and 16 from
    // the final call, so 32 remain.
    strOut.resize(static_cast<size_t>(nOut + nFinal));
    return strOut;
}

}  // namespace

std::string EncryptEcb(const std::string& strPlain, const std::string& strKey, bool bPad)
{
    return Run(true, strPlain, strKey, bPad);
}

std::string DecryptEcb(const std::string& strCipher, const std::string& strKey, bool bPad)
{
    return Run(false, strCipher, strKey, bPad);
}

}  // namespace ecbfixtures
