// Turns the encrypted DeviceInfo file into the plain INI text it carries.
#ifndef DEVICEINFOPARSER_DEVICEINFODECODER_H
#define DEVICEINFOPARSER_DEVICEINFODECODER_H

#include <cstddef>
#include <cstdio>

#include "profile/ProfileLists.h"

namespace dip {

constexpr int kDecodeOk = 0;              // the whole file was decrypted and written
constexpr int kDecodeNoInput = -1;        // the encrypted file cannot be opened for reading
constexpr int kDecodeNoOutput = -2;       // the plain file cannot be opened (or is refused) for writing
constexpr int kDecodeShortWrite = -3;     // a write, flush or close stored less than it was handed
constexpr int kDecodeReadError = -4;      // reading the encrypted file failed before its end
constexpr int kDecodeChanged = -5;        // the encrypted file was changed in place while it was read
constexpr size_t kDecodeChunkSize = 4096; // bytes read and decrypted at a time

// Decrypts the encrypted file pIn (AES-128-ECB, trailing pad; opened by
// dip::OpenEncryptedFileForRead, closed here) with the first 16 bytes of pszKeyText (zero-filled
// when shorter; null gives the all-zero key) and hands the plain text to sink, one chunk at a
// time, then calls sink.Finish(). Answers a code above (never kDecodeNoInput or kDecodeNoOutput).
int DecryptDeviceInfo(std::FILE* pIn, const char* pszKeyText, IPlainTextSink& sink);

// The same into the plain file pszPlainPath (see OpenPlainFileForWrite for what it refuses).
int DecryptDeviceInfoFile(const char* pszEncryptedPath, const char* pszPlainPath,
                          const char* pszKeyText);

// Test seam: called after every chunk read of a decoding with the number of reads so far, so a
// test can change the file between two reads. Null (the default) calls nothing. Set it only while
// no decoding runs.
using DecodeHook = void (*)(size_t nReads, void* pContext);
void SetDecodeHookForTests(DecodeHook pfnHook, void* pContext);

}  // namespace dip

#endif  // DEVICEINFOPARSER_DEVICEINFODECODER_H
