// Loading DeviceInfo into the table: line splitting, section names, limits and the answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "DeviceInfoParser.h"
#include "support/TestSupport.h"
#include "table/DeviceTable.h"

using testsupport::MakeDeviceInfo;
using testsupport::ScopedWorkDir;
using testsupport::WriteFile;

namespace {

// Writes DeviceInfo holding strIni into the current directory and refreshes.
bool LoadIni(const std::string& strIni)
{
    WriteFile("DeviceInfo", MakeDeviceInfo(strIni));
    CDeviceInfoParser parser;
    return parser.UpdateDeviceInfo();
}

const char kUsb[] = "VID_ABCD&PID_1234";
const char kPci[] = "VEN_1234&DEV_5678&SUBSYS_9ABC1234";

}  // namespace

TEST(Loader, SplitsLinesAtEqualsSigns)
{
    struct LineCase
    {
        const char* pszLine;
        const char* pszKey;  // nullptr: malformed
        const char* pszValue;
    };
    const LineCase kLines[] = {
        {"Name=Value", "Name", "Value"},
        {"Name==Value", "Name", "Value"},
        {"==Name=Value", "Name", "Value"},
        {"Name=A=B", "Name", "A"},
        {"Name=", nullptr, nullptr},
        {"Name", nullptr, nullptr},
        {"=Value", nullptr, nullptr},
        {"===", nullptr, nullptr},
        {"Name = Value", "Name", "Value"},  // the reader trims around the first '='
        {"Na me=Va lue", "Na me", "Va lue"},
    };
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.pszLine);
        ScopedWorkDir dir;
        g_mapDeviceInfo.clear();
        const bool bResult = LoadIni(std::string("[vid_abcd&pid_1234]\r\n") + c.pszLine + "\r\n");
        if (c.pszKey == nullptr) {
            EXPECT_FALSE(bResult);
            EXPECT_TRUE(g_mapDeviceInfo.empty());  // a section of malformed lines gets no record
            continue;
        }
        EXPECT_TRUE(bResult);
        ASSERT_EQ(g_mapDeviceInfo.size(), 1u);
        const DeviceRecord& record = g_mapDeviceInfo.begin()->second;
        EXPECT_EQ(g_mapDeviceInfo.begin()->first, kUsb);
        ASSERT_EQ(record.size(), 1u);
        EXPECT_EQ(record.begin()->first, c.pszKey);
        EXPECT_EQ(record.begin()->second, c.pszValue);
    }
}

TEST(Loader, UpperCasesNamesKeepsKeysAndFirstValues)
{
    ScopedWorkDir dir;
    EXPECT_TRUE(LoadIni("[vid_abcd&pid_1234]\n"
                        "capturefiltername=lower key\n"
                        "Width=1920\n"
                        "Width=720\n"
                        "[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\n"
                        "CaptureFilterName=Grabber\n"));
    ASSERT_EQ(g_mapDeviceInfo.size(), 2u);
    DeviceRecord& usb = g_mapDeviceInfo[kUsb];
    EXPECT_EQ(usb.count("CaptureFilterName"), 0u);
    EXPECT_EQ(usb["capturefiltername"], "lower key");
    EXPECT_EQ(usb["Width"], "1920");
    EXPECT_EQ(g_mapDeviceInfo[kPci]["CaptureFilterName"], "Grabber");
}

TEST(Loader, SectionsDifferingInCaseFillOneRecord)
{
    // The reader delivers only the first of the two headers' lines, under both names.
    ScopedWorkDir dir;
    EXPECT_TRUE(LoadIni("[VID_ABCD&PID_1234]\nA=1\n[vid_abcd&pid_1234]\nB=2\n"));
    ASSERT_EQ(g_mapDeviceInfo.size(), 1u);
    EXPECT_EQ(g_mapDeviceInfo[kUsb]["A"], "1");
}

TEST(Loader, LinesOfMoreThan255CharactersAreMalformed)
{
    for (size_t nLength : {255u, 256u, 1000u}) {
        SCOPED_TRACE(nLength);
        ScopedWorkDir dir;
        g_mapDeviceInfo.clear();
        const std::string strLine = "Key=" + std::string(nLength - 4, 'v');
        const bool bResult = LoadIni(std::string("[VID_ABCD&PID_1234]\nOther=1\n") + strLine + "\n");
        EXPECT_EQ(bResult, nLength <= 255);
        EXPECT_EQ(g_mapDeviceInfo[kUsb]["Other"], "1");  // the rest still loads
        EXPECT_EQ(g_mapDeviceInfo[kUsb]["Key"].size(), nLength <= 255 ? nLength - 4 : 0u);
    }
}

TEST(Loader, FailedSectionsAndMalformedLinesSpoilOnlyTheAnswer)
{
    ScopedWorkDir dir;
    EXPECT_FALSE(LoadIni("[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\n"  // no lines: the read answers 0
                         "[VID_ABCD&PID_1234]\nbroken\nWidth=1920\n"));
    EXPECT_EQ(g_mapDeviceInfo.count(kPci), 0u);
    EXPECT_EQ(g_mapDeviceInfo[kUsb]["Width"], "1920");
}

TEST(Loader, FileWithoutSectionsEmptiesTheTable)
{
    ScopedWorkDir dir;
    g_mapDeviceInfo["VID_0000&PID_0000"];
    EXPECT_FALSE(LoadIni("no sections here\n"));
    EXPECT_TRUE(g_mapDeviceInfo.empty());
}

TEST(Loader, FailedDecryptionKeepsTheTable)
{
    ScopedWorkDir dir;  // no DeviceInfo
    g_mapDeviceInfo["VID_0000&PID_0000"]["Kept"] = "yes";
    CDeviceInfoParser parser;
    EXPECT_FALSE(parser.UpdateDeviceInfo());
    EXPECT_EQ(g_mapDeviceInfo["VID_0000&PID_0000"]["Kept"], "yes");
}

TEST(Loader, KeySettingComesFromTheEnvironment)
{
    ScopedWorkDir dir;
    const std::string strIni = "[VID_ABCD&PID_1234]\nWidth=1920\n";
    WriteFile("DeviceInfo",
              testsupport::EncryptEcb(strIni, testsupport::KeyBytes("AnotherKeyText16")));
    CDeviceInfoParser parser;
    EXPECT_FALSE(parser.UpdateDeviceInfo());  // the built-in key does not fit this file

#if defined(_WIN32)
    _putenv_s("DEVICEINFO_KEY", "AnotherKeyText16");
#else
    setenv("DEVICEINFO_KEY", "AnotherKeyText16", 1);
#endif
    EXPECT_TRUE(parser.UpdateDeviceInfo());
    EXPECT_EQ(g_mapDeviceInfo[kUsb]["Width"], "1920");

#if defined(_WIN32)
    _putenv_s("DEVICEINFO_KEY", "");
#else
    setenv("DEVICEINFO_KEY", "", 1);  // empty: the built-in key again
#endif
    EXPECT_FALSE(parser.UpdateDeviceInfo());
}
