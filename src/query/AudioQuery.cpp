// The setting of the device behind an audio endpoint, matched by "CaptureFilterName".
#include "DeviceInfoParser.h"

#include <cstring>

#include "interface/TraceLog.h"
#include "query/QueryText.h"
#include "table/DeviceTable.h"

std::string CDeviceInfoParser::ExtractAudioDeviceName(char* pszEndpointName)
{
    return CutAudioDeviceName(pszEndpointName);
}

bool CDeviceInfoParser::GetAudioDeviceInfo(char* pszEndpointName, char* pszKey, char* pszOut,
                                           int nOutSize)
{
    try {
        if (!g_bParsed.load())
            UpdateDeviceInfo();

        if (pszOut != nullptr && nOutSize >= 1)
            std::memset(pszOut, 0, static_cast<size_t>(nOutSize));

        std::string strName = ExtractAudioDeviceName(pszEndpointName);
        if (pszEndpointName == nullptr || strName.empty())
            return false;
        if (pszKey == nullptr)
            return false;
        const std::string strKey(pszKey);
        if (strKey.empty())
            return false;

        std::string strValue;
        {
            dip::CLockGuard guard(g_mutexTable);
            if (g_mapDeviceInfo.empty())
                return false;
            DeviceRecord* pMatch = nullptr;
            UpperCaseAscii(strName);
            for (auto& entry : g_mapDeviceInfo) {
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
    } catch (...) {
        return false;
    }
}
