// The setting of a device given by its device path.
#include "DeviceInfoParser.h"

#include <optional>

#include "query/QueryParts.h"
#include "query/Queries.h"
#include "query/Trace.h"
#include "query/QueryText.h"
#include "table/SharedState.h"
#include "table/Diagnostics.h"

namespace {

// Room for the ids of both forms (17 and 33 characters) and their NUL.
constexpr size_t kShortIdSize = 64;

}  // namespace

bool dip::AnswerDeviceSetting(DeviceTable& table, CLock* pShield, std::string strPnpID,
                              const char* pszKey, char* pszOut, int nOutSize, QueryOutcome* pOutcome)
{
    UpperCaseAscii(strPnpID);
    return AnswerDeviceSettingOfId(table, pShield, strPnpID.c_str(), strPnpID.size(), pszKey, pszOut,
                                   nOutSize, pOutcome);
}

bool dip::AnswerDeviceSettingOfId(DeviceTable& table, CLock* pShield, const char* pszPnpID,
                                  size_t nPnpID, const char* pszKey, char* pszOut, int nOutSize,
                                  QueryOutcome* pOutcome)
{
    TraceLog("[CDeviceInfoParser][GetDeviceInfo] strPnpID = %s", pszPnpID);
    if (pOutcome != nullptr) {
        pOutcome->strId.assign(pszPnpID, nPnpID);
        pOutcome->strKey = pszKey != nullptr ? pszKey : "";
    }
    if (nPnpID == 0 || pszKey == nullptr || pszKey[0] == '\0') {
        Tell(pOutcome, nPnpID == 0 ? QueryReason::kNoId : QueryReason::kNoKey);
        return false;
    }

    // The value goes straight from the table into pszOut, which then holds the traced text.
    {
        CShield shield(pShield);
        const std::string_view strId(pszPnpID, nPnpID);
        if (pOutcome != nullptr) {  // told before the lookup below adds anything
            const auto it = table.find(strId);
            pOutcome->eRecord = RecordEntry(it != table.end() ? &it->second : nullptr);
            pOutcome->eValue = it != table.end() ? ValueEntry(it->second, pszKey) : QueryEntry::kAbsent;
        }
        const std::pmr::string& value = table[strId][pszKey];  // insert-on-miss at both levels
        if (value.empty()) {
            if (pOutcome != nullptr)
                pOutcome->eReason = WhyNoValue(pOutcome->eRecord, pOutcome->eValue);
            return false;
        }
        if (!CopyAnswer(value, pszOut, nOutSize)) {
            TellNoRoom(pOutcome, value.size(), pszOut, nOutSize);
            return false;
        }
    }
    TraceLog("[CDeviceInfoParser][GetDeviceInfo] content = %s", pszOut);
    return true;
}

std::string CDeviceInfoParser::FindPnpID(char* pszDevicePath)
{
    return dip::CutPnpId(pszDevicePath);
}

namespace {

// The upper-case id in a device path, or empty: an id of the usual length is cut into a buffer
// here, CutPnpId makes any other.
class CPathId
{
public:
    explicit CPathId(const char* pszDevicePath)
    {
        size_t nStart = 0;
        if (dip::FindPnpIdSpan(pszDevicePath, nStart, m_nLength) && m_nLength < sizeof m_szShort) {
            dip::CopyUpperCaseAscii(pszDevicePath + nStart, m_nLength, m_szShort);
            m_szShort[m_nLength] = '\0';
            m_psz = m_szShort;
        } else {
            m_strLong = dip::CutPnpId(pszDevicePath);
            m_psz = m_strLong.c_str();
            m_nLength = m_strLong.size();
        }
    }
    CPathId(const CPathId&) = delete;
    CPathId& operator=(const CPathId&) = delete;

    const char* Text() const { return m_psz; }
    size_t Length() const { return m_nLength; }

private:
    char m_szShort[kShortIdSize];
    std::string m_strLong;
    const char* m_psz = nullptr;
    size_t m_nLength = 0;
};

}  // namespace

bool CDeviceInfoParser::GetDeviceInfo(char* pszDevicePath, char* pszKey, char* pszOut, int nOutSize)
{
    try {
        const CPathId id(pszDevicePath);
        // The usual question, of a loaded table with nothing to tell, holds the shield and no call
        // token: the close destroys the state only while it holds the shield itself, so a question
        // that holds it and finds the library open answers from a table that stays.
        if (dip::DebugLevel() < dip::kDebugQueries) {
            dip::CLockGuard shield(dip::g_mutexTable);
            if (dip::SharedStateClosed())
                return false;
            if (dip::g_bParsed.load())
                return dip::AnswerDeviceSettingOfId(dip::g_mapDeviceInfo, nullptr, id.Text(), id.Length(),
                                                    pszKey, pszOut, nOutSize, nullptr);
        }  // not loaded yet (or loaded since the level was read): the refresh first, below

        const dip::CCallToken token;  // the lazy refresh below holds one of its own
        if (!token.Held())
            return false;
        if (!dip::g_bParsed.load())
            UpdateDeviceInfo();  // through the table of virtual operations: overrides are honoured
        // With DEVICEINFO_DEBUG at 2 the query tells why it answers as it does.
        std::optional<dip::QueryOutcome> outcome;  // made only when it is told
        if (dip::DebugLevel() >= dip::kDebugQueries)
            outcome.emplace();
        dip::QueryOutcome* const pOutcome = outcome ? &*outcome : nullptr;
        const bool bAnswer = dip::AnswerDeviceSettingOfId(dip::g_mapDeviceInfo, &dip::g_mutexTable, id.Text(),
                                                          id.Length(), pszKey, pszOut, nOutSize, pOutcome);
        if (pOutcome != nullptr)
            dip::WriteQueryLine("GetDeviceInfo", *outcome, pszKey, nOutSize, bAnswer);
        return bAnswer;
    } catch (...) {
        return false;  // memory exhaustion: nothing crosses into the host
    }
}
