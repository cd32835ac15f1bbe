// Prints everything one DeviceInfo file loads into, so that two builds can be compared byte for
// byte: run deviceinfo_dump in the directory that holds the encrypted DeviceInfo.
// It takes the library's objects statically to print the whole device table, not only what the
// queries can reach; the platform layer (profile reader or system functions) is the build's own.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceInfoParser.h"
#include "table/SharedState.h"

using namespace dip;  // the library's internals

namespace {

constexpr int kListSize = 1 << 20;  // room for the listing of any test file
constexpr int kValueSize = 4096;    // room for any value

// Printable ASCII stays, everything else (and the backslash) becomes \xNN.
std::string Escape(std::string_view str)
{
    std::string strOut;
    char szHex[8];
    for (unsigned char c : str) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            strOut += static_cast<char>(c);
        } else {
            std::snprintf(szHex, sizeof szHex, "\\x%02x", c);
            strOut += szHex;
        }
    }
    return strOut;
}

}  // namespace

int main(int argc, char** /*argv*/)
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: deviceinfo_dump (in the directory of DeviceInfo)\n");
        return 2;
    }
    CDeviceInfoParser parser;
    std::printf("update %d\n", parser.UpdateDeviceInfo() ? 1 : 0);

    // Copied first: the queries below add entries of their own.
    const DeviceTable table = g_mapDeviceInfo;
    for (const auto& device : table) {
        std::printf("record %s\n", Escape(device.first).c_str());
        for (const auto& setting : device.second)
            std::printf("  %s = %s\n", Escape(setting.first).c_str(), Escape(setting.second).c_str());
    }

    std::vector<char> buffer(kListSize, '\0');
    const bool bListed = parser.GetAllDevicePnpId(buffer.data(), kListSize);
    std::printf("listing %d %s\n", bListed ? 1 : 0, Escape(buffer.data()).c_str());

    // Each setting through the device-path query (ids of other forms cannot be asked for).
    for (const auto& device : table) {
        if (device.first.compare(0, 4, "VID_") != 0 && device.first.compare(0, 4, "VEN_") != 0)
            continue;
        for (const auto& setting : device.second) {
            std::string strPath(device.first);
            std::string strKey(setting.first);
            std::vector<char> value(kValueSize, '\0');
            const bool bFound =
                parser.GetDeviceInfo(&strPath[0], &strKey[0], value.data(), kValueSize);
            std::printf("get %s %s %d %s\n", Escape(strPath).c_str(), Escape(strKey).c_str(),
                        bFound ? 1 : 0, Escape(value.data()).c_str());
        }
    }

    // Each device's own filter name, as an endpoint name, and one key of its record.
    for (const auto& device : table) {
        const auto itName = device.second.find("CaptureFilterName");
        if (itName == device.second.end())
            continue;
        for (const auto& setting : device.second) {
            std::string strEndpoint = "Line (" + std::string(itName->second) + ")";
            std::string strKey(setting.first);
            std::vector<char> value(kValueSize, '\0');
            const bool bFound =
                parser.GetAudioDeviceInfo(&strEndpoint[0], &strKey[0], value.data(), kValueSize);
            std::printf("audio %s %s %d %s\n", Escape(strEndpoint).c_str(), Escape(strKey).c_str(),
                        bFound ? 1 : 0, Escape(value.data()).c_str());
        }
    }
    return 0;
}
