// The checks of `deviceinfo check`: the load's own findings, and warnings from what the load
// told of each header and setting on its way.
#include "IniCheck.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "profile/ProfileEntries.h"
#include "profile/ProfileReader.h"
#include "query/QueryText.h"

using namespace dip;  // the library's internals

namespace tool {

// The checker below repeats these codes as string literals, so a code renamed here must be renamed
// in its Add call too, and the flag must agree with the bError passed there. CChecker itself
// raises neither temporary-name nor not-text.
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

// A linear search with an exact, case-sensitive comparison: "Length" is not a code, "length" is.
bool IsFindingCode(const std::string& strCode)
{
    for (const CFindingCode& code : kFindingCodes)
        if (strCode == code.pszCode)
            return true;
    return false;
}

namespace {

// Added to the messages of the two cut lists, name-list-cut and line-list-cut.
const char kFalseCost[] =
    " (a file whose load answers false never sets the library's loaded flag: every query of the "
    "host loads it again)";

// Takes its argument by value because UpperCaseAscii changes the string in place.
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

// The rest of each line whose value the load cut at a further '=', as the library's reader
// delivers the line (the load tells the key and value it stored, not what it dropped).
class CCutValues : public dip::IProfileEntries
{
public:
    // mapCut: line -> the setting the load told of it, its value cut.
    explicit CCutValues(const std::map<uint32_t, const CLoadedSetting*>& mapCut) : m_mapCut(mapCut) {}

    // Line -> what followed the stored value.
    std::map<uint32_t, std::string> Read(const std::string& strPlain)
    {
        // The reader delivers to this object, so OnLine fills m_mapRest while the text is read,
        // and the map is taken only after Finish.
        dip::CProfileReader reader(*this);
        reader.Read(strPlain.data(), strPlain.size());
        reader.Finish();
        return m_mapRest;
    }

    // Sections are not told apart here; OnLine chooses its lines by number alone.
    bool OnSection(const dip::ProfileText&, bool, uint32_t) override { return true; }
    void OnLine(const dip::ProfileText& key, bool bEquals, const dip::ProfileText& value, uint32_t nLine) override
    {
        const auto it = m_mapCut.find(nLine);
        if (it == m_mapCut.end() || !bEquals)
            return;
        // The key the load took is the line's first run without '=', its value the next one.
        const std::string strLine = std::string(key.p, key.n) + "=" + std::string(value.p, value.n);
        const CLoadedSetting& setting = *it->second;
        // For "a=b=c" with key "a" and value "b", the key is found at 0, the value at 2, and the
        // rest is "=c", with its '='. The value is searched for after the key, or in "a=a=c" the
        // key itself would be taken for the value.
        const size_t nKey = strLine.find(setting.strKey);
        const size_t nValue =
            nKey == std::string::npos ? std::string::npos : strLine.find(setting.strValue, nKey + setting.strKey.size());
        if (nValue != std::string::npos)
            m_mapRest[nLine] = strLine.substr(nValue + setting.strValue.size());
    }
    void OnEnd() override {}

private:
    // Held by reference: the map, and the settings its pointers lead to, must outlive the call of
    // Read.
    const std::map<uint32_t, const CLoadedSetting*>& m_mapCut;
    std::map<uint32_t, std::string> m_mapRest;
};

// Everything check tells, from what the library's load told of the text (its findings, headers
// and settings), the table it delivered and the bytes of the file.
class CChecker
{
public:
    // Builds the indexes that the later steps look things up in. They hold pointers into
    // file.vecSections, so the file must outlive the checker and its sections must not change
    // meanwhile.
    explicit CChecker(const CDeviceFile& file) : m_file(file)
    {
        // The name list holds every header but the empty ones ("[]"), in file order; the load
        // reads the names up to the one where the list is cut.
        for (const CLoadedSection& section : file.vecSections)
            if (!section.strName.empty())
                m_vecHeaders.push_back(&section);
        // All headers count as delivered unless a name-list-cut finding names the line of one.
        // With five headers and the cut at the third, this becomes 3 and two are reported as never
        // loaded.
        m_nDelivered = m_vecHeaders.size();
        std::set<std::string> setWanted;  // upper-cased names whose headers the findings cite
        for (const dip::LoadFindingInfo& finding : file.vecFindings) {
            if (finding.eFinding == dip::LoadFinding::kNameListCut && finding.nLine != 0)
                for (size_t i = 0; i < m_vecHeaders.size(); ++i)
                    if (m_vecHeaders[i]->nLine == finding.nLine)
                        m_nDelivered = i + 1;
            if (finding.eFinding == dip::LoadFinding::kSectionEmpty)
                setWanted.insert(Upper(finding.strSection));
        }
        // The table's names are wanted too, for WarnOfRecords. Any header whose name is in neither
        // group stays out of m_mapHeaders, and looking it up there finds nothing.
        for (const auto& entry : file.table)
            setWanted.emplace(entry.first);
        std::string strUpper;
        // Indexes are added in file order, so front() is the first header of a name and entry k
        // its k-th repeat. An entry is created only together with an index, which is why front()
        // can be called without a check.
        for (size_t i = 0; i < m_vecHeaders.size(); ++i) {
            strUpper = m_vecHeaders[i]->strName;
            dip::UpperCaseAscii(strUpper);
            if (setWanted.count(strUpper) != 0)
                m_mapHeaders[strUpper].push_back(i);
        }
        // A section read again tells the same lines again; emplace keeps the first setting for
        // each line.
        std::map<uint32_t, const CLoadedSetting*> mapCut;
        for (const CLoadedSetting& setting : file.vecSettings)
            if (setting.bValueCut && setting.nLine != 0)
                mapCut.emplace(setting.nLine, &setting);
        // The text is read a second time only when some value was cut. mapCut is local, which is
        // enough because the reading ends within this statement.
        if (!mapCut.empty())
            m_mapRest = CCutValues(mapCut).Read(file.strPlain);
    }

    // Findings are explained first because Explain counts the empty sections that WarnOfSections
    // then leaves out. Both that count and m_vecFindings keep growing, so Run is meant for one
    // call per checker.
    std::vector<CFinding> Run()
    {
        // A section read again for a name that repeats under upper-casing delivers the same lines:
        // their findings are told once.
        std::set<std::tuple<int, std::string, std::string, uint32_t>> setTold;
        for (const dip::LoadFindingInfo& finding : m_file.vecFindings) {
            // Empty-section findings skip the check for duplicates: Explain has to count each of
            // them to match it with its own header.
            if (finding.eFinding != dip::LoadFinding::kSectionEmpty &&
                !setTold.insert({static_cast<int>(finding.eFinding), Upper(finding.strSection),
                                 finding.strEntry, finding.nLine})
                     .second)
                continue;
            Explain(finding);
        }
        WarnOfSections();
        WarnOfSettings();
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

    // Expects a name already in upper case and gives 0 for one that is not indexed.
    size_t FirstHeaderLine(const std::string& strUpper) const
    {
        const auto it = m_mapHeaders.find(strUpper);
        return it == m_mapHeaders.end() ? 0 : m_vecHeaders[it->second.front()]->nLine;
    }

    // The line of the last name the load's list delivers.
    size_t CutNameLine() const
    {
        // The test keeps the index from wrapping below zero when no header is delivered.
        return m_nDelivered >= 1 ? m_vecHeaders[m_nDelivered - 1]->nLine : 0;
    }

    // Adds exactly one error for each finding. Most cases only word the message; the one for an
    // empty section also counts in m_mapEmptySeen, so the order of the calls matters there.
    void Explain(const dip::LoadFindingInfo& finding)
    {
        const std::string& strSection = finding.strSection;
        const std::string& strEntry = finding.strEntry;
        const size_t nLine = finding.nLine;
        switch (finding.eFinding) {
        case dip::LoadFinding::kNoSections:
            // No header was found either way; the look of the text decides the wording, and only a
            // packed file gets the hint at a wrong key.
            if (!LooksLikeText(m_file.strPlain))
                Add(0, true, "no-sections",
                    m_file.bIni ? "binary data, not INI text, so the load answers false"
                                : "decrypts to binary data, not INI text (most likely the wrong "
                                  "key, or not a DeviceInfo file), so the load answers false");
            else
                Add(0, true, "no-sections", "no section header found, so the load answers false");
            break;
        case dip::LoadFinding::kNameListCut: {
            // The header where the list ends, by the name the file gives it.
            std::string strFull;
            // The list may hold just the start of the last name. If it ends in "VID_12" and the
            // header says "VID_1234&PID_5678", the full name is added to the message.
            if (m_nDelivered >= 1 && m_vecHeaders[m_nDelivered - 1]->strName != strEntry)
                strFull = " (cut from " + Bracket(m_vecHeaders[m_nDelivered - 1]->strName) + ")";
            Add(nLine, true, "name-list-cut",
                "the section names do not fit the load's 2048-byte list: it ends in " +
                    Bracket(strEntry) + strFull + ", and the " + std::to_string(m_vecHeaders.size() - m_nDelivered) +
                    " section(s) after it are never loaded; the load answers false" + kFalseCost);
            break;
        }
        case dip::LoadFinding::kSectionEmpty: {
            const std::string strUpper = Upper(strSection);
            const auto it = m_mapHeaders.find(strUpper);
            // The constructor indexed the headers of every name found empty, so a miss means that
            // no header bears this name.
            if (it == m_mapHeaders.end()) {
                // With no line in the finding, the header where the name list ends is the closest
                // place to point at.
                Add(nLine != 0 ? nLine : CutNameLine(), true, "section-empty",
                    "the load asks for section " + Bracket(strSection) +
                        ", a name cut short by the list of names, finds no such section and "
                        "answers false");
                break;
            }
            // The k-th read of a name is the one of its k-th header.
            const size_t k = m_mapEmptySeen[strUpper]++;
            const size_t nFirst = m_vecHeaders[it->second.front()]->nLine;
            const size_t nHere = k < it->second.size() ? m_vecHeaders[it->second[k]]->nLine : nFirst;
            if (k == 0)
                Add(nHere, true, "section-empty",
                    "section " + Bracket(strSection) +
                        " has no lines (blank and ';' comment lines do not count), so its read "
                        "answers 0 and the load answers false");
            else
                Add(nHere, true, "section-empty",
                    "section " + Bracket(strSection) + " repeats " +
                        Bracket(m_vecHeaders[it->second.front()]->strName) + " of " + LineRef(nFirst) +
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
        // Here strEntry is the line itself, so its size is the length reported.
        case dip::LoadFinding::kLineTooLong:
            Add(nLine, true, "line-too-long",
                "line of " + std::to_string(strEntry.size()) +
                    " characters: the loader takes at most 255 and drops it; the load answers false");
            break;
        case dip::LoadFinding::kNoKey:
        case dip::LoadFinding::kNoValue: {
            std::string strWhy;
            // Position of the first character that is not '='. For "=abc=" it is 1, and the key
            // quoted below is the three characters "abc"; for "=abc" there is no later '=' and
            // substr takes all that is left.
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
            // A header such as "[VID_1234" without its bracket is taken as an ordinary line and
            // ends up here.
            if (!strEntry.empty() && strEntry[0] == '[')
                strWhy += " (a section header needs its closing ']')";
            Add(nLine, true, finding.eFinding == dip::LoadFinding::kNoKey ? "no-key" : "no-value",
                strWhy + "; the line is dropped and the load answers false");
            break;
        }
        }
    }

    // Names the load did not read again, since an earlier name equals them.
    void WarnOfSections()
    {
        std::map<std::string, const CLoadedSection*> mapSeen;  // upper-cased name -> its first header
        // Stops at the last delivered name: the headers after it were never loaded, and
        // name-list-cut has already told of them.
        for (size_t i = 0; i < m_nDelivered; ++i) {
            const CLoadedSection& header = *m_vecHeaders[i];
            const std::string strUpper = Upper(header.strName);
            const auto itSeen = mapSeen.find(strUpper);
            // A header that was read, or the first of its name, is no repeat. emplace does not
            // replace an entry, so mapSeen keeps pointing at the first header.
            if (header.bRead || itSeen == mapSeen.end()) {
                mapSeen.emplace(strUpper, &header);
                continue;
            }
            // Relies on Explain having run: for these names it has already reported the repeats as
            // errors.
            if (m_mapEmptySeen.count(strUpper) != 0)
                continue;  // an empty one is an error
            const CLoadedSection& first = *itSeen->second;
            Add(header.nLine, false, "duplicate-section",
                "section " + Bracket(header.strName) + " repeats " + Bracket(first.strName) + " of " +
                    LineRef(first.nLine) + " (names are compared upper-cased): only the lines under " +
                    LineRef(first.nLine) + " are read, the lines under this one are lost");
        }
    }

    // Repeated keys and cut values, as the load split and stored the lines.
    void WarnOfSettings()
    {
        // A repeated name reads the lines of its first section again: each line is told once.
        std::set<uint32_t> setLines;
        // (upper-cased section, key) -> the value stored and its line
        std::map<std::pair<std::string, std::string>, std::pair<std::string, uint32_t>> mapStored;
        for (const CLoadedSetting& setting : m_file.vecSettings) {
            if (setting.nLine != 0 && !setLines.insert(setting.nLine).second)
                continue;
            // Section names are compared in upper case, keys as they are spelt: "Name" and "name"
            // in one section are two keys.
            const std::pair<std::string, std::string> key(Upper(setting.strSection), setting.strKey);
            // Stands before the test of bStored, so a line that is both cut and a repeat gets both
            // warnings.
            if (setting.bValueCut) {
                // CCutValues may not have found the value again in the line; the message then
                // speaks of the rest in general.
                const auto itRest = m_mapRest.find(setting.nLine);
                Add(setting.nLine, false, "value-cut",
                    "the value of " + Quote(setting.strKey) + " ends at the next '=': the loader stores " +
                        Quote(setting.strValue) + " and drops " +
                        (itRest != m_mapRest.end() ? Quote(itRest->second) : std::string("the rest of the line")));
            }
            if (setting.bStored) {
                mapStored.emplace(key, std::make_pair(setting.strValue, setting.nLine));
                continue;
            }
            const auto it = mapStored.find(key);
            Add(setting.nLine, false, "repeated-key",
                "key " + Quote(setting.strKey) + " repeats " +
                    LineRef(it != mapStored.end() ? it->second.second : 0) + ": the first value wins (" +
                    Quote(it != mapStored.end() ? it->second.first : std::string()) + "), this one (" +
                    Quote(setting.strValue) + ") is dropped");
        }
    }

    void WarnOfRecords()
    {
        for (const auto& entry : m_file.table) {
            const std::string strId(entry.first);
            const dip::DeviceRecord& record = entry.second;
            const auto itHeader = m_mapHeaders.find(strId);
            const size_t nLine = FirstHeaderLine(strId);
            // Messages show the name as the file spells it; the upper-cased id stands in when no
            // header is indexed for it.
            const std::string strName =
                itHeader != m_mapHeaders.end() ? m_vecHeaders[itHeader->second.front()]->strName : strId;
            // The lookup is exact, so a key that differs only in letter case counts as absent and
            // is searched for below.
            if (record.count("CaptureFilterName") == 0) {
                std::string strOther;
                // If several other spellings are present, the last one in the record's order is
                // the one named.
                for (const auto& setting : record)
                    if (Upper(std::string(setting.first)) == "CAPTUREFILTERNAME")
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
            // An id that a device path can produce comes out of CutPnpId unchanged, so any
            // difference shows a name that no lookup will ask for.
            const std::string strCut = dip::CutPnpId(strId.c_str());
            if (strCut != strId) {
                std::string strText = "section name " + Bracket(strName) +
                                      " is no device id (VID_vvvv&PID_pppp or "
                                      "VEN_vvvv&DEV_dddd&SUBSYS_ssssssss): no device path finds it";
                // An empty result means no id could be taken from the name, so there is nothing to
                // suggest.
                if (!strCut.empty())
                    strText += "; a path holding it gives the id " + strCut;
                Add(nLine, false, "not-an-id", strText);
            }
        }
    }

    void WarnOfText()
    {
        const std::string& strPlain = m_file.strPlain;
        // compare works with fewer than three bytes as well: a shorter or empty text is simply
        // unequal.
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
        if (m_file.nFirstOutside != 0)
            Add(m_file.nFirstOutside, false, "outside-section",
                "this line comes before the first section header: it belongs to no device and is "
                "never read");
        // Plain INI text may have any length; only a packed file consists of 16-byte blocks. 40
        // bytes leave a remainder of 8 and are reported.
        if (!m_file.bIni && m_file.nInputSize % 16 != 0)
            Add(0, false, "length",
                "its length (" + std::to_string(m_file.nInputSize) +
                    " bytes) is not a multiple of 16: a damaged file, or none of this kind; the "
                    "decoder completes the last block with zero bytes");
        // Kept to text that did load: where no header was found, Explain has already spoken of
        // binary data under no-sections.
        if (m_file.bLoaded && !LooksLikeText(strPlain))
            Add(0, false, "binary",
                m_file.bIni ? "the text looks like binary data"
                            : "decrypts to what looks like binary data (most likely the wrong key)");
    }

    // Not a copy: m_vecHeaders points into this file's sections.
    const CDeviceFile& m_file;
    std::vector<const CLoadedSection*> m_vecHeaders;          // every listed header, in file order
    size_t m_nDelivered = 0;                                   // headers the load's name list holds
    std::map<std::string, std::vector<size_t>> m_mapHeaders;  // upper-cased name -> its headers
    std::map<uint32_t, std::string> m_mapRest;                 // line -> what a cut value dropped
    std::map<std::string, size_t> m_mapEmptySeen;             // empty-section findings per name
    std::vector<CFinding> m_vecFindings;
};

}  // namespace

// Expects a file that has been through the load, since the findings, sections, settings and table
// are all taken from it. A new checker for each call starts with empty counts and leaves the file
// unchanged.
std::vector<CFinding> CheckDeviceFile(const CDeviceFile& file)
{
    return CChecker(file).Run();
}

}  // namespace tool
