// The DeviceInfoKey setting. The default comes from the build, never from a source file.
#include "table/KeySetting.h"

#include <cstdlib>

#ifndef DEVICEINFO_DEFAULT_KEY
#error "DEVICEINFO_DEFAULT_KEY must be defined by the build"
#endif

namespace dip {

const char* GetDefaultDeviceInfoKey()
{
    return DEVICEINFO_DEFAULT_KEY;
}

std::string GetDeviceInfoKey()
{
    const char* pszOverride = std::getenv(kDeviceInfoKeyVariable);
    if (pszOverride != nullptr && *pszOverride != '\0')
        return pszOverride;
    return GetDefaultDeviceInfoKey();
}

}  // namespace dip
