// A portable reader of profile (INI) files that delivers what GetPrivateProfileSectionNamesA and
// GetPrivateProfileSectionA deliver on Windows: the same lists, cut the same way, the same answers.
#ifndef DEVICEINFOPARSER_PROFILEREADER_H
#define DEVICEINFOPARSER_PROFILEREADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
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
    // to nSize as GetPrivateProfileSectionNamesA cuts it on Windows (a cut list ends with two
    // NULs). Answers the characters copied.
    uint32_t SectionNames(char* pszBuffer, uint32_t nSize) const;
    // The lines of the first section whose name equals pszSection (ASCII case folded), listed and
    // cut as GetPrivateProfileSectionA does. 0 for an absent section or one without lines.
    uint32_t Section(const char* pszSection, char* pszBuffer, uint32_t nSize) const;

private:
    class CParser;  // the streaming parse, in ProfileReader.cpp

    // A list as delivered: each string followed by its NUL, the list's final NUL not stored.
    // bCut: the file's list goes on beyond what is kept (see the bounds in ProfileReader.cpp).
    struct List_
    {
        std::string strText;
        bool bCut = false;
    };

    void Reset();

    List_ m_names;                 // every listed header, duplicates included, in file order
    std::vector<List_> m_sections;  // lines of the first section of each name; [0]: before any header
    std::unordered_map<std::string, uint32_t> m_mapIndex;  // ASCII lower-cased name -> m_sections
};

}  // namespace dip

#endif  // DEVICEINFOPARSER_PROFILEREADER_H
