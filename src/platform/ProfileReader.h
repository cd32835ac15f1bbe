// A portable reader of profile (INI) files that delivers what GetPrivateProfileSectionNamesA and
// GetPrivateProfileSectionA deliver on Windows: the same lists, cut the same way, the same answers.
#ifndef DEVICEINFOPARSER_PROFILEREADER_H
#define DEVICEINFOPARSER_PROFILEREADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dip {

// One profile file, parsed once; any number of list reads afterwards.
class CProfileData
{
public:
    // Parses an INI image held in memory (replacing what was parsed before).
    void Parse(const char* pData, size_t nSize);
    // Reads and parses a file; false, and nothing parsed, when it cannot be read.
    bool ParseFile(const char* pszPath);

    // The section names in file order, each ended by NUL, one more NUL after the last, cut short
    // to nSize exactly as GetPrivateProfileSectionNamesA cuts it. Answers the characters copied.
    uint32_t SectionNames(char* pszBuffer, uint32_t nSize) const;
    // The lines of the first section whose name equals pszSection (ASCII case folded), listed and
    // cut as GetPrivateProfileSectionA does. 0 for an absent section or one without lines.
    uint32_t Section(const char* pszSection, char* pszBuffer, uint32_t nSize) const;

private:
    struct Section_
    {
        std::string strName;
        std::string strLines;  // the delivered lines, each followed by its NUL
    };
    std::vector<Section_> m_sections;
};

}  // namespace dip

#endif  // DEVICEINFOPARSER_PROFILEREADER_H
