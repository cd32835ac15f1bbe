// The list of all device ids in the table.
#include "DeviceInfoParser.h"

#include "query/Queries.h"
#include "table/DeviceTable.h"

bool CDeviceInfoParser::GetAllDevicePnpId(char* pszOut, int nOutSize)
{
    try {
        if (!g_bParsed.load())
            UpdateDeviceInfo();
        return dip::AnswerDeviceIds(g_mapDeviceInfo, &g_mutexTable, pszOut, nOutSize);
    } catch (...) {
        return false;
    }
}
