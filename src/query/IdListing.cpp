// The list of all device ids in the table.
#include "DeviceInfoParser.h"

#include <optional>

#include "query/Queries.h"
#include "table/DeviceTable.h"
#include "table/Diagnostics.h"

bool CDeviceInfoParser::GetAllDevicePnpId(char* pszOut, int nOutSize)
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
        const bool bAnswer =
            dip::AnswerDeviceIds(dip::g_mapDeviceInfo, &dip::g_mutexTable, pszOut, nOutSize, pOutcome);
        if (pOutcome != nullptr)
            dip::WriteQueryLine("GetAllDevicePnpId", *outcome, nullptr, nOutSize, bAnswer);
        return bAnswer;
    } catch (...) {
        return false;
    }
}
