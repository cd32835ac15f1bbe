// AES-128-ECB encryption by the system's CNG (bcrypt.dll) on Windows.
#include "Encryption.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

namespace tool {

namespace {

// NTSTATUS is signed: success and informational codes are zero or above, warnings and errors are
// negative.
bool Succeeded(NTSTATUS nStatus)
{
    return nStatus >= 0;
}

}  // namespace

std::string Encrypt(const std::string& strPlain, const CKey& key, bool& bOk)
{
    unsigned char aKey[kKeySize] = {};
    // Stops at 16 bytes, at the end of the text or at a NUL; a 3-byte text leaves 13 zero bytes in
    // the key.
    for (size_t i = 0; i < kKeySize && i < key.strText.size() && key.strText[i] != '\0'; ++i)
        aKey[i] = static_cast<unsigned char>(key.strText[i]);
    bOk = false;
    std::string strOut;
    BCRYPT_ALG_HANDLE hAlgorithm = nullptr;
    BCRYPT_KEY_HANDLE hKey = nullptr;
    if (Succeeded(BCryptOpenAlgorithmProvider(&hAlgorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
        const wchar_t szEcb[] = L"ChainingModeECB";  // BCRYPT_CHAIN_MODE_ECB
        // The mode is set on the provider before the key is generated, because the key takes it
        // over from there.
        if (Succeeded(BCryptSetProperty(hAlgorithm, BCRYPT_CHAINING_MODE,
                                        reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(szEcb)),
                                        sizeof(szEcb), 0)) &&
            Succeeded(BCryptGenerateSymmetricKey(hAlgorithm, &hKey, nullptr, 0, aKey, sizeof(aKey), 0))) {
            // The PKCS #7 pad the decoder strips, added here: a whole block when the text fills
            // its last one. ECB has no IV.
            std::vector<unsigned char> vecData(strPlain.begin(), strPlain.end());
            // The pad is 1 to 16 bytes: 20 bytes of text get 12, 32 get 16, and an empty text gets
            // 16, so vecData is never empty.
            const size_t nPad = kKeySize - strPlain.size() % kKeySize;
            vecData.insert(vecData.end(), nPad, static_cast<unsigned char>(nPad));
            std::vector<unsigned char> vecOut(vecData.size());
            ULONG nDone = 0;
            // The size must fit a ULONG before the casts. No padding flag is passed, so the input
            // has to be whole blocks and the output is just as long.
            if (vecData.size() <= 0xFFFFFFF0u &&
                Succeeded(BCryptEncrypt(hKey, vecData.data(), static_cast<ULONG>(vecData.size()), nullptr,
                                        nullptr, 0, vecOut.data(), static_cast<ULONG>(vecOut.size()), &nDone,
                                        0)) &&
                nDone == vecOut.size()) {
                strOut.assign(reinterpret_cast<const char*>(vecOut.data()), vecOut.size());
                bOk = true;
            }
            // vecData is a second copy of the plain text, wiped before its memory is released;
            // strPlain stays the caller's.
            SecureZeroMemory(vecData.data(), vecData.size());
        }
    }
    // Each handle is still null if its step was not reached, and the key goes before its provider.
    if (hKey != nullptr)
        BCryptDestroyKey(hKey);
    if (hAlgorithm != nullptr)
        BCryptCloseAlgorithmProvider(hAlgorithm, 0);
    SecureZeroMemory(aKey, sizeof(aKey));
    return strOut;
}

}  // namespace tool
