// The device table: byte-wise order, insert-on-miss, insert-if-absent, clear; the shared state.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"
#include "support/TestSupport.h"
#include "table/DeviceTable.h"

using namespace dip;  // the library's internals

// A fresh process (ctest runs each test in one of its own) has loaded nothing: the first questions
// find no device, and since no load has succeeded, the first question after DeviceInfo appears
// loads it by itself.
TEST(SharedState, StartsEmpty)
{
    testsupport::ScopedWorkDir dir;  // no DeviceInfo in it yet
    CDeviceInfoParser parser;
    char szOut[64] = "keep";
    EXPECT_FALSE(parser.GetAllDevicePnpId(szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "keep");
    char szPath[] = "\\\\?\\usb#vid_abcd&pid_1234&mi_00#6&1a2b3c4d&0&0000#{guid}";
    char szKey[] = "Width";
    EXPECT_FALSE(parser.GetDeviceInfo(szPath, szKey, szOut, sizeof szOut));

    testsupport::WriteFile("DeviceInfo", testsupport::MakeDeviceInfo("[VID_ABCD&PID_1234]\r\nWidth=1920\r\n"));
    EXPECT_TRUE(parser.GetDeviceInfo(szPath, szKey, szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "1920");
    EXPECT_TRUE(parser.GetAllDevicePnpId(szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "VID_ABCD&PID_1234,");
}

TEST(DeviceTable, OrdersBytesAsUnsignedValuesPrefixFirst)
{
    DeviceTable table;
    for (const char* psz : {"VID_ABCD&PID_12345", "VID_ABCD&PID_1234", "\xC4X", "alpha", "Alpha",
                            "VEN_1234&DEV_5678&SUBSYS_9ABC1234", "A_B", "A&B", "A1"})
        table[psz];
    std::vector<std::string> order;
    for (const auto& entry : table)
        order.emplace_back(entry.first);
    const std::vector<std::string> expected = {
        "A&B", "A1", "A_B", "Alpha", "VEN_1234&DEV_5678&SUBSYS_9ABC1234", "VID_ABCD&PID_1234",
        "VID_ABCD&PID_12345", "alpha", "\xC4X"};
    EXPECT_EQ(order, expected);
}

// The table's comparison against std::string's own, on every ordered pair of texts around its
// eight-byte steps: equal first words, a difference in the tail, prefixes, NULs and high bytes.
TEST(DeviceTable, ByteWiseLessIsTheOrderOfStdString)
{
    const std::vector<std::string> texts = {
        "", "A", "B", "\x7F", "\x80", "\xFF", std::string("\0", 1), "ABCDEFG", "ABCDEFGH", "ABCDEFGI",
        "ABCDEFGH\x01", "ABCDEFGH\xFF", std::string("ABCDEFGH\0", 9), "ABCDEFGHABCDEFGH",
        "ABCDEFGHABCDEFGI", "ABCDEFGHABCDEFG", "ABCDEFGHABCDEFGH\x80", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
        "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE\xFF", std::string("\x01\0\0\0\0\0\0\x02", 8), "ColorspaceBus",
        "ColorspaceWidth", "CapBus", "CapBusA", "VID_1D60&PID_0100", "VID_1D60&PID_01000"};
    const ByteWiseLess less;
    for (const std::string& a : texts)
        for (const std::string& b : texts)
            EXPECT_EQ(less(a, b), a < b) << ::testing::PrintToString(a) << " < " << ::testing::PrintToString(b);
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
        std::map<std::string, std::string> expected;
        for (size_t i = 0; i < keys.size(); ++i) {
            // Longer than a string holds in itself: each value has memory of its own in the table.
            const std::string strValue = "value " + std::to_string(i) + " of the record, in table memory";
            const bool bExpected = expected.emplace(keys[i], strValue).second;
            EXPECT_EQ(record.InsertIfAbsent(keys[i], strValue), bExpected)
                << "key " << i << " of " << ::testing::PrintToString(keys);
        }
        const std::vector<std::pair<std::string, std::string>> vecExpected(expected.begin(), expected.end());
        std::vector<std::pair<std::string, std::string>> vecRecord;
        for (const auto& entry : record)
            vecRecord.emplace_back(entry.first, entry.second);
        EXPECT_EQ(vecRecord, vecExpected) << ::testing::PrintToString(keys);
    }
}

// Random lookups, insertions and assignments on a table and on a plain two-level map side by
// side: the same entries in the same order both ways, and no record or value ever moves.
TEST(DeviceTable, MatchesAPlainMapUnderRandomOperations)
{
    // Texts that share long prefixes, differ past the first words, hold NULs and high bytes.
    const std::vector<std::string> texts = {
        "", "A", "AB", "ABCDEFG", "ABCDEFGH", "ABCDEFGHI", "ABCDEFGH\x01", "ABCDEFGH\xFF",
        std::string("ABCDEFGH\0", 9), std::string("A\0", 2), "VID_1D60&PID_0100",
        "VID_1D60&PID_0101", "VID_1D60&PID_01000", "VID_1D61&PID_0100", "\xC4", "\x7F", "a",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWXYz", std::string(300, 'x')};
    using CPlainRecord = std::map<std::string, std::string>;
    std::map<std::string, CPlainRecord> expected;
    DeviceTable table;
    std::map<std::string, const DeviceRecord*> records;
    std::map<std::pair<std::string, std::string>, const std::pmr::string*> values;
    uint32_t nSeed = 12345;
    auto Next = [&nSeed](size_t n) {
        nSeed = nSeed * 1664525u + 1013904223u;
        return static_cast<size_t>(nSeed >> 8) % n;
    };
    for (int nStep = 0; nStep < 4000; ++nStep) {
        const std::string& strId = texts[Next(texts.size())];
        const std::string& strKey = texts[Next(texts.size())];
        const std::string strValue = "v" + std::to_string(nStep) + std::string(Next(40), 'y');
        DeviceRecord& record = table[strId];
        CPlainRecord& plain = expected[strId];
        if (records.count(strId) != 0) {
            ASSERT_EQ(records[strId], &record) << "record of " << strId << " moved";
        }
        records[strId] = &record;
        switch (Next(3)) {
        case 0:
            ASSERT_EQ(record.InsertIfAbsent(strKey, strValue), plain.emplace(strKey, strValue).second);
            break;
        case 1:
            ASSERT_EQ(std::string_view(record[strKey]), plain[strKey]);
            break;
        default:
            record[strKey] = strValue;
            plain[strKey] = strValue;
            break;
        }
        const std::pmr::string& value = record.find(strKey)->second;
        const auto key = std::make_pair(strId, strKey);
        if (values.count(key) != 0) {
            ASSERT_EQ(values[key], &value) << "value moved";
        }
        values[key] = &value;
    }

    ASSERT_EQ(table.size(), expected.size());
    auto itExpected = expected.begin();
    using CPairs = std::vector<std::pair<std::string, std::string>>;
    for (const auto& entry : table) {
        ASSERT_EQ(std::string_view(entry.first), itExpected->first);
        CPairs vecRecord;
        for (const auto& setting : entry.second)
            vecRecord.emplace_back(setting.first, setting.second);
        const CPairs vecExpected(itExpected->second.begin(), itExpected->second.end());
        EXPECT_EQ(vecRecord, vecExpected) << entry.first;
        ++itExpected;
    }
    // Backwards from the end, the same ids in reverse.
    std::vector<std::string> vecBackwards;
    for (auto it = table.end(); it != table.begin();)
        vecBackwards.emplace_back((--it)->first);
    std::vector<std::string> vecReversed;
    for (auto it = expected.rbegin(); it != expected.rend(); ++it)
        vecReversed.push_back(it->first);
    EXPECT_EQ(vecBackwards, vecReversed);
}

// A table's memory hands out its blocks in order and takes back only its latest allocation (an
// entry made for a key that is there already, dropped at once): nothing still in use is handed
// out again.
TEST(DeviceTable, MemoryTakesBackOnlyItsLatestAllocation)
{
    CTableMemory memory;
    char* const pA = static_cast<char*>(memory.allocate(40));
    char* const pB = static_cast<char*>(memory.allocate(24));
    char* const pText = static_cast<char*>(memory.allocate(5, 1));
    memory.deallocate(pText, 5, 1);
    memory.deallocate(pB, 24);  // the latest again, now that the text is back
    char* const pC = static_cast<char*>(memory.allocate(24));
    EXPECT_EQ(pC, pB);
    memory.deallocate(pA, 40);  // not the latest: still counted as in use
    char* const pD = static_cast<char*>(memory.allocate(40));
    EXPECT_GE(pD, pC + 24) << "handed out over an allocation in use";
    EXPECT_NE(pD, pA);
    // After a text of odd length, the next entry starts as aligned as operator new's memory.
    char* const pOdd = static_cast<char*>(memory.allocate(3, 1));
    char* const pE = static_cast<char*>(memory.allocate(32));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pE) % alignof(std::max_align_t), 0u);
    EXPECT_GE(pE, pOdd + 3);
}

// The questions' lookups (operator[]) give a map of eight or more entries an index, which grows
// as they add entries: after every addition each entry is found where the map holds it, through
// the index as through a copy (which has none), and texts never stored are not found.
TEST(DeviceTable, IndexFindsWhatTheMapHoldsAsItGrows)
{
    DeviceRecord record;
    std::vector<std::string> vecKeys;
    uint32_t nSeed = 777;
    auto Next = [&nSeed] {
        nSeed = nSeed * 1664525u + 1013904223u;
        return nSeed >> 8;
    };
    for (int i = 0; i < 3000; ++i) {
        // Keys of every length up to a few words, many alike but for one byte.
        std::string strKey = "K" + std::to_string(Next() % 100000) + std::string(Next() % 20, 'x');
        strKey[Next() % strKey.size()] = static_cast<char>(Next());
        const bool bNew = record.find(strKey) == record.end();
        record[strKey] = std::to_string(i);  // insert-on-miss: the index is made, then grows
        if (bNew)
            vecKeys.push_back(strKey);
        if (i % 97 == 0 || i < 40) {
            const DeviceRecord copy = record;
            for (const std::string& strStored : vecKeys) {
                const auto it = record.find(strStored);
                ASSERT_NE(it, record.end()) << strStored;
                EXPECT_EQ(std::string_view(it->first), strStored);
                EXPECT_EQ(it->second, copy.find(strStored)->second);
            }
            for (const char* pszAbsent : {"", "K", "Kx", "absent key of some length"})
                EXPECT_EQ(record.find(pszAbsent) == record.end(), copy.find(pszAbsent) == copy.end());
        }
    }
    EXPECT_EQ(record.size(), vecKeys.size());

    // A record moved from is empty, index and all: it finds nothing, and fills again.
    DeviceRecord moved(std::move(record));
    EXPECT_EQ(moved.size(), vecKeys.size());
    EXPECT_NE(moved.find(vecKeys.front()), moved.end());
    EXPECT_TRUE(record.empty());
    EXPECT_EQ(record.find(vecKeys.front()), record.end());
    record[vecKeys.front()] = "again";
    EXPECT_EQ(record.at(vecKeys.front()), "again");
}

// A table's entries live in memory that goes with it: a swap or move carries them (and later
// insertions into their records) along, a copy is a table of its own, and a text longer than
// the memory's blocks is kept whole.
TEST(DeviceTable, SwapMoveAndCopyCarryTheEntries)
{
    const std::string strLong(200000, 'L');
    DeviceTable table;
    DeviceRecord& record = table["VID_ABCD&PID_1234"];
    record.InsertIfAbsent("Width", "1920");
    record.InsertIfAbsent("Long", strLong);

    DeviceTable other;
    other["VID_0000&PID_0000"].InsertIfAbsent("Gone", "1");
    other.swap(table);
    table = DeviceTable();  // what the swap gave it is released
    EXPECT_TRUE(table.empty());
    ASSERT_EQ(&other["VID_ABCD&PID_1234"], &record);
    record["Height"] = "1080";  // stored in the memory that moved with the record's table
    for (int i = 0; i < 2000; ++i)
        other["VID_" + std::to_string(i)]["Key"] = std::to_string(i);

    DeviceTable moved(std::move(other));
    EXPECT_TRUE(other.empty());
    DeviceTable copy = moved;
    moved["VID_ABCD&PID_1234"]["Width"] = "720";
    moved = DeviceTable();
    ASSERT_EQ(copy.size(), 2001u);
    const DeviceRecord& copied = copy.at("VID_ABCD&PID_1234");
    EXPECT_EQ(copied.at("Width"), "1920");
    EXPECT_EQ(copied.at("Height"), "1080");
    EXPECT_EQ(std::string_view(copied.at("Long")), strLong);
    EXPECT_EQ(copy.at("VID_1999").at("Key"), "1999");
    EXPECT_EQ(copy.count("VID_0000&PID_0000"), 0u);

    // A record copied out of a table keeps its entries when the table goes.
    DeviceRecord standalone = copy.at("VID_ABCD&PID_1234");
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(standalone.at("Long").size(), strLong.size());
    standalone["Extra"] = "x";
    EXPECT_EQ(standalone.size(), 4u);
}
