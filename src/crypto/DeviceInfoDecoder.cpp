// Streams the encrypted DeviceInfo file through AES-128-ECB into the plain INI file.
#include "crypto/DeviceInfoDecoder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "crypto/Aes.h"
#include "platform/Platform.h"

namespace dip {

namespace {

constexpr size_t kKeySize = 16;
constexpr size_t kReadAhead = 64 * 1024;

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

// Writes the plain text through a stdio stream; a full disk may show only at the flush or close.
class CFileSink : public IPlainTextSink
{
public:
    explicit CFileSink(std::FILE* pFile) : m_pFile(pFile) {}
    ~CFileSink()
    {
        if (m_pFile != nullptr)
            std::fclose(m_pFile);
    }
    CFileSink(const CFileSink&) = delete;
    CFileSink& operator=(const CFileSink&) = delete;

    bool Write(const void* pData, size_t nSize) override
    {
        return std::fwrite(pData, 1, nSize, m_pFile) == nSize;
    }
    bool Finish() override
    {
        const bool bFlushed = std::fflush(m_pFile) == 0;
        const bool bClosed = std::fclose(m_pFile) == 0;
        m_pFile = nullptr;
        return bFlushed && bClosed;
    }

private:
    std::FILE* m_pFile;
};

DecodeHook g_pfnDecodeHook = nullptr;  // see SetDecodeHookForTests
void* g_pDecodeHookContext = nullptr;

// Expands the key from the first 16 bytes of the key text, zero-filled.
void SetDecryptionKey(const char* pszKeyText, AesContext& context)
{
    uint8_t aKey[kKeySize] = {};
    if (pszKeyText != nullptr)
        for (size_t i = 0; i < kKeySize && pszKeyText[i] != '\0'; ++i)
            aKey[i] = static_cast<uint8_t>(pszKeyText[i]);
    AesSetKey(aKey, kKeySize, kAesDecrypt, &context);  // always accepted
}

// The decoding loop over an open encrypted file; closes it, also when the sink throws.
int DecryptStream(std::FILE* pInput, const AesContext& context, IPlainTextSink& sink)
{
    // The stream reads ahead kReadAhead bytes at a time and hands out the chunks from there: one
    // system call per chunk costs more than the decryption. Declared before the stream, so that
    // it outlives it; without memory for it the stream keeps its own buffer.
    std::unique_ptr<char[]> readAhead(new (std::nothrow) char[kReadAhead]);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(pInput, &std::fclose);
    std::FILE* const pIn = pInput;
    if (readAhead)
        std::setvbuf(pIn, readAhead.get(), _IOFBF, kReadAhead);
    int nResult = kDecodeOk;
    // The file as it was before the first read: a file rewritten in place during the read (not
    // one renamed over its path, which leaves this one whole) no longer looks the same after it.
    FileStamp before;
    if (!GetFileStamp(pIn, before))
        return kDecodeReadError;
    uint64_t nTotal = 0;
    size_t nChunks = 0;
    const auto read = [&](uint8_t* pBuffer, size_t* pnRead) {
        const bool bRead = ReadChunk(pIn, pBuffer, pnRead);
        nTotal += *pnRead;
        if (g_pfnDecodeHook != nullptr)
            g_pfnDecodeHook(++nChunks, g_pDecodeHookContext);
        return bRead;
    };
    // The next chunk is read before the current one is handed on, so the last chunk is known
    // whatever the file's length. Memory stays at these two buffers however large the file is.
    alignas(64) uint8_t aCipher[kDecodeChunkSize];
    alignas(64) uint8_t aPlain[kDecodeChunkSize];
    size_t n = 0;
    if (!read(aCipher, &n))
        nResult = kDecodeReadError;
    while (nResult == kDecodeOk && n > 0) {
        // A short last block is completed by the cleared buffer's zero bytes.
        const size_t nLength = (n + kAesBlockSize - 1) / kAesBlockSize * kAesBlockSize;
        AesDecryptBlocks(aCipher, aPlain, nLength / kAesBlockSize, &context);

        size_t nNext = 0;
        if (!read(aCipher, &nNext)) {
            nResult = kDecodeReadError;  // a failing stream is not read again
            break;
        }
        const size_t nWrite = nNext == 0 ? nLength - PadLength(aPlain, nLength) : nLength;
        if (!sink.Write(aPlain, nWrite)) {
            nResult = kDecodeShortWrite;
            break;
        }
        n = nNext;
    }
    FileStamp after;
    if (nResult == kDecodeOk &&
        (!GetFileStamp(pIn, after) || !(after == before) || nTotal != before.nSize))
        nResult = kDecodeChanged;
    input.reset();
    if (nResult == kDecodeOk && !sink.Finish())
        nResult = kDecodeShortWrite;
    return nResult;
}

}  // namespace

int DecryptDeviceInfo(std::FILE* pIn, const char* pszKeyText, IPlainTextSink& sink)
{
    AesContext context{};
    SetDecryptionKey(pszKeyText, context);
    return DecryptStream(pIn, context, sink);
}

void SetDecodeHookForTests(DecodeHook pfnHook, void* pContext)
{
    g_pfnDecodeHook = pfnHook;
    g_pDecodeHookContext = pContext;
}

int DecryptDeviceInfoFile(const char* pszEncryptedPath, const char* pszPlainPath,
                          const char* pszKeyText)
{
    AesContext context{};
    SetDecryptionKey(pszKeyText, context);
    std::FILE* pIn = OpenEncryptedFileForRead(pszEncryptedPath);
    if (pIn == nullptr)
        return kDecodeNoInput;
    std::FILE* pOut = OpenPlainFileForWrite(pszPlainPath);
    if (pOut == nullptr) {
        std::fclose(pIn);
        return kDecodeNoOutput;
    }
    CFileSink sink(pOut);
    return DecryptStream(pIn, context, sink);
}

}  // namespace dip
