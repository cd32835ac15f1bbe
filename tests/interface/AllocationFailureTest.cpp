// Memory exhaustion inside an operation: a false answer (or a null object), never an exception,
// and a failed refresh leaves the table as it was. The address sanitizer's leak check, run at the
// end of each test, tells whether anything that failed leaked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"
#include "profile/ProfileReader.h"
#include "support/CollidingNames.h"
#include "support/TestSupport.h"
#include "table/SharedState.h"

namespace {

// While g_bLimited: allocations still allowed before the next fails. It counts on below zero, so
// an allocation that is allowed to fail (the no-throw forms) does not lift the limit.
std::atomic<bool> g_bLimited{false};
std::atomic<long> g_nAllocationsLeft{0};
std::atomic<bool> g_bOnlyOne{false};  // only the allocation at zero fails, those after it succeed

void* Allocate(std::size_t nSize)
{
    if (g_bLimited.load()) {
        const long nLeft = g_nAllocationsLeft.fetch_sub(1);
        if (g_bOnlyOne.load() ? nLeft == 0 : nLeft <= 0)
            throw std::bad_alloc();
    }
    if (void* p = std::malloc(nSize == 0 ? 1 : nSize))
        return p;
    throw std::bad_alloc();
}

// Runs fn with the n-th allocation and all after it failing (bOnlyOne: the n-th alone).
template <typename Fn>
auto WithAllocationsFailingAfter(long n, Fn fn, bool bOnlyOne = false)
{
    g_nAllocationsLeft.store(n);
    g_bOnlyOne.store(bOnlyOne);
    g_bLimited.store(true);
    auto result = fn();
    g_bLimited.store(false);
    return result;
}

}  // namespace

void* operator new(std::size_t nSize) { return Allocate(nSize); }
void* operator new[](std::size_t nSize) { return Allocate(nSize); }
// The forms without exceptions too: the sanitizers' runtimes bring their own otherwise.
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(nSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t nSize, const std::nothrow_t& tag) noexcept
{
    return operator new(nSize, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST(AllocationFailure, CreateInstanceAnswersNull)
{
    EXPECT_EQ(WithAllocationsFailingAfter(0, [] { return CreateInstance(); }), nullptr);
}

TEST(AllocationFailure, OperationsAnswerFalseAndRecover)
{
    testsupport::ScopedWorkDir dir;
    testsupport::WriteFile("DeviceInfo", testsupport::MakeDeviceInfo(
        "[VID_ABCD&PID_1234]\nCaptureFilterName=Some Capture Device\nWidth=1920\n"));
    CDeviceInfoParser* pParser = CreateInstance();
    ASSERT_NE(pParser, nullptr);
    char szPath[] = "vid_abcd&pid_1234";
    char szEndpoint[] = "Mic (Some Capture Device)";
    char szKey[] = "Width";
    char szOut[64];

    // Every operation, with its first few allocations allowed and then none.
    for (long n = 0; n < 40; ++n) {
        SCOPED_TRACE(n);
        WithAllocationsFailingAfter(n, [&] { return UpdateDeviceInfo(pParser); });
        WithAllocationsFailingAfter(n, [&] {
            return GetDeviceInfo(pParser, szPath, szKey, szOut, sizeof szOut);
        });
        WithAllocationsFailingAfter(n, [&] {
            return GetAudioDeviceInfo(pParser, szEndpoint, szKey, szOut, sizeof szOut);
        });
        WithAllocationsFailingAfter(n, [&] { return GetAllDevicePnpId(pParser, szOut, sizeof szOut); });
        EXPECT_FALSE(testsupport::FileExists("DeviceInfo.ini"));
    }
    // Nothing was left locked or half done: with memory back, everything answers.
    EXPECT_TRUE(UpdateDeviceInfo(pParser));
    EXPECT_TRUE(GetDeviceInfo(pParser, szPath, szKey, szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "1920");
    EXPECT_TRUE(GetAudioDeviceInfo(pParser, szEndpoint, szKey, szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "1920");
    DisposeInstance(pParser);
}

// Inserting into a table whose memory and index grow on the way: each lookup of a new id either
// adds it whole or fails with nothing added, and every id added before is still found. Ids of
// almost a memory block each make the index's growth need a block of its own, which fails too.
TEST(AllocationFailure, TableLookupsAddWholeEntriesOrNone)
{
    dip::DeviceTable table;
    std::vector<std::string> vecIds;
    for (int i = 0; i < 80; ++i) {
        const std::string strId = "VID_" + std::to_string(1000 + i) + std::string(63 * 1024, 'X');
        const size_t nBefore = table.size();
        bool bAdded = false;
        for (long n = 0; !bAdded; ++n) {
            SCOPED_TRACE(strId);
            bAdded = WithAllocationsFailingAfter(n, [&] {
                try {
                    table[strId]["Key"] = "v" + std::to_string(nBefore);
                    return true;
                } catch (const std::bad_alloc&) {
                    return false;
                }
            });
            if (!bAdded) {
                ASSERT_LE(table.size(), nBefore + 1);  // the id, at most, with its record
            }
            ASSERT_LT(n, 20);
        }
        vecIds.push_back(strId);
        ASSERT_EQ(table.size(), vecIds.size());
    }
    for (size_t i = 0; i < vecIds.size(); ++i) {
        SCOPED_TRACE(vecIds[i]);
        ASSERT_EQ(table.count(vecIds[i]), 1u);
        EXPECT_EQ(std::string_view(table[vecIds[i]]["Key"]), "v" + std::to_string(i));
    }
}

TEST(AllocationFailure, FailedRefreshKeepsTheTable)
{
    testsupport::ScopedWorkDir dir;
    testsupport::WriteFile("DeviceInfo", testsupport::MakeDeviceInfo(
        "[VID_ABCD&PID_1234]\nCaptureFilterName=Some Capture Device\nWidth=1920\n"));
    CDeviceInfoParser* pParser = CreateInstance();
    ASSERT_NE(pParser, nullptr);
    ASSERT_TRUE(UpdateDeviceInfo(pParser));
    char szProbe[] = "vid_dead&pid_0000", szKey[] = "Width", szOut[64];
    EXPECT_FALSE(GetDeviceInfo(pParser, szProbe, szKey, szOut, sizeof szOut));  // adds an entry
    const dip::DeviceTable before = dip::g_mapDeviceInfo;
    ASSERT_EQ(before.size(), 2u);

    // The next file holds more and other devices: a table cut short on the way differs from both.
    testsupport::WriteFile("DeviceInfo", testsupport::MakeDeviceInfo(
        "[VID_ABCD&PID_1234]\nCaptureFilterName=Other Device\nWidth=1280\nHeight=720\n"
        "[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\nWidth=640\n"
        "[VID_0001&PID_0002]\nCaptureFilterName=Third\n"));
    long nAllowed = 0;
    for (; nAllowed < 100000; ++nAllowed) {
        if (WithAllocationsFailingAfter(nAllowed, [&] { return UpdateDeviceInfo(pParser); }))
            break;
        SCOPED_TRACE(nAllowed);
        ASSERT_TRUE(dip::g_mapDeviceInfo == before) << "a failed refresh changed the table";
        ASSERT_FALSE(testsupport::FileExists("DeviceInfo.ini"));
    }
    std::printf("a refresh failed at each of its first %ld allocations and kept the table\n",
                nAllowed);
    EXPECT_GT(nAllowed, 10);

    // With enough memory the whole new file is in, and nothing of the old table.
    dip::DeviceTable expected;
    expected["VID_ABCD&PID_1234"]["CaptureFilterName"] = "Other Device";
    expected["VID_ABCD&PID_1234"]["Width"] = "1280";
    expected["VID_ABCD&PID_1234"]["Height"] = "720";
    expected["VEN_1234&DEV_5678&SUBSYS_9ABC1234"]["Width"] = "640";
    expected["VID_0001&PID_0002"]["CaptureFilterName"] = "Third";
    EXPECT_TRUE(dip::g_mapDeviceInfo == expected);

    // One allocation failing at a time, at each point of a refresh: some can be done without (a
    // read-ahead buffer), the others fail the refresh; either way the table is whole.
    for (long n = 0; n <= nAllowed; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(UpdateDeviceInfo(pParser));
        dip::g_mapDeviceInfo.clear();
        if (WithAllocationsFailingAfter(n, [&] { return UpdateDeviceInfo(pParser); }, true)) {
            ASSERT_TRUE(dip::g_mapDeviceInfo == expected) << "a refresh answered true with a table cut short";
        } else {
            ASSERT_TRUE(dip::g_mapDeviceInfo.empty()) << "a failed refresh changed the table";
        }
        ASSERT_FALSE(testsupport::FileExists("DeviceInfo.ini"));
    }
    DisposeInstance(pParser);
}

namespace {

uint64_t OneSlot(const char*, size_t)
{
    return 7;
}

// Slots 65 apart, so that runs meet as the index grows (see tests/profile/SectionIndexTest.cpp).
uint64_t SpreadSlots(const char* p, size_t n)
{
    const uint64_t nMixed = (floodnames::FormerNameHash(p, n) * 0x9E3779B97F4A7C15ull) >> 40;
    return (nMixed % 64) * 65 + (nMixed >> 20) % 3;
}

// Every section's line list as the reader delivers it, "" for a parse that ran out of memory.
std::string ParseAndList(const std::string& strText, const std::vector<std::string>& vecNames)
{
    try {
        dip::CProfileData profile;
        profile.Parse(strText.data(), strText.size());
        std::string strLists;
        char szLines[64];
        for (const std::string& strName : vecNames)
            strLists.append(szLines, profile.Section(strName.c_str(), szLines, sizeof szLines));
        return strLists;
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

}  // namespace

// The reader's section index when memory runs out while names go to its map, on entering them
// and as the index grows: the parse fails whole with nothing leaked, or delivers every list.
TEST(AllocationFailure, SectionIndexMapFailsWhole)
{
    struct Case
    {
        const char* pszName;
        uint64_t (*pfnHash)(const char*, size_t);
        size_t nNames;
    };
    const Case kCases[] = {{"one slot for every name", OneSlot, 300}, {"slots 65 apart", SpreadSlots, 2000}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::vector<std::string> vecNames = floodnames::OrdinaryNames(c.nNames);
        const std::string strText = floodnames::SectionsText(vecNames);
        dip::SetNameHashForTests(c.pfnHash);
        const std::string strWhole = ParseAndList(strText, vecNames);
        ASSERT_FALSE(strWhole.empty());
        long nAllowed = 0;
        for (bool bDone = false; !bDone; ++nAllowed) {
            SCOPED_TRACE(nAllowed);
            const std::string strOne =
                WithAllocationsFailingAfter(nAllowed, [&] { return ParseAndList(strText, vecNames); }, true);
            ASSERT_TRUE(strOne.empty() || strOne == strWhole);
            const std::string strAll =
                WithAllocationsFailingAfter(nAllowed, [&] { return ParseAndList(strText, vecNames); });
            ASSERT_TRUE(strAll.empty() || strAll == strWhole);
            bDone = !strAll.empty();
        }
        dip::SetNameHashForTests(nullptr);
        std::printf("%s: a parse failed at each of its first %ld allocations\n", c.pszName, nAllowed - 1);
        EXPECT_GT(nAllowed, static_cast<long>(c.nNames / 10));
    }
}
