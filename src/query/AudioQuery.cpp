// The setting of the device behind an audio endpoint, matched by "CaptureFilterName".
#include "DeviceInfoParser.h"

#include <cstring>
#include <optional>

#include "query/QueryParts.h"
#include "query/Queries.h"
#include "query/QueryText.h"
#include "query/Trace.h"
#include "table/SharedState.h"
#include "table/Diagnostics.h"

// Searches the table for the first device whose CaptureFilterName contains the given name and
// hands out one setting of it; the exported operation below loads the table when needed and cuts
// that name from the endpoint name. The buffer is cleared before any check, so a false answer from
// here leaves an empty string in a usable buffer. The value is copied to a local string under the
// shield, and the size check and the copy to the caller follow after its release.
bool dip::AnswerAudioSetting(DeviceTable& table, CLock* pShield, std::string strName,
                             const char* pszKey, char* pszOut, int nOutSize, QueryOutcome* pOutcome)
{
    if (pszOut != nullptr && nOutSize >= 1)
        std::memset(pszOut, 0, static_cast<size_t>(nOutSize));
    if (pOutcome != nullptr) {
        pOutcome->strName = strName;
        pOutcome->strKey = pszKey != nullptr ? pszKey : "";
    }
    // An empty name has to stop here: find succeeds at position 0 for an empty string, so the
    // first record would match whatever its filter.
    if (strName.empty() || pszKey == nullptr || pszKey[0] == '\0') {
        Tell(pOutcome, strName.empty() ? QueryReason::kNoName : QueryReason::kNoKey);
        return false;
    }
    const std::string strKey(pszKey);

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
            if (pOutcome != nullptr)
                pOutcome->vecTried.emplace_back(entry.first);
            // A missing filter is inserted into the record, not into the table being walked, so
            // the loop's iterator stays valid.
            const std::pmr::string& filter = entry.second["CaptureFilterName"];  // insert-on-miss
            std::string strFilter(filter);
            UpperCaseAscii(strFilter);
            // Both sides are upper-cased copies: the name "mic" becomes "MIC" and is found at
            // position 4 of "USB MIC", made from "USB Mic".
            if (strFilter.find(strName) != std::string::npos) {
                pMatch = &entry.second;
                if (pOutcome != nullptr) {
                    pOutcome->strId = entry.first;
                    pOutcome->strFilter = filter;
                }
                break;
            }
        }
        if (pMatch == nullptr) {
            Tell(pOutcome, QueryReason::kNoMatch);
            return false;
        }
        if (pOutcome != nullptr) {  // told before the lookup below adds anything
            pOutcome->eRecord = RecordEntry(pMatch);
            pOutcome->eValue = ValueEntry(*pMatch, strKey);
            // The matched filter is not empty, so the record counts as kLoaded and this gives
            // kNoSetting or kNoSettingAsked even when the value exists; the kAnswered told further
            // down then replaces it.
            pOutcome->eReason = WhyNoValue(pOutcome->eRecord, pOutcome->eValue);
        }
        strValue = (*pMatch)[strKey];  // the first match decides, whatever it holds
    }
    if (strValue.empty())
        return false;  // the reason was told above
    Tell(pOutcome, QueryReason::kAnswered);
    // A negative nOutSize counts as 0, since a plain cast to size_t would make it a huge size. A
    // 5-byte value needs 6 bytes: with nOutSize 5 the answer is false.
    if (pszOut == nullptr || strValue.size() + 1 > static_cast<size_t>(nOutSize < 0 ? 0 : nOutSize)) {
        TellNoRoom(pOutcome, strValue.size(), pszOut, nOutSize);
        return false;
    }
    std::memcpy(pszOut, strValue.data(), strValue.size());  // the zero fill terminates it
    TraceLog("[CDeviceInfoParser][GetAudioDeviceInfo] content = %s", strValue.c_str());
    return true;
}

std::string CDeviceInfoParser::ExtractAudioDeviceName(char* pszEndpointName)
{
    return dip::CutAudioDeviceName(pszEndpointName);
}

bool CDeviceInfoParser::GetAudioDeviceInfo(char* pszEndpointName, char* pszKey, char* pszOut,
                                           int nOutSize)
{
    const dip::CCallToken token;  // the lazy refresh below holds one of its own
    // This return comes before the query clears the buffer, so pszOut keeps its old bytes.
    if (!token.Held())
        return false;
    try {
        if (!dip::g_bParsed.load())
            UpdateDeviceInfo();
        std::optional<dip::QueryOutcome> outcome;  // made only when it is told
        if (dip::DebugLevel() >= dip::kDebugQueries)
            outcome.emplace();
        dip::QueryOutcome* const pOutcome = outcome ? &*outcome : nullptr;
        const bool bAnswer = dip::AnswerAudioSetting(dip::g_mapDeviceInfo, &dip::g_mutexTable,
                                                     ExtractAudioDeviceName(pszEndpointName), pszKey,
                                                     pszOut, nOutSize, pOutcome);
        if (pOutcome != nullptr)
            dip::WriteQueryLine("GetAudioDeviceInfo", *outcome, pszKey, nOutSize, bAnswer);
        return bAnswer;
    } catch (...) {
        return false;
    }
}
