// Streams the encrypted DeviceInfo file through AES-128-ECB to a sink of its plain text, or to a file.
#include "crypto/DeviceInfoDecoder.h"

#include <algorithm>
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

// Hands out the file's chunks of kDecodeChunkSize bytes from a buffer that it fills kCapacity
// bytes at a time: one read per chunk would cost more than the decryption. A short last block
// gets zero bytes up to its end. Each read names its offset (ReadFileAt): a fork in the middle of
// the file leaves the child's read and the parent's each whole.
class CChunkReader
{
public:
    CChunkReader(std::FILE* pFile, uint8_t* pBuffer, size_t nCapacity)
        : m_pFile(pFile), m_pBuffer(pBuffer), m_nCapacity(nCapacity)
    {
    }

    // The next chunk (nRead 0: the end of the file); false on a read error.
    bool Next(const uint8_t*& pChunk, size_t& nRead)
    {
        nRead = 0;
        if (m_nPos == m_nLength) {
            m_nPos = m_nLength = 0;
            if (m_bEnded)
                return true;
            bool bError = false;
            m_nLength = ReadFileAt(m_pFile, m_nOffset, m_pBuffer, m_nCapacity, bError);
            if (bError)
                return false;
            m_nOffset += m_nLength;
            m_bEnded = m_nLength < m_nCapacity;
            const size_t nEnd = (m_nLength + kAesBlockSize - 1) / kAesBlockSize * kAesBlockSize;
            std::memset(m_pBuffer + m_nLength, 0, nEnd - m_nLength);
        }
        pChunk = m_pBuffer + m_nPos;
        nRead = std::min(kDecodeChunkSize, m_nLength - m_nPos);
        m_nPos += nRead;
        return true;
    }

private:
    std::FILE* const m_pFile;
    uint8_t* const m_pBuffer;
    const size_t m_nCapacity;  // a multiple of kDecodeChunkSize
    size_t m_nPos = 0;         // the next chunk's start
    size_t m_nLength = 0;      // bytes in the buffer
    uint64_t m_nOffset = 0;    // in the file, of the next read
    bool m_bEnded = false;     // a read came back short: the end of the file
};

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
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(pInput, &std::fclose);
    std::FILE* const pIn = pInput;
    int nResult = kDecodeOk;
    // The file as it was before the first read: a file rewritten in place during the read (not
    // one renamed over its path, which leaves this one whole) no longer looks the same after it.
    FileStamp before;
    if (!GetFileStamp(pIn, before))
        return kDecodeReadError;
    // Read ahead kReadAhead bytes at a time; without memory for that, a chunk at a time.
    alignas(64) uint8_t aCipher[kDecodeChunkSize];
    std::unique_ptr<uint8_t[]> readAhead(new (std::nothrow) uint8_t[kReadAhead]);
    CChunkReader reader(pIn, readAhead ? readAhead.get() : aCipher, readAhead ? kReadAhead : sizeof aCipher);
    uint64_t nTotal = 0;
    size_t nChunks = 0;
    const auto read = [&](const uint8_t*& pChunk, size_t& nRead) {
        const bool bRead = reader.Next(pChunk, nRead);
        nTotal += nRead;
        if (g_pfnDecodeHook != nullptr)
            g_pfnDecodeHook(++nChunks, g_pDecodeHookContext);
        return bRead;
    };
    // The next chunk is read before the current one is handed on, so the last chunk is known
    // whatever the file's length. Memory stays at these buffers however large the file is. The
    // plain text goes where the sink keeps it when it offers room, else through aPlain.
    alignas(64) uint8_t aPlain[kDecodeChunkSize];
    const uint8_t* pChunk = nullptr;
    size_t n = 0;
    if (!read(pChunk, n))
        nResult = kDecodeReadError;
    while (nResult == kDecodeOk && n > 0) {
        const size_t nLength = (n + kAesBlockSize - 1) / kAesBlockSize * kAesBlockSize;
        uint8_t* pPlain = static_cast<uint8_t*>(sink.Room(nLength));
        if (pPlain == nullptr)
            pPlain = aPlain;
        AesDecryptBlocks(pChunk, pPlain, nLength / kAesBlockSize, &context);

        size_t nNext = 0;
        if (!read(pChunk, nNext)) {
            nResult = kDecodeReadError;  // a failing stream is not read again
            break;
        }
        const size_t nWrite = nNext == 0 ? nLength - PadLength(pPlain, nLength) : nLength;
        if (!sink.Write(pPlain, nWrite)) {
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
