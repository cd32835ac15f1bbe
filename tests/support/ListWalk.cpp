// The walk over the profile functions' lists that the one-pass load is held to: the name list
// read into its 2048-byte buffer, then each listed name's line list into its own, each re-asked with
// two bytes more where it may be cut, every line split in the buffer. Over the reader's lists and,
// under Wine, over the system's.
#include "support/ListWalk.h"

#include <cstring>
#include <string>
#include <string_view>

#include "profile/ByteSearch.h"
#include "profile/ProfileLists.h"
#include "profile/SectionIndex.h"
#include "table/UpperCase.h"

namespace testsupport {

using namespace dip;

namespace {

// The first ch in [p, pEnd), or pEnd. memchr: the lists are scanned a byte at a time otherwise.
const char* UpTo(const char* p, const char* pEnd, char ch)
{
    const void* pFound = std::memchr(p, ch, static_cast<size_t>(pEnd - p));
    return pFound != nullptr ? static_cast<const char*>(pFound) : pEnd;
}

// Splits the entry at pLine of a NUL-separated list that ends at pListEnd at equals signs: skip
// leading '=', key up to '=', skip '=', value up to '=' or the entry's end (bValueCut: it ended
// at a further '='). Both are views into the entry; answers its length (up to its NUL, or to
// pListEnd).
size_t SplitLine(const char* pLine, const char* pListEnd, std::string_view& strKey,
                 std::string_view& strValue, bool& bValueCut)
{
    const char* p = pLine;
    while (p < pListEnd && *p == '=')
        ++p;
    const char* pKey = p;
    p = FindEither(p, pListEnd, '=', '\0');
    strKey = std::string_view(pKey, static_cast<size_t>(p - pKey));
    while (p < pListEnd && *p == '=')
        ++p;
    const char* pValue = p;
    p = FindEither(p, pListEnd, '=', '\0');
    strValue = std::string_view(pValue, static_cast<size_t>(p - pValue));
    bValueCut = p < pListEnd && *p == '=';
    if (bValueCut)
        p = UpTo(p, pListEnd, '\0');
    return static_cast<size_t>(p - pLine);
}

// Length of the entry at nPos of a NUL-separated list; never runs past nSize.
size_t EntryLength(const char* pList, size_t nPos, size_t nSize)
{
    return static_cast<size_t>(UpTo(pList + nPos, pList + nSize, '\0') - (pList + nPos));
}

// Whether a list read that answered nAnswer into nSize bytes delivered the whole list. Both
// profile readers answer nSize - 2 for a list that is cut and for one that only just fits; asked
// again with two bytes more, a list that fitted answers the same, a longer one more.
template <typename Read>
bool ListIsWhole(uint32_t nAnswer, uint32_t nSize, Read read)
{
    if (nAnswer != nSize - 2)
        return true;
    char szLarger[kNameListSize + 2];
    static_assert(kLineListSize <= kNameListSize, "one buffer serves both lists");
    std::memset(szLarger, 0, nSize + 2);
    return read(szLarger, nSize + 2) <= nAnswer;
}

// Walks the lists of one profile into table; answers the success flag.
class CLoader
{
public:
    CLoader(IProfileLists& lists, DeviceTable& table, ILoadObserver* pObserver, const ISystemCodePage* pCodePage)
        : m_lists(lists), m_table(table), m_pObserver(pObserver), m_names(pCodePage)
    {
    }

    bool Load()
    {
        // Both lists are zeroed first and their walks stay inside them, whatever the reader
        // delivers.
        if (m_pObserver != nullptr)
            TellLinesOutsideSections();
        char szNames[kNameListSize] = {};
        const uint32_t nNames = m_lists.SectionNames(szNames, kNameListSize);
        if (nNames == 0) {
            Report(LoadFinding::kNoSections, std::string(), nullptr, 0, 0);
            return false;
        }
        m_bSuccess = true;
        const bool bNamesWhole = ListIsWhole(nNames, kNameListSize, [this](char* p, uint32_t n) {
            return m_lists.SectionNames(p, n);
        });

        size_t nLastName = 0;
        for (size_t nName = 0; nName < kNameListSize && szNames[nName] != '\0';) {
            const size_t nNameLength = EntryLength(szNames, nName, kNameListSize);
            m_strSection.assign(szNames + nName, nNameLength);
            nLastName = nName;
            nName += nNameLength + 1;
            if (m_pObserver != nullptr) {
                // A name that an earlier one equals as the reads compare names: its read finds
                // the earlier section again.
                m_bRead = m_names.Find(m_strSection.data(), m_strSection.size()) == CSectionIndex::kNone;
                if (m_bRead)
                    m_names.Add(m_strSection.data(), m_strSection.size(), 0);
                m_pObserver->OnSection(m_strSection, m_lists.NameLine(static_cast<uint32_t>(nLastName)),
                                       m_bRead);
            }
            LoadSection();
        }
        if (!bNamesWhole) {
            const size_t nLength = EntryLength(szNames, nLastName, kNameListSize);
            Report(LoadFinding::kNameListCut, std::string(), szNames + nLastName, nLength,
                   m_lists.NameLine(static_cast<uint32_t>(nLastName)));
        }
        return m_bSuccess;
    }

private:
    // The lines before the first header, as the read of the empty name delivers them where the
    // lists tell them (the reader does; the system's lists may answer nothing).
    void TellLinesOutsideSections()
    {
        constexpr uint32_t kRoom = 64 * 1024 + 2;  // more than the reader keeps of a list
        uint32_t nLines = 0;
        const char* pLines = m_lists.SectionInPlace("", kRoom, &nLines);
        std::string strRoom;
        if (pLines == nullptr) {
            strRoom.assign(kRoom, '\0');
            nLines = m_lists.Section("", &strRoom[0], kRoom);
            pLines = strRoom.data();
        }
        for (size_t nLine = 0; nLine < nLines && pLines[nLine] != '\0';) {
            const size_t nLength = EntryLength(pLines, nLine, nLines);
            m_pObserver->OnLineOutsideSection(std::string_view(pLines + nLine, nLength),
                                              m_lists.SectionLine("", static_cast<uint32_t>(nLine)));
            nLine += nLength + 1;
        }
    }

    void LoadSection()
    {
        // The reader's own copy of the list where it has one, else the list read into the
        // zeroed buffer; the walk reads the same bytes either way and stops at the same NUL.
        uint32_t nLines = 0;
        const char* pLines = m_lists.SectionInPlace(m_strSection.c_str(), kLineListSize, &nLines);
        size_t nListEnd;  // the walk's bound
        if (pLines != nullptr) {
            nListEnd = nLines + size_t{1};  // the list's final NUL included
        } else {
            std::memset(m_szLines, 0, kLineListSize);
            nLines = m_lists.Section(m_strSection.c_str(), m_szLines, kLineListSize);
            pLines = m_szLines;
            nListEnd = kLineListSize;
        }
        if (nLines == 0) {
            Report(LoadFinding::kSectionEmpty, m_strSection, nullptr, 0, 0);
            return;
        }
        const bool bWhole = ListIsWhole(nLines, kLineListSize, [this](char* p, uint32_t n) {
            return m_lists.Section(m_strSection.c_str(), p, n);
        });
        // Found (or made) at the section's first well-formed line, so a section without one gets
        // no record; map nodes stay put, so the pointer holds for the rest of the section.
        DeviceRecord* pRecord = nullptr;
        size_t nLastLine = 0;
        for (size_t nLine = 0; nLine < nListEnd && pLines[nLine] != '\0';) {
            const char* pLine = pLines + nLine;
            // Split where it lies, its length found on the way: the record copies what it keeps.
            std::string_view strKey, strValue;
            bool bValueCut = false;
            const size_t nLineLength = SplitLine(pLine, pLines + nListEnd, strKey, strValue, bValueCut);
            const size_t nOffset = nLine;
            nLastLine = nLine;
            nLine += nLineLength + 1;
            if (nLineLength > kLineSize - 1) {
                ReportLine(LoadFinding::kLineTooLong, pLine, nLineLength, nOffset);
                continue;
            }
            if (strKey.empty() || strValue.empty()) {
                ReportLine(strKey.empty() ? LoadFinding::kNoKey : LoadFinding::kNoValue, pLine,
                           nLineLength, nOffset);
                continue;
            }
            if (pRecord == nullptr) {
                m_strId = m_strSection;
                UpperCaseAscii(m_strId);
                pRecord = &m_table[m_strId];
            }
            const bool bStored = pRecord->InsertIfAbsent(strKey, strValue);
            if (m_pObserver != nullptr && m_bRead)
                m_pObserver->OnSetting(m_strSection, strKey, strValue, bStored, bValueCut,
                                       m_lists.SectionLine(m_strSection.c_str(), static_cast<uint32_t>(nOffset)));
        }
        if (!bWhole)
            ReportLine(LoadFinding::kLineListCut, pLines + nLastLine,
                       EntryLength(pLines, nLastLine, nListEnd), nLastLine);
    }

    void ReportLine(LoadFinding eFinding, const char* pEntry, size_t nLength, size_t nOffset)
    {
        Report(eFinding, m_strSection, pEntry, nLength,
               m_pObserver != nullptr
                   ? m_lists.SectionLine(m_strSection.c_str(), static_cast<uint32_t>(nOffset))
                   : 0);
    }

    void Report(LoadFinding eFinding, const std::string& strSection, const char* pEntry,
                size_t nLength, uint32_t nLine)
    {
        m_bSuccess = false;
        if (m_pObserver == nullptr)
            return;
        LoadFindingInfo info{eFinding, strSection,
                             pEntry != nullptr ? std::string(pEntry, nLength) : std::string(),
                             nLine};
        m_pObserver->OnFinding(info);
    }

    IProfileLists& m_lists;
    DeviceTable& m_table;
    ILoadObserver* const m_pObserver;
    bool m_bSuccess = false;
    bool m_bRead = true;     // the section's lines are told (not a repeat of an earlier name)
    CSectionIndex m_names;   // the names walked, where an observer listens
    std::string m_strSection;
    std::string m_strId;  // the section's name as the table's key; its room serves every section
    char m_szLines[kLineListSize];
};

}  // namespace

bool LoadDeviceTableFromLists(IProfileLists& lists, DeviceTable& table, ILoadObserver* pObserver,
                              const ISystemCodePage* pCodePage)
{
    DeviceTable fresh;
    const bool bSuccess = CLoader(lists, fresh, pObserver, pCodePage).Load();
    table.swap(fresh);
    return bSuccess;
}

}  // namespace testsupport
