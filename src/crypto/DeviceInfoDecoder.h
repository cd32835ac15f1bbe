// Turns the encrypted DeviceInfo file into the plain INI file it carries.
#ifndef DEVICEINFOPARSER_DEVICEINFODECODER_H
#define DEVICEINFOPARSER_DEVICEINFODECODER_H

#include <cstddef>

constexpr int kDecodeOk = 0;              // the whole file was decrypted and written
constexpr int kDecodeNoInput = -1;        // the encrypted file cannot be opened for reading
constexpr int kDecodeNoOutput = -2;       // the plain file cannot be opened (or is refused) for writing
constexpr int kDecodeShortWrite = -3;     // a write, flush or close stored less than it was handed
constexpr int kDecodeReadError = -4;      // reading the encrypted file failed before its end
constexpr size_t kDecodeChunkSize = 4096; // bytes read and decrypted at a time

// Decrypts pszEncryptedPath (AES-128-ECB, trailing pad) into pszPlainPath with the first 16 bytes
// of pszKeyText (zero-filled when shorter; null gives the all-zero key). Answers a code above.
int DecryptDeviceInfoFile(const char* pszEncryptedPath, const char* pszPlainPath,
                          const char* pszKeyText);

#endif  // DEVICEINFOPARSER_DEVICEINFODECODER_H
