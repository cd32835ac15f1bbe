// The key forms of the tool (the encryption is Encrypt_openssl.cpp's or Encrypt_cng.cpp's).
#include "Encryption.h"

#include <cstring>

namespace tool {

namespace {

// The value 0 to 15 of a digit in either letter case, or -1, which no digit yields.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Packs digit pairs into bytes and leaves key untouched on failure. Trailing zero bytes are left
// out of the text, since Encrypt fills them in again: "41" followed by fifteen "00" pairs becomes
// the one-byte text "A".
bool KeyFromHex(const std::string& strHex, CKey& key, std::string& strError)
{
    if (strHex.size() != 2 * kKeySize) {
        strError = "--key-hex takes 32 hexadecimal digits (16 key bytes), not " +
                   std::to_string(strHex.size()) + " characters";
        return false;
    }
    std::string strText;
    bool bZeroSeen = false;
    for (size_t i = 0; i < kKeySize; ++i) {
        const int nHigh = HexDigit(strHex[2 * i]);
        const int nLow = HexDigit(strHex[2 * i + 1]);
        if (nHigh < 0 || nLow < 0) {
            strError = "--key-hex takes hexadecimal digits only";
            return false;
        }
        // The high digit comes first: "4a" gives 4 * 16 + 10 = 74.
        const char c = static_cast<char>(nHigh * 16 + nLow);
        if (c == '\0') {
            bZeroSeen = true;
        } else if (bZeroSeen) {
            strError = "the key of --key-hex has a non-zero byte after a zero byte: no key text "
                       "can express it, so the library could never use it";
            return false;
        } else {
            strText += c;
        }
    }
    if (strText.empty()) {
        strError = "the all-zero key cannot be given as a key text";
        return false;
    }
    key.strText = strText;
    key.bFromUser = true;
    // Keeps KeyLengthNote quiet: a text shortened by dropped zero bytes still stands for all 16.
    key.bFromBytes = true;
    return true;
}

bool KeyFromFileText(const std::string& strContent, CKey& key, std::string& strError)
{
    // Without a line feed, find gives npos and substr takes the whole content. Only one carriage
    // return is removed after that; other blanks stay part of the key.
    std::string strLine = strContent.substr(0, strContent.find('\n'));
    if (!strLine.empty() && strLine.back() == '\r')
        strLine.pop_back();
    // The decoder gets the key as a C string, so bytes after a NUL would be lost without notice.
    if (strLine.find('\0') != std::string::npos) {
        strError = "the key line holds a NUL byte: the key text ends there";
        return false;
    }
    if (strLine.empty()) {
        strError = "the first line of the key file is empty";
        return false;
    }
    key.strText = strLine;
    key.bFromUser = true;
    return true;
}

std::string KeyLengthNote(const CKey& key)
{
    // Nothing to tell for a key not given by the user, one given as bytes, or one of exactly 16
    // bytes.
    if (!key.bFromUser || key.bFromBytes || key.strText.size() == kKeySize)
        return std::string();
    if (key.strText.size() < kKeySize)
        return "note: the key text has " + std::to_string(key.strText.size()) +
               " bytes; the key is zero-filled to 16";
    return "note: the key text has " + std::to_string(key.strText.size()) +
           " bytes; only its first 16 are the key";
}

}  // namespace tool
