// The key of a DeviceInfo file as the user gives it, and encryption as the library decrypts.
#ifndef DEVICEINFO_ENCRYPTION_H
#define DEVICEINFO_ENCRYPTION_H

#include <string>

namespace tool {

constexpr size_t kKeySize = 16;  // AES-128

// A key: the text handed to the library's decoder (its first 16 bytes, zero-filled, are the key).
struct CKey
{
    std::string strText;
    bool bFromUser = false;  // given by an option or DEVICEINFO_KEY, not the built-in default
    bool bFromBytes = false;  // given as the 16 key bytes themselves
};

// The key of --key-hex: 32 hexadecimal digits. False, with a reason, for anything else and for
// bytes no key text can express (a non-zero byte after a zero byte).
bool KeyFromHex(const std::string& strHex, CKey& key, std::string& strError);

// The key of --key-file: the first line of the file's content, without its LF or CRLF.
bool KeyFromFileText(const std::string& strContent, CKey& key, std::string& strError);

// A note for a key text the decoder pads or cuts, or empty.
std::string KeyLengthNote(const CKey& key);

// AES-128-ECB with the PKCS #7 pad, the key formed as the decoder forms it. Empty when it fails.
std::string Encrypt(const std::string& strPlain, const CKey& key, bool& bOk);

}  // namespace tool

#endif  // DEVICEINFO_ENCRYPTION_H
