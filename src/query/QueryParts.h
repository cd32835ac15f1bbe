// What the three queries share: the shield held over a table while it is read, the account of an
// entry, and telling the outcome why an answer is false.
#ifndef DEVICEINFOPARSER_QUERYPARTS_H
#define DEVICEINFOPARSER_QUERYPARTS_H

#include <cstddef>
#include <string_view>

#include "platform/Platform.h"
#include "query/Queries.h"
#include "table/DeviceTable.h"

namespace dip {

// Holds pShield, when there is one, for the lifetime of a scope.
class CShield
{
public:
    explicit CShield(CLock* pLock) : m_pLock(pLock)
    {
        if (m_pLock != nullptr)
            m_pLock->Lock();
    }
    ~CShield()
    {
        if (m_pLock != nullptr)
            m_pLock->Unlock();
    }
    CShield(const CShield&) = delete;
    CShield& operator=(const CShield&) = delete;

private:
    CLock* m_pLock;
};

// Where a record stands (pRecord null: not in the table), told before an insert-on-miss lookup
// adds anything.
inline QueryEntry RecordEntry(const DeviceRecord* pRecord)
{
    if (pRecord == nullptr)
        return QueryEntry::kAbsent;
    for (const auto& entry : *pRecord)
        if (!entry.second.empty())
            return QueryEntry::kLoaded;
    return QueryEntry::kAddedEarlier;
}

// Where the value under strKey stands in a record that is there.
inline QueryEntry ValueEntry(const DeviceRecord& record, std::string_view strKey)
{
    const auto it = record.find(strKey);
    if (it == record.end())
        return QueryEntry::kAbsent;
    return it->second.empty() ? QueryEntry::kAddedEarlier : QueryEntry::kLoaded;
}

// Why record[strKey] would be empty, from where the record and its value stand.
inline QueryReason WhyNoValue(QueryEntry eRecord, QueryEntry eValue)
{
    if (eRecord == QueryEntry::kAbsent)
        return QueryReason::kNoDevice;
    if (eRecord == QueryEntry::kAddedEarlier)
        return QueryReason::kNoDeviceAsked;
    return eValue == QueryEntry::kAddedEarlier ? QueryReason::kNoSettingAsked : QueryReason::kNoSetting;
}

inline void Tell(QueryOutcome* pOutcome, QueryReason eReason)
{
    if (pOutcome != nullptr)
        pOutcome->eReason = eReason;
}

// Why an answer of nSize bytes could not be copied into pszOut.
inline void TellNoRoom(QueryOutcome* pOutcome, size_t nSize, const char* pszOut, int nOutSize)
{
    if (pOutcome == nullptr)
        return;
    const bool bNoRoom = pszOut == nullptr || nOutSize < 1;
    pOutcome->eReason = bNoRoom ? QueryReason::kNoRoom : QueryReason::kTooSmall;
    pOutcome->nNeeded = nSize + 1;
}

}  // namespace dip

#endif  // DEVICEINFOPARSER_QUERYPARTS_H
