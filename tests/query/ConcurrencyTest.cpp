// Queries, listings and refreshes from many threads while DeviceInfo changes between versions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DeviceInfoParser.h"
#include "support/TestSupport.h"

using testsupport::MakeDeviceInfo;
using testsupport::ScopedWorkDir;
using testsupport::WriteFile;

namespace {

// Versions run from 1 to 4. The longest listing is version 4's: five ids of 17 characters, each
// with a comma, make 90 characters and a NUL, which fits the readers' 256-byte buffer.
constexpr int kVersions = 4;

// Version k holds k + 1 devices, each with Version=k; devices 0 and 1 are in every version.
std::string VersionIni(int nVersion)
{
    std::string strIni;
    for (int i = 0; i <= nVersion; ++i) {
        // One digit after "000" gives a four-digit id only while i stays below 10.
        strIni += "[VID_000" + std::to_string(i) + "&PID_000" + std::to_string(i) + "]\r\n";
        strIni += "CaptureFilterName=Grabber " + std::to_string(i) + "\r\n";
        strIni += "Version=" + std::to_string(nVersion) + "\r\n";
    }
    return strIni;
}

// The ids must stand in ascending order, each followed by a comma, the last one too.
std::string VersionListing(int nVersion)
{
    std::string strList;
    for (int i = 0; i <= nVersion; ++i)
        strList += "VID_000" + std::to_string(i) + "&PID_000" + std::to_string(i) + ",";
    return strList;
}

}  // namespace

TEST(Concurrency, EveryAnswerBelongsToACompleteVersion)
{
    ScopedWorkDir dir;
    std::vector<std::string> images;
    std::set<std::string> listings, values;
    // Starting at 1 puts device 1, which the path queries ask for, into each version; version k is
    // images[k - 1].
    for (int k = 1; k <= kVersions; ++k) {
        images.push_back(MakeDeviceInfo(VersionIni(k)));
        listings.insert(VersionListing(k));
        values.insert(std::to_string(k));
    }
    WriteFile("DeviceInfo", images[0]);

    // The threads only count failures; the checks run on the main thread after the joins.
    std::atomic<int> nBad{0}, nFailedRefreshes{0};
    std::atomic<bool> bStop{false};
    // Ten threads share two parsers, so each object is entered by five threads at once.
    std::vector<CDeviceInfoParser*> parsers = {CreateInstance(), CreateInstance()};

    // One writer replaces the file atomically, cycling through the versions.
    std::thread writer([&] {
        for (int n = 0; !bStop.load(); ++n) {
            WriteFile("DeviceInfo.next", images[n % kVersions]);
            std::rename("DeviceInfo.next", "DeviceInfo");
            std::this_thread::yield();
        }
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t) {
        threads.emplace_back([&, t] {
            CDeviceInfoParser* pParser = parsers[t % parsers.size()];
            char szPath[] = "\\\\?\\usb#vid_0001&pid_0001&mi_00#x";
            char szEndpoint[] = "Line (2- grabber 0)";
            char szVersion[] = "Version";
            char szOut[256];
            for (int n = 0; n < 150; ++n) {
                // The offset t starts the threads at different steps. In 150 rounds each one makes
                // 30 refreshes, 60 path queries, 30 audio queries and 30 listings.
                switch ((t + n) % 5) {
                case 0:
                    if (!UpdateDeviceInfo(pParser))
                        ++nFailedRefreshes;
                    break;
                case 1:
                case 2:
                    // Device 1 and its Version key exist in each version, so no query misses and
                    // adds an entry that would spoil the listings.
                    if (!pParser->GetDeviceInfo(szPath, szVersion, szOut, sizeof szOut) ||
                        values.count(szOut) == 0)
                        ++nBad;
                    break;
                case 3:
                    if (!GetAudioDeviceInfo(pParser, szEndpoint, szVersion, szOut, sizeof szOut) ||
                        values.count(szOut) == 0)
                        ++nBad;
                    break;
                case 4:
                    // A listing mixed from two versions, or cut short, equals no string in the
                    // set.
                    if (!pParser->GetAllDevicePnpId(szOut, sizeof szOut) || listings.count(szOut) == 0)
                        ++nBad;
                    break;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The writer runs until the last reader is done, and the parsers are disposed of only when no
    // thread uses them.
    bStop.store(true);
    writer.join();
    for (CDeviceInfoParser* pParser : parsers)
        DisposeInstance(pParser);

    EXPECT_EQ(nBad.load(), 0);
    EXPECT_EQ(nFailedRefreshes.load(), 0);
    EXPECT_FALSE(testsupport::FileExists("DeviceInfo.ini"));
}
