// The DeviceInfoKey setting: the key text of the encrypted DeviceInfo file.
#ifndef DEVICEINFOPARSER_KEYSETTING_H
#define DEVICEINFOPARSER_KEYSETTING_H

#include <string>

namespace dip {

// The environment variable that overrides the built-in key text when set and non-empty.
constexpr const char* kDeviceInfoKeyVariable = "DEVICEINFO_KEY";

// The key text in force now: DEVICEINFO_KEY, else the default the library was built with.
std::string GetDeviceInfoKey();

// The default the library was built with (the CMake setting DEVICEINFO_DEFAULT_KEY).
const char* GetDefaultDeviceInfoKey();

}  // namespace dip

#endif  // DEVICEINFOPARSER_KEYSETTING_H
