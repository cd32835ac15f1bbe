// The DLL's entry routine and the special members its export table names for MSVC-built callers.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <new>

#include "DeviceInfoParser.h"
#include "table/SharedState.h"

namespace __gnu_cxx {
void __freeres() noexcept;  // frees the C++ runtime's reserve for exceptions thrown without memory
}

// Static construction has already built the shared state. At detach the library closes: after
// FreeLibrary (pReserved null) the state goes with it, and so does the reserve of the runtime
// linked into the DLL, which every load would leave behind otherwise; at process exit (pReserved
// set) the other threads have already been ended, perhaps inside a refresh with a lock held, so
// nothing is freed.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*hInstance*/, DWORD nReason, LPVOID pReserved)
{
    if (nReason == DLL_PROCESS_DETACH) {
        dip::CloseSharedState(pReserved == nullptr);
        if (pReserved == nullptr)
            __gnu_cxx::__freeres();
    }
    return TRUE;
}

// MSVC callers use the this pointer that a constructor or assignment returns (in EAX, or RAX on
// x64), which GCC's own special members do not return. The .def file of each architecture exports
// these under the members' names. On x86 they are thiscall (this in ECX); x64 has one convention,
// where this comes first (RCX) and GCC ignores the attribute.
extern "C" {

__attribute__((thiscall)) CDeviceInfoParser* DipConstructDefault(CDeviceInfoParser* pThis)
{
    return new (pThis) CDeviceInfoParser;
}

__attribute__((thiscall)) CDeviceInfoParser* DipConstructCopy(CDeviceInfoParser* pThis,
                                                               const CDeviceInfoParser* pOther)
{
    return new (pThis) CDeviceInfoParser(*pOther);
}

// Copies nothing: the object keeps its own table of virtual operations, as a derived one must.
__attribute__((thiscall)) CDeviceInfoParser* DipAssignCopy(CDeviceInfoParser* pThis,
                                                           const CDeviceInfoParser* pOther)
{
    return &(*pThis = *pOther);
}

}  // extern "C"
