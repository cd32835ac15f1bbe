// Rebuilding the device table from the decrypted INI text, in one pass.
#include "DeviceInfoParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/DeviceInfoDecoder.h"
#include "platform/Platform.h"
#include "profile/ByteSearch.h"
#include "profile/ProfileEntries.h"
#include "profile/ProfileLists.h"
#include "profile/ProfileReader.h"
#include "profile/SectionIndex.h"
#include "table/DeviceLoader.h"
#include "table/SharedState.h"
#include "table/Diagnostics.h"
#include "table/KeySetting.h"
#include "table/UpperCase.h"

namespace dip {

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

// The one-pass load: the reader tells it each line as it classifies it, and it loads what a walk
// over the profile functions' lists loads (the tests' oracle, tests/support/ListWalk.h), without
// the lists. The walk's rules, as they
// fall out of the lists' delivery:
// - The name list holds every listed header in file order. An entry that ends (with its NUL)
//   within the first kNameListSize - 2 bytes is whole in the 2048-byte list in every code page;
//   the entry that runs past that is delivered whole or cut (or not at all), as the delivery
//   over the list kept so far tells, and is the walk's last. The list is whole only when the
//   delivery and its re-ask with two bytes more say so.
// - Each listed name (the walk's places, in order) reads the first readable section of that name,
//   names compared as the reads compare them. A name seen before reads the earlier section again:
//   its findings come again, its lines change nothing in the table (each key is there already).
//   A name that no section before it has (one a read cannot find under its header, or the cut
//   last name) waits for the first readable section of that name further on: what later places
//   load is held back, in order, until the section has been read, or the text ends and the name
//   answers as an empty section.
// - A section's lines as its line list holds them: an entry that ends within kLineListSize - 2
//   bytes is whole in every delivery and is split and stored as it arrives; the list's last bytes
//   are kept, so that the entries past that point are delivered and cut by the shared line
//   delivery, with its answers.
// Every index covers only the names of the first 2048 bytes of the name list, but for the names
// that wait, looked up under the flood-safe index at each later header.
class COnePassLoader final : public IProfileEntries
{
public:
    COnePassLoader(DeviceTable& table, ILoadObserver* pObserver, const ISystemCodePage* pCodePage)
        : m_table(table), m_pObserver(pObserver), m_pCodePage(pCodePage), m_index(pCodePage), m_waiting(pCodePage)
    {
    }

    bool Succeeded() const { return m_bSuccess; }

    bool OnSection(const ProfileText& name, bool bReadable, uint32_t nLine) override
    {
        FinishSection();
        m_bAfterHeader = true;
        const std::string_view strName(name.p, name.n);
        if (name.n == 0) {  // "[]" is not listed
            Tell(strName, nLine, false);
            return false;
        }
        // The names that wait for this section, if it is the first readable one of theirs.
        uint32_t nGroup = kNoSlot;
        if (bReadable && m_nGroupsWaiting > 0) {
            nGroup = m_waiting.Find(name.p, name.n);
            if (nGroup != kNoSlot && m_groups[nGroup].bResolved)
                nGroup = kNoSlot;
        }
        const size_t nStart = m_nNames;
        AppendName(name);
        if (!m_bPastCut && nStart + name.n + 1 <= kWholeEnd) {
            m_strLastName.assign(name.p, name.n);
            m_nLastNameLine = nLine;
            return Walk(strName, bReadable, strName, nGroup, nLine);
        }
        std::string_view strListed;  // the walk's last name: this one as the 2048-byte list ends with it
        if (!m_bPastCut) {
            m_bPastCut = true;
            char szNames[kNameListSize] = {};  // zero-filled, as the walk reads it
            DeliverNameList(KeptList{m_szNames, std::min(m_nNames, kKept), m_nNames > kKept}, m_pCodePage, szNames,
                            kNameListSize);
            if (nStart < kNameListSize && szNames[nStart] != '\0') {
                m_strLastName.assign(szNames + nStart, EntryLength(szNames, nStart, kNameListSize));
                m_nLastNameLine = nLine;
                strListed = m_strLastName;
            }
        }
        if (!strListed.empty())
            return Walk(strListed, bReadable && strListed.size() == name.n, strName, nGroup, nLine);
        // Not listed: read only for names that wait for it.
        Tell(strName, nLine, nGroup != kNoSlot);
        if (nGroup == kNoSlot)
            return false;
        StartSection(strName, Resolve(nGroup));
        return true;
    }

    void OnLine(const ProfileText& key, bool bEquals, const ProfileText& value, uint32_t nLine) override
    {
        if (!m_bAfterHeader) {
            if (m_pObserver != nullptr) {
                EntryText(key, bEquals, value, m_strEntry);
                m_pObserver->OnLineOutsideSection(m_strEntry, nLine);
            }
            return;
        }
        if (m_nSlot == kNoSlot)
            return;
        const size_t nEntry = key.n + (bEquals ? 1 + value.n : 0);
        const size_t nStart = m_nList;
        if (nStart + nEntry + 1 <= kWholeEnd) {  // whole in the list: no text limit reached either
            m_nList = nStart + nEntry + 1;
            if (m_pObserver != nullptr) {
                KeepEntry(key, bEquals, value, nStart);
                m_nLastEntry = nStart;
                m_nLastEntryLine = nLine;
            }
            LoadEntry(key, bEquals, value, nEntry, nLine);
            return;
        }
        // At the list's end: kept, and delivered when the section ends.
        if (nStart < kLineListSize && m_nTail < kMaxTail) {
            KeepEntry(key, bEquals, value, nStart);
            m_aTail[m_nTail++] = TailEntry_{nStart, nLine};
        }
        const bool bMore = key.bMore || (bEquals && value.bMore);
        m_nList = bMore ? kKept + 1 : std::min(nStart + nEntry + 1, kKept + 1);
    }

    void OnEnd() override
    {
        FinishSection();
        // Names that no read finds answer as empty sections.
        for (size_t i = m_nHead; i < m_places.size(); ++i)
            if (m_places[i].nSlot == kNoSlot)
                m_places[i].nSlot = kEmpty;
        Drain();
        if (m_nNames == 0) {
            Report(LoadFinding::kNoSections, std::string(), std::string_view(), 0);
            return;
        }
        const KeptList names{m_szNames, std::min(m_nNames, kKept), m_nNames > kKept};
        char szNames[kNameListSize + 2];
        const uint32_t nAnswer = DeliverNameList(names, m_pCodePage, szNames, kNameListSize);
        if (nAnswer == kNameListSize - 2 && DeliverNameList(names, m_pCodePage, szNames, kNameListSize + 2) > nAnswer)
            Report(LoadFinding::kNameListCut, std::string(), m_strLastName, m_nLastNameLine);
    }

private:
    static constexpr size_t kWholeEnd = kNameListSize - 2;  // see the rules above
    static constexpr size_t kKept = kNameListSize + 8;      // more than the re-ask's buffer takes
    static constexpr uint32_t kNoSlot = CSectionIndex::kNone;
    static constexpr uint32_t kEmpty = kNoSlot - 1;  // a place whose name no read finds
    static constexpr size_t kMaxTail = 4;  // entries that start in the list and end past kWholeEnd
    static_assert(kLineListSize == kNameListSize, "one bound serves both lists");

    // What reading a section did, kept where it must be told or done again at a later place:
    // findings (where an observer listens) and, for a section read while places wait, its settings.
    struct Effect_
    {
        bool bSetting;
        LoadFinding eFinding;
        std::string strText;  // the finding's entry, or the setting's key
        std::string strValue;
        bool bValueCut;
        uint32_t nLine;
    };
    struct Slot_  // a section read
    {
        bool bDone = false;      // its lines have all come
        bool bApplied = false;   // its settings are in the table
        bool bKeepSettings = false;
        std::vector<Effect_> effects;
    };
    struct Place_  // a place of the walk not yet done: its name, and the section it reads
    {
        std::string strName;
        uint32_t nSlot;  // kNoSlot: waiting; kEmpty: no read finds the name
    };
    struct Group_  // the places that wait for one name
    {
        bool bResolved = false;
        std::vector<size_t> places;  // in m_places
    };
    struct TailEntry_
    {
        size_t nStart;
        uint32_t nLine;
    };

    // The walk's next place: strListed, the name as listed; bOwn: it is the header's own name and
    // a read finds the header under it. nGroup: names that wait for this header. Answers whether
    // the header's lines are read.
    bool Walk(std::string_view strListed, bool bOwn, std::string_view strHeader, uint32_t nGroup, uint32_t nLine)
    {
        const uint32_t nFound = m_index.Find(strListed.data(), strListed.size());
        const bool bNew = nFound == kNoSlot && bOwn;
        const bool bRead = bNew || (nFound == kNoSlot && nGroup != kNoSlot);
        Tell(strHeader, nLine, bRead);
        if (nFound != kNoSlot) {
            AddPlace(strListed, nFound);
            return false;
        }
        if (bNew) {
            const bool bDirect = m_nHead == m_places.size();
            const uint32_t nSlot = nGroup != kNoSlot ? Resolve(nGroup) : NewSlot();
            m_index.Add(strListed.data(), strListed.size(), nSlot);
            if (!bDirect) {
                m_slots[nSlot].bKeepSettings = true;
                m_places.push_back(Place_{std::string(strListed), nSlot});
            }
            StartSection(strListed, nSlot);
            return true;
        }
        // No section before this one has the name: the first one after it, if any.
        uint32_t nWait = m_waiting.Find(strListed.data(), strListed.size());
        if (nWait == kNoSlot || m_groups[nWait].bResolved) {
            nWait = static_cast<uint32_t>(m_groups.size());
            m_groups.emplace_back();
            m_waiting.Add(strListed.data(), strListed.size(), nWait);
            ++m_nGroupsWaiting;
        }
        m_groups[nWait].places.push_back(m_places.size());
        m_places.push_back(Place_{std::string(strListed), kNoSlot});
        if (!bRead)
            return false;
        StartSection(strHeader, Resolve(nGroup));  // this header is what other names wait for
        return true;
    }

    uint32_t NewSlot()
    {
        m_slots.emplace_back();
        return static_cast<uint32_t>(m_slots.size() - 1);
    }

    // A section for the places of group nGroup: they read it.
    uint32_t Resolve(uint32_t nGroup)
    {
        const uint32_t nSlot = NewSlot();
        m_slots[nSlot].bKeepSettings = true;
        Group_& group = m_groups[nGroup];
        group.bResolved = true;
        --m_nGroupsWaiting;
        for (const size_t nPlace : group.places)
            m_places[nPlace].nSlot = nSlot;
        return nSlot;
    }

    // A place that reads a section read before (or, with places waiting, one being read).
    void AddPlace(std::string_view strListed, uint32_t nSlot)
    {
        if (m_nHead < m_places.size()) {
            m_places.push_back(Place_{std::string(strListed), nSlot});
            return;
        }
        const Place_ place{std::string(strListed), nSlot};
        Apply(place);
    }

    // Does the places whose sections have been read, in order, up to the first that waits.
    void Drain()
    {
        while (m_nHead < m_places.size()) {
            const Place_& place = m_places[m_nHead];
            if (place.nSlot == kNoSlot || (place.nSlot != kEmpty && !m_slots[place.nSlot].bDone))
                return;
            Apply(place);
            ++m_nHead;
        }
        m_places.clear();
        m_nHead = 0;
    }

    void Apply(const Place_& place)
    {
        if (place.nSlot == kEmpty) {
            Report(LoadFinding::kSectionEmpty, place.strName, std::string_view(), 0);
            return;
        }
        Slot_& slot = m_slots[place.nSlot];
        const bool bFirst = !slot.bApplied;
        slot.bApplied = true;
        DeviceRecord* pRecord = nullptr;
        for (const Effect_& effect : slot.effects) {
            if (!effect.bSetting) {
                Report(effect.eFinding, place.strName, effect.strText, effect.nLine);
            } else if (bFirst) {
                if (pRecord == nullptr) {
                    m_strId = place.strName;
                    UpperCaseAscii(m_strId);
                    pRecord = &m_table[m_strId];
                }
                const bool bStored = pRecord->InsertIfAbsent(effect.strText, effect.strValue);
                if (m_pObserver != nullptr)
                    m_pObserver->OnSetting(place.strName, effect.strText, effect.strValue, bStored,
                                           effect.bValueCut, effect.nLine);
            }
        }
    }

    void StartSection(std::string_view strName, uint32_t nSlot)
    {
        m_strSection.assign(strName.data(), strName.size());
        m_nSlot = nSlot;
        m_bDirect = !m_slots[nSlot].bKeepSettings;
        if (m_bDirect)
            m_slots[nSlot].bApplied = true;
        m_pRecord = nullptr;
        m_nList = 0;
        m_nTail = 0;
        m_nLastEntry = 0;
        m_nLastEntryLine = 0;
    }

    // The end of a section being read: the entries at its list's end, and the list's answer.
    void FinishSection()
    {
        if (m_nSlot == kNoSlot)
            return;
        if (m_nList == 0)
            Finding(LoadFinding::kSectionEmpty, std::string_view(), 0);
        else if (m_nList > kWholeEnd)
            FinishList();
        m_slots[m_nSlot].bDone = true;
        m_nSlot = kNoSlot;
        Drain();
    }

    void FinishList()
    {
        const KeptList list{m_szList, std::min(m_nList, kKept), m_nList > kKept};
        std::memset(m_szDelivered, 0, kLineListSize);  // as the walk reads it
        const uint32_t nAnswer = DeliverLineList(list, m_szDelivered, kLineListSize);
        size_t nLast = m_nLastEntry;
        uint32_t nLastLine = m_nLastEntryLine;
        for (size_t i = 0; i < m_nTail; ++i) {
            const size_t nPos = m_aTail[i].nStart;
            if (m_szDelivered[nPos] == '\0')
                break;
            std::string_view strKey, strValue;
            bool bValueCut = false;
            const size_t nLength =
                SplitLine(m_szDelivered + nPos, m_szDelivered + kLineListSize, strKey, strValue, bValueCut);
            nLast = nPos;
            nLastLine = m_aTail[i].nLine;
            const std::string_view strEntry(m_szDelivered + nPos, nLength);
            if (nLength > kLineSize - 1)
                Finding(LoadFinding::kLineTooLong, strEntry, nLastLine);
            else if (strKey.empty() || strValue.empty())
                Finding(strKey.empty() ? LoadFinding::kNoKey : LoadFinding::kNoValue, strEntry, nLastLine);
            else
                Store(strKey, strValue, bValueCut, nLastLine);
        }
        if (nAnswer == kLineListSize - 2) {
            char szLarger[kLineListSize + 2];
            if (DeliverLineList(list, szLarger, kLineListSize + 2) > nAnswer)
                Finding(LoadFinding::kLineListCut,
                        std::string_view(m_szDelivered + nLast, EntryLength(m_szDelivered, nLast, kLineListSize)),
                        nLastLine);
        }
    }

    // A whole entry of the section being read, split as the walk splits it in the list: leading
    // '=' skipped, key up to '=', value up to the next '='.
    void LoadEntry(const ProfileText& key, bool bEquals, const ProfileText& value, size_t nEntry, uint32_t nLine)
    {
        if (nEntry > kLineSize - 1) {
            FindingOfEntry(LoadFinding::kLineTooLong, key, bEquals, value, nLine);
            return;
        }
        std::string_view strKey, strValue;
        bool bValueCut = false;
        if (key.n > 0 && std::memchr(key.p, '=', key.n) != nullptr) {
            // An '=' in the key itself (a character the code page could only write so): the
            // entry's bytes, split as they stand.
            EntryText(key, bEquals, value, m_strSplit);
            SplitLine(m_strSplit.data(), m_strSplit.data() + m_strSplit.size(), strKey, strValue, bValueCut);
        } else {
            const char* p = value.p;
            const char* pEnd = bEquals ? value.p + value.n : value.p;  // no '=': no value
            while (p < pEnd && *p == '=')
                ++p;
            if (key.n > 0 || !bEquals) {
                strKey = std::string_view(key.p, key.n);
            } else {  // "=value": the value's text up to its next '=' is the key
                const char* pKey = p;
                p = UpTo(p, pEnd, '=');
                strKey = std::string_view(pKey, static_cast<size_t>(p - pKey));
                while (p < pEnd && *p == '=')
                    ++p;
            }
            const char* pValue = p;
            p = UpTo(p, pEnd, '=');
            strValue = std::string_view(pValue, static_cast<size_t>(p - pValue));
            bValueCut = p < pEnd;
        }
        if (strKey.empty() || strValue.empty()) {
            FindingOfEntry(strKey.empty() ? LoadFinding::kNoKey : LoadFinding::kNoValue, key, bEquals, value, nLine);
            return;
        }
        Store(strKey, strValue, bValueCut, nLine);
    }

    void Store(std::string_view strKey, std::string_view strValue, bool bValueCut, uint32_t nLine)
    {
        if (!m_bDirect) {
            m_slots[m_nSlot].effects.push_back(
                Effect_{true, LoadFinding::kNoKey, std::string(strKey), std::string(strValue), bValueCut, nLine});
            return;
        }
        // Found (or made) at the section's first well-formed line, so a section without one gets
        // no record; records stay put, so the pointer holds for the rest of the section.
        if (m_pRecord == nullptr) {
            m_strId = m_strSection;
            UpperCaseAscii(m_strId);
            m_pRecord = &m_table[m_strId];
        }
        const bool bStored = m_pRecord->InsertIfAbsent(strKey, strValue);
        if (m_pObserver != nullptr)
            m_pObserver->OnSetting(m_strSection, strKey, strValue, bStored, bValueCut, nLine);
    }

    void FindingOfEntry(LoadFinding eFinding, const ProfileText& key, bool bEquals, const ProfileText& value,
                        uint32_t nLine)
    {
        if (m_pObserver != nullptr)
            EntryText(key, bEquals, value, m_strEntry);
        Finding(eFinding, m_strEntry, nLine);
    }

    // A finding of the section being read: told now, or where its place comes, and kept for the
    // places that read the section again.
    void Finding(LoadFinding eFinding, std::string_view strEntry, uint32_t nLine)
    {
        m_bSuccess = false;
        if (m_pObserver == nullptr)
            return;
        m_slots[m_nSlot].effects.push_back(Effect_{false, eFinding, std::string(strEntry), std::string(), false, nLine});
        if (m_bDirect)
            Report(eFinding, m_strSection, strEntry, nLine);
    }

    void Report(LoadFinding eFinding, const std::string& strSection, std::string_view strEntry, uint32_t nLine)
    {
        m_bSuccess = false;
        if (m_pObserver == nullptr)
            return;
        const LoadFindingInfo info{eFinding, strSection, std::string(strEntry), nLine};
        m_pObserver->OnFinding(info);
    }

    void Tell(std::string_view strName, uint32_t nLine, bool bRead)
    {
        if (m_pObserver != nullptr)
            m_pObserver->OnSection(strName, nLine, bRead);
    }

    // The name list's first kKept bytes, and how long it is (up to kKept + 1: longer).
    void AppendName(const ProfileText& name)
    {
        if (m_nNames < kKept) {
            const size_t nTake = std::min(name.n, kKept - m_nNames);
            std::memcpy(m_szNames + m_nNames, name.p, nTake);
            if (nTake < kKept - m_nNames)
                m_szNames[m_nNames + nTake] = '\0';
        }
        m_nNames = name.bMore ? kKept + 1 : std::min(m_nNames + name.n + 1, kKept + 1);
    }

    // The entry's bytes at nStart of the kept line list, as far as it keeps them.
    void KeepEntry(const ProfileText& key, bool bEquals, const ProfileText& value, size_t nStart)
    {
        size_t n = nStart;
        const auto put = [this, &n](const char* p, size_t nSize) {
            const size_t nTake = n < kKept ? std::min(nSize, kKept - n) : 0;
            std::memcpy(m_szList + n, p, nTake);
            n += nTake;
        };
        put(key.p, key.n);
        if (bEquals) {
            put("=", 1);
            put(value.p, value.n);
        }
        put("", 1);
    }

    // "key" or "key=value", as a section read delivers the line.
    static void EntryText(const ProfileText& key, bool bEquals, const ProfileText& value, std::string& strOut)
    {
        strOut.assign(key.p, key.n);
        if (bEquals) {
            strOut.push_back('=');
            strOut.append(value.p, value.n);
        }
    }

    DeviceTable& m_table;
    ILoadObserver* const m_pObserver;
    const ISystemCodePage* const m_pCodePage;
    bool m_bSuccess = true;
    bool m_bAfterHeader = false;  // a header came: lines are no longer outside sections

    // The name list and the walk over it.
    char m_szNames[kKept] = {};
    size_t m_nNames = 0;          // its length, up to kKept + 1 (longer than kept)
    bool m_bPastCut = false;      // the walk's last name has come: later headers are not listed
    std::string m_strLastName;    // the walk's latest name, and its header's line
    uint32_t m_nLastNameLine = 0;
    CSectionIndex m_index;        // the names of the sections read for the list's names
    std::vector<Slot_> m_slots;   // the sections read
    std::vector<Place_> m_places; // places of the walk not yet done, from m_nHead; none: done as read
    size_t m_nHead = 0;
    CSectionIndex m_waiting;      // names that wait for their first section, to m_groups
    std::vector<Group_> m_groups;
    size_t m_nGroupsWaiting = 0;

    // The section being read.
    uint32_t m_nSlot = kNoSlot;   // kNoSlot: none
    bool m_bDirect = false;       // its settings go into the table at once (no place waits)
    std::string m_strSection;     // as listed
    std::string m_strId;          // a section's name as the table's key; its room serves every section
    DeviceRecord* m_pRecord = nullptr;
    size_t m_nList = 0;           // its line list's length, up to kKept + 1 (longer than kept)
    size_t m_nLastEntry = 0;      // the latest whole entry's place and line (kept only for an observer)
    uint32_t m_nLastEntryLine = 0;
    TailEntry_ m_aTail[kMaxTail] = {};
    size_t m_nTail = 0;
    std::string m_strEntry;
    std::string m_strSplit;
    char m_szList[kKept] = {};    // the list's entries at its end (all of them where an observer listens)
    char m_szDelivered[kLineListSize] = {};
};

// Hands the decrypted text to the reader in pieces of CProfileReader's size, decrypted straight
// into the piece where the decoder can.
class CReaderSink final : public IPlainTextSink
{
public:
    static constexpr size_t kPiece = 64 * 1024;

    explicit CReaderSink(CProfileReader& reader) : m_reader(reader), m_pPiece(new char[kPiece]) {}

    bool Write(const void* pData, size_t nSize) override
    {
        const char* p = static_cast<const char*>(pData);
        if (p == m_pPiece.get() + m_nPiece && nSize <= kPiece - m_nPiece) {
            m_nPiece += nSize;  // written into Room() already
        } else {
            while (nSize > 0) {
                if (m_nPiece == kPiece)
                    Flush();
                const size_t nTake = std::min(nSize, kPiece - m_nPiece);
                std::memcpy(m_pPiece.get() + m_nPiece, p, nTake);
                m_nPiece += nTake;
                p += nTake;
                nSize -= nTake;
            }
        }
        if (m_nPiece == kPiece)
            Flush();
        return true;
    }
    void* Room(size_t nSize) override { return nSize <= kPiece - m_nPiece ? m_pPiece.get() + m_nPiece : nullptr; }
    bool Finish() override
    {
        Flush();
        m_reader.Finish();
        return true;
    }

private:
    void Flush()
    {
        m_reader.Read(m_pPiece.get(), m_nPiece);
        m_nPiece = 0;
    }

    CProfileReader& m_reader;
    std::unique_ptr<char[]> m_pPiece;
    size_t m_nPiece = 0;
};

}  // namespace

int LoadDeviceTable(const char* pszEncryptedPath, const char* pszKeyText, DeviceTable& table,
                    bool& bSuccess, ILoadObserver* pObserver)
{
    bSuccess = false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(OpenEncryptedFileForRead(pszEncryptedPath),
                                                       &std::fclose);
    if (!in)
        return kDecodeNoInput;
    // The plain text goes from the decryption through the reader into a new table, on every
    // platform: it never reaches a file, and no list of it is kept. The new table takes the old
    // one's place only when the load ran to its end; memory running out on the way leaves the old
    // one as it was.
    DeviceTable fresh;
    COnePassLoader loader(fresh, pObserver, SystemCodePage());
    CProfileReader reader(loader, SystemCodePage());
    CReaderSink sink(reader);
    const int nResult = DecryptDeviceInfo(in.release(), pszKeyText, sink);
    if (nResult != kDecodeOk)
        return nResult;  // the table is not touched
    bSuccess = loader.Succeeded();
    table.swap(fresh);
    return kDecodeOk;
}

bool LoadDeviceTableFromText(const void* pText, size_t nSize, DeviceTable& table,
                             ILoadObserver* pObserver)
{
    return LoadDeviceTableFromText(pText, nSize, SystemCodePage(), table, pObserver);
}

bool LoadDeviceTableFromText(const void* pText, size_t nSize, const ISystemCodePage* pCodePage,
                             DeviceTable& table, ILoadObserver* pObserver)
{
    DeviceTable fresh;
    COnePassLoader loader(fresh, pObserver, pCodePage);
    CProfileReader reader(loader, pCodePage);
    reader.Read(pText, nSize);
    reader.Finish();
    table.swap(fresh);
    return loader.Succeeded();
}


}  // namespace dip

bool CDeviceInfoParser::ReParseDeviceInfo()
{
    const std::string strKeyText = dip::GetDeviceInfoKey();
    dip::DeviceTable table;
    bool bSuccess = false;
    // With DEVICEINFO_DEBUG the refresh's report hears the load's findings.
    dip::CRefreshReport* const pReport = dip::CRefreshReport::Active();
    const int nResult = dip::LoadDeviceTable(dip::g_strEncryptedPath.c_str(), strKeyText.c_str(), table,
                                             bSuccess, pReport);
    if (pReport != nullptr)
        pReport->Loaded(nResult, table.size());
    if (nResult != dip::kDecodeOk)
        return false;  // the table is not touched
    // No query ever sees the table emptied or half filled: the new one takes the old one's place
    // at once. What the old table held is released outside the shield.
    {
        dip::CLockGuard guard(dip::g_mutexTable);
        dip::g_mapDeviceInfo.swap(table);
    }
    return bSuccess;
}
