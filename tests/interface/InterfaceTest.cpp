// The exported surface: objects, the plain exports and their forwarding through the virtual table.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "DeviceInfoParser.h"
#include "support/CountingParser.h"
#include "support/TestSupport.h"

using testsupport::CountingParser;
using testsupport::ScopedWorkDir;

namespace {

// The widths differ, so an answer of 1920 can only come from the first device.
const char kIni[] =
    "[vid_abcd&pid_1234]\r\nCaptureFilterName=Some Capture Device\r\nWidth=1920\r\n"
    "[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\r\nCaptureFilterName=Other Grabber\r\nWidth=720\r\n";

char kUsbPath[] = "\\\\?\\usb#vid_abcd&pid_1234&mi_00#6&1a2b3c4d&0&0000#{guid}";
char kWidth[] = "Width";

}  // namespace

static_assert(std::is_polymorphic<CDeviceInfoParser>::value, "operations are virtual");
// A data member added to the class breaks this. Objects carry no state of their own, which is why
// copies and separate instances can answer from one table.
static_assert(sizeof(CDeviceInfoParser) == sizeof(void*), "only the table of virtual operations");
// A virtual destructor would add to the virtual table that hosts call through, so deletion through
// a base pointer must not be relied on.
static_assert(!std::has_virtual_destructor<CDeviceInfoParser>::value, "no virtual destructor");
static_assert(std::is_trivially_destructible<CDeviceInfoParser>::value, "trivial destructor");
static_assert(std::is_copy_assignable<CDeviceInfoParser>::value, "implicit copy assignment");

TEST(Interface, NullObjectAnswersFalseAndLoadsNothing)
{
    ScopedWorkDir dir;
    testsupport::WriteFile("DeviceInfo", testsupport::MakeDeviceInfo(kIni));
    // A marker: a refused call must leave the caller's buffer untouched.
    char szOut[64] = "unchanged";
    EXPECT_FALSE(UpdateDeviceInfo(nullptr));
    EXPECT_FALSE(GetDeviceInfo(nullptr, kUsbPath, kWidth, szOut, sizeof szOut));
    EXPECT_FALSE(GetAudioDeviceInfo(nullptr, kUsbPath, kWidth, szOut, sizeof szOut));
    EXPECT_FALSE(GetAllDevicePnpId(nullptr, szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "unchanged");
    DisposeInstance(nullptr);

    // Nothing was loaded: the first real query still refreshes by itself.
    CountingParser parser;
    // The export calls through the virtual table, so the override counts the refresh. One update
    // shows that the null calls above had not loaded the table.
    EXPECT_TRUE(GetAllDevicePnpId(&parser, szOut, sizeof szOut));
    EXPECT_EQ(parser.nUpdates, 1);
}

TEST(Interface, ObjectsShareOneTable)
{
    ScopedWorkDir dir;
    testsupport::WriteFile("DeviceInfo", testsupport::MakeDeviceInfo(kIni));
    CDeviceInfoParser* pFirst = CreateInstance();
    CDeviceInfoParser* pSecond = CreateInstance();
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_NE(pFirst, pSecond);

    char szOut[64] = {};
    EXPECT_TRUE(UpdateDeviceInfo(pFirst));
    // The refresh went through pFirst, yet pSecond answers from it.
    EXPECT_TRUE(GetDeviceInfo(pSecond, kUsbPath, kWidth, szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "1920");

    // Disposing every object leaves the table loaded; a later object needs no reload.
    DisposeInstance(pFirst);
    DisposeInstance(pSecond);
    // With the file gone a reload could not succeed, so a true answer must come from the table
    // already in memory.
    std::remove("DeviceInfo");
    CountingParser later;
    std::memset(szOut, 0, sizeof szOut);
    EXPECT_TRUE(GetAllDevicePnpId(&later, szOut, sizeof szOut));
    // The listing follows the order of the ids and not that of the file: VEN sorts before VID. Ids
    // come out in capitals, each followed by a comma, the last included.
    EXPECT_STREQ(szOut, "VEN_1234&DEV_5678&SUBSYS_9ABC1234,VID_ABCD&PID_1234,");
    EXPECT_EQ(later.nUpdates, 0);
}

TEST(Interface, ExportsAndVirtualOperationsAgree)
{
    ScopedWorkDir dir;
    testsupport::WriteFile("DeviceInfo", testsupport::MakeDeviceInfo(kIni));
    CDeviceInfoParser* pParser = CreateInstance();
    ASSERT_NE(pParser, nullptr);
    // Copies made by construction and by assignment must work like the object from
    // CreateInstance().
    CDeviceInfoParser copy(*pParser);
    CDeviceInfoParser assigned;
    assigned = copy;

    // Written in capitals, unlike the file, so the match has to ignore case.
    char szName[] = "Line (2- SOME CAPTURE DEVICE)";
    for (CDeviceInfoParser* p : {pParser, &copy, &assigned}) {
        // One buffer for the export and one for the virtual call, so that neither can pass on the
        // other's answer.
        char szA[128] = {}, szB[128] = {};
        EXPECT_EQ(GetDeviceInfo(p, kUsbPath, kWidth, szA, sizeof szA),
                  p->GetDeviceInfo(kUsbPath, kWidth, szB, sizeof szB));
        EXPECT_STREQ(szA, "1920");
        EXPECT_STREQ(szA, szB);
        EXPECT_TRUE(GetAudioDeviceInfo(p, szName, kWidth, szA, sizeof szA));
        EXPECT_TRUE(p->GetAudioDeviceInfo(szName, kWidth, szB, sizeof szB));
        EXPECT_STREQ(szA, "1920");
        EXPECT_STREQ(szA, szB);
        EXPECT_TRUE(GetAllDevicePnpId(p, szA, sizeof szA));
        EXPECT_TRUE(p->GetAllDevicePnpId(szB, sizeof szB));
        EXPECT_STREQ(szA, szB);
        // Refreshes last in each round, so the next object is asked against a freshly loaded
        // table.
        EXPECT_EQ(UpdateDeviceInfo(p), p->UpdateDeviceInfo());
    }
    DisposeInstance(pParser);
}

TEST(Interface, PlainExportReachesHostOverride)
{
    ScopedWorkDir dir;  // no DeviceInfo here: every refresh fails
    CountingParser parser;
    char szOut[16] = "keep";
    EXPECT_FALSE(UpdateDeviceInfo(&parser));
    EXPECT_EQ(parser.nUpdates, 1);
    EXPECT_FALSE(GetDeviceInfo(&parser, kUsbPath, kWidth, szOut, sizeof szOut));
    // The first refresh failed and so did not count as a load, which is why the query tries again:
    // 1 becomes 2.
    EXPECT_EQ(parser.nUpdates, 2);  // the query's lazy refresh went through the override
    EXPECT_STREQ(szOut, "keep");
}
