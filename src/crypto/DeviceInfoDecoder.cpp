// Streams the encrypted DeviceInfo file through AES-128-ECB into the plain INI file.
#include "crypto/DeviceInfoDecoder.h"

#include <cstdio>
#include <cstring>

#include "crypto/Aes.h"
#include "platform/Platform.h"

namespace {

constexpr size_t kKeySize = 16;

static_assert(kDecodeChunkSize % kAesBlockSize == 0, "a chunk holds whole blocks");

// Number of trailing pad bytes to drop from the nLength (>= 16) bytes of the last chunk: the run of
// bytes equal to the last one, at most that byte's value and never less than one.
size_t PadLength(const uint8_t* pData, size_t nLength)
{
    const uint8_t v = pData[nLength - 1];
    size_t k = 1;
    while (k < v && k < nLength && pData[nLength - 1 - k] == v)
        ++k;
    return k;
}

// Reads up to one chunk into the cleared buffer; false on a read error (not on end of file).
bool ReadChunk(std::FILE* pFile, uint8_t* pBuffer, size_t* pnRead)
{
    std::memset(pBuffer, 0, kDecodeChunkSize);
    *pnRead = 0;
    if (std::feof(pFile))
        return true;
    *pnRead = std::fread(pBuffer, 1, kDecodeChunkSize, pFile);
    return !std::ferror(pFile);
}

}  // namespace

int DecryptDeviceInfoFile(const char* pszEncryptedPath, const char* pszPlainPath,
                          const char* pszKeyText)
{
    int nResult = kDecodeOk;
    uint8_t aKey[kKeySize] = {};
    if (pszKeyText != nullptr)
        for (size_t i = 0; i < kKeySize && pszKeyText[i] != '\0'; ++i)
            aKey[i] = static_cast<uint8_t>(pszKeyText[i]);
    AesContext context{};
    AesSetKey(aKey, kKeySize, kAesDecrypt, &context);  // always accepted

    std::FILE* pIn = dip::OpenEncryptedFileForRead(pszEncryptedPath);
    if (pIn == nullptr)
        return kDecodeNoInput;
    std::FILE* pOut = dip::OpenPlainFileForWrite(pszPlainPath);
    if (pOut == nullptr) {
        std::fclose(pIn);
        return kDecodeNoOutput;
    }

    // The next chunk is read before the current one is written, so the last chunk is known
    // whatever the file's length. Memory stays at these two buffers however large the file is.
    alignas(64) uint8_t aCipher[kDecodeChunkSize];
    alignas(64) uint8_t aPlain[kDecodeChunkSize];
    size_t n = 0;
    if (!ReadChunk(pIn, aCipher, &n))
        nResult = kDecodeReadError;
    while (nResult == kDecodeOk && n > 0) {
        // A short last block is completed by the cleared buffer's zero bytes.
        const size_t nLength = (n + kAesBlockSize - 1) / kAesBlockSize * kAesBlockSize;
        for (size_t nOffset = 0; nOffset < nLength; nOffset += kAesBlockSize)
            AesDecryptBlock(aCipher + nOffset, aPlain + nOffset, &context);

        size_t nNext = 0;
        if (!ReadChunk(pIn, aCipher, &nNext)) {
            nResult = kDecodeReadError;  // a failing stream is not read again
            break;
        }
        const size_t nWrite = nNext == 0 ? nLength - PadLength(aPlain, nLength) : nLength;
        if (std::fwrite(aPlain, 1, nWrite, pOut) != nWrite) {
            nResult = kDecodeShortWrite;
            break;
        }
        n = nNext;
    }

    std::fclose(pIn);
    // A full disk may show only when the buffered rest is flushed.
    const bool bFlushed = std::fflush(pOut) == 0;
    const bool bClosed = std::fclose(pOut) == 0;
    if (nResult == kDecodeOk && !(bFlushed && bClosed))
        nResult = kDecodeShortWrite;
    return nResult;
}
