// The checks of `deviceinfo check`: the load's own findings, and warnings found through the
// library's reader and loader.
#include "IniCheck.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "profile/ProfileReader.h"
#include "query/QueryText.h"

using namespace dip;  // the library's internals

namespace tool {

const CFindingCode kFindingCodes[] = {
    {"no-sections", true, "no section header, or no readable text (binary data: the wrong key)"},
    {"name-list-cut", true, "the section names do not fit the load's 2048-byte list"},
    {"section-empty", true, "a section without lines, or one the section read cannot find"},
    {"line-list-cut", true, "a section's lines do not fit the load's 2048-byte list"},
    {"line-too-long", true, "a line of more than 255 characters"},
    {"no-key", true, "a line with nothing before its '='"},
    {"no-value", true, "a line without '=' or with nothing after it"},
    {"duplicate-section", false, "a section name repeats (upper-cased): only the first is read"},
    {"repeated-key", false, "a key repeats within a section: the first value wins"},
    {"value-cut", false, "a value ends at a second '=': the rest is dropped"},
    {"not-an-id", false, "a section name that no device path can produce"},
    {"no-capture-filter", false, "a device without CaptureFilterName: no audio lookup finds it"},
    {"capture-filter-case", false, "CaptureFilterName spelt in another letter case"},
    {"outside-section", false, "lines before the first section header, which no load reads"},
    {"bom-utf8", false, "a UTF-8 byte order mark, which the Windows profile functions read otherwise"},
    {"bom-utf16be", false, "UTF-16 big-endian text, which the Windows profile functions read otherwise"},
    {"length", false, "a packed file whose length is not a multiple of 16"},
    {"binary", false, "text that looks like binary data (most likely the wrong key)"},
    {"temporary-name", false, "an INI file named DeviceInfo.ini beside a DeviceInfo"},
    {"not-text", true, "a text that is no INI text (binary data): told alone, unless --force"},
};
const size_t kFindingCodeCount = sizeof(kFindingCodes) / sizeof(kFindingCodes[0]);

bool IsFindingCode(const std::string& strCode)
{
    for (const CFindingCode& code : kFindingCodes)
        if (strCode == code.pszCode)
            return true;
    return false;
}

namespace {

const char kFalseCost[] =
    " (a file whose load answers false never sets the library's loaded flag: every query of the "
    "host loads it again)";

std::string Upper(std::string str)
{
    dip::UpperCaseAscii(str);
    return str;
}

std::string Quote(const std::string& str)
{
    return "'" + str + "'";
}

std::string Bracket(const std::string& str)
{
    return "[" + str + "]";
}

std::string LineRef(size_t nLine)
{
    return nLine != 0 ? "line " + std::to_string(nLine) : "an earlier line";
}

struct CEntry
{
    std::string strText;
    size_t nLine;
};

// The entries of a list as a read delivers it into nSize bytes, walked as the load walks them.
template <typename Read, typename LineOf>
std::vector<CEntry> ReadList(size_t nSize, Read read, LineOf lineOf)
{
    std::vector<char> buffer(nSize, '\0');
    read(buffer.data(), static_cast<uint32_t>(nSize));
    std::vector<CEntry> vec;
    for (size_t nPos = 0; nPos < nSize && buffer[nPos] != '\0';) {
        size_t n = 0;
        while (nPos + n < nSize && buffer[nPos + n] != '\0')
            ++n;
        vec.push_back({std::string(buffer.data() + nPos, n), static_cast<size_t>(lineOf(static_cast<uint32_t>(nPos)))});
        nPos += n + 1;
    }
    return vec;
}

// A buffer large enough for any list of the text (the reader keeps at most 64 KiB of one).
size_t WholeListSize(const std::string& strPlain)
{
    return std::min<size_t>(strPlain.size(), 64 * 1024) * 2 + 64;
}

struct CHeader
{
    std::string strName;
    std::string strUpper;
    size_t nLine;
};

std::vector<CHeader> Headers(const dip::CProfileData& data, size_t nSize)
{
    std::vector<CHeader> vec;
    for (const CEntry& entry : ReadList(
             nSize, [&](char* p, uint32_t n) { return data.SectionNames(p, n); },
             [&](uint32_t nOffset) { return data.NameLine(nOffset); }))
        vec.push_back({entry.strText, Upper(entry.strText), entry.nLine});
    return vec;
}

// The key and value the loader makes of one line: the loader itself, on a section of that line.
bool SplitAsLoaded(const std::string& strLine, std::string& strKey, std::string& strValue)
{
    const std::string strText = "[L]\n" + strLine + "\n";
    dip::DeviceTable table;
    dip::LoadDeviceTableFromText(strText.data(), strText.size(), table);
    if (table.size() != 1 || table.begin()->second.size() != 1)
        return false;
    strKey = table.begin()->second.begin()->first;
    strValue = table.begin()->second.begin()->second;
    return true;
}

// The line number of the first line before any section header that holds more than blanks or a
// comment; 0 for none. The text is looked at one code unit a byte, which is enough to see '[',
// ']' and ';'.
size_t FirstLineOutsideSections(const std::string& strPlain)
{
    std::string str;
    size_t nStart = 0;
    const bool bLe = strPlain.compare(0, 2, "\xFF\xFE") == 0;
    const bool bBe = strPlain.compare(0, 2, "\xFE\xFF") == 0;
    if (bLe || bBe) {
        for (size_t i = 2; i + 1 < strPlain.size(); i += 2) {
            const unsigned char lo = static_cast<unsigned char>(strPlain[bLe ? i : i + 1]);
            const unsigned char hi = static_cast<unsigned char>(strPlain[bLe ? i + 1 : i]);
            str += hi == 0 ? static_cast<char>(lo) : '?';
        }
    } else {
        nStart = strPlain.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        str = strPlain.substr(nStart);
    }
    size_t nLine = 0;
    for (size_t nPos = 0; nPos < str.size();) {
        size_t nEnd = str.find_first_of("\r\n", nPos);
        if (nEnd == std::string::npos)
            nEnd = str.size();
        std::string strLine = str.substr(nPos, nEnd - nPos);
        nPos = nEnd + (str.compare(nEnd, 2, "\r\n") == 0 ? 2 : 1);
        ++nLine;
        const size_t nFirst = strLine.find_first_not_of(" \t\v\f\x1a");
        if (nFirst == std::string::npos || strLine[nFirst] == ';' || strLine[nFirst] == '\0')
            continue;
        if (strLine[nFirst] == '[' && strLine.find(']', nFirst) != std::string::npos)
            return 0;
        return nLine;
    }
    return 0;
}

class CChecker
{
public:
    explicit CChecker(const CDeviceFile& file) : m_file(file)
    {
        m_data.Parse(file.strPlain.data(), file.strPlain.size());
        m_nWhole = WholeListSize(file.strPlain);
        m_vecHeaders = Headers(m_data, m_nWhole);
        for (size_t i = 0; i < m_vecHeaders.size(); ++i)
            m_mapHeaders[m_vecHeaders[i].strUpper].push_back(i);
    }

    std::vector<CFinding> Run()
    {
        // A section read again for a name that repeats under upper-casing delivers the same lines:
        // their findings are told once.
        std::set<std::tuple<int, std::string, std::string, uint32_t>> setTold;
        for (const dip::LoadFindingInfo& finding : m_file.vecFindings) {
            if (finding.eFinding != dip::LoadFinding::kSectionEmpty &&
                !setTold.insert({static_cast<int>(finding.eFinding), Upper(finding.strSection),
                                 finding.strEntry, finding.nLine})
                     .second)
                continue;
            Explain(finding);
        }
        WarnOfSections();
        WarnOfRecords();
        WarnOfText();
        std::stable_sort(m_vecFindings.begin(), m_vecFindings.end(),
                         [](const CFinding& a, const CFinding& b) { return a.nLine < b.nLine; });
        return m_vecFindings;
    }

private:
    void Add(size_t nLine, bool bError, const char* pszCode, const std::string& strText)
    {
        m_vecFindings.push_back({nLine, bError, pszCode, strText});
    }

    size_t FirstHeaderLine(const std::string& strUpper) const
    {
        const auto it = m_mapHeaders.find(strUpper);
        return it == m_mapHeaders.end() ? 0 : m_vecHeaders[it->second.front()].nLine;
    }

    // The number of names the load's 2048-byte list delivers.
    size_t DeliveredNames() const
    {
        return ReadList(dip::kNameListSize,
                        [&](char* p, uint32_t n) { return m_data.SectionNames(p, n); },
                        [](uint32_t) -> size_t { return 0; })
            .size();
    }

    void Explain(const dip::LoadFindingInfo& finding)
    {
        const std::string& strSection = finding.strSection;
        const std::string& strEntry = finding.strEntry;
        const size_t nLine = finding.nLine;
        switch (finding.eFinding) {
        case dip::LoadFinding::kNoSections:
            if (!LooksLikeText(m_file.strPlain))
                Add(0, true, "no-sections",
                    m_file.bIni ? "binary data, not INI text, so the load answers false"
                                : "decrypts to binary data, not INI text (most likely the wrong "
                                  "key, or not a DeviceInfo file), so the load answers false");
            else
                Add(0, true, "no-sections", "no section header found, so the load answers false");
            break;
        case dip::LoadFinding::kNameListCut: {
            const size_t nDelivered = DeliveredNames();
            const size_t nLost = m_vecHeaders.size() > nDelivered ? m_vecHeaders.size() - nDelivered : 0;
            std::string strFull;
            if (nDelivered >= 1 && nDelivered <= m_vecHeaders.size() &&
                m_vecHeaders[nDelivered - 1].strName != strEntry)
                strFull = " (cut from " + Bracket(m_vecHeaders[nDelivered - 1].strName) + ")";
            m_nCutNameLine = nLine;
            Add(nLine, true, "name-list-cut",
                "the section names do not fit the load's 2048-byte list: it ends in " +
                    Bracket(strEntry) + strFull + ", and the " + std::to_string(nLost) +
                    " section(s) after it are never loaded; the load answers false" + kFalseCost);
            break;
        }
        case dip::LoadFinding::kSectionEmpty: {
            const std::string strUpper = Upper(strSection);
            const auto it = m_mapHeaders.find(strUpper);
            if (it == m_mapHeaders.end()) {
                Add(CutNameLine(), true, "section-empty",
                    "the load asks for section " + Bracket(strSection) +
                        ", a name cut short by the list of names, finds no such section and "
                        "answers false");
                break;
            }
            const size_t k = m_mapEmptySeen[strUpper]++;
            const size_t nFirst = m_vecHeaders[it->second.front()].nLine;
            const size_t nHere = k < it->second.size() ? m_vecHeaders[it->second[k]].nLine : nFirst;
            if (k == 0)
                Add(nHere, true, "section-empty",
                    "section " + Bracket(strSection) +
                        " has no lines (blank and ';' comment lines do not count), so its read "
                        "answers 0 and the load answers false");
            else
                Add(nHere, true, "section-empty",
                    "section " + Bracket(strSection) + " repeats " +
                        Bracket(m_vecHeaders[it->second.front()].strName) + " of " + LineRef(nFirst) +
                        " (names are compared upper-cased): the reader finds that one, which has "
                        "no lines, so this read answers 0 and the load answers false");
            break;
        }
        case dip::LoadFinding::kLineListCut:
            Add(nLine, true, "line-list-cut",
                "the lines of section " + Bracket(strSection) +
                    " do not fit the load's 2048-byte list: it ends in " + Quote(strEntry) +
                    " and the lines after it are lost; the load answers false" + kFalseCost);
            break;
        case dip::LoadFinding::kLineTooLong:
            Add(nLine, true, "line-too-long",
                "line of " + std::to_string(strEntry.size()) +
                    " characters: the loader takes at most 255 and drops it; the load answers false");
            break;
        case dip::LoadFinding::kNoKey:
        case dip::LoadFinding::kNoValue: {
            std::string strWhy;
            const size_t nKey = strEntry.find_first_not_of('=');
            if (finding.eFinding == dip::LoadFinding::kNoKey)
                strWhy = "no key: the line holds only '='";
            else if (strEntry.find('=') == std::string::npos)
                strWhy = "no '=': " + Quote(strEntry) + " is no key=value setting";
            else if (nKey != 0)
                strWhy = "no key before the '=': the loader takes " +
                         Quote(strEntry.substr(nKey, strEntry.find('=', nKey) - nKey)) +
                         " as the key and finds no value";
            else
                strWhy = "setting " + Quote(strEntry.substr(0, strEntry.find('='))) + " has no value";
            if (!strEntry.empty() && strEntry[0] == '[')
                strWhy += " (a section header needs its closing ']')";
            Add(nLine, true, finding.eFinding == dip::LoadFinding::kNoKey ? "no-key" : "no-value",
                strWhy + "; the line is dropped and the load answers false");
            break;
        }
        }
    }

    size_t CutNameLine() const
    {
        if (m_nCutNameLine != 0)
            return m_nCutNameLine;
        const size_t nDelivered = DeliveredNames();
        return nDelivered >= 1 && nDelivered <= m_vecHeaders.size() ? m_vecHeaders[nDelivered - 1].nLine : 0;
    }

    // Repeated section names, and the lines of each first section: repeated keys, cut values.
    void WarnOfSections()
    {
        const size_t nDelivered = std::min(DeliveredNames(), m_vecHeaders.size());
        std::map<std::string, size_t> mapSeen;  // upper-cased name -> index of its first header
        for (size_t i = 0; i < nDelivered; ++i) {
            const CHeader& header = m_vecHeaders[i];
            const auto itSeen = mapSeen.find(header.strUpper);
            if (itSeen != mapSeen.end()) {
                if (m_mapEmptySeen.count(header.strUpper) == 0) {  // an empty one is an error
                    const CHeader& first = m_vecHeaders[itSeen->second];
                    Add(header.nLine, false, "duplicate-section",
                        "section " + Bracket(header.strName) + " repeats " + Bracket(first.strName) +
                            " of " + LineRef(first.nLine) +
                            " (names are compared upper-cased): only the lines under " +
                            LineRef(first.nLine) + " are read, the lines under this one are lost");
                }
                continue;
            }
            mapSeen[header.strUpper] = i;
            WarnOfLines(header);
        }
    }

    void WarnOfLines(const CHeader& header)
    {
        const char* pszName = header.strName.c_str();
        const std::vector<CEntry> vecLines = ReadList(
            dip::kLineListSize, [&](char* p, uint32_t n) { return m_data.Section(pszName, p, n); },
            [&](uint32_t nOffset) { return m_data.SectionLine(pszName, nOffset); });
        std::map<std::string, CEntry> mapKeys;  // key -> its first value and line
        for (const CEntry& line : vecLines) {
            std::string strKey, strValue;
            if (line.strText.size() >= dip::kLineSize || !SplitAsLoaded(line.strText, strKey, strValue))
                continue;  // an error of the load's
            size_t nPos = line.strText.find_first_not_of('=') + strKey.size();
            nPos = line.strText.find_first_not_of('=', nPos) + strValue.size();
            if (nPos < line.strText.size())
                Add(line.nLine, false, "value-cut",
                    "the value of " + Quote(strKey) + " ends at the next '=': the loader stores " +
                        Quote(strValue) + " and drops " + Quote(line.strText.substr(nPos)));
            const auto itKey = mapKeys.find(strKey);
            if (itKey != mapKeys.end()) {
                Add(line.nLine, false, "repeated-key",
                    "key " + Quote(strKey) + " repeats " + LineRef(itKey->second.nLine) +
                        ": the first value wins (" + Quote(itKey->second.strText) + "), this one (" +
                        Quote(strValue) + ") is dropped");
                continue;
            }
            mapKeys[strKey] = {strValue, line.nLine};
        }
    }

    void WarnOfRecords()
    {
        for (const auto& entry : m_file.table) {
            const std::string& strId = entry.first;
            const dip::DeviceRecord& record = entry.second;
            const auto itHeader = m_mapHeaders.find(strId);
            const size_t nLine = FirstHeaderLine(strId);
            const std::string strName =
                itHeader != m_mapHeaders.end() ? m_vecHeaders[itHeader->second.front()].strName : strId;
            if (record.count("CaptureFilterName") == 0) {
                std::string strOther;
                for (const auto& setting : record)
                    if (Upper(setting.first) == "CAPTUREFILTERNAME")
                        strOther = setting.first;
                if (strOther.empty())
                    Add(nLine, false, "no-capture-filter",
                        "device " + strId + " has no CaptureFilterName: the audio lookup never matches it");
                else
                    Add(nLine, false, "capture-filter-case",
                        "device " + strId +
                            " has no CaptureFilterName: the audio lookup never matches it (it has " +
                            Quote(strOther) + "; keys are case-sensitive)");
            }
            const std::string strCut = dip::CutPnpId(strId.c_str());
            if (strCut != strId) {
                std::string strText = "section name " + Bracket(strName) +
                                      " is no device id (VID_vvvv&PID_pppp or "
                                      "VEN_vvvv&DEV_dddd&SUBSYS_ssssssss): no device path finds it";
                if (!strCut.empty())
                    strText += "; a path holding it gives the id " + strCut;
                Add(nLine, false, "not-an-id", strText);
            }
        }
    }

    void WarnOfText()
    {
        const std::string& strPlain = m_file.strPlain;
        if (strPlain.compare(0, 3, "\xEF\xBB\xBF") == 0)
            Add(1, false, "bom-utf8",
                "the text starts with a UTF-8 byte order mark: this library reads it as UTF-8 on "
                "every platform, the Windows profile functions (which older builds of the DLL used) "
                "read the text as ANSI with the mark in the first line (save as ANSI or UTF-16 "
                "little-endian for them)");
        if (strPlain.compare(0, 2, "\xFE\xFF") == 0)
            Add(1, false, "bom-utf16be",
                "the text is UTF-16 big-endian: this library reads it on every platform, the Windows "
                "profile functions (which older builds of the DLL used) do not read it the same "
                "(save as ANSI or UTF-16 little-endian for them)");
        if (const size_t nLine = FirstLineOutsideSections(strPlain))
            Add(nLine, false, "outside-section",
                "this line comes before the first section header: it belongs to no device and is "
                "never read");
        if (!m_file.bIni && m_file.nInputSize % 16 != 0)
            Add(0, false, "length",
                "its length (" + std::to_string(m_file.nInputSize) +
                    " bytes) is not a multiple of 16: a damaged file, or none of this kind; the "
                    "decoder completes the last block with zero bytes");
        if (m_file.bLoaded && !LooksLikeText(strPlain))
            Add(0, false, "binary",
                m_file.bIni ? "the text looks like binary data"
                            : "decrypts to what looks like binary data (most likely the wrong key)");
    }

    const CDeviceFile& m_file;
    dip::CProfileData m_data;
    size_t m_nWhole = 0;
    std::vector<CHeader> m_vecHeaders;
    std::map<std::string, std::vector<size_t>> m_mapHeaders;  // upper-cased name -> headers
    std::map<std::string, size_t> m_mapEmptySeen;             // empty-section findings per name
    size_t m_nCutNameLine = 0;
    std::vector<CFinding> m_vecFindings;
};

}  // namespace

std::vector<CFinding> CheckDeviceFile(const CDeviceFile& file)
{
    return CChecker(file).Run();
}

size_t SectionHeaderLine(const std::string& strPlain, const std::string& strUpperName)
{
    dip::CProfileData data;
    data.Parse(strPlain.data(), strPlain.size());
    for (const CHeader& header : Headers(data, WholeListSize(strPlain)))
        if (header.strUpper == strUpperName)
            return header.nLine;
    return 0;
}

}  // namespace tool
