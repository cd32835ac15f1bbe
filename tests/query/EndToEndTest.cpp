// One request from end to end in a fresh process: the first query loads DeviceInfo by itself.
#include <gtest/gtest.h>

#include <cstring>

#include "DeviceInfoParser.h"
#include "support/TestSupport.h"
#include "table/SharedState.h"

using namespace dip;  // the library's internals

// No refresh is called here, so g_bParsed can only become true through the query itself.
TEST(EndToEnd, FirstQueryLoadsAndAnswers)
{
    testsupport::ScopedWorkDir dir;
    testsupport::WriteFile(
        "DeviceInfo",
        testsupport::MakeDeviceInfo("; capture devices\r\n"
                                    "[vid_abcd&pid_1234]\r\n"
                                    "CaptureFilterName=Some Capture Device\r\n"
                                    "DefaultFormat=YUY2\r\n"
                                    "[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\r\n"
                                    "CaptureFilterName=Other Grabber\r\n"));
    CDeviceInfoParser* pParser = CreateInstance();
    ASSERT_NE(pParser, nullptr);
    char szPath[] = "\\\\?\\usb#vid_abcd&pid_1234&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
    char szKey[] = "DefaultFormat";
    char szOut[256];
    // "YUY2" and its NUL fill bytes 0 to 4; byte 5 must still hold the fill value after the query.
    std::memset(szOut, 0xCC, sizeof szOut);
    EXPECT_TRUE(GetDeviceInfo(pParser, szPath, szKey, szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "YUY2");
    EXPECT_EQ(static_cast<unsigned char>(szOut[5]), 0xCCu);
    EXPECT_TRUE(g_bParsed.load());
    EXPECT_FALSE(testsupport::FileExists("DeviceInfo.ini"));

    EXPECT_TRUE(GetAllDevicePnpId(pParser, szOut, sizeof szOut));
    // The listing is sorted by id, not in file order, and upper-cased: "VEN" comes before "VID"
    // although the file names the USB device first.
    EXPECT_STREQ(szOut, "VEN_1234&DEV_5678&SUBSYS_9ABC1234,VID_ABCD&PID_1234,");
    // The text in parentheses is matched against CaptureFilterName. "Other Grabber" comes first in
    // id order but does not match, so the USB record answers.
    char szEndpoint[] = "Microphone (Some Capture Device)";
    EXPECT_TRUE(GetAudioDeviceInfo(pParser, szEndpoint, szKey, szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "YUY2");
    DisposeInstance(pParser);
}
