// The three queries over a device table of the caller's: the exported operations answer from the
// process-wide table, the tool from tables of its own, by the same code.
#ifndef DEVICEINFOPARSER_QUERIES_H
#define DEVICEINFOPARSER_QUERIES_H

#include <string>

#include "platform/Platform.h"
#include "table/DeviceTable.h"

namespace dip {

// pShield: the lock that guards table against other threads, or null for a table of one thread.
// Each may throw std::bad_alloc; each answers as the exported operation of the same name.

// Setting pszKey of the device whose id was cut from a device path (strPnpID, not yet
// upper-cased; empty when the path held none). Insert-on-miss at both levels.
bool AnswerDeviceSetting(DeviceTable& table, CLock* pShield, std::string strPnpID,
                         const char* pszKey, char* pszOut, int nOutSize);
// The same for an id already upper-cased: the nPnpID bytes at pszPnpID, a NUL after them.
bool AnswerDeviceSettingOfId(DeviceTable& table, CLock* pShield, const char* pszPnpID, size_t nPnpID,
                             const char* pszKey, char* pszOut, int nOutSize);

// Setting pszKey of the first device whose CaptureFilterName holds strName (the device name cut
// from an endpoint name), ASCII case ignored. Zero-fills pszOut first.
bool AnswerAudioSetting(DeviceTable& table, CLock* pShield, std::string strName,
                        const char* pszKey, char* pszOut, int nOutSize);

// All ids, each followed by a comma.
bool AnswerDeviceIds(DeviceTable& table, CLock* pShield, char* pszOut, int nOutSize);

}  // namespace dip

#endif  // DEVICEINFOPARSER_QUERIES_H
