// The list of all device ids in the table.
#include "DeviceInfoParser.h"

#include "interface/TraceLog.h"
#include "query/QueryText.h"
#include "table/DeviceTable.h"

bool CDeviceInfoParser::GetAllDevicePnpId(char* pszOut, int nOutSize)
{
    try {
        if (!g_bParsed.load())
            UpdateDeviceInfo();

        std::string strAnswer;
        {
            dip::CLockGuard guard(g_mutexTable);
            for (const auto& entry : g_mapDeviceInfo) {
                strAnswer += entry.first;
                strAnswer += ',';
            }
        }
        if (strAnswer.empty() || !CopyAnswer(strAnswer, pszOut, nOutSize))
            return false;
        TraceLog("[CDeviceInfoParser][GetAllDevicePnpId] content = %s", strAnswer.c_str());
        return true;
    } catch (...) {
        return false;
    }
}
