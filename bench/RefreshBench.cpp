// Cost of a full UpdateDeviceInfo against the I/O floor of the same work, a bare read of the file
// and a reader that re-reads the plain file once per section, at 10, 50 and 100 nearly full
// sections; and the parts a refresh is made of.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(DIP_BENCH_INIH)
#include <ini.h>
#endif

#include "BenchSupport.h"
#include "support/EcbFixtures.h"
#include "DeviceInfoParser.h"
#include "crypto/Aes.h"
#include "profile/ProfileReader.h"
#include "crypto/DeviceInfoDecoder.h"
#include "platform/Platform.h"
#include "table/DeviceLoader.h"
#include "table/DeviceTable.h"
#include "table/KeySetting.h"

using namespace dip;  // the library's internals

using namespace benchsupport;

namespace {

const int kSectionCounts[] = {10, 50, 100};
constexpr size_t kChunkSize = 4096;  // as the decoder reads and writes

// One generated file set: DeviceInfo and its plain text DeviceInfo.plain, in a directory of its own.
struct CFixture
{
    std::string strDir;
    std::vector<CSection> vecSections;
    size_t nPlainSize = 0;
    size_t nEncryptedSize = 0;
};

std::map<int, CFixture> g_mapFixtures;

const CFixture* FixtureFor(benchmark::State& state)
{
    const auto it = g_mapFixtures.find(static_cast<int>(state.range(0)));
    if (it == g_mapFixtures.end()) {
        state.SkipWithError("no fixture for this section count");
        return nullptr;
    }
    return &it->second;
}

// The number of ids the table lists, or -1 when the listing fails.
int CountIds(CDeviceInfoParser* pParser)
{
    std::vector<char> buffer(1 << 16);
    if (!GetAllDevicePnpId(pParser, buffer.data(), static_cast<int>(buffer.size())))
        return -1;
    int nIds = 0;
    for (const char* p = buffer.data(); *p != '\0'; ++p)
        nIds += *p == ',';
    return nIds;
}

// One refresh of the fixture, checked: true, every section a record, a value found.
bool CheckRefresh(CDeviceInfoParser* pParser, const CFixture& fixture, std::string& strWhy)
{
    if (!UpdateDeviceInfo(pParser)) {
        strWhy = "UpdateDeviceInfo answered false";
        return false;
    }
    const int nIds = CountIds(pParser);
    if (nIds != static_cast<int>(fixture.vecSections.size())) {
        strWhy = "the table holds " + std::to_string(nIds) + " ids";
        return false;
    }
    const CSection& last = fixture.vecSections.back();
    std::string strPath = "\\\\?\\usb#" + last.strId + "&mi_00#6&1a2b3c4d&0&0000#{0}";
    std::string strKey = last.vecLines.back().first;
    char szOut[256] = {};
    if (!GetDeviceInfo(pParser, &strPath[0], &strKey[0], szOut, sizeof(szOut)) ||
        last.vecLines.back().second != szOut) {
        strWhy = "the last line of the last section was not loaded";
        return false;
    }
    return true;
}

// A full refresh in a directory holding DeviceInfo: decrypt, load every section, delete the copy.
void BM_Refresh(benchmark::State& state)
{
    const CFixture* pFixture = FixtureFor(state);
    if (pFixture == nullptr)
        return;
    CScopedCwd cwd(pFixture->strDir);
    std::unique_ptr<CDeviceInfoParser, void (*)(CDeviceInfoParser*)> parser(CreateInstance(),
                                                                          DisposeInstance);
    std::string strWhy;
    if (!cwd.Ok() || !parser || !CheckRefresh(parser.get(), *pFixture, strWhy)) {
        state.SkipWithError(strWhy.empty() ? "setup failed" : strWhy.c_str());
        return;
    }
    bool bAll = true;
    for (auto _ : state)
        bAll &= UpdateDeviceInfo(parser.get());
    if (!bAll)
        state.SkipWithError("a refresh answered false");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nEncryptedSize));
    state.counters["sections"] = static_cast<double>(pFixture->vecSections.size());
    state.counters["file_KB"] = static_cast<double>(pFixture->nEncryptedSize) / 1024.0;
}

// The I/O of a refresh and nothing else: read DeviceInfo in chunks, write them to a temporary file,
// read that file back whole, remove it. Same buffered calls, same sizes, no decryption or parsing.
void BM_IoFloor(benchmark::State& state)
{
    const CFixture* pFixture = FixtureFor(state);
    if (pFixture == nullptr)
        return;
    const std::string strIn = pFixture->strDir + "/DeviceInfo";
    const std::string strTemp = pFixture->strDir + "/DeviceInfo.floor";
    std::vector<char> vecReadBack(pFixture->nEncryptedSize + 1);
    char chunk[kChunkSize];
    bool bAll = true;
    for (auto _ : state) {
        std::FILE* pIn = std::fopen(strIn.c_str(), "rb");
        std::FILE* pOut = std::fopen(strTemp.c_str(), "wb");
        if (pIn == nullptr || pOut == nullptr) {
            bAll = false;
            if (pIn != nullptr)
                std::fclose(pIn);
            if (pOut != nullptr)
                std::fclose(pOut);
            break;
        }
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), pIn)) > 0)
            bAll &= std::fwrite(chunk, 1, n, pOut) == n;
        std::fclose(pIn);
        bAll &= std::fclose(pOut) == 0;

        std::FILE* pBack = std::fopen(strTemp.c_str(), "rb");
        if (pBack == nullptr) {
            bAll = false;
            break;
        }
        bAll &= std::fread(vecReadBack.data(), 1, vecReadBack.size(), pBack) == pFixture->nEncryptedSize;
        std::fclose(pBack);
        bAll &= std::remove(strTemp.c_str()) == 0;
        benchmark::DoNotOptimize(vecReadBack.data());
    }
    if (!bAll)
        state.SkipWithError("an I/O step failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nEncryptedSize));
}

// A bare read of DeviceInfo in chunks of the decoder's size: the least any refresh reads.
void BM_ReadFile(benchmark::State& state)
{
    const CFixture* pFixture = FixtureFor(state);
    if (pFixture == nullptr)
        return;
    const std::string strIn = pFixture->strDir + "/DeviceInfo";
    char chunk[kChunkSize];
    size_t nTotal = 0;
    for (auto _ : state) {
        std::FILE* pIn = std::fopen(strIn.c_str(), "rb");
        if (pIn == nullptr)
            break;
        nTotal = 0;
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), pIn)) > 0)
            nTotal += n;
        std::fclose(pIn);
        benchmark::DoNotOptimize(chunk);
    }
    if (nTotal != pFixture->nEncryptedSize)
        state.SkipWithError("DeviceInfo could not be read");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nEncryptedSize));
}

// The table built from the plain text in memory: the reader's parse and lists, the loader's walk
// and the table's entries. The table it makes is freed outside the timing.
void BM_LoadText(benchmark::State& state)
{
    const CFixture* pFixture = FixtureFor(state);
    if (pFixture == nullptr)
        return;
    const std::string strPlain = ReadWholeFile(pFixture->strDir + "/DeviceInfo.plain");
    bool bAll = true;
    size_t nDevices = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        DeviceTable table;
        bAll &= dip::LoadDeviceTableFromText(strPlain.data(), strPlain.size(), table);
        const auto stop = std::chrono::steady_clock::now();
        nDevices = table.size();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    if (!bAll || nDevices != pFixture->vecSections.size())
        state.SkipWithError("the text did not load whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nPlainSize));
}

// Freeing a loaded table, as a refresh frees the one it replaced.
void BM_TableFree(benchmark::State& state)
{
    const CFixture* pFixture = FixtureFor(state);
    if (pFixture == nullptr)
        return;
    const std::string strPlain = ReadWholeFile(pFixture->strDir + "/DeviceInfo.plain");
    for (auto _ : state) {
        std::unique_ptr<DeviceTable> pTable(new DeviceTable);
        dip::LoadDeviceTableFromText(strPlain.data(), strPlain.size(), *pTable);
        const auto start = std::chrono::steady_clock::now();
        pTable.reset();
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

// What a reader costs that opens and reads the whole plain file again for every section.
void BM_ReadPerSection(benchmark::State& state)
{
    const CFixture* pFixture = FixtureFor(state);
    if (pFixture == nullptr)
        return;
    const std::string strPlain = pFixture->strDir + "/DeviceInfo.plain";
    const size_t nSections = pFixture->vecSections.size();
    std::vector<char> vecData(pFixture->nPlainSize + 1);
    bool bAll = true;
    for (auto _ : state) {
        for (size_t i = 0; i < nSections; ++i) {
            std::FILE* pFile = std::fopen(strPlain.c_str(), "rb");
            if (pFile == nullptr) {
                bAll = false;
                break;
            }
            bAll &= std::fread(vecData.data(), 1, vecData.size(), pFile) == pFixture->nPlainSize;
            std::fclose(pFile);
            benchmark::DoNotOptimize(vecData.data());
        }
    }
    if (!bAll)
        state.SkipWithError("reading the plain file failed");
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * nSections * pFixture->nPlainSize));
}

// The decoder alone (decrypt to the temporary file, remove it): the refresh less the loading.
void BM_Decode(benchmark::State& state)
{
    const CFixture* pFixture = FixtureFor(state);
    if (pFixture == nullptr)
        return;
    const std::string strIn = pFixture->strDir + "/DeviceInfo";
    const std::string strTemp = pFixture->strDir + "/DeviceInfo.ini";
    const std::string strKeyText = GetDeviceInfoKey();
    bool bAll = true;
    for (auto _ : state) {
        bAll &= DecryptDeviceInfoFile(strIn.c_str(), strTemp.c_str(), strKeyText.c_str()) == kDecodeOk;
        std::remove(strTemp.c_str());
    }
    if (!bAll)
        state.SkipWithError("the decoder failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nEncryptedSize));
}

// AES alone: every block of the file decrypted in memory, as the decoder calls it. No I/O.
void BM_AesOnly(benchmark::State& state)
{
    const CFixture* pFixture = FixtureFor(state);
    if (pFixture == nullptr)
        return;
    const std::string strKey = ecbfixtures::KeyFromText(GetDeviceInfoKey().c_str());
    AesContext context{};
    AesSetKey(reinterpret_cast<const uint8_t*>(strKey.data()), 16, kAesDecrypt, &context);
    const std::string strCipher = ReadWholeFile(pFixture->strDir + "/DeviceInfo");
    std::vector<uint8_t> vecPlain(strCipher.size());
    const uint8_t* pCipher = reinterpret_cast<const uint8_t*>(strCipher.data());
    for (auto _ : state) {
        for (size_t n = 0; n + kAesBlockSize <= strCipher.size(); n += kAesBlockSize)
            AesDecryptBlock(pCipher + n, vecPlain.data() + n, &context);
        benchmark::DoNotOptimize(vecPlain.data());
    }
    if (std::memcmp(vecPlain.data(), ReadWholeFile(pFixture->strDir + "/DeviceInfo.plain").data(),
                    pFixture->nPlainSize) != 0)
        state.SkipWithError("AES did not give the plain text back");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nEncryptedSize));
}

// The profile reader alone on the plain file: parse it, then deliver the name list and every
// section's line list into the loader's 2048-byte buffers.
void BM_ReaderOnly(benchmark::State& state)
{
    const CFixture* pFixture = FixtureFor(state);
    if (pFixture == nullptr)
        return;
    const std::string strPlain = pFixture->strDir + "/DeviceInfo.plain";
    char szNames[benchsupport::kLineListSize];
    char szLines[benchsupport::kLineListSize];
    size_t nSections = 0;
    for (auto _ : state) {
        dip::CProfileData profile;
        profile.ParseFile(strPlain.c_str());
        nSections = 0;
        profile.SectionNames(szNames, sizeof(szNames));
        for (const char* p = szNames; *p != '\0'; p += std::strlen(p) + 1)
            nSections += profile.Section(p, szLines, sizeof(szLines)) != 0;
        benchmark::DoNotOptimize(szLines);
    }
    if (nSections != pFixture->vecSections.size())
        state.SkipWithError("the reader did not deliver every section");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nPlainSize));
}

#if defined(DIP_BENCH_INIH)
// inih's parser on the same plain file: a handler that keeps nothing, and one that fills a map
// of maps as a table would be filled (the first value of a key wins, as in the loader).
int CountPair(void* pUser, const char* /*pszSection*/, const char* /*pszName*/, const char* /*pszValue*/)
{
    ++*static_cast<size_t*>(pUser);
    return 1;
}

int StorePair(void* pUser, const char* pszSection, const char* pszName, const char* pszValue)
{
    auto& map = *static_cast<std::map<std::string, std::map<std::string, std::string>>*>(pUser);
    map[pszSection].emplace(pszName, pszValue);
    return 1;
}

void BM_InihParse(benchmark::State& state)
{
    const CFixture* pFixture = FixtureFor(state);
    if (pFixture == nullptr)
        return;
    const std::string strPlain = pFixture->strDir + "/DeviceInfo.plain";
    size_t nPairs = 0;
    int nResult = 0;
    for (auto _ : state) {
        nPairs = 0;
        nResult = ini_parse(strPlain.c_str(), CountPair, &nPairs);
        benchmark::DoNotOptimize(nPairs);
    }
    size_t nLines = 0;
    for (const CSection& section : pFixture->vecSections)
        nLines += section.vecLines.size();
    if (nResult != 0 || nPairs != nLines)
        state.SkipWithError("inih did not read every line");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nPlainSize));
}

void BM_InihParseToMap(benchmark::State& state)
{
    const CFixture* pFixture = FixtureFor(state);
    if (pFixture == nullptr)
        return;
    const std::string strPlain = pFixture->strDir + "/DeviceInfo.plain";
    size_t nSections = 0;
    int nResult = 0;
    for (auto _ : state) {
        std::map<std::string, std::map<std::string, std::string>> map;
        nResult = ini_parse(strPlain.c_str(), StorePair, &map);
        nSections = map.size();
    }
    if (nResult != 0 || nSections != pFixture->vecSections.size())
        state.SkipWithError("inih did not read every section");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nPlainSize));
}
#endif

void SectionCounts(benchmark::internal::Benchmark* pBench)
{
    for (int n : kSectionCounts)
        pBench->Arg(n);
    pBench->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void SectionCountsTimedByHand(benchmark::internal::Benchmark* pBench)
{
    for (int n : kSectionCounts)
        pBench->Arg(n);
    pBench->Unit(benchmark::kMicrosecond)->UseManualTime();
}

BENCHMARK(BM_Refresh)->Apply(SectionCounts);
BENCHMARK(BM_IoFloor)->Apply(SectionCounts);
BENCHMARK(BM_ReadFile)->Apply(SectionCounts);
BENCHMARK(BM_LoadText)->Apply(SectionCountsTimedByHand);
BENCHMARK(BM_TableFree)->Apply(SectionCountsTimedByHand)->Iterations(300);  // each one loads a table first
BENCHMARK(BM_ReadPerSection)->Apply(SectionCounts);
BENCHMARK(BM_Decode)->Apply(SectionCounts);
BENCHMARK(BM_AesOnly)->Apply(SectionCounts);
BENCHMARK(BM_ReaderOnly)->Apply(SectionCounts);
#if defined(DIP_BENCH_INIH)
BENCHMARK(BM_InihParse)->Apply(SectionCounts);
BENCHMARK(BM_InihParseToMap)->Apply(SectionCounts);
#endif

}  // namespace

int main(int argc, char** argv)
{
    try {
        CScratchDir scratch;
        for (int n : kSectionCounts) {
            CFixture& fixture = g_mapFixtures[n];
            fixture.strDir = scratch.Sub(std::to_string(n));
            fixture.vecSections = MakeSections(n);
            const std::string strIni = RenderIni(fixture.vecSections);
            const std::string strEncrypted = EncryptDeviceInfo(strIni);
            WriteWholeFile(fixture.strDir + "/DeviceInfo", strEncrypted);
            WriteWholeFile(fixture.strDir + "/DeviceInfo.plain", strIni);
            fixture.nPlainSize = strIni.size();
            fixture.nEncryptedSize = strEncrypted.size();
        }
        const CFixture& small = g_mapFixtures[kSectionCounts[0]];
        const CFixture& large = g_mapFixtures[100];
        std::printf("DeviceInfo: %zu sections, %zu bytes encrypted, %zu bytes plain\n",
                    large.vecSections.size(), large.nEncryptedSize, large.nPlainSize);

        // Linear growth: ten times the file may cost at most twice ten times as much.
        const double dSizeRatio =
            static_cast<double>(large.nEncryptedSize) / static_cast<double>(small.nEncryptedSize);
        std::vector<CGoal> vecGoals = {
            {"BM_Refresh/100", "BM_IoFloor/100", 1.0, "refresh at most its I/O floor"},
            {"BM_Refresh/100", "BM_IoFloor/100", 0.7, "stretch: refresh at most 0.7x its I/O floor", true},
            {"BM_Refresh/100", "BM_ReadPerSection/100", 0.3,
             "refresh at most 0.3x one file read per section"},
            {"BM_Refresh/100", "BM_Refresh/10", 2.0 * dSizeRatio,
             "cost grows with the file, not sections x file"},
            // Where the time goes (figures only).
            {"BM_Refresh/100", "BM_ReadFile/100", 0, "refresh against a bare read of DeviceInfo"},
            {"BM_IoFloor/100", "BM_ReadFile/100", 0, "the I/O floor against a bare read"},
            {"BM_AesOnly/100", "BM_IoFloor/100", 0, "AES alone, in memory"},
            {"BM_Decode/100", "BM_IoFloor/100", 0, "decoder: AES and its file I/O"},
            {"BM_ReaderOnly/100", "BM_IoFloor/100", 0, "profile reader alone"},
            {"BM_LoadText/100", "BM_IoFloor/100", 0, "reader, loader walk and table build"},
            {"BM_TableFree/100", "BM_IoFloor/100", 0, "freeing the table a refresh replaces"},
            {"BM_Refresh/50", "BM_Refresh/10", 0, "growth from 10 to 50 sections"},
        };
#if defined(DIP_BENCH_INIH)
        vecGoals.push_back({"BM_ReaderOnly/100", "BM_InihParse/100", 0.25,
                            "reader at least 4x as fast as inih's parser"});
        vecGoals.push_back({"BM_ReaderOnly/100", "BM_InihParseToMap/100", 0,
                            "reader against inih filling a map of maps"});
#else
        std::printf("inih was not found at build time: no comparison with its parser\n");
#endif
        return RunAndCheck(argc, argv, vecGoals);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "refresh_bench: %s\n", e.what());
        return 2;
    }
}
