// A host of its own for the multi-process tests: it uses only the six plain exports of the
// shared library. "load N": N refreshes, each must answer true with the whole table of the
// fixture; "fail N": N refreshes, each must answer false and no query may see a setting.
// Exits 0 when every check held, 1 otherwise, and prints what it saw.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DeviceInfoParser.h"

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "load") != 0 && std::strcmp(argv[1], "fail") != 0)) {
        std::fprintf(stderr, "usage: %s load|fail COUNT\n", argv[0]);
        return 2;
    }
    const bool bLoad = std::strcmp(argv[1], "load") == 0;
    const int nCount = std::atoi(argv[2]);
    CDeviceInfoParser* pParser = CreateInstance();
    if (pParser == nullptr)
        return 1;
    char szUsb[] = "VID_ABCD&PID_1234", szPci[] = "VEN_1234&DEV_5678&SUBSYS_9ABC1234";
    char szWidth[] = "Width";
    int nBad = 0;
    for (int n = 0; n < nCount; ++n) {
        const bool bRefreshed = UpdateDeviceInfo(pParser);
        char szList[256] = "", szA[64] = "", szB[64] = "";
        const bool bList = GetAllDevicePnpId(pParser, szList, sizeof szList);
        const bool bA = GetDeviceInfo(pParser, szUsb, szWidth, szA, sizeof szA);
        const bool bB = GetDeviceInfo(pParser, szPci, szWidth, szB, sizeof szB);
        const bool bGood =
            bLoad ? bRefreshed && bList && bA && bB &&
                        std::strcmp(szList, "VEN_1234&DEV_5678&SUBSYS_9ABC1234,VID_ABCD&PID_1234,") == 0 &&
                        std::strcmp(szA, "1280") == 0 && std::strcmp(szB, "720") == 0
                  : !bRefreshed && !bA && !bB;
        if (!bGood) {
            if (++nBad <= 5)
                std::fprintf(stderr, "refresh %d: %s, list '%s', '%s', '%s'\n", n,
                             bRefreshed ? "true" : "false", szList, szA, szB);
        }
    }
    DisposeInstance(pParser);
    std::printf("%s worker: %d of %d refreshes as expected\n", argv[1], nCount - nBad, nCount);
    return nBad == 0 ? 0 : 1;
}
