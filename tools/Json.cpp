// The JSON documents of show, check and diff.
#include "Json.h"

#include <cstdio>

namespace tool {

namespace {

// Builds three JSON documents as text by plain concatenation, with no shared state. JsonString
// copies or escapes a string byte by byte, asking Utf8Length which multi-byte sequences may pass
// unchanged; the callers' strings go through it, while fixed words and numbers are added as they
// are. Each document opens its object with an array as the last member, adds one line per item
// with the comma before every item but the first, and lets Close end both array and object.
// SettingsJson writes a device's settings for both the show and the diff document.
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
    // Leads outside the three ranges keep nLen at 0: bare continuation bytes, C0 and C1 (which
    // could only start overlong forms) and F5 upwards.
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
    // Also keeps the loop below from reading past the end when the string stops inside a sequence.
    if (nLen == 0 || i + nLen > str.size())
        return 0;
    // The lead's payload bits, then six from each continuation byte: E2 82 AC goes 0x2, 0x82,
    // 0x20AC.
    unsigned int nCode = nLen == 2 ? (c & 0x1Fu) : nLen == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; k < nLen; ++k) {
        const unsigned char t = static_cast<unsigned char>(str[i + k]);
        if ((t & 0xC0u) != 0x80u)
            return 0;
        nCode = (nCode << 6) | (t & 0x3Fu);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below nMin; ED A0 80 is
    // the surrogate U+D800; F4 90 80 80 is 0x110000, past the last code point.
    const bool bValid = nCode >= nMin && nCode <= 0x10FFFF && !(nCode >= 0xD800 && nCode <= 0xDFFF);
    return bValid ? nLen : 0;
}

const char* Bool(bool b)
{
    return b ? "true" : "false";
}

std::string SettingsJson(const dip::DeviceRecord& record)
{
    std::string str = "{";
    size_t k = 0;
    // k only tells the first entry, which gets no comma; an empty record gives {}.
    for (const auto& entry : record)
        str += std::string(k++ == 0 ? "" : ", ") + JsonString(std::string(entry.first)) + ": " + JsonString(std::string(entry.second));
    return str + "}";
}

// The end of a document whose last member is an array of n items.
const char* Close(size_t n)
{
    // With no items the bracket closes on the line that opened it, giving []. The object's brace
    // is included, so nothing may be added after this.
    return n == 0 ? "]\n}\n" : "\n  ]\n}\n";
}

}  // namespace

std::string JsonString(const std::string& str)
{
    std::string strOut = "\"";
    // No step in the loop header: each branch advances i by the bytes it consumed, one at least.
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
        } else if (c == 0xC2 && i + 1 < str.size() && static_cast<unsigned char>(str[i + 1]) <= 0x9F &&
                   static_cast<unsigned char>(str[i + 1]) >= 0x80) {
            // U+0080-U+009F, the C1 controls, escaped too: the document is safe on a terminal.
            AppendEscape(strOut, static_cast<unsigned char>(str[i + 1]));
            i += 2;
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

std::string ShowJson(const std::string& strFile, bool bLoaded, const dip::DeviceTable& table,
                     const std::vector<std::string>& vecIds)
{
    std::string str = "{\n  \"file\": " + JsonString(strFile) + ",\n  \"loadSucceeded\": " + Bool(bLoaded) +
                      ",\n  \"devices\": [";
    // The devices come out in the order of vecIds, not of the table.
    for (size_t i = 0; i < vecIds.size(); ++i)
        str += std::string(i == 0 ? "" : ",") + "\n    {\"id\": " + JsonString(vecIds[i]) +
               ", \"settings\": " + SettingsJson(table.at(vecIds[i])) + "}";
    return str + Close(vecIds.size());
}

std::string CheckJson(const std::string& strFile, bool bLoaded, size_t nErrors, size_t nWarnings,
                      size_t nIgnored, const std::vector<const CFinding*>& vecFindings)
{
    // The three counts are written as the caller gives them; they are not derived from vecFindings
    // or checked against it.
    std::string str = "{\n  \"file\": " + JsonString(strFile) + ",\n  \"loadSucceeded\": " + Bool(bLoaded) +
                      ",\n  \"errors\": " + std::to_string(nErrors) +
                      ",\n  \"warnings\": " + std::to_string(nWarnings) +
                      ",\n  \"ignored\": " + std::to_string(nIgnored) + ",\n  \"findings\": [";
    for (size_t i = 0; i < vecFindings.size(); ++i) {
        // The pointers are followed unchecked, so none may be null and the findings must outlive
        // the call.
        const CFinding& finding = *vecFindings[i];
        str += std::string(i == 0 ? "" : ",") + "\n    {\"file\": " + JsonString(strFile) +
               ", \"line\": " + std::to_string(finding.nLine) + ", \"severity\": \"" +
               (finding.bError ? "error" : "warning") + "\", \"code\": " + JsonString(finding.strCode) +
               ", \"message\": " + JsonString(finding.strText) + "}";
    }
    return str + Close(vecFindings.size());
}

std::string DiffJson(const std::string& strA, bool bLoadedA, const std::string& strB, bool bLoadedB,
                     const std::vector<CChange>& vecChanges)
{
    // Two tables without differences are still unequal when only one of the loads succeeded.
    const bool bEqual = vecChanges.empty() && bLoadedA == bLoadedB;
    std::string str = "{\n  \"a\": " + JsonString(strA) + ",\n  \"b\": " + JsonString(strB) +
                      ",\n  \"equal\": " + Bool(bEqual) + ",\n  \"loadSucceeded\": {\"a\": " + Bool(bLoadedA) +
                      ", \"b\": " + Bool(bLoadedB) + "},\n  \"changes\": [";
    for (size_t i = 0; i < vecChanges.size(); ++i) {
        const CChange& c = vecChanges[i];
        str += std::string(i == 0 ? "" : ",") + "\n    {\"change\": \"";
        // A device entry needs a non-null pRecord, which CompareTables sets exactly for these
        // changes.
        if (c.bDevice) {
            str += std::string(c.cKind == '-' ? "device-removed" : "device-added") + "\", \"id\": " +
                   JsonString(c.strId) + ", \"settings\": " + SettingsJson(*c.pRecord) + "}";
            // The entry's closing brace is already written; the setting members below do not
            // apply.
            continue;
        }
        str += std::string(c.cKind == '-' ? "setting-removed" : c.cKind == '+' ? "setting-added" : "setting-changed") +
               "\", \"id\": " + JsonString(c.strId) + ", \"key\": " + JsonString(c.strKey);
        // A side without the setting gets no member at all, which keeps a missing setting apart
        // from one with an empty value. A changed setting has both members.
        if (c.cKind != '+')
            str += ", \"old\": " + JsonString(c.strOld);
        if (c.cKind != '-')
            str += ", \"new\": " + JsonString(c.strNew);
        str += "}";
    }
    return str + Close(vecChanges.size());
}

}  // namespace tool
