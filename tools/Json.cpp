// JSON text for the tool's machine-readable outputs.
#include "Json.h"

#include <cstdio>

namespace tool {

namespace {

void AppendEscape(std::string& strOut, unsigned char c)
{
    char szEscape[8];
    std::snprintf(szEscape, sizeof(szEscape), "\\u%04x", c);
    strOut += szEscape;
}

// Length of the well-formed UTF-8 sequence at str[i], or 0.
size_t Utf8Length(const std::string& str, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(str[i]);
    size_t nLen = 0;
    unsigned int nMin = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        nLen = 2;
        nMin = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        nLen = 3;
        nMin = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        nLen = 4;
        nMin = 0x10000;
    }
    if (nLen == 0 || i + nLen > str.size())
        return 0;
    unsigned int nCode = nLen == 2 ? (c & 0x1Fu) : nLen == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; k < nLen; ++k) {
        const unsigned char t = static_cast<unsigned char>(str[i + k]);
        if ((t & 0xC0u) != 0x80u)
            return 0;
        nCode = (nCode << 6) | (t & 0x3Fu);
    }
    const bool bValid = nCode >= nMin && nCode <= 0x10FFFF && !(nCode >= 0xD800 && nCode <= 0xDFFF);
    return bValid ? nLen : 0;
}

}  // namespace

std::string JsonString(const std::string& str)
{
    std::string strOut = "\"";
    for (size_t i = 0; i < str.size();) {
        const unsigned char c = static_cast<unsigned char>(str[i]);
        if (c == '"' || c == '\\') {
            strOut += '\\';
            strOut += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            AppendEscape(strOut, c);
            ++i;
        } else if (c < 0x80) {
            strOut += static_cast<char>(c);
            ++i;
        } else if (const size_t nLen = Utf8Length(str, i)) {
            strOut.append(str, i, nLen);
            i += nLen;
        } else {
            AppendEscape(strOut, c);
            ++i;
        }
    }
    return strOut + "\"";
}

}  // namespace tool
