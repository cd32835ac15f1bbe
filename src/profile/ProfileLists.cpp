// The list delivery of the profile functions: how a list is cut to a buffer and what is answered.
#include "profile/ProfileLists.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Platform.h"

namespace dip {

namespace {

// Writes the first nSize - 2 bytes of a list and two NULs: the form of every cut list.
uint32_t WriteCut(const KeptList& list, char* pszBuffer, uint32_t nSize)
{
    if (nSize == 1) {
        pszBuffer[0] = '\0';
        return 0;
    }
    const uint32_t nKeep = nSize - 2;
    std::memcpy(pszBuffer, list.pText, nKeep);
    pszBuffer[nKeep] = '\0';
    pszBuffer[nKeep + 1] = '\0';
    return nKeep;
}

// A list cut while reading has no bytes beyond its text: a larger buffer gets it cut right there.
uint32_t CutSize(const KeptList& list, uint32_t nSize)
{
    return static_cast<uint32_t>(std::min<size_t>(nSize, list.nText + 2));
}

// In a multi-byte code page the system cuts the name list in characters, into nSize UTF-16 units
// (each name cut to the room left, less one for its NUL, then two NULs), and only then converts it
// into nSize - 1 bytes; a list whose bytes do not fit is delivered as far as whole characters fit,
// with a NUL at [nSize - 1], and answered nSize - 2.
uint32_t DeliverNameListMultiByte(const KeptList& list, const ISystemCodePage& codePage, char* pszBuffer,
                                  uint32_t nSize)
{
    if (nSize == 1) {
        pszBuffer[0] = '\0';
        return 0;
    }
    const char* const strText = list.pText;
    const size_t nText = list.nText;
    std::string strList;  // the cut list's bytes
    size_t nRoom = nSize - 1;  // UTF-16 units left
    bool bCut = false;
    for (size_t nPos = 0; nPos < nText;) {
        const void* pNul = std::memchr(strText + nPos, '\0', nText - nPos);
        const size_t nEnd = pNul != nullptr ? static_cast<size_t>(static_cast<const char*>(pNul) - strText) : nText;
        size_t nChars = 0;
        for (size_t i = nPos; i < nEnd; ++i, ++nChars)
            if (codePage.IsLeadByte(static_cast<unsigned char>(strText[i])) && i + 1 < nEnd)
                ++i;
        if (nChars + 1 >= nRoom || nEnd == nText) {
            // The name does not fit (or is where a kept list was cut): its first nRoom - 1
            // characters, its NUL; the final NUL is not converted.
            if (nChars + 1 < nRoom && !list.bMore) {
                strList.append(strText + nPos, nEnd - nPos);
                strList.push_back('\0');
                nRoom -= nChars + 1;
                nPos = nEnd + 1;
                continue;
            }
            size_t i = nPos;
            for (size_t nTaken = 0; nRoom > 0 && nTaken + 1 < nRoom && i < nEnd; ++nTaken)
                i += (codePage.IsLeadByte(static_cast<unsigned char>(strText[i])) && i + 1 < nEnd) ? 2 : 1;
            strList.append(strText + nPos, i - nPos);
            strList.push_back('\0');
            bCut = true;
            break;
        }
        strList.append(strText + nPos, nEnd - nPos + 1);
        nRoom -= nChars + 1;
        nPos = nEnd + 1;
    }
    if (!bCut)
        strList.push_back('\0');  // the final NUL
    // Into nSize - 1 bytes, whole characters only.
    const size_t nBytes = nSize - 1;
    if (strList.size() <= nBytes && !bCut) {
        std::memcpy(pszBuffer, strList.data(), strList.size());
        return static_cast<uint32_t>(strList.size() - 1);
    }
    if (strList.size() <= nBytes) {  // cut, but its bytes fit
        std::memcpy(pszBuffer, strList.data(), strList.size());
        return nSize - 2;
    }
    size_t nTake = 0;
    while (nTake < nBytes) {
        const bool bLead = codePage.IsLeadByte(static_cast<unsigned char>(strList[nTake])) &&
                           nTake + 1 < strList.size() && strList[nTake + 1] != '\0';
        const size_t nChar = bLead ? 2 : 1;
        if (nTake + nChar > nBytes)
            break;
        nTake += nChar;
    }
    std::memcpy(pszBuffer, strList.data(), nTake);
    pszBuffer[nSize - 1] = '\0';
    return nSize - 2;
}

}  // namespace

uint32_t DeliverLineList(const KeptList& list, char* pszBuffer, uint32_t nSize)
{
    if (pszBuffer == nullptr || nSize == 0)
        return 0;  // Wine answers (DWORD)-2 for no room; 0 cannot be mistaken for success
    if (list.nText == 0 && !list.bMore) {
        // Absent or without lines: an empty list, "\0\0" (never past a 1-byte buffer).
        pszBuffer[0] = '\0';
        if (nSize > 1)
            pszBuffer[1] = '\0';
        return 0;
    }
    const size_t nList = list.nText + 1;
    if (!list.bMore && nList <= nSize) {
        std::memcpy(pszBuffer, list.pText, list.nText);
        pszBuffer[list.nText] = '\0';
        // A list that fills the buffer exactly is answered as cut.
        return nList == nSize ? nSize - 2 : static_cast<uint32_t>(list.nText);
    }
    return WriteCut(list, pszBuffer, list.bMore ? CutSize(list, nSize) : nSize);
}

const char* LineListInPlace(const KeptList& list, uint32_t nSize, uint32_t* pnAnswer)
{
    if (list.bMore || list.nText == 0 || list.nText + 1 >= nSize)
        return nullptr;
    *pnAnswer = static_cast<uint32_t>(list.nText);
    return list.pText;
}

uint32_t DeliverNameList(const KeptList& list, const ISystemCodePage* pCodePage, char* pszBuffer, uint32_t nSize)
{
    if (pszBuffer == nullptr || nSize == 0)
        return 0;
    if (pCodePage != nullptr && pCodePage->IsMultiByte())
        return DeliverNameListMultiByte(list, *pCodePage, pszBuffer, nSize);
    const size_t nList = list.nText + 1;  // with the final NUL
    if (!list.bMore && nList <= nSize - 1) {
        std::memcpy(pszBuffer, list.pText, list.nText);
        pszBuffer[list.nText] = '\0';
        return static_cast<uint32_t>(list.nText);
    }
    // Cut (or filling the buffer exactly): unlike Wine, which writes one NUL at [n-2], the list
    // ends with NULs at [n-2] and [n-1] as on Windows, so a reader of the buffer finds its end.
    return WriteCut(list, pszBuffer, list.bMore ? CutSize(list, nSize) : nSize);
}

}  // namespace dip
