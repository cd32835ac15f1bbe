// Control bytes in a visible form.
#include "TerminalText.h"

#include <cstdlib>

namespace tool {

namespace {

// The length of the control at str[i] (0: none).
size_t ControlAt(const std::string& str, size_t i, TextEncoding eEncoding)
{
    const unsigned char c = static_cast<unsigned char>(str[i]);
    // Tested before the encoding matters. Line feed and carriage return count as controls too;
    // only TAB is spared.
    if ((c < 0x20 && c != '\t') || c == 0x7F)
        return 1;
    if (eEncoding == TextEncoding::kAnsiCodePage)
        return 0;  // no trail byte of a multi-byte code page is below 0x40 either
    if (eEncoding == TextEncoding::kSingleByte)
        return c >= 0x80 && c <= 0x9F ? 1 : 0;
    // A C2 that ends the string is no control, nor is a lone 0x9B without its C2.
    if (c == 0xC2 && i + 1 < str.size()) {
        const unsigned char c1 = static_cast<unsigned char>(str[i + 1]);
        return c1 >= 0x80 && c1 <= 0x9F ? 2 : 0;
    }
    return 0;
}

}  // namespace

bool LocaleIsUtf8()
{
    const char* pszLocale = nullptr;
    for (const char* pszName : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        pszLocale = std::getenv(pszName);
        // An empty variable counts as unset, and the search goes on to the next name.
        if (pszLocale != nullptr && *pszLocale != '\0')
            break;
    }
    if (pszLocale == nullptr)
        return false;
    // "en_US.UTF-8", "C.utf8", "de_DE.utf-8@euro": the code set, letter case and '-' aside.
    std::string str;
    // Letters are lowered by hand, ASCII only, so the result does not depend on the current
    // locale. "de_DE.UTF-8@euro" becomes "de_de.utf8".
    for (const char* p = pszLocale; *p != '\0' && *p != '@'; ++p)
        if (*p != '-')
            str += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    // The length test keeps size() - 5 from wrapping round. The dot is required: a bare "UTF-8"
    // does not match.
    return str.size() >= 5 && str.compare(str.size() - 5, 5, ".utf8") == 0;
}

bool HasControls(const std::string& str, TextEncoding eEncoding)
{
    for (size_t i = 0; i < str.size(); ++i)
        if (ControlAt(str, i, eEncoding) != 0)
            return true;
    return false;
}

std::string EscapeControls(const std::string& str, TextEncoding eEncoding)
{
    if (!HasControls(str, eEncoding))
        return str;
    static const char kHex[] = "0123456789abcdef";
    std::string strOut;
    strOut.reserve(str.size() + 16);
    for (size_t i = 0; i < str.size();) {
        const size_t n = ControlAt(str, i, eEncoding);
        if (n == 0) {
            strOut += str[i++];
            continue;
        }
        // Advances i together with k, so a two-byte control is consumed whole and gives two
        // escapes: C2 9B becomes \xc2\x9b.
        for (size_t k = 0; k < n; ++k, ++i) {
            // Unsigned, because a negative char would index kHex out of range.
            const unsigned char c = static_cast<unsigned char>(str[i]);
            strOut += "\\x";
            strOut += kHex[c >> 4];
            strOut += kHex[c & 15];
        }
    }
    return strOut;
}

}  // namespace tool
