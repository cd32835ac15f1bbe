// The list of all device ids in the table.
#include "DeviceInfoParser.h"

#include <optional>
#include <string>

#include "query/QueryParts.h"
#include "query/Queries.h"
#include "query/QueryText.h"
#include "query/Trace.h"
#include "table/SharedState.h"
#include "table/Diagnostics.h"

// Joins the ids of the table into one string and copies it to the caller; the exported operation
// below loads the table first if that has not happened yet. Ids A and B give "A,B,", the last
// comma included. An id that an earlier device question inserted is listed as well, since the walk
// does not look into the records. The shield covers only the walk, as the copy and the trace use
// the local string.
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
    // Each entry adds at least its comma, so the string is empty only for a table without entries.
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
        // Null below kDebugQueries; Tell and TellNoRoom then do nothing.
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
