// The setting of the device behind an audio endpoint, matched by "CaptureFilterName".
#include "DeviceInfoParser.h"

#include <optional>

#include "query/Queries.h"
#include "query/QueryText.h"
#include "table/DeviceTable.h"
#include "table/Diagnostics.h"

std::string CDeviceInfoParser::ExtractAudioDeviceName(char* pszEndpointName)
{
    return dip::CutAudioDeviceName(pszEndpointName);
}

bool CDeviceInfoParser::GetAudioDeviceInfo(char* pszEndpointName, char* pszKey, char* pszOut,
                                           int nOutSize)
{
    const dip::CCallToken token;  // the lazy refresh below holds one of its own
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
