// Text helpers of the queries: upper-casing, cutting the device id and the audio device name.
#ifndef DEVICEINFOPARSER_QUERYTEXT_H
#define DEVICEINFOPARSER_QUERYTEXT_H

#include <string>
#include <string_view>

#include "table/UpperCase.h"

namespace dip {

// The upper-case PnP id in a device path: VID...PID plus 7, else VEN...SUBSYS_ plus 14; or empty.
std::string CutPnpId(const char* pszDevicePath);
// Where CutPnpId's id stands in the path (before upper-casing): false when it holds none.
bool FindPnpIdSpan(const char* pszDevicePath, size_t& nStart, size_t& nLength);

// The device name in an audio endpoint's friendly name, at least two characters, or empty.
std::string CutAudioDeviceName(const char* pszEndpointName);

// Copies strValue with its NUL into pszOut when it fits into nOutSize bytes. When it does not,
// sets the first byte to NUL (if pszOut can be written at all) and answers false.
bool CopyAnswer(std::string_view strValue, char* pszOut, int nOutSize);

}  // namespace dip

#endif  // DEVICEINFOPARSER_QUERYTEXT_H
