// The list of all device ids in the table.
#include "DeviceInfoParser.h"

#include "query/Queries.h"
#include "table/DeviceTable.h"

bool CDeviceInfoParser::GetAllDevicePnpId(char* pszOut, int nOutSize)
{
    const dip::CCallToken token;  // the lazy refresh below holds one of its own
    if (!token.Held())
        return false;
    try {
        if (!dip::g_bParsed.load())
            UpdateDeviceInfo();
        return dip::AnswerDeviceIds(dip::g_mapDeviceInfo, &dip::g_mutexTable, pszOut, nOutSize);
    } catch (...) {
        return false;
    }
}
