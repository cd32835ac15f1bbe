// The plain exports, object creation and the trace hook. See the header.
#include "DeviceInfoParser.h"

#include <new>

#include "query/Trace.h"
#include "table/SharedState.h"
#include "table/Diagnostics.h"

void dip::TraceLog(const char* /*pszFormat*/, const char* /*pszText*/)
{
}

namespace {

// A plain export's answer; with DEVICEINFO_DEBUG at 2 (as of the last refresh) a null object is
// told, since no query of an object runs to tell anything.
bool NullObject(const char* pszOperation)
{
    const dip::CCallToken token;
    if (token.Held() && dip::DebugLevel() >= dip::kDebugQueries) {
        try {
            dip::WriteDebugLine(std::string(pszOperation) + ": false (null object)");
        } catch (...) {
        }
    }
    return false;
}

}  // namespace

extern "C" {

// Once the library is closed, no export but DisposeInstance does anything. The operations of the
// class, which the exports below call, each hold a call token of their own; an export holds one
// itself only where it touches shared state without them (creating an object, telling of a null
// object), so that a query costs one token, not two.

CDeviceInfoParser* DEVICEINFOPARSER_CALL CreateInstance()
{
    const dip::CCallToken token;
    return token.Held() ? new (std::nothrow) CDeviceInfoParser : nullptr;
}

// The class has no destructor work: only the storage goes back. That touches no shared state, so
// it happens after the close too, and a host that disposes in its own teardown leaks nothing.
void DEVICEINFOPARSER_CALL DisposeInstance(CDeviceInfoParser* pParser)
{
    ::operator delete(static_cast<void*>(pParser));
}

bool DEVICEINFOPARSER_CALL UpdateDeviceInfo(CDeviceInfoParser* pParser)
{
    if (dip::SharedStateClosed())
        return false;
    if (pParser == nullptr)
        return NullObject("UpdateDeviceInfo");
    return pParser->UpdateDeviceInfo();
}

bool DEVICEINFOPARSER_CALL GetDeviceInfo(CDeviceInfoParser* pParser, char* pszDevicePath,
                                         char* pszKey, char* pszOut, int nOutSize)
{
    if (dip::SharedStateClosed())
        return false;
    if (pParser == nullptr)
        return NullObject("GetDeviceInfo");
    return pParser->GetDeviceInfo(pszDevicePath, pszKey, pszOut, nOutSize);
}

bool DEVICEINFOPARSER_CALL GetAudioDeviceInfo(CDeviceInfoParser* pParser, char* pszEndpointName,
                                              char* pszKey, char* pszOut, int nOutSize)
{
    if (dip::SharedStateClosed())
        return false;
    if (pParser == nullptr)
        return NullObject("GetAudioDeviceInfo");
    return pParser->GetAudioDeviceInfo(pszEndpointName, pszKey, pszOut, nOutSize);
}

bool DEVICEINFOPARSER_CALL GetAllDevicePnpId(CDeviceInfoParser* pParser, char* pszOut, int nOutSize)
{
    if (dip::SharedStateClosed())
        return false;
    if (pParser == nullptr)
        return NullObject("GetAllDevicePnpId");
    return pParser->GetAllDevicePnpId(pszOut, nOutSize);
}

}  // extern "C"
