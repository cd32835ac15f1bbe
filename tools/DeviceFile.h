// A DeviceInfo file (or its plain INI text) as the library loads it: read once, decrypted once by
// the library's decoder, loaded by the library's loader into a table of the tool's own.
#ifndef DEVICEINFO_DEVICEFILE_H
#define DEVICEINFO_DEVICEFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "Encryption.h"
#include "table/DeviceLoader.h"
#include "table/DeviceTable.h"

namespace tool {

// A section header as the load told it: its name as the header gives it, its line, and whether
// the load read its lines (false for a repeat of an earlier name, "[]", a name no read finds, and
// one after the name list's cut that no listed name waited for).
struct CLoadedSection
{
    std::string strName;
    uint32_t nLine;
    bool bRead;
};

// A line the load split, as it told it: the section (as listed), the key and value as the table
// stores them, whether they were stored (false: the key was there already), whether the value
// ended at a further '=', and the line.
struct CLoadedSetting
{
    std::string strSection;
    std::string strKey;
    std::string strValue;
    bool bStored;
    bool bValueCut;
    uint32_t nLine;
};

struct CDeviceFile
{
    std::string strName;         // as given; "-" is standard input
    bool bIni = false;           // the input is plain INI text, not a packed file
    size_t nInputSize = 0;       // bytes read
    std::string strPlain;        // the INI text
    dip::DeviceTable table;           // what the load delivered
    bool bLoaded = false;        // the load's answer
    std::vector<dip::LoadFindingInfo> vecFindings;  // every reason the load answers false
    std::vector<CLoadedSection> vecSections;        // every section header, in file order
    std::vector<CLoadedSetting> vecSettings;        // every line the load split, in file order
    uint32_t nFirstOutside = 0;  // the first line before any section header, 0 for none
    bool bText = true;           // strPlain looks like text (LooksLikeText)
    bool bInputIsIni = false;    // !bText, and the packed input itself is INI text that loads

    // The name in messages.
    std::string Shown() const { return strName == "-" ? std::string("(standard input)") : strName; }
    // The line of the first section header whose name, upper-cased, is strId; 0 for none.
    uint32_t HeaderLine(const std::string& strId) const;
};

// Reads strName ("-": standard input), decrypts it with key unless bIni, and loads it. False,
// with a reason in strError, when it cannot be read or decrypted; a load that answers false is
// not a failure here.
bool OpenDeviceFile(const std::string& strName, bool bIni, const CKey& key, CDeviceFile& file,
                    std::string& strError);

// The same from bytes at hand (a packed image when !bIni).
bool LoadDeviceImage(const std::string& strData, bool bIni, const CKey& key, CDeviceFile& file,
                     std::string& strError);

// Whether the text is what an editor writes: UTF-16 after its byte order mark, otherwise no NUL
// bytes and at most a few other control bytes.
bool LooksLikeText(const std::string& strData);

}  // namespace tool

#endif  // DEVICEINFO_DEVICEFILE_H
