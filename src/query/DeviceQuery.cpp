// The setting of a device given by its device path.
#include "DeviceInfoParser.h"

#include <cstring>

#include "query/Trace.h"
#include "query/Queries.h"
#include "query/QueryText.h"
#include "table/DeviceTable.h"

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

}  // namespace

bool dip::AnswerDeviceSetting(DeviceTable& table, CLock* pShield, std::string strPnpID,
                              const char* pszKey, char* pszOut, int nOutSize)
{
    UpperCaseAscii(strPnpID);
    return AnswerDeviceSettingOfId(table, pShield, strPnpID.c_str(), strPnpID.size(), pszKey, pszOut,
                                   nOutSize);
}

bool dip::AnswerDeviceSettingOfId(DeviceTable& table, CLock* pShield, const char* pszPnpID,
                                  size_t nPnpID, const char* pszKey, char* pszOut, int nOutSize)
{
    TraceLog("[CDeviceInfoParser][GetDeviceInfo] strPnpID = %s", pszPnpID);
    if (nPnpID == 0 || pszKey == nullptr || pszKey[0] == '\0')
        return false;

    // The value goes straight from the table into pszOut, which then holds the traced text.
    {
        CShield shield(pShield);
        const CTableValue& value = table[std::string_view(pszPnpID, nPnpID)][pszKey];  // insert-on-miss at both levels
        if (value.empty() || !CopyAnswer(value, pszOut, nOutSize))
            return false;
    }
    TraceLog("[CDeviceInfoParser][GetDeviceInfo] content = %s", pszOut);
    return true;
}

bool dip::AnswerAudioSetting(DeviceTable& table, CLock* pShield, std::string strName,
                             const char* pszKey, char* pszOut, int nOutSize)
{
    if (pszOut != nullptr && nOutSize >= 1)
        std::memset(pszOut, 0, static_cast<size_t>(nOutSize));
    if (strName.empty() || pszKey == nullptr)
        return false;
    const std::string strKey(pszKey);
    if (strKey.empty())
        return false;

    std::string strValue;
    {
        CShield shield(pShield);
        if (table.empty())
            return false;
        DeviceRecord* pMatch = nullptr;
        UpperCaseAscii(strName);
        for (auto& entry : table) {
            std::string strFilter = entry.second["CaptureFilterName"];  // insert-on-miss
            UpperCaseAscii(strFilter);
            if (strFilter.find(strName) != std::string::npos) {
                pMatch = &entry.second;
                break;
            }
        }
        if (pMatch == nullptr)
            return false;
        strValue = (*pMatch)[strKey];  // the first match decides, whatever it holds
    }
    if (strValue.empty())
        return false;
    if (pszOut == nullptr || strValue.size() + 1 > static_cast<size_t>(nOutSize < 0 ? 0 : nOutSize))
        return false;
    std::memcpy(pszOut, strValue.data(), strValue.size());  // the zero fill terminates it
    TraceLog("[CDeviceInfoParser][GetAudioDeviceInfo] content = %s", strValue.c_str());
    return true;
}

bool dip::AnswerDeviceIds(DeviceTable& table, CLock* pShield, char* pszOut, int nOutSize)
{
    std::string strAnswer;
    {
        CShield shield(pShield);
        for (const auto& entry : table) {
            strAnswer += entry.first;
            strAnswer += ',';
        }
    }
    if (strAnswer.empty() || !CopyAnswer(strAnswer, pszOut, nOutSize))
        return false;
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
        // An id of the usual length is cut into a buffer here; FindPnpID makes any other.
        char szId[kShortIdSize];
        size_t nStart = 0, nLength = 0;
        if (dip::FindPnpIdSpan(pszDevicePath, nStart, nLength) && nLength < sizeof szId) {
            std::memcpy(szId, pszDevicePath + nStart, nLength);
            szId[nLength] = '\0';
            for (size_t i = 0; i < nLength; ++i)
                if (szId[i] >= 'a' && szId[i] <= 'z')
                    szId[i] = static_cast<char>(szId[i] - 'a' + 'A');
            return dip::AnswerDeviceSettingOfId(dip::g_mapDeviceInfo, &dip::g_mutexTable, szId, nLength,
                                                pszKey, pszOut, nOutSize);
        }
        return dip::AnswerDeviceSetting(dip::g_mapDeviceInfo, &dip::g_mutexTable, FindPnpID(pszDevicePath),
                                        pszKey, pszOut, nOutSize);
    } catch (...) {
        return false;  // memory exhaustion: nothing crosses into the host
    }
}
