/*
 * Answers both list reads with the Windows private-profile functions over one file, turning away a
 * null or zero-size buffer before the system call.
 */
#include "SystemProfileLists.h"

#include <windows.h>

namespace testsupport {

uint32_t CSystemProfileLists::SectionNames(char* pszBuffer, uint32_t nSize)
{
    if (pszBuffer == nullptr || nSize == 0)
        return 0;
    return GetPrivateProfileSectionNamesA(pszBuffer, nSize, m_strPath.c_str());
}

uint32_t CSystemProfileLists::Section(const char* pszSection, char* pszBuffer, uint32_t nSize)
{
    if (pszBuffer == nullptr || nSize == 0)
        return 0;
    if (pszSection == nullptr) {
        pszBuffer[0] = '\0';
        return 0;
    }
    // The system writes two terminating NULs even here, so they go to szScratch and only its first
    // byte is handed on.
    if (nSize == 1) {
        char szScratch[2] = {};
        const DWORD nResult = GetPrivateProfileSectionA(pszSection, szScratch, 2, m_strPath.c_str());
        pszBuffer[0] = szScratch[0];
        return nResult;
    }
    return GetPrivateProfileSectionA(pszSection, pszBuffer, nSize, m_strPath.c_str());
}

}  // namespace testsupport
