// Lists the device ids of ./DeviceInfo through the installed library's plain functions.
#include <DeviceInfoParser.h>

#include <cstdio>

int main()
{
    CDeviceInfoParser* pParser = CreateInstance();
    if (pParser == nullptr)
        return 2;
    char szIds[4096] = {};
    const bool bFound = GetAllDevicePnpId(pParser, szIds, sizeof(szIds));
    DisposeInstance(pParser);
    if (!bFound)
        return 1;
    std::printf("%s\n", szIds);
    return 0;
}
