// The checks of `deviceinfo check`: the loader's steps replayed through the library's reader.
#include "IniCheck.h"

#include <algorithm>
#include <map>

#include "platform/ProfileReader.h"
#include "query/QueryText.h"

using namespace dip;  // the library's internals

namespace tool {

namespace {

// The loader's buffers, as it hands them to the reader.
constexpr uint32_t kNameListSize = 2048;
constexpr uint32_t kLineListSize = 2048;
constexpr size_t kMaxLineLength = 255;

const char kWhiteSpace[] = " \t\r\n\v\f\x1a";  // what the reader trims

std::string Trim(const std::string& str)
{
    const size_t nFirst = str.find_first_not_of(kWhiteSpace);
    if (nFirst == std::string::npos)
        return std::string();
    const size_t nLast = str.find_last_not_of(kWhiteSpace);
    return str.substr(nFirst, nLast - nFirst + 1);
}

std::string Upper(std::string str)
{
    UpperCaseAscii(str);
    return str;
}

// The entries of a NUL-separated list, walked as the loader walks it: up to the first empty
// entry, never past nSize.
std::vector<std::string> ListEntries(const char* pList, size_t nSize)
{
    std::vector<std::string> vec;
    size_t nPos = 0;
    while (nPos < nSize && pList[nPos] != '\0') {
        size_t n = 0;
        while (nPos + n < nSize && pList[nPos + n] != '\0')
            ++n;
        vec.emplace_back(pList + nPos, n);
        nPos += n + 1;
    }
    return vec;
}

// A list read into a buffer large enough never to be cut.
template <typename Read>
std::vector<std::string> ReadWholeList(size_t nHint, Read read)
{
    // A list never holds more than the text plus its final NUL; the doublings only guard
    // against a reader that counts differently.
    size_t nSize = nHint + 16;
    for (int nTry = 0;; ++nTry, nSize *= 2) {
        std::vector<char> buffer(nSize, '\0');
        const uint32_t nRet = read(buffer.data(), static_cast<uint32_t>(nSize));
        if (nRet + 2 < nSize || nTry == 3)  // the reader answers nSize - 2 when it had to cut
            return ListEntries(buffer.data(), nSize);
    }
}

// The loader's split: leading '=' skipped, key up to '=', '=' skipped, value up to '='.
struct CSplit
{
    std::string strKey;
    std::string strValue;
    std::string strRest;  // what follows the value and is ignored
};

CSplit SplitLine(const std::string& strLine)
{
    CSplit split;
    size_t p = strLine.find_first_not_of('=');
    if (p == std::string::npos)
        return split;
    size_t q = std::min(strLine.find('=', p), strLine.size());
    split.strKey = strLine.substr(p, q - p);
    p = strLine.find_first_not_of('=', q);
    if (p == std::string::npos)
        return split;
    q = std::min(strLine.find('=', p), strLine.size());
    split.strValue = strLine.substr(p, q - p);
    split.strRest = strLine.substr(q);
    return split;
}

// Line numbers for the entries a reader delivered, found in order among the scanned lines.
// An entry the scan cannot place gets nFallback.
template <typename Item, typename TextOf>
std::vector<size_t> PlaceEntries(const std::vector<std::string>& vecEntries,
                                 const std::vector<Item>& vecItems, TextOf textOf,
                                 std::vector<size_t> vecItemLines, size_t nFallback,
                                 std::vector<size_t>* pItemIndex = nullptr)
{
    std::vector<size_t> vecLines;
    size_t j = 0;
    for (const std::string& strEntry : vecEntries) {
        size_t k = j;
        while (k < vecItems.size() && textOf(vecItems[k]) != strEntry)
            ++k;
        if (k < vecItems.size()) {
            vecLines.push_back(vecItemLines[k]);
            if (pItemIndex != nullptr)
                pItemIndex->push_back(k);
            j = k + 1;
        } else {
            vecLines.push_back(nFallback);
            if (pItemIndex != nullptr)
                pItemIndex->push_back(static_cast<size_t>(-1));
        }
    }
    return vecLines;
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

struct CStoredValue
{
    std::string strValue;
    size_t nLine;
};

struct CRecordInfo
{
    size_t nHeaderLine;
    std::string strName;  // the section name as first listed
    std::map<std::string, CStoredValue> mapKeys;
};

class CChecker
{
public:
    explicit CChecker(const std::string& strText) : m_strText(strText)
    {
        m_data.Parse(strText.data(), strText.size());
        m_vecScan = ScanIni(strText);
    }

    CCheckResult Run();

private:
    void Add(size_t nLine, bool bError, const std::string& strText)
    {
        m_result.vecFindings.push_back({nLine, bError, strText});
    }
    void CheckScanOnly();
    void CheckSection(const std::string& strName, const std::string& strFullName, size_t nHeader,
                      const CScannedSection* pScanned);
    void CheckRecords();

    const std::string& m_strText;
    dip::CProfileData m_data;
    std::vector<CScannedSection> m_vecScan;
    CCheckResult m_result;
    bool m_bSuccess = false;  // the loader's flag, cleared exactly where the loader clears it
    std::map<std::string, CRecordInfo> m_mapRecords;
};

void CChecker::CheckScanOnly()
{
    const CScannedSection& preamble = m_vecScan.front();
    if (!preamble.vecLines.empty())
        Add(preamble.vecLines.front().nLine, false,
            "this line comes before the first section header: it belongs to no device and is "
            "never read");
    for (const CScannedSection& section : m_vecScan)
        if (section.bHeader && section.strName.empty())
            Add(section.nLine, false,
                "a section without a name is never read" +
                    (section.vecLines.empty()
                         ? std::string()
                         : ": its " + std::to_string(section.vecLines.size()) + " line(s) are lost"));
}

void CChecker::CheckSection(const std::string& strName, const std::string& strFullName,
                            size_t nHeader, const CScannedSection* pScanned)
{
    const std::string strUpper = Upper(strName);
    const auto itSeen = m_mapRecords.find(strUpper);
    const bool bRepeat = itSeen != m_mapRecords.end();

    std::vector<char> lines(kLineListSize, '\0');
    const uint32_t nRet = m_data.Section(strName.c_str(), lines.data(), kLineListSize);
    if (strName != strFullName) {
        Add(nHeader, nRet == 0,
            "the 2048-byte list of section names ends inside this name: the load asks for " +
                Bracket(strName) + (nRet == 0 ? ", finds no such section and answers false"
                                              : " and reads another section's lines"));
        if (nRet == 0)
            m_bSuccess = false;
        return;
    }
    if (bRepeat) {
        const CRecordInfo& first = itSeen->second;
        if (nRet == 0) {
            m_bSuccess = false;
            Add(nHeader, true,
                "section " + Bracket(strName) + " repeats " + Bracket(first.strName) + " of " +
                    LineRef(first.nHeaderLine) +
                    " (names are compared upper-cased): the reader finds that one, which has no "
                    "lines, so this read answers 0 and the load answers false");
        } else {
            Add(nHeader, false,
                "section " + Bracket(strName) + " repeats " + Bracket(first.strName) + " of " +
                    LineRef(first.nHeaderLine) +
                    " (names are compared upper-cased): only the lines under " +
                    LineRef(first.nHeaderLine) + " are read, the lines under this one are lost");
        }
        return;  // the lines read are those of the first section, checked there already
    }
    CRecordInfo& record = m_mapRecords[strUpper];
    record.nHeaderLine = nHeader;
    record.strName = strName;

    if (nRet == 0) {
        m_bSuccess = false;
        const bool bHasLines = pScanned != nullptr && !pScanned->vecLines.empty();
        Add(nHeader, true,
            "section " + Bracket(strName) +
                (bHasLines ? ": the reader delivers no lines for it"
                           : " has no lines (blank and ';' comment lines do not count)") +
                ", so its read answers 0 and the load answers false");
        return;
    }

    const std::vector<std::string> vecCut = ListEntries(lines.data(), kLineListSize);
    const std::vector<std::string> vecFull = ReadWholeList(m_strText.size(), [&](char* p, uint32_t n) {
        return m_data.Section(strName.c_str(), p, n);
    });
    std::vector<size_t> vecLineNumbers;
    if (pScanned != nullptr) {
        std::vector<size_t> vecItemLines;
        for (const CScannedLine& line : pScanned->vecLines)
            vecItemLines.push_back(line.nLine);
        vecLineNumbers = PlaceEntries(vecFull, pScanned->vecLines,
                                      [](const CScannedLine& l) -> const std::string& { return l.strText; },
                                      vecItemLines, nHeader);
    } else {
        vecLineNumbers.assign(vecFull.size(), nHeader);
    }
    auto lineOf = [&](size_t k) { return k < vecLineNumbers.size() ? vecLineNumbers[k] : nHeader; };

    for (size_t k = 0; k < vecCut.size(); ++k) {
        const std::string& strLine = vecCut[k];
        const size_t nLine = lineOf(k);
        const bool bCut = k >= vecFull.size() || strLine != vecFull[k];
        const std::string strCutNote =
            bCut ? " (the line is cut: it runs past the end of the section's 2048-byte list)" : "";
        if (strLine.size() > kMaxLineLength) {
            m_bSuccess = false;
            Add(nLine, true,
                "line of " + std::to_string(strLine.size()) +
                    " characters: the loader takes at most 255 and drops it" + strCutNote);
            continue;
        }
        const CSplit split = SplitLine(strLine);
        if (split.strKey.empty() || split.strValue.empty()) {
            m_bSuccess = false;
            std::string strWhy;
            if (split.strKey.empty())
                strWhy = "no key: the line holds only '='";
            else if (strLine.find('=') == std::string::npos)
                strWhy = "no '=': " + Quote(strLine) + " is no key=value setting";
            else if (strLine[0] == '=')
                strWhy = "no key before the '=': the loader takes " + Quote(split.strKey) +
                         " as the key and finds no value";
            else
                strWhy = "setting " + Quote(split.strKey) + " has no value";
            if (strLine[0] == '[')
                strWhy += " (a section header needs its closing ']')";
            Add(nLine, true, strWhy + "; the line is dropped and the load answers false" + strCutNote);
            continue;
        }
        if (bCut)
            Add(nLine, false,
                "the line is cut at the end of the section's 2048-byte list and loads as " +
                    Quote(split.strKey + "=" + split.strValue));
        else if (!split.strRest.empty())
            Add(nLine, false,
                "the value of " + Quote(split.strKey) + " ends at the next '=': the loader stores " +
                    Quote(split.strValue) + " and drops " + Quote(split.strRest));
        const auto itKey = record.mapKeys.find(split.strKey);
        if (itKey != record.mapKeys.end()) {
            Add(nLine, false,
                "key " + Quote(split.strKey) + " repeats " + LineRef(itKey->second.nLine) +
                    ": the first value wins (" + Quote(itKey->second.strValue) + "), this one (" +
                    Quote(split.strValue) + ") is dropped");
            continue;
        }
        record.mapKeys[split.strKey] = {split.strValue, nLine};
    }
    if (vecFull.size() > vecCut.size()) {
        const size_t nFirstLost = vecCut.size();
        const size_t nLost = vecFull.size() - nFirstLost;
        std::string strText = "this line";
        if (nLost > 1)
            strText += " and the " + std::to_string(nLost - 1) + " after it (through " +
                       LineRef(lineOf(vecFull.size() - 1)) + ")";
        // A cut line that kept none of its text is lost too; it is counted here.
        Add(lineOf(nFirstLost), false,
            strText + (nLost > 1 ? " lie" : " lies") + " past the 2048-byte list of section " +
                Bracket(strName) + " and " + (nLost > 1 ? "are" : "is") + " lost");
    }
}

void CChecker::CheckRecords()
{
    for (const auto& entry : m_mapRecords) {
        const CRecordInfo& record = entry.second;
        if (record.mapKeys.empty())
            continue;  // no record: the errors of its lines say why
        if (record.mapKeys.count("CaptureFilterName") == 0) {
            std::string strText = "device " + entry.first +
                                  " has no CaptureFilterName: the audio lookup never matches it";
            for (const auto& key : record.mapKeys)
                if (Upper(key.first) == "CAPTUREFILTERNAME")
                    strText += " (it has " + Quote(key.first) + "; keys are case-sensitive)";
            Add(record.nHeaderLine, false, strText);
        }
        const std::string strId = CutPnpId(entry.first.c_str());
        if (strId != entry.first) {
            std::string strText = "section name " + Bracket(record.strName) +
                                  " is no device id (VID_vvvv&PID_pppp or "
                                  "VEN_vvvv&DEV_dddd&SUBSYS_ssssssss): no device path finds it";
            if (!strId.empty())
                strText += "; a path holding it gives the id " + strId;
            Add(record.nHeaderLine, false, strText);
        }
    }
}

CCheckResult CChecker::Run()
{
    CheckScanOnly();

    char szNames[kNameListSize] = {};  // zeroed, as the loader has it
    if (m_data.SectionNames(szNames, kNameListSize) == 0) {
        Add(0, true, "no section header found, so the load answers false");
    } else {
        m_bSuccess = true;
        const std::vector<std::string> vecNames = ListEntries(szNames, kNameListSize);
        const std::vector<std::string> vecFull = ReadWholeList(
            m_strText.size(), [&](char* p, uint32_t n) { return m_data.SectionNames(p, n); });

        std::vector<const CScannedSection*> vecHeaders;
        std::vector<size_t> vecHeaderLines;
        for (const CScannedSection& section : m_vecScan)
            if (section.bHeader && !section.strName.empty()) {
                vecHeaders.push_back(&section);
                vecHeaderLines.push_back(section.nLine);
            }
        std::vector<size_t> vecIndex;
        const std::vector<size_t> vecLines = PlaceEntries(
            vecFull, vecHeaders,
            [](const CScannedSection* p) -> const std::string& { return p->strName; },
            vecHeaderLines, 0, &vecIndex);

        for (size_t i = 0; i < vecNames.size(); ++i) {
            const bool bPlaced = i < vecIndex.size() && vecIndex[i] != static_cast<size_t>(-1);
            CheckSection(vecNames[i], i < vecFull.size() ? vecFull[i] : vecNames[i],
                         i < vecLines.size() ? vecLines[i] : 0,
                         bPlaced ? vecHeaders[vecIndex[i]] : nullptr);
        }
        for (size_t i = vecNames.size(); i < vecFull.size(); ++i)
            Add(vecLines[i], false,
                "section " + Bracket(vecFull[i]) +
                    " lies past the 2048-byte list of section names and is not loaded");
        CheckRecords();
    }

    m_result.bLoadSucceeds = m_bSuccess;
    std::stable_sort(m_result.vecFindings.begin(), m_result.vecFindings.end(),
                     [](const CFinding& a, const CFinding& b) { return a.nLine < b.nLine; });
    for (const CFinding& finding : m_result.vecFindings)
        ++(finding.bError ? m_result.nErrors : m_result.nWarnings);
    return m_result;
}

}  // namespace

std::vector<CScannedSection> ScanIni(const std::string& strText)
{
    std::vector<CScannedSection> vec;
    vec.push_back({std::string(), 0, false, {}});
    size_t nPos = 0;
    size_t nLine = 0;
    while (nPos < strText.size()) {
        size_t nEnd = strText.find_first_of("\r\n", nPos);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        std::string strLine = strText.substr(nPos, nEnd - nPos);
        nPos = nEnd + ((nEnd + 1 < strText.size() && strText[nEnd] == '\r' && strText[nEnd + 1] == '\n') ? 2 : 1);
        ++nLine;

        const size_t nNul = strLine.find('\0');  // a NUL ends what the reader sees of a line
        if (nNul != std::string::npos)
            strLine.resize(nNul);
        strLine = Trim(strLine);
        if (strLine.empty() || strLine[0] == ';')
            continue;
        const size_t nClose = strLine.rfind(']');
        if (strLine[0] == '[' && nClose != std::string::npos) {
            vec.push_back({Trim(strLine.substr(1, nClose - 1)), nLine, true, {}});
            continue;
        }
        const size_t nEquals = strLine.find('=');
        if (nEquals != std::string::npos) {
            const std::string strKey = Trim(strLine.substr(0, nEquals));
            const std::string strValue = Trim(strLine.substr(nEquals + 1));
            strLine = strKey + "=" + strValue;
        }
        vec.back().vecLines.push_back({strLine, nLine});
    }
    return vec;
}

size_t FindSectionLine(const std::vector<CScannedSection>& vecSections,
                       const std::string& strUpperName)
{
    for (const CScannedSection& section : vecSections)
        if (section.bHeader && Upper(section.strName) == strUpperName)
            return section.nLine;
    return 0;
}

bool LooksLikeText(const std::string& strData)
{
    size_t nControl = 0;
    for (const char c : strData) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == 0)
            return false;
        if ((u < 0x20 && std::string(kWhiteSpace).find(c) == std::string::npos) || u == 0x7F)
            ++nControl;
    }
    return nControl * 64 <= strData.size();  // a stray control byte is tolerated, noise is not
}

CCheckResult CheckIni(const std::string& strText, bool bDecrypted)
{
    if (!LooksLikeText(strText)) {
        CCheckResult result;
        result.vecFindings.push_back(
            {0, true,
             bDecrypted ? "decrypts to binary data, not INI text (most likely the wrong key, or "
                          "not a DeviceInfo file)"
                        : "is binary data, not INI text"});
        result.nErrors = 1;
        return result;
    }
    CChecker checker(strText);
    return checker.Run();
}

}  // namespace tool
