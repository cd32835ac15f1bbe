// The plain exports, object creation and the trace hook. See the header.
#include "DeviceInfoParser.h"

#include <new>

#include "query/Trace.h"

void dip::TraceLog(const char* /*pszFormat*/, const char* /*pszText*/)
{
}

extern "C" {

CDeviceInfoParser* DEVICEINFOPARSER_CALL CreateInstance()
{
    return new (std::nothrow) CDeviceInfoParser;
}

void DEVICEINFOPARSER_CALL DisposeInstance(CDeviceInfoParser* pParser)
{
    // The class has no destructor work: only the storage goes back.
    ::operator delete(static_cast<void*>(pParser));
}

bool DEVICEINFOPARSER_CALL UpdateDeviceInfo(CDeviceInfoParser* pParser)
{
    return pParser != nullptr && pParser->UpdateDeviceInfo();
}

bool DEVICEINFOPARSER_CALL GetDeviceInfo(CDeviceInfoParser* pParser, char* pszDevicePath,
                                         char* pszKey, char* pszOut, int nOutSize)
{
    return pParser != nullptr && pParser->GetDeviceInfo(pszDevicePath, pszKey, pszOut, nOutSize);
}

bool DEVICEINFOPARSER_CALL GetAudioDeviceInfo(CDeviceInfoParser* pParser, char* pszEndpointName,
                                              char* pszKey, char* pszOut, int nOutSize)
{
    return pParser != nullptr &&
           pParser->GetAudioDeviceInfo(pszEndpointName, pszKey, pszOut, nOutSize);
}

bool DEVICEINFOPARSER_CALL GetAllDevicePnpId(CDeviceInfoParser* pParser, char* pszOut, int nOutSize)
{
    return pParser != nullptr && pParser->GetAllDevicePnpId(pszOut, nOutSize);
}

}  // extern "C"
