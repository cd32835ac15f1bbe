// Helpers shared by the fuzz targets: a private working directory, files, OpenSSL encryption and
// the check that turns a broken property into a finding.
#ifndef DEVICEINFOPARSER_FUZZSUPPORT_H
#define DEVICEINFOPARSER_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

// A broken property is a finding: say which and abort, so the fuzzer keeps the input.
#define FUZZ_CHECK(bCondition, pszWhat)                                                   \
    do {                                                                                  \
        if (!(bCondition))                                                                \
            fuzzsupport::Fail(__FILE__, __LINE__, #bCondition, pszWhat);                  \
    } while (0)

namespace fuzzsupport {

[[noreturn]] void Fail(const char* pszFile, int nLine, const char* pszCondition, const char* pszWhat);

// Makes a fresh directory under the temporary directory the current one, and removes it (with the
// few files the targets leave there) when the process exits normally.
void EnterPrivateDirectory();

// Whether a directory entry of that name exists in the current directory (links not followed).
bool EntryExists(const char* pszName);

void WriteFile(const char* pszName, const std::string& strData);

// AES-ECB encryption by OpenSSL with the PKCS #7 pad; strKey16 is the 16-byte key.
std::string EncryptEcb(const std::string& strPlain, const std::string& strKey16);

// The 16 key bytes that the library forms from its key text, as DeviceInfo files are made.
std::string LibraryKeyBytes();

// Decrypts whole 16-byte blocks with AES under a key of 16, 24 or 32 bytes, without any pad.
std::string DecryptEcbBlocks(const uint8_t* pKey, size_t nKeyLength, const std::string& strBlocks);

// A buffer of exactly nSize bytes on the heap, so that an overrun meets the address sanitizer,
// pre-filled with a pattern so that untouched bytes can be told from written ones.
class CGuardedBuffer
{
public:
    CGuardedBuffer(size_t nSize, char cFill);
    ~CGuardedBuffer();
    CGuardedBuffer(const CGuardedBuffer&) = delete;
    CGuardedBuffer& operator=(const CGuardedBuffer&) = delete;
    char* Data() { return m_pData; }
    size_t Size() const { return m_nSize; }
    bool AllEqual(char c) const;  // every byte holds c
    bool HasNul() const;          // a NUL lies within the buffer

private:
    char* m_pData;
    size_t m_nSize;
};

}  // namespace fuzzsupport

#endif  // DEVICEINFOPARSER_FUZZSUPPORT_H
