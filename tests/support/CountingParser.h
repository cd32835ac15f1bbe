// A host-derived parser that counts the calls of its own refresh, then does the library's.
#ifndef DEVICEINFOPARSER_COUNTINGPARSER_H
#define DEVICEINFOPARSER_COUNTINGPARSER_H

#include "DeviceInfoParser.h"

namespace testsupport {

class CountingParser : public CDeviceInfoParser
{
public:
    int nUpdates = 0;
    bool UpdateDeviceInfo() override
    {
        ++nUpdates;
        return CDeviceInfoParser::UpdateDeviceInfo();
    }
};

}  // namespace testsupport

#endif  // DEVICEINFOPARSER_COUNTINGPARSER_H
