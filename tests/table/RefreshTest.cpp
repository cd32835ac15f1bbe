// The refresh: where DeviceInfo is looked for, the temporary file, the loaded flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DeviceInfoParser.h"
#include "platform/Platform.h"
#include "support/CountingParser.h"
#include "support/TestSupport.h"
#include "table/SharedState.h"

using namespace dip;  // the library's internals

using testsupport::FileExists;
using testsupport::MakeDeviceInfo;
using testsupport::CountingParser;
using testsupport::ScopedWorkDir;
using testsupport::WriteFile;

namespace {

const char kGoodIni[] = "[VID_ABCD&PID_1234]\r\nCaptureFilterName=Some Capture Device\r\nWidth=1920\r\n";
char kUsbPath[] = "\\\\?\\usb#vid_abcd&pid_1234&mi_00#6&1a2b3c4d&0&0000#{guid}";
char kWidth[] = "Width";

}  // namespace

// No build writes or reads the decrypted text on disk. A DeviceInfo.ini at the temporary path is
// never read; on Windows every refresh deletes it (an older DLL left its plain text there), on
// POSIX it is the user's.
#if defined(_WIN32)
constexpr bool kRemovesStaleFile = true;
#else
constexpr bool kRemovesStaleFile = false;
#endif

TEST(Refresh, LoadsFromTheCurrentDirectory)
{
    ScopedWorkDir dir;
    WriteFile("DeviceInfo", MakeDeviceInfo(kGoodIni));
    WriteFile("DeviceInfo.ini", "[VID_ABCD&PID_1234]\r\nWidth=640\r\nOwn=yes\r\n");
    CDeviceInfoParser parser;
    EXPECT_TRUE(parser.UpdateDeviceInfo());
    EXPECT_TRUE(g_bParsed.load());
    EXPECT_EQ(g_strEncryptedPath, dir.Path() + dip::kPathSeparator + "DeviceInfo");
    EXPECT_EQ(g_strIniPath, dir.Path() + dip::kPathSeparator + "DeviceInfo.ini");
    EXPECT_EQ(FileExists("DeviceInfo.ini"), !kRemovesStaleFile);
    EXPECT_EQ(g_mapDeviceInfo["VID_ABCD&PID_1234"]["Width"], "1920");
    EXPECT_EQ(g_mapDeviceInfo["VID_ABCD&PID_1234"].count("Own"), 0u);  // and is never read
}

TEST(Refresh, MissingFileUsesFallbackPathsAndChangesNothing)
{
    ScopedWorkDir dir;
    WriteFile("DeviceInfo.ini", "the user's own");
    g_mapDeviceInfo["VID_0000&PID_0000"]["Kept"] = "yes";
    CDeviceInfoParser parser;
    EXPECT_FALSE(parser.UpdateDeviceInfo());
    EXPECT_EQ(g_strEncryptedPath, ".//DeviceInfo");
    EXPECT_EQ(g_strIniPath, ".//DeviceInfo.ini");
    EXPECT_FALSE(g_bParsed.load());
    EXPECT_EQ(g_mapDeviceInfo.size(), 1u);
    // Also a refresh that finds no DeviceInfo removes .//DeviceInfo.ini on Windows.
    EXPECT_EQ(FileExists("DeviceInfo.ini"), !kRemovesStaleFile);
    if (!kRemovesStaleFile) {
        EXPECT_EQ(testsupport::ReadFile("DeviceInfo.ini"), "the user's own");
    }
}

TEST(Refresh, QueriesReloadUntilALoadSucceeds)
{
    ScopedWorkDir dir;
    CountingParser parser;
    char szOut[64] = "keep";
    EXPECT_FALSE(parser.GetDeviceInfo(kUsbPath, kWidth, szOut, sizeof szOut));
    EXPECT_TRUE(parser.GetAllDevicePnpId(szOut, sizeof szOut));
    EXPECT_EQ(parser.nUpdates, 2);
    EXPECT_STREQ(szOut, "VID_ABCD&PID_1234,");  // the first query's insert-on-miss entry

    // A file with one malformed line loads the rest but answers false: queries keep reloading.
    WriteFile("DeviceInfo", MakeDeviceInfo(std::string(kGoodIni) + "malformed\r\n"));
    EXPECT_TRUE(parser.GetDeviceInfo(kUsbPath, kWidth, szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "1920");
    EXPECT_TRUE(parser.GetDeviceInfo(kUsbPath, kWidth, szOut, sizeof szOut));
    EXPECT_EQ(parser.nUpdates, 4);
    EXPECT_FALSE(g_bParsed.load());

    // Once a load succeeds, the flag stays set through a failing refresh and queries stop reloading.
    WriteFile("DeviceInfo", MakeDeviceInfo(kGoodIni));
    EXPECT_TRUE(parser.UpdateDeviceInfo());
    std::remove("DeviceInfo");
    EXPECT_FALSE(parser.UpdateDeviceInfo());
    EXPECT_TRUE(g_bParsed.load());
    const int nBefore = parser.nUpdates;
    EXPECT_TRUE(parser.GetDeviceInfo(kUsbPath, kWidth, szOut, sizeof szOut));
    EXPECT_EQ(parser.nUpdates, nBefore);
    EXPECT_FALSE(FileExists("DeviceInfo.ini"));
}

TEST(Refresh, DirectoryNamedDeviceInfoIsNoFile)
{
    ScopedWorkDir dir;
    std::filesystem::create_directory("DeviceInfo");
    CDeviceInfoParser parser;
    EXPECT_FALSE(parser.UpdateDeviceInfo());
    EXPECT_EQ(g_strEncryptedPath, ".//DeviceInfo");
    EXPECT_FALSE(FileExists("DeviceInfo.ini"));
}
