// The device table: byte-wise order, insert-on-miss, insert-if-absent, clear; the shared state.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "table/DeviceTable.h"

using namespace dip;  // the library's internals

TEST(SharedState, StartsEmpty)
{
    EXPECT_TRUE(g_mapDeviceInfo.empty());
    EXPECT_FALSE(g_bParsed.load());
    EXPECT_EQ(g_strEncryptedPath, "");
    EXPECT_EQ(g_strIniPath, "");
}

TEST(DeviceTable, OrdersBytesAsUnsignedValuesPrefixFirst)
{
    DeviceTable table;
    for (const char* psz : {"VID_ABCD&PID_12345", "VID_ABCD&PID_1234", "\xC4X", "alpha", "Alpha",
                            "VEN_1234&DEV_5678&SUBSYS_9ABC1234", "A_B", "A&B", "A1"})
        table[psz];
    std::vector<std::string> order;
    for (const auto& entry : table)
        order.push_back(entry.first);
    const std::vector<std::string> expected = {
        "A&B", "A1", "A_B", "Alpha", "VEN_1234&DEV_5678&SUBSYS_9ABC1234", "VID_ABCD&PID_1234",
        "VID_ABCD&PID_12345", "alpha", "\xC4X"};
    EXPECT_EQ(order, expected);
}

TEST(DeviceTable, LookupInsertsOnMissOnce)
{
    DeviceTable table;
    DeviceRecord& record = table["VID_ABCD&PID_1234"];
    EXPECT_TRUE(record.empty());
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(&table["VID_ABCD&PID_1234"], &record);  // found again, nothing added
    EXPECT_EQ(table.size(), 1u);

    record.InsertIfAbsent("Width", "1920");
    EXPECT_EQ(record["Height"], "");  // an absent key gains an empty value
    EXPECT_EQ(record.size(), 2u);
    EXPECT_EQ(record["width"], "");   // keys keep their case: another key
    EXPECT_EQ(record.size(), 3u);
}

TEST(DeviceTable, FirstValueWinsAndClearForgetsAll)
{
    DeviceTable table;
    DeviceRecord& record = table["VID_ABCD&PID_1234"];
    EXPECT_TRUE(record.InsertIfAbsent("Width", "1920"));
    EXPECT_FALSE(record.InsertIfAbsent("Width", "720"));
    EXPECT_EQ(record["Width"], "1920");
    table["VID_0000&PID_0000"];
    table.clear();
    EXPECT_TRUE(table.empty());
}

// Keys in every order a file may give them: the record and each answer match a plain map's emplace.
TEST(DeviceTable, InsertIfAbsentInAnyOrderMatchesEmplace)
{
    const std::vector<std::vector<std::string>> cases = {
        {"A", "B", "C", "D"},                        // ascending: each goes in at the end
        {"D", "C", "B", "A"},                        // descending: each goes in at the front
        {"B", "D", "A", "C", "E"},                   // interleaved
        {"A", "B", "B", "B"},                        // repeats the last key
        {"A", "B", "C", "A"},                        // repeats the first key
        {"A", "C", "E", "C", "D"},                   // repeats a middle key, then fills a gap
        {"AB", "A", "ABC", "A", "AB", "ABC"},        // prefixes on both sides
        {"\xC4", "Z", "\xC4", "a", "Z"},             // bytes above 0x7F sort last
        {"Width", "width", "Width", "WIDTH"},        // case makes other keys
    };
    for (const auto& keys : cases) {
        DeviceRecord record;
        std::map<std::string, std::string, ByteWiseLess> expected;
        for (size_t i = 0; i < keys.size(); ++i) {
            const std::string strValue = "v" + std::to_string(i);
            const bool bExpected = expected.emplace(keys[i], strValue).second;
            EXPECT_EQ(record.InsertIfAbsent(keys[i], strValue), bExpected)
                << "key " << i << " of " << ::testing::PrintToString(keys);
        }
        using CPlainRecord = std::map<std::string, std::string, ByteWiseLess>;
        EXPECT_EQ(static_cast<const CPlainRecord&>(record), expected) << ::testing::PrintToString(keys);
    }
}
