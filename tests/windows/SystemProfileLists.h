// The loader's two list reads answered by the system's own profile functions over a file, for
// comparing the library's reader with them. Tests only: the library never calls these functions.
#ifndef DEVICEINFOPARSER_SYSTEMPROFILELISTS_H
#define DEVICEINFOPARSER_SYSTEMPROFILELISTS_H

#include <cstdint>
#include <string>

#include "profile/ProfileLists.h"

namespace testsupport {

// GetPrivateProfileSectionNamesA and GetPrivateProfileSectionA over the file pszPath (a path with
// a directory part: a bare name would be looked for in the Windows directory). The system
// functions fault on a null buffer and write two bytes into a one-byte one: the lists stay inside
// the buffer.
class CSystemProfileLists : public dip::IProfileLists
{
public:
    explicit CSystemProfileLists(const std::string& strPath) : m_strPath(strPath) {}

    uint32_t SectionNames(char* pszBuffer, uint32_t nSize) override;
    uint32_t Section(const char* pszSection, char* pszBuffer, uint32_t nSize) override;

private:
    std::string m_strPath;
};

}  // namespace testsupport

#endif  // DEVICEINFOPARSER_SYSTEMPROFILELISTS_H
