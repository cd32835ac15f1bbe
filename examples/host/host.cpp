// A C++ host of DeviceInfoParser: the same questions as host.c, through the class's operations.
//
//   host_cpp [DEVICE_PATH [KEY [ENDPOINT_NAME]]]
//
// Build it against an installed tree with CMake (CMakeLists.txt beside this file):
//   cmake -S . -B build -DCMAKE_PREFIX_PATH=<prefix> && cmake --build build
// When an answer is false, run it again with DEVICEINFO_DEBUG=2 to see why.
#include <DeviceInfoParser.h>
#include <DeviceInfoParserVersion.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The object from CreateInstance, given back to DisposeInstance when it goes out of scope.
struct CDispose
{
    void operator()(CDeviceInfoParser* pParser) const { DisposeInstance(pParser); }
};
using CParserPtr = std::unique_ptr<CDeviceInfoParser, CDispose>;

}  // namespace

int main(int argc, char** argv)
{
    std::string strPath = argc > 1 ? argv[1] : "\\\\?\\usb#vid_2e4a&pid_0c45&mi_00#6&1a2b3c4d&0&0000";
    std::string strKey = argc > 2 ? argv[2] : "FriendlyName";
    std::string strEndpoint = argc > 3 ? argv[3] : "";

    std::printf("DeviceInfoParser %s\n", DEVICEINFOPARSER_VERSION_TEXT);
    const CParserPtr pParser(CreateInstance());
    if (!pParser) {
        std::fprintf(stderr, "host_cpp: no parser object\n");
        return 2;
    }

    int nStatus = 0;
    std::vector<char> out(4096);
    const int nSize = static_cast<int>(out.size());
    // The first question loads the table from ./DeviceInfo.
    if (pParser->GetAllDevicePnpId(out.data(), nSize)) {
        std::printf("ids: %s\n", out.data());
    } else {
        std::printf("ids: (false)\n");
        nStatus = 1;
    }
    // The operations take modifiable texts but only read them.
    if (pParser->GetDeviceInfo(&strPath[0], &strKey[0], out.data(), nSize)) {
        std::printf("%s: %s\n", strKey.c_str(), out.data());
    } else {
        std::printf("%s: (false)\n", strKey.c_str());
        nStatus = 1;
    }
    if (!strEndpoint.empty()) {
        if (pParser->GetAudioDeviceInfo(&strEndpoint[0], &strKey[0], out.data(), nSize)) {
            std::printf("%s of the endpoint: %s\n", strKey.c_str(), out.data());
        } else {
            std::printf("%s of the endpoint: (false)\n", strKey.c_str());
            nStatus = 1;
        }
    }
    if (!pParser->UpdateDeviceInfo()) {
        std::printf("reload: (false)\n");
        nStatus = 1;
    }
    return nStatus;
}
