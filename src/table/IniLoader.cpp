// Rebuilding the device table from the decrypted INI file.
#include "DeviceInfoParser.h"

#include <cstring>

#include "crypto/DeviceInfoDecoder.h"
#include "platform/Platform.h"
#include "query/QueryText.h"
#include "table/DeviceTable.h"
#include "table/KeySetting.h"

namespace {

constexpr uint32_t kNameListSize = 2048;  // all section names, each NUL-ended, one more NUL
constexpr uint32_t kLineListSize = 2048;  // one section's lines, listed the same way
constexpr size_t kLineSize = 256;         // one line: at most 255 characters and its NUL

// The first ch in [p, pEnd), or pEnd. memchr: the lists are scanned a byte at a time otherwise.
const char* UpTo(const char* p, const char* pEnd, char ch)
{
    const void* pFound = std::memchr(p, ch, static_cast<size_t>(pEnd - p));
    return pFound != nullptr ? static_cast<const char*>(pFound) : pEnd;
}

// Splits the nLength characters at pLine (no NUL among them) at equals signs: skip leading '=',
// key up to '=', skip '=', value up to '=' or the end. Answers false when there is no key or no value.
bool SplitLine(const char* pLine, size_t nLength, std::string& strKey, std::string& strValue)
{
    const char* p = pLine;
    const char* const pEnd = pLine + nLength;
    while (p < pEnd && *p == '=')
        ++p;
    const char* pKey = p;
    p = UpTo(p, pEnd, '=');
    strKey.assign(pKey, static_cast<size_t>(p - pKey));
    while (p < pEnd && *p == '=')
        ++p;
    const char* pValue = p;
    p = UpTo(p, pEnd, '=');
    strValue.assign(pValue, static_cast<size_t>(p - pValue));
    return !strKey.empty() && !strValue.empty();
}

// Length of the entry at nPos of a NUL-separated list; never runs past nSize.
size_t EntryLength(const char* pList, size_t nPos, size_t nSize)
{
    return static_cast<size_t>(UpTo(pList + nPos, pList + nSize, '\0') - (pList + nPos));
}

// Fills table from the profile file; answers the success flag.
bool LoadSections(const char* pszIniPath, DeviceTable& table)
{
    dip::CProfileFile profile(pszIniPath);

    // Both lists are zeroed first and their walks stay inside them, whatever the reader delivers.
    char szNames[kNameListSize] = {};
    if (profile.SectionNames(szNames, kNameListSize) == 0)
        return false;
    bool bSuccess = true;

    char szLines[kLineListSize];
    char szLine[kLineSize];
    std::string strSection, strKey, strValue;

    for (size_t nName = 0; nName < kNameListSize && szNames[nName] != '\0';) {
        const size_t nNameLength = EntryLength(szNames, nName, kNameListSize);
        strSection.assign(szNames + nName, nNameLength);
        nName += nNameLength + 1;

        std::memset(szLines, 0, kLineListSize);
        if (profile.Section(strSection.c_str(), szLines, kLineListSize) == 0) {
            bSuccess = false;
            continue;
        }
        // Found (or made) at the section's first well-formed line, so a section without one gets
        // no record; map nodes stay put, so the pointer holds for the rest of the section.
        DeviceRecord* pRecord = nullptr;
        for (size_t nLine = 0; nLine < kLineListSize && szLines[nLine] != '\0';) {
            const size_t nLineLength = EntryLength(szLines, nLine, kLineListSize);
            const char* pLine = szLines + nLine;
            nLine += nLineLength + 1;
            if (nLineLength > kLineSize - 1) {
                bSuccess = false;
                continue;
            }
            std::memset(szLine, 0, sizeof szLine);
            std::memcpy(szLine, pLine, nLineLength);
            if (!SplitLine(szLine, nLineLength, strKey, strValue)) {
                bSuccess = false;
                continue;
            }
            if (pRecord == nullptr) {
                UpperCaseAscii(strSection);
                pRecord = &table[strSection];
            }
            pRecord->InsertIfAbsent(strKey, strValue);
        }
    }
    return bSuccess;
}

}  // namespace

bool CDeviceInfoParser::ReParseDeviceInfo()
{
    const std::string strKeyText = GetDeviceInfoKey();
    if (DecryptDeviceInfoFile(g_strEncryptedPath.c_str(), g_strIniPath.c_str(),
                              strKeyText.c_str()) != kDecodeOk)
        return false;  // the table is not touched

    // The new table is built aside and takes the old one's place at once, so no query ever sees
    // it emptied or half filled. What the old table held is released outside the shield.
    DeviceTable table;
    bool bSuccess = false;
    try {
        bSuccess = LoadSections(g_strIniPath.c_str(), table);
    } catch (...) {
        dip::CLockGuard guard(g_mutexTable);
        g_mapDeviceInfo.swap(table);  // filled as far as it got
        throw;
    }
    {
        dip::CLockGuard guard(g_mutexTable);
        g_mapDeviceInfo.swap(table);
    }
    return bSuccess;
}
