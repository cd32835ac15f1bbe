// The setting of a device given by its device path.
#include "DeviceInfoParser.h"

#include <cstring>
#include <optional>

#include "query/Trace.h"
#include "query/Queries.h"
#include "query/QueryText.h"
#include "table/DeviceTable.h"
#include "table/Diagnostics.h"

namespace {

// Holds pShield, when there is one, for the lifetime of a scope.
class CShield
{
public:
    explicit CShield(dip::CLock* pLock) : m_pLock(pLock)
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
    dip::CLock* m_pLock;
};

// Room for the ids of both forms (17 and 33 characters) and their NUL.
constexpr size_t kShortIdSize = 64;

// Why record[strKey] would be empty (pRecord null: no such device), told before an insert-on-miss
// lookup adds anything. Loads store no empty value, so a record holding only empty values was
// added by questions.
dip::QueryReason WhyNoValue(const dip::DeviceRecord* pRecord, std::string_view strKey)
{
    if (pRecord == nullptr)
        return dip::QueryReason::kNoDevice;
    bool bHoldsValue = false;
    for (const auto& entry : *pRecord)
        bHoldsValue = bHoldsValue || !entry.second.empty();
    if (!bHoldsValue)
        return dip::QueryReason::kNoDeviceAsked;
    return pRecord->count(strKey) != 0 ? dip::QueryReason::kNoSettingAsked
                                       : dip::QueryReason::kNoSetting;
}

// Why an answer of nSize bytes could not be copied into pszOut.
void TellNoRoom(dip::QueryOutcome* pOutcome, size_t nSize, const char* pszOut, int nOutSize)
{
    if (pOutcome == nullptr)
        return;
    const bool bNoRoom = pszOut == nullptr || nOutSize < 1;
    pOutcome->eReason = bNoRoom ? dip::QueryReason::kNoRoom : dip::QueryReason::kTooSmall;
    pOutcome->nNeeded = nSize + 1;
}

void Tell(dip::QueryOutcome* pOutcome, dip::QueryReason eReason)
{
    if (pOutcome != nullptr)
        pOutcome->eReason = eReason;
}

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
    if (pOutcome != nullptr)
        pOutcome->strId.assign(pszPnpID, nPnpID);
    if (nPnpID == 0 || pszKey == nullptr || pszKey[0] == '\0') {
        Tell(pOutcome, nPnpID == 0 ? QueryReason::kNoId : QueryReason::kNoKey);
        return false;
    }

    // The value goes straight from the table into pszOut, which then holds the traced text.
    {
        CShield shield(pShield);
        const std::string_view strId(pszPnpID, nPnpID);
        QueryReason eWhyEmpty = QueryReason::kAnswered;
        if (pOutcome != nullptr) {
            const auto it = table.find(strId);
            eWhyEmpty = WhyNoValue(it != table.end() ? &it->second : nullptr, pszKey);
        }
        const CTableValue& value = table[strId][pszKey];  // insert-on-miss at both levels
        if (value.empty()) {
            Tell(pOutcome, eWhyEmpty);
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

bool dip::AnswerAudioSetting(DeviceTable& table, CLock* pShield, std::string strName,
                             const char* pszKey, char* pszOut, int nOutSize, QueryOutcome* pOutcome)
{
    if (pszOut != nullptr && nOutSize >= 1)
        std::memset(pszOut, 0, static_cast<size_t>(nOutSize));
    if (pOutcome != nullptr)
        pOutcome->strName = strName;
    if (strName.empty() || pszKey == nullptr) {
        Tell(pOutcome, strName.empty() ? QueryReason::kNoName : QueryReason::kNoKey);
        return false;
    }
    const std::string strKey(pszKey);
    if (strKey.empty()) {
        Tell(pOutcome, QueryReason::kNoKey);
        return false;
    }

    std::string strValue;
    {
        CShield shield(pShield);
        if (table.empty()) {
            Tell(pOutcome, QueryReason::kEmptyTable);
            return false;
        }
        DeviceRecord* pMatch = nullptr;
        UpperCaseAscii(strName);
        for (auto& entry : table) {
            std::string strFilter = entry.second["CaptureFilterName"];  // insert-on-miss
            UpperCaseAscii(strFilter);
            if (strFilter.find(strName) != std::string::npos) {
                pMatch = &entry.second;
                if (pOutcome != nullptr)
                    pOutcome->strId = entry.first;
                break;
            }
        }
        if (pMatch == nullptr) {
            Tell(pOutcome, QueryReason::kNoMatch);
            return false;
        }
        if (pOutcome != nullptr && (*pMatch).find(strKey) == (*pMatch).end())
            pOutcome->eReason = QueryReason::kNoSetting;
        else if (pOutcome != nullptr)
            pOutcome->eReason = QueryReason::kNoSettingAsked;
        strValue = (*pMatch)[strKey];  // the first match decides, whatever it holds
    }
    if (strValue.empty())
        return false;  // the reason was told above
    Tell(pOutcome, QueryReason::kAnswered);
    if (pszOut == nullptr || strValue.size() + 1 > static_cast<size_t>(nOutSize < 0 ? 0 : nOutSize)) {
        TellNoRoom(pOutcome, strValue.size(), pszOut, nOutSize);
        return false;
    }
    std::memcpy(pszOut, strValue.data(), strValue.size());  // the zero fill terminates it
    TraceLog("[CDeviceInfoParser][GetAudioDeviceInfo] content = %s", strValue.c_str());
    return true;
}

bool dip::AnswerDeviceIds(DeviceTable& table, CLock* pShield, char* pszOut, int nOutSize,
                          QueryOutcome* pOutcome)
{
    std::string strAnswer;
    {
        CShield shield(pShield);
        for (const auto& entry : table) {
            strAnswer += entry.first;
            strAnswer += ',';
        }
    }
    if (strAnswer.empty()) {
        Tell(pOutcome, QueryReason::kEmptyTable);
        return false;
    }
    if (!CopyAnswer(strAnswer, pszOut, nOutSize)) {
        TellNoRoom(pOutcome, strAnswer.size(), pszOut, nOutSize);
        return false;
    }
    TraceLog("[CDeviceInfoParser][GetAllDevicePnpId] content = %s", strAnswer.c_str());
    return true;
}

std::string CDeviceInfoParser::FindPnpID(char* pszDevicePath)
{
    return dip::CutPnpId(pszDevicePath);
}

bool CDeviceInfoParser::GetDeviceInfo(char* pszDevicePath, char* pszKey, char* pszOut, int nOutSize)
{
    const dip::CCallToken token;  // the lazy refresh below holds one of its own
    if (!token.Held())
        return false;
    try {
        if (!dip::g_bParsed.load())
            UpdateDeviceInfo();  // through the table of virtual operations: overrides are honoured
        // With DEVICEINFO_DEBUG at 2 the query tells why it answers as it does.
        std::optional<dip::QueryOutcome> outcome;  // made only when it is told
        if (dip::DebugLevel() >= dip::kDebugQueries)
            outcome.emplace();
        dip::QueryOutcome* const pOutcome = outcome ? &*outcome : nullptr;
        bool bAnswer;
        // An id of the usual length is cut into a buffer here; FindPnpID makes any other.
        char szId[kShortIdSize];
        size_t nStart = 0, nLength = 0;
        if (dip::FindPnpIdSpan(pszDevicePath, nStart, nLength) && nLength < sizeof szId) {
            std::memcpy(szId, pszDevicePath + nStart, nLength);
            szId[nLength] = '\0';
            for (size_t i = 0; i < nLength; ++i)
                if (szId[i] >= 'a' && szId[i] <= 'z')
                    szId[i] = static_cast<char>(szId[i] - 'a' + 'A');
            bAnswer = dip::AnswerDeviceSettingOfId(dip::g_mapDeviceInfo, &dip::g_mutexTable, szId, nLength,
                                                   pszKey, pszOut, nOutSize, pOutcome);
        } else {
            bAnswer = dip::AnswerDeviceSetting(dip::g_mapDeviceInfo, &dip::g_mutexTable,
                                               FindPnpID(pszDevicePath), pszKey, pszOut, nOutSize,
                                               pOutcome);
        }
        if (pOutcome != nullptr)
            dip::WriteQueryLine("GetDeviceInfo", *outcome, pszKey, nOutSize, bAnswer);
        return bAnswer;
    } catch (...) {
        return false;  // memory exhaustion: nothing crosses into the host
    }
}
