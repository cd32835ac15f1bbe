// The setting of a device given by its device path.
#include "DeviceInfoParser.h"

#include "interface/TraceLog.h"
#include "query/QueryText.h"
#include "table/DeviceTable.h"

std::string CDeviceInfoParser::FindPnpID(char* pszDevicePath)
{
    return CutPnpId(pszDevicePath);
}

bool CDeviceInfoParser::GetDeviceInfo(char* pszDevicePath, char* pszKey, char* pszOut, int nOutSize)
{
    try {
        if (!g_bParsed.load())
            UpdateDeviceInfo();  // through the table of virtual operations: overrides are honoured

        std::string strPnpID = FindPnpID(pszDevicePath);
        UpperCaseAscii(strPnpID);
        TraceLog("[CDeviceInfoParser][GetDeviceInfo] strPnpID = %s", strPnpID.c_str());
        if (pszDevicePath == nullptr || strPnpID.empty())
            return false;
        if (pszKey == nullptr)
            return false;
        const std::string strKey(pszKey);
        if (strKey.empty())
            return false;

        std::string strValue;
        {
            dip::CLockGuard guard(g_mutexTable);
            strValue = g_mapDeviceInfo[strPnpID][strKey];  // insert-on-miss at both levels
        }
        if (strValue.empty() || !CopyAnswer(strValue, pszOut, nOutSize))
            return false;
        TraceLog("[CDeviceInfoParser][GetDeviceInfo] content = %s", strValue.c_str());
        return true;
    } catch (...) {
        return false;  // memory exhaustion: nothing crosses into the host
    }
}
