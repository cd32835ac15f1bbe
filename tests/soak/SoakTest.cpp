// Soak: 16 threads run every operation on several parser objects for a bounded time while
// DeviceInfo is replaced atomically between versions. Every answer must belong to one complete
// version, no temporary file may stay, and memory may grow only by what insert-on-miss adds.
// DIP_SOAK_SECONDS sets the duration (default 5; CI runs 60).
#include <gtest/gtest.h>

#include <malloc.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DeviceInfoParser.h"
#include "support/TestSupport.h"
#include "table/SharedState.h"

using namespace dip;  // the library's internals

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DIP_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DIP_SANITIZER_HEAP 1
#endif
#endif
#if defined(DIP_SANITIZER_HEAP)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using testsupport::MakeDeviceInfo;
using testsupport::ScopedWorkDir;
using testsupport::WriteFile;

namespace {

constexpr int kThreads = 16;
constexpr int kObjects = 4;
constexpr int kVersions = 3;
constexpr int kDevices = 4;  // in every version; version v adds its marker VID_5EED&PID_000v
constexpr int kProbes = 32;  // ids no version holds: asked for, so insert-on-miss adds them
constexpr size_t kHeapSlack = 1 << 20;

const char* const kDeviceIds[kDevices] = {"VID_C0DE&PID_0000", "VID_C0DE&PID_0001",
                                          "VID_C0DE&PID_0002", "VEN_C0DE&DEV_0003&SUBSYS_00000003"};

// The stamp of device i in version v: says both, and its length differs between versions, so a
// value torn between two of them or cut short cannot pass for either.
std::string Stamp(int nVersion, int nDevice)
{
    return std::to_string(nVersion) + ":" + std::to_string(nDevice) + ":" +
           std::string(static_cast<size_t>(10 * nVersion + nDevice), static_cast<char>('a' + nVersion));
}

std::string MarkerId(int nVersion)
{
    return "VID_5EED&PID_000" + std::to_string(nVersion);
}

std::string ProbeId(int nProbe)
{
    char szId[32];
    std::snprintf(szId, sizeof szId, "VID_DEAD&PID_%04X", nProbe);
    return szId;
}

std::string VersionIni(int nVersion)
{
    std::string strIni;
    for (int i = 0; i < kDevices; ++i)
        strIni += std::string("[") + kDeviceIds[i] + "]\r\nCaptureFilterName=Soak Device " +
                  std::to_string(i) + "\r\nVersion=" + std::to_string(nVersion) +
                  "\r\nStamp=" + Stamp(nVersion, i) + "\r\n";
    strIni += "[" + MarkerId(nVersion) + "]\r\nVersion=" + std::to_string(nVersion) + "\r\n";
    return strIni;
}

size_t HeapInUse()
{
#if defined(DIP_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
    size_t nInUse = 0;
    _HEAPINFO entry = {};
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY)
            nInUse += entry._size;
    return nInUse;
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

int SoakSeconds()
{
    const char* pszSeconds = std::getenv("DIP_SOAK_SECONDS");
    const int nSeconds = pszSeconds != nullptr ? std::atoi(pszSeconds) : 5;
    return nSeconds > 0 ? nSeconds : 5;
}

enum Operation { kRefresh, kListing, kDeviceValue, kDeviceVersion, kAudioValue, kProbe,
                 kMissingKey, kNewObject, kOperations };
const char* const kOperationNames[kOperations] = {"refresh", "listing", "device value",
    "device version", "audio value", "absent id", "absent key", "new object"};
// Out of 100 picks.
const int kWeights[kOperations] = {4, 10, 26, 10, 24, 10, 10, 6};

struct Counters
{
    std::array<std::atomic<long>, kOperations> aDone{};
    std::atomic<long> nReplacements{0};
    std::atomic<long> nReplaceEpoch{0};  // odd while a replacement is under way
    std::atomic<long> nBroken{0};
    std::mutex mutexFirst;
    std::string strFirstBroken;  // the first broken answer, for the report

    void Broken(const std::string& strWhat)
    {
        if (nBroken.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> guard(mutexFirst);
            strFirstBroken = strWhat;
        }
    }
};

// Checks a listing: every device, exactly one version's marker, otherwise only probes.
bool ListingIsOneVersion(const std::string& strListing, std::string& strWhy)
{
    std::set<std::string> ids;
    for (size_t nPos = 0, nComma; (nComma = strListing.find(',', nPos)) != std::string::npos;
         nPos = nComma + 1)
        ids.insert(strListing.substr(nPos, nComma - nPos));
    if (strListing.empty() || strListing.back() != ',') {
        strWhy = "not comma-ended";
        return false;
    }
    int nMarkers = 0;
    for (int v = 1; v <= kVersions; ++v)
        nMarkers += static_cast<int>(ids.erase(MarkerId(v)));
    for (const char* pszId : kDeviceIds)
        if (ids.erase(pszId) == 0) {
            strWhy = std::string("lacks ") + pszId;
            return false;
        }
    for (int n = 0; n < kProbes; ++n)
        ids.erase(ProbeId(n));
    if (nMarkers != 1 || !ids.empty()) {
        strWhy = std::to_string(nMarkers) + " versions' markers, " + std::to_string(ids.size()) +
                 " foreign ids";
        return false;
    }
    return true;
}

// A value answer of device i: the stamp of one version.
bool IsStamp(const std::string& strValue, int nDevice)
{
    for (int v = 1; v <= kVersions; ++v)
        if (strValue == Stamp(v, nDevice))
            return true;
    return false;
}

void RunOperation(Operation op, CDeviceInfoParser* pParser, std::mt19937& random, Counters& counters)
{
    char szOut[512] = "";
    const int nDevice = static_cast<int>(random() % kDevices);
    std::string strPath = std::string("\\\\?\\usb#") + kDeviceIds[nDevice] + "&mi_00#6&1a2b&0#{guid}";
    if (nDevice == 3)
        strPath = std::string("\\\\?\\pci#") + kDeviceIds[nDevice] + "&REV_01#4&1a2b&0&00e0";
    char szStamp[] = "Stamp", szVersion[] = "Version", szMissing[] = "Missing", szWidth[] = "Width";

    switch (op) {
    case kRefresh: {
        // Every version on disk is whole and sound, so every refresh loads.
        const long nEpoch = counters.nReplaceEpoch.load();
        if (UpdateDeviceInfo(pParser))
            break;
#if defined(_WIN32)
        // Windows replaces no file atomically for its readers: while the replacement runs,
        // DeviceInfo cannot be opened, and a refresh that overlapped one may find none.
        if (nEpoch % 2 != 0 || counters.nReplaceEpoch.load() != nEpoch)
            break;
#else
        (void)nEpoch;
#endif
        counters.Broken("a refresh answered false");
        break;
    }
    case kListing: {
        std::string strWhy;
        char szListing[2048];  // every device, marker and probe id with its comma
        if (!GetAllDevicePnpId(pParser, szListing, sizeof szListing))
            counters.Broken("the listing answered false");
        else if (!ListingIsOneVersion(szListing, strWhy))
            counters.Broken("listing " + std::string(szListing) + ": " + strWhy);
        break;
    }
    case kDeviceValue:
        if (!pParser->GetDeviceInfo(&strPath[0], szStamp, szOut, sizeof szOut) || !IsStamp(szOut, nDevice))
            counters.Broken("device " + std::to_string(nDevice) + " stamp: " + szOut);
        break;
    case kDeviceVersion: {
        const bool bFound = GetDeviceInfo(pParser, &strPath[0], szVersion, szOut, sizeof szOut);
        const std::string strValue = szOut;
        if (!bFound || strValue.size() != 1 || strValue[0] < '1' || strValue[0] > '0' + kVersions)
            counters.Broken("device version: " + strValue);
        break;
    }
    case kAudioValue: {
        std::string strEndpoint = "Line (" + std::to_string(nDevice + 2) + "- Soak Device " +
                                  std::to_string(nDevice) + ")";
        if (!GetAudioDeviceInfo(pParser, &strEndpoint[0], szStamp, szOut, sizeof szOut) ||
            !IsStamp(szOut, nDevice))
            counters.Broken("audio stamp of device " + std::to_string(nDevice) + ": " + szOut);
        break;
    }
    case kProbe: {
        std::string strProbe = "usb#" + ProbeId(static_cast<int>(random() % kProbes)) + "#x";
        if (pParser->GetDeviceInfo(&strProbe[0], szWidth, szOut, sizeof szOut))
            counters.Broken("an absent id answered true");
        break;
    }
    case kMissingKey:
        if (GetDeviceInfo(pParser, &strPath[0], szMissing, szOut, sizeof szOut))
            counters.Broken("an absent key answered true");
        break;
    case kNewObject: {
        CDeviceInfoParser* pNew = CreateInstance();
        if (pNew == nullptr || !pNew->GetDeviceInfo(&strPath[0], szStamp, szOut, sizeof szOut) ||
            !IsStamp(szOut, nDevice))
            counters.Broken("a new object's answer: " + std::string(szOut));
        DisposeInstance(pNew);
        break;
    }
    default:
        break;
    }
    counters.aDone[op].fetch_add(1, std::memory_order_relaxed);
}

Operation PickOperation(std::mt19937& random)
{
    int nPick = static_cast<int>(random() % 100);
    for (int op = 0; op < kOperations; ++op) {
        if (nPick < kWeights[op])
            return static_cast<Operation>(op);
        nPick -= kWeights[op];
    }
    return kDeviceValue;
}

// Puts pszFrom in the place of pszTo at once. Windows refuses while a refresh has the file open,
// so there it tries again until the file is free.
bool Replace(const char* pszFrom, const char* pszTo)
{
#if defined(_WIN32)
    while (!MoveFileExA(pszFrom, pszTo, MOVEFILE_REPLACE_EXISTING)) {
        const DWORD nError = GetLastError();
        if (nError != ERROR_SHARING_VIOLATION && nError != ERROR_ACCESS_DENIED)
            return false;
        std::this_thread::yield();
    }
    return true;
#else
    return std::rename(pszFrom, pszTo) == 0;
#endif
}

// All threads for the given time, then all joined: memory is measured only when nothing runs.
void RunPhase(std::chrono::milliseconds duration, CDeviceInfoParser* const* apObjects,
              const std::vector<std::string>& images, Counters& counters, unsigned nSeed)
{
    std::atomic<bool> bStop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(nSeed + static_cast<unsigned>(t));
            while (!bStop.load(std::memory_order_relaxed))
                RunOperation(PickOperation(random), apObjects[t % kObjects], random, counters);
        });
    std::thread replacer([&] {
        for (size_t n = 0; !bStop.load(); ++n) {
            WriteFile("DeviceInfo.next", images[n % images.size()]);
            counters.nReplaceEpoch.fetch_add(1);
            const bool bReplaced = Replace("DeviceInfo.next", "DeviceInfo");
            counters.nReplaceEpoch.fetch_add(1);
            if (!bReplaced)
                counters.Broken("the replacement could not be renamed");
            counters.nReplacements.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::this_thread::sleep_for(duration);
    bStop.store(true);
    for (std::thread& thread : threads)
        thread.join();
    replacer.join();
}

}  // namespace

TEST(Soak, EveryAnswerBelongsToOneCompleteVersion)
{
    ScopedWorkDir dir;
    std::vector<std::string> images;
    for (int v = 1; v <= kVersions; ++v)
        images.push_back(MakeDeviceInfo(VersionIni(v)));
    WriteFile("DeviceInfo", images[0]);

    CDeviceInfoParser* apObjects[kObjects];
    for (CDeviceInfoParser*& pObject : apObjects)
        ASSERT_NE(pObject = CreateInstance(), nullptr);

    // Warm-up: first loads, every probe and absent key asked for, the allocator's arenas made.
    const int nSeconds = SoakSeconds();
    const auto warmUp = std::chrono::milliseconds(nSeconds >= 10 ? 2000 : 500);
    Counters counters;
    RunPhase(warmUp, apObjects, images, counters, 1);
    const size_t nHeapBefore = HeapInUse();

    const auto start = std::chrono::steady_clock::now();
    RunPhase(std::chrono::seconds(nSeconds), apObjects, images, counters, 1000);
    const double dElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t nHeapAfter = HeapInUse();

    long nTotal = 0;
    std::string strCounts;
    for (int op = 0; op < kOperations; ++op) {
        nTotal += counters.aDone[op].load();
        strCounts += std::string(op == 0 ? "" : ", ") + kOperationNames[op] + " " +
                     std::to_string(counters.aDone[op].load());
    }
    std::printf("soak: %ld operations (%s) by %d threads on %d objects in %.1f s plus %.1f s "
                "warm-up, %ld replacements of DeviceInfo; heap in use %zu bytes before, %zu after\n",
                nTotal, strCounts.c_str(), kThreads, kObjects, dElapsed,
                std::chrono::duration<double>(warmUp).count(), counters.nReplacements.load(),
                nHeapBefore, nHeapAfter);

    EXPECT_EQ(counters.nBroken.load(), 0) << "first broken answer: " << counters.strFirstBroken;
    EXPECT_GT(counters.aDone[kRefresh].load(), 0);
    EXPECT_GT(counters.nReplacements.load(), 0);

    // No temporary file stays: only the file that the replacements left.
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        entries.insert(entry.path().filename().string());
    EXPECT_EQ(entries, std::set<std::string>{"DeviceInfo"});

    // What insert-on-miss can add: the probes' records, and a few empty values per record.
    {
        dip::CLockGuard guard(g_mutexTable);
        EXPECT_LE(g_mapDeviceInfo.size(), static_cast<size_t>(kDevices + 1 + kProbes));
        for (const auto& entry : g_mapDeviceInfo)
            EXPECT_LE(entry.second.size(), 6u) << entry.first;
    }
    EXPECT_LT(nHeapAfter, nHeapBefore + kHeapSlack) << "the heap grew beyond insert-on-miss";

    for (CDeviceInfoParser* pObject : apObjects)
        DisposeInstance(pObject);
}
