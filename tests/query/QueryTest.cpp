// The three queries on a loaded table: answers, buffer rules and insert-on-miss entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"
#include "query/Queries.h"
#include "table/SharedState.h"

using namespace dip;  // the library's internals

namespace {

// Both paths are in lower case while the table's ids are in upper case, so a hit shows that the id
// was cut out of the path and upper-cased.
char kUsbPath[] = "\\\\?\\usb#vid_abcd&pid_1234&mi_00#6&1a2b3c4d&0&0000#{guid}";
char kPciPath[] = "\\\\?\\pci#ven_1234&dev_5678&subsys_9abc1234&rev_01#4&1a2b3c4d&0&00e0#{guid}";
char kWidth[] = "Width";

// A table as a load would leave it; the flag set, so no query reloads.
class LoadedTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The table is global to the process. Without the clear, entries that one test's misses
        // added would show up in the next test's listing.
        g_mapDeviceInfo.clear();
        DeviceRecord& usb = g_mapDeviceInfo["VID_ABCD&PID_1234"];
        usb.InsertIfAbsent("CaptureFilterName", "Some Capture Device");
        usb.InsertIfAbsent("Width", "1920");
        usb.InsertIfAbsent("Only", "usb");
        // This id sorts before the USB one, and its filter name contains the USB device's whole
        // filter name. An audio query for "Some Capture Device" therefore matches both records and
        // must stop at this one.
        DeviceRecord& pci = g_mapDeviceInfo["VEN_1234&DEV_5678&SUBSYS_9ABC1234"];
        pci.InsertIfAbsent("CaptureFilterName", "Some Capture Device Pro");
        pci.InsertIfAbsent("Width", "720");
        g_mapDeviceInfo["VID_FFFF&PID_0000"].InsertIfAbsent("Width", "1");  // no filter name
        g_bParsed.store(true);
    }
    CDeviceInfoParser m_parser;
};

// A false answer becomes an empty string, so a failed listing cannot pass for an expected one.
std::string Listing(CDeviceInfoParser& parser)
{
    char szOut[512] = {};
    return parser.GetAllDevicePnpId(szOut, sizeof szOut) ? szOut : "";
}

}  // namespace

TEST_F(LoadedTable, DevicePathQueryAnswersTheValue)
{
    char szOut[256];
    EXPECT_TRUE(m_parser.GetDeviceInfo(kUsbPath, kWidth, szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "1920");
    EXPECT_TRUE(m_parser.GetDeviceInfo(kPciPath, kWidth, szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "720");
    // A bare id without the rest of a path is accepted as well.
    char szId[] = "vid_abcd&pid_1234";
    EXPECT_TRUE(m_parser.GetDeviceInfo(szId, kWidth, szOut, sizeof szOut));
    EXPECT_STREQ(szId, "vid_abcd&pid_1234");  // the host's text is not touched
}

TEST_F(LoadedTable, DevicePathQueryBufferRules)
{
    struct Case
    {
        int nSize;
        bool bResult;
        const char* pszAfter;  // the buffer afterwards, read as text (prefilled "xxxxxx")
    };
    // "1920" needs five bytes with its NUL. Size 5 is just enough; size 4 fails and puts a NUL in
    // the first byte; sizes 0 and -1 leave the buffer as it was.
    const Case kCases[] = {
        {64, true, "1920"}, {5, true, "1920"}, {4, false, ""}, {1, false, ""}, {0, false, "xxxxxx"},
        {-1, false, "xxxxxx"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nSize);
        char szOut[64];
        // The zeros behind the six x's end the text, so an untouched buffer can be read as
        // "xxxxxx".
        std::memset(szOut, 0, sizeof szOut);
        std::memset(szOut, 'x', 6);
        EXPECT_EQ(m_parser.GetDeviceInfo(kUsbPath, kWidth, szOut, c.nSize), c.bResult);
        EXPECT_STREQ(szOut, c.pszAfter);
        if (c.bResult) {
            EXPECT_EQ(szOut[5], 'x');  // the bytes behind the NUL stay
        } else if (c.nSize >= 1) {
            EXPECT_EQ(szOut[1], 'x');  // only the first byte was cleared
        }
    }
    EXPECT_FALSE(m_parser.GetDeviceInfo(kUsbPath, kWidth, nullptr, 64));
}

TEST_F(LoadedTable, DevicePathQueryMissesLeaveEntriesAndBuffer)
{
    // The misses below fail for different reasons: unknown device, key in the wrong case, empty
    // key, null key, null path, and a path that yields no id. None of them may touch the buffer,
    // unlike a value that does not fit.
    char szOut[32] = "before";
    char szOther[] = "\\\\?\\usb#vid_0bad&pid_0001#x";
    char szLowerKey[] = "width";
    char szEmpty[] = "";
    // A PCI path without its SUBSYS part gives no id, and the listing below shows that no record
    // was added for it.
    char szNoId[] = "\\\\?\\pci#ven_1234&dev_5678&rev_01";
    EXPECT_FALSE(m_parser.GetDeviceInfo(szOther, kWidth, szOut, sizeof szOut));
    EXPECT_FALSE(m_parser.GetDeviceInfo(kUsbPath, szLowerKey, szOut, sizeof szOut));
    EXPECT_FALSE(m_parser.GetDeviceInfo(kUsbPath, szEmpty, szOut, sizeof szOut));
    EXPECT_FALSE(m_parser.GetDeviceInfo(kUsbPath, nullptr, szOut, sizeof szOut));
    EXPECT_FALSE(m_parser.GetDeviceInfo(nullptr, kWidth, szOut, sizeof szOut));
    EXPECT_FALSE(m_parser.GetDeviceInfo(szNoId, kWidth, szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "before");

    // The count is taken before the subscript, since a subscript that adds a missing key would
    // make the count pass by itself.
    EXPECT_EQ(g_mapDeviceInfo["VID_ABCD&PID_1234"].count("width"), 1u);  // empty value added
    EXPECT_EQ(g_mapDeviceInfo["VID_ABCD&PID_1234"]["width"], "");
    // The unknown device now has a record and is listed like a loaded one, in its sorted place:
    // "VID_0" before "VID_A" before "VID_F". The path without an id and the null path added
    // nothing.
    EXPECT_EQ(Listing(m_parser),
              "VEN_1234&DEV_5678&SUBSYS_9ABC1234,VID_0BAD&PID_0001,VID_ABCD&PID_1234,"
              "VID_FFFF&PID_0000,");
    // Asking again still answers false: the value is empty.
    EXPECT_FALSE(m_parser.GetDeviceInfo(szOther, kWidth, szOut, sizeof szOut));

    // A zero-sized buffer is never written, but the lookup has added its entry.
    char szNew[] = "vid_1111&pid_2222";
    EXPECT_FALSE(m_parser.GetDeviceInfo(szNew, kWidth, szOut, 0));
    EXPECT_EQ(g_mapDeviceInfo.count("VID_1111&PID_2222"), 1u);
}

TEST_F(LoadedTable, AudioQueryMatchesFilterNamesInIdOrder)
{
    struct Case
    {
        const char* pszEndpoint;
        const char* pszKey;
        const char* pszValue;  // nullptr: false
    };
    // The name compared is the text in parentheses without a leading "2- ", and it matches when
    // the filter name contains it. The walk ends at the first match: "Only" is answered false
    // although the USB record, which matches too, has that key.
    const Case kCases[] = {
        {"Line (2- SOME CAPTURE DEVICE)", "Width", "720"},  // case ignored; PCI sorts first
        {"Microphone (Some Capture)", "Width", "720"},      // a part of the filter name
        {"Microphone (capture device)", "Only", nullptr},   // first match lacks the key
        {"Line (2- Nothing Like It)", "Width", nullptr},
        {"Line (X)", "Width", nullptr},                     // no device name
        {"Line (2- Some Capture Device)", "", nullptr},
        {"Line (2- Some Capture Device)", nullptr, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszEndpoint);
        // The query gets copies, so the check below can tell whether it changed the endpoint text.
        // A null key is passed on as null, apart from the empty key.
        std::string strEndpoint = c.pszEndpoint;
        std::string strKey = c.pszKey != nullptr ? c.pszKey : "";
        char szOut[32];
        // The fill shows how far the query writes. An answer of "720" is followed by 29 zeros up
        // to the end of the 32 bytes, and a false answer zeroes all 32, where the device path
        // query leaves the bytes behind its NUL alone.
        std::memset(szOut, 'x', sizeof szOut);
        const bool bResult = m_parser.GetAudioDeviceInfo(
            &strEndpoint[0], c.pszKey != nullptr ? &strKey[0] : nullptr, szOut, sizeof szOut);
        EXPECT_EQ(strEndpoint, c.pszEndpoint);
        if (c.pszValue == nullptr) {
            EXPECT_FALSE(bResult);
            EXPECT_EQ(std::string(szOut, sizeof szOut), std::string(sizeof szOut, '\0'));
        } else {
            EXPECT_TRUE(bResult);
            EXPECT_EQ(std::string(szOut, sizeof szOut),
                      c.pszValue + std::string(sizeof szOut - std::strlen(c.pszValue), '\0'));
        }
    }
    // The walk gave every record it visited a filter name; the record without one gained it empty.
    EXPECT_EQ(g_mapDeviceInfo["VID_FFFF&PID_0000"].count("CaptureFilterName"), 1u);
    // Only the "Nothing Like It" case walks as far as this record; the other names that can be
    // compared match the PCI record first.
    EXPECT_EQ(g_mapDeviceInfo["VID_FFFF&PID_0000"]["CaptureFilterName"], "");
    EXPECT_EQ(g_mapDeviceInfo["VEN_1234&DEV_5678&SUBSYS_9ABC1234"]["CaptureFilterName"],
              "Some Capture Device Pro");  // stored values keep their case
}

TEST_F(LoadedTable, AudioQueryBufferRules)
{
    char szEndpoint[] = "Line (2- Some Capture Device Pro)";
    // "720" needs four bytes with its NUL, so size 3 must fail although the digits alone would
    // fit.
    for (int nSize : {4, 3, 1, 0}) {
        SCOPED_TRACE(nSize);
        char szOut[8];
        std::memset(szOut, 'x', sizeof szOut);
        const bool bResult = m_parser.GetAudioDeviceInfo(szEndpoint, kWidth, szOut, nSize);
        EXPECT_EQ(bResult, nSize == 4);
        // On success bytes 0 to 2 hold the digits and byte 3 the NUL; on failure each byte within
        // nSize is zero.
        for (int i = 0; i < nSize; ++i)
            EXPECT_EQ(szOut[i], i < 3 && bResult ? "720"[i] : '\0');
        for (int i = nSize; i < 8; ++i)
            EXPECT_EQ(szOut[i], 'x');  // nothing past nOutSize
    }
    EXPECT_FALSE(m_parser.GetAudioDeviceInfo(szEndpoint, kWidth, nullptr, 8));
}

TEST_F(LoadedTable, AudioQueryOnEmptyTableAnswersFalse)
{
    // The loaded flag stays set from SetUp, so the query meets an empty table instead of loading
    // one. It still clears the whole buffer, and it adds no entry.
    g_mapDeviceInfo.clear();
    char szEndpoint[] = "Line (2- Some Capture Device)";
    char szOut[8] = "xxxxxxx";
    EXPECT_FALSE(m_parser.GetAudioDeviceInfo(szEndpoint, kWidth, szOut, sizeof szOut));
    EXPECT_EQ(std::string(szOut, sizeof szOut), std::string(8, '\0'));
    EXPECT_TRUE(g_mapDeviceInfo.empty());
}

TEST_F(LoadedTable, ListingBufferRules)
{
    g_mapDeviceInfo.clear();
    // The subscript alone adds a record without settings, which is enough for a listing, as that
    // needs only the id.
    g_mapDeviceInfo["VID_ABCD&PID_1234"];
    struct Case
    {
        int nSize;
        bool bResult;
        const char* pszAfter;
    };
    // The id has 17 characters, so with its comma and the NUL it takes 19 bytes. Size 18 fails and
    // leaves an empty text; size 0 writes nothing.
    const Case kCases[] = {{64, true, "VID_ABCD&PID_1234,"}, {19, true, "VID_ABCD&PID_1234,"},
                           {18, false, ""}, {0, false, "xxxxxx"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nSize);
        char szOut[64] = {};
        std::memset(szOut, 'x', 6);
        EXPECT_EQ(m_parser.GetAllDevicePnpId(szOut, c.nSize), c.bResult);
        EXPECT_STREQ(szOut, c.pszAfter);
    }
    EXPECT_FALSE(m_parser.GetAllDevicePnpId(nullptr, 64));
    // An empty table is also answered false, but here the buffer keeps its text, unlike when the
    // list does not fit.
    g_mapDeviceInfo.clear();
    char szOut[8] = "keep";
    EXPECT_FALSE(m_parser.GetAllDevicePnpId(szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "keep");
}

namespace {

// A table of the caller's own, read without a shield, as the tool reads its tables.
DeviceTable OwnTable()
{
    // Asking adds entries, so each test builds a table of its own. The two Width values differ,
    // which lets the value tell the record that answered.
    DeviceTable table;
    table["VEN_1234&DEV_5678&SUBSYS_9ABC1234"].InsertIfAbsent("CaptureFilterName", "Some Capture Device Pro");
    table["VEN_1234&DEV_5678&SUBSYS_9ABC1234"].InsertIfAbsent("Width", "720");
    table["VID_ABCD&PID_1234"].InsertIfAbsent("CaptureFilterName", "Studio Cam");
    table["VID_ABCD&PID_1234"].InsertIfAbsent("Width", "1920");
    table["VID_FFFF&PID_0000"].InsertIfAbsent("Width", "1");  // no filter name
    return table;
}

}  // namespace

// The device path query's account, question after question on one table: an entry the query added
// is told apart from one of the load the next time it is asked for.
TEST(QueryOutcome, DevicePathQueryTellsWhatItFound)
{
    struct Case
    {
        // The id is handed over already cut out, so these cases do not cover the parsing of paths.
        const char* pszId;  // as cut from a path, before upper-casing
        const char* pszKey;
        bool bAnswer;
        const char* pszIdTold;
        QueryEntry eRecord;
        QueryEntry eValue;
        QueryReason eReason;
    };
    constexpr QueryEntry kNot = QueryEntry::kNotLookedUp, kAbsent = QueryEntry::kAbsent,
                         kEarlier = QueryEntry::kAddedEarlier, kLoaded = QueryEntry::kLoaded;
    // The order of the rows matters, as they share one table. Row 2 adds the record and value that
    // row 3 finds as added earlier. In row 4 the value is newly absent, but the reason still names
    // the device, since its record was not loaded. Rows 5 and 6 repeat this for a missing key of a
    // loaded device. In the last row the null key stops the query before any lookup, though the id
    // is told.
    const Case kCases[] = {
        {"vid_abcd&pid_1234", "Width", true, "VID_ABCD&PID_1234", kLoaded, kLoaded, QueryReason::kAnswered},
        {"vid_0bad&pid_0001", "Width", false, "VID_0BAD&PID_0001", kAbsent, kAbsent, QueryReason::kNoDevice},
        {"vid_0bad&pid_0001", "Width", false, "VID_0BAD&PID_0001", kEarlier, kEarlier, QueryReason::kNoDeviceAsked},
        {"VID_0BAD&PID_0001", "Height", false, "VID_0BAD&PID_0001", kEarlier, kAbsent, QueryReason::kNoDeviceAsked},
        {"vid_abcd&pid_1234", "width", false, "VID_ABCD&PID_1234", kLoaded, kAbsent, QueryReason::kNoSetting},
        {"vid_abcd&pid_1234", "width", false, "VID_ABCD&PID_1234", kLoaded, kEarlier, QueryReason::kNoSettingAsked},
        {"", "Width", false, "", kNot, kNot, QueryReason::kNoId},
        {"vid_abcd&pid_1234", nullptr, false, "VID_ABCD&PID_1234", kNot, kNot, QueryReason::kNoKey},
    };
    DeviceTable table = OwnTable();
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pszId) + " " + (c.pszKey != nullptr ? c.pszKey : "(null)"));
        QueryOutcome outcome;
        char szOut[16] = {};
        EXPECT_EQ(AnswerDeviceSetting(table, nullptr, c.pszId, c.pszKey, szOut, sizeof szOut, &outcome),
                  c.bAnswer);
        EXPECT_EQ(outcome.strId, c.pszIdTold);
        // A null key is told as an empty string; only the reason kNoKey marks it.
        EXPECT_EQ(outcome.strKey, c.pszKey != nullptr ? c.pszKey : "");
        EXPECT_EQ(outcome.eRecord, c.eRecord);
        EXPECT_EQ(outcome.eValue, c.eValue);
        EXPECT_EQ(outcome.eReason, c.eReason);
        // This query looks up one id directly and walks no records, so the list of tried ids stays
        // empty.
        EXPECT_TRUE(outcome.vecTried.empty());
    }
}

// The audio walk's account: every id it compared, in id order, the match last with its filter
// text as stored; the same walk that answers, on a table of the caller's own.
TEST(QueryOutcome, AudioWalkTellsTheIdsTriedAndTheMatch)
{
    struct Case
    {
        const char* pszName;
        const char* pszKey;
        const char* pszValue;  // nullptr: false
        std::vector<std::string> vecTried;
        // Empty when no record matched; the expected eRecord below is derived from this.
        const char* pszMatch;
        const char* pszFilter;
        QueryEntry eValue;
        QueryReason eReason;
    };
    const std::string strPci = "VEN_1234&DEV_5678&SUBSYS_9ABC1234", strUsb = "VID_ABCD&PID_1234",
                      strNone = "VID_FFFF&PID_0000";
    // The walk stops at its match, so the record without a filter name is tried only for "Nothing
    // Like It". The two equal "Height" rows depend on their order: the first adds the empty value,
    // the second finds it. An empty name is turned down before any id is tried.
    const Case kCases[] = {
        {"capture device", "Width", "720", {strPci}, "VEN_1234&DEV_5678&SUBSYS_9ABC1234",
         "Some Capture Device Pro", QueryEntry::kLoaded, QueryReason::kAnswered},
        {"STUDIO", "Width", "1920", {strPci, strUsb}, "VID_ABCD&PID_1234", "Studio Cam",
         QueryEntry::kLoaded, QueryReason::kAnswered},
        {"Studio Cam", "Height", nullptr, {strPci, strUsb}, "VID_ABCD&PID_1234", "Studio Cam",
         QueryEntry::kAbsent, QueryReason::kNoSetting},
        {"Studio Cam", "Height", nullptr, {strPci, strUsb}, "VID_ABCD&PID_1234", "Studio Cam",
         QueryEntry::kAddedEarlier, QueryReason::kNoSettingAsked},
        {"Nothing Like It", "Width", nullptr, {strPci, strUsb, strNone}, "", "",
         QueryEntry::kNotLookedUp, QueryReason::kNoMatch},
        {"", "Width", nullptr, {}, "", "", QueryEntry::kNotLookedUp, QueryReason::kNoName},
    };
    DeviceTable table = OwnTable();
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pszName) + " " + c.pszKey);
        QueryOutcome outcome;
        // The buffer starts without a value, so reading it as "" after a false answer relies on
        // the query having cleared it.
        char szOut[16];
        EXPECT_EQ(AnswerAudioSetting(table, nullptr, c.pszName, c.pszKey, szOut, sizeof szOut, &outcome),
                  c.pszValue != nullptr);
        EXPECT_STREQ(szOut, c.pszValue != nullptr ? c.pszValue : "");
        EXPECT_EQ(outcome.strName, c.pszName);
        EXPECT_EQ(outcome.strKey, c.pszKey);
        EXPECT_EQ(outcome.vecTried, c.vecTried);
        EXPECT_EQ(outcome.strId, c.pszMatch);
        EXPECT_EQ(outcome.strFilter, c.pszFilter);
        // A matched record is one that OwnTable filled, hence kLoaded; the walk itself adds no
        // records, only values.
        EXPECT_EQ(outcome.eRecord, *c.pszMatch != '\0' ? QueryEntry::kLoaded : QueryEntry::kNotLookedUp);
        EXPECT_EQ(outcome.eValue, c.eValue);
        EXPECT_EQ(outcome.eReason, c.eReason);
    }
    // An empty table: nothing tried.
    DeviceTable empty;
    // An empty table has a reason of its own, so it can be told from a walk that compared ids and
    // found no match.
    QueryOutcome outcome;
    char szOut[8];
    EXPECT_FALSE(AnswerAudioSetting(empty, nullptr, "Studio", "Width", szOut, sizeof szOut, &outcome));
    EXPECT_EQ(outcome.eReason, QueryReason::kEmptyTable);
    EXPECT_TRUE(outcome.vecTried.empty());
}
