// Loading a device table from a DeviceInfo file or from plain INI text, with the rules of the
// library's refresh. The refresh loads into a table of its own and swaps it in; the tool loads
// into tables of its own, with its own key, and watches the findings.
#ifndef DEVICEINFOPARSER_DEVICELOADER_H
#define DEVICEINFOPARSER_DEVICELOADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "table/DeviceTable.h"

namespace dip {

class ISystemCodePage;

// Each reason for which a load answers false.
enum class LoadFinding
{
    kNoSections,    // the section-name read answered 0: no section, or no readable text
    kNameListCut,   // the section names do not fit the 2048-byte list: later sections are lost
    kSectionEmpty,  // a section read answered 0 (no lines, or a name the read cannot find)
    kLineListCut,   // a section's lines do not fit its 2048-byte list: later lines are lost
    kLineTooLong,   // a line of more than 255 characters
    kNoKey,         // a line without a key (nothing before its first '=')
    kNoValue,       // a line without a value (no '=', or nothing after it)
};

// One finding: the section as the name list holds it (empty for kNoSections and kNameListCut),
// the entry concerned (the line, or for the list cuts the last entry delivered, which may itself
// be cut) and the 1-based line of the text where it stands (0 when the reader cannot tell).
struct LoadFindingInfo
{
    LoadFinding eFinding;
    std::string strSection;
    std::string strEntry;
    uint32_t nLine;
};

// Told of every finding of a load, in the order of the load's walk, and of what the load made of
// the text's headers and lines. Line numbers are 1-based; 0 where the reader cannot tell.
class ILoadObserver
{
public:
    virtual void OnFinding(const LoadFindingInfo& finding) = 0;
    // Every section header, in file order: its name as the profile functions list it, its line, and
    // whether the load read its lines (false for a repeat of an earlier name, an empty name, a name
    // no read can find, or one after the name list's cut).
    virtual void OnSection(std::string_view /*strName*/, uint32_t /*nLine*/, bool /*bRead*/) {}
    // Every line the load split, in file order: the section (as listed), key and value as the table
    // would store them, bStored (false: the key was there already and the first value stays),
    // bValueCut (the value ended at a further '=' and the rest was dropped), its line.
    virtual void OnSetting(std::string_view /*strSection*/, std::string_view /*strKey*/,
                           std::string_view /*strValue*/, bool /*bStored*/, bool /*bValueCut*/,
                           uint32_t /*nLine*/)
    {
    }
    // A line before the first section header (no load reads it), as a section read delivers it:
    // "key", or "key=value".
    virtual void OnLineOutsideSection(std::string_view /*strLine*/, uint32_t /*nLine*/) {}

protected:
    ~ILoadObserver() = default;
};

// Sizes of the load's fixed buffers.
constexpr uint32_t kNameListSize = 2048;  // all section names, each NUL-ended, one more NUL
constexpr uint32_t kLineListSize = 2048;  // one section's lines, listed the same way
constexpr size_t kLineSize = 256;         // one line: at most 255 characters and its NUL

// Decrypts pszEncryptedPath with pszKeyText in memory and loads what it holds in one pass, as
// LoadDeviceTableFromText does; no other file is written or read. Answers the decoder's code: on anything but kDecodeOk the table is untouched
// and bSuccess false; on kDecodeOk table holds the new contents and bSuccess the load's answer.
// table is replaced only when the load ran to its end; an allocation failure (std::bad_alloc)
// leaves it as it was.
int LoadDeviceTable(const char* pszEncryptedPath, const char* pszKeyText, DeviceTable& table,
                    bool& bSuccess, ILoadObserver* pObserver = nullptr);

// Loads plain INI text (as the decryption would deliver it) into table; answers the load's answer.
// The text is read in one pass, each line split and stored as the reader classifies it, with the
// rules of a walk over the profile functions' name list and line lists, each read into its
// 2048-byte buffer (kept in the tests as the load's oracle). pCodePage: the code page the text is read in (the system's by
// default).
bool LoadDeviceTableFromText(const void* pText, size_t nSize, DeviceTable& table,
                             ILoadObserver* pObserver = nullptr);
bool LoadDeviceTableFromText(const void* pText, size_t nSize, const ISystemCodePage* pCodePage,
                             DeviceTable& table, ILoadObserver* pObserver = nullptr);

}  // namespace dip

#endif  // DEVICEINFOPARSER_DEVICELOADER_H
