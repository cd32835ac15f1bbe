// Cost of GetDeviceInfo on a loaded 100-device table against a bare two-level std::map lookup
// that copies the same key and value.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DeviceInfoParser.h"

using namespace benchsupport;

namespace {

constexpr int kDevices = 100;
constexpr size_t kCases = 1024;  // a power of two: the loops pick a case with a mask
constexpr int kOutSize = 256;

// One question: a USB device path as the host passes it, the id it holds, a key and its value.
struct CCase
{
    std::string strPath;
    std::string strId;
    std::string strKey;
    std::string strValue;
};

std::vector<CCase> g_vecCases;
CDeviceInfoParser* g_pParser = nullptr;
std::map<std::string, std::map<std::string, std::string>> g_mapBaseline;

void BM_GetDeviceInfo(benchmark::State& state)
{
    if (g_pParser == nullptr) {
        state.SkipWithError("the table was not loaded");
        return;
    }
    // Owned, writable copies: the export takes char*.
    std::vector<std::string> vecPaths, vecKeys;
    for (const CCase& c : g_vecCases) {
        vecPaths.push_back(c.strPath);
        vecKeys.push_back(c.strKey);
    }
    char szOut[kOutSize];
    size_t i = 0, nMissed = 0;
    for (auto _ : state) {
        const size_t n = i++ & (kCases - 1);
        nMissed += !GetDeviceInfo(g_pParser, &vecPaths[n][0], &vecKeys[n][0], szOut, kOutSize);
        benchmark::DoNotOptimize(szOut);
    }
    if (nMissed != 0)
        state.SkipWithError("a query answered false");
}

// The same questions asked of a bare two-level std::map keyed by the id already cut: find the
// device, find the key (given as the host gives it, a char*), copy the value into the buffer with
// its NUL. Nothing is inserted on a miss and nothing is copied twice.
void BM_MapLookup(benchmark::State& state)
{
    std::vector<const char*> vecKeys;
    for (const CCase& c : g_vecCases)
        vecKeys.push_back(c.strKey.c_str());
    char szOut[kOutSize];
    size_t i = 0, nMissed = 0;
    for (auto _ : state) {
        const size_t n = i++ & (kCases - 1);
        const auto itDevice = g_mapBaseline.find(g_vecCases[n].strId);
        if (itDevice == g_mapBaseline.end()) {
            ++nMissed;
            continue;
        }
        const auto itValue = itDevice->second.find(vecKeys[n]);
        if (itValue == itDevice->second.end() || itValue->second.empty() ||
            itValue->second.size() + 1 > static_cast<size_t>(kOutSize)) {
            ++nMissed;
            continue;
        }
        std::memcpy(szOut, itValue->second.c_str(), itValue->second.size() + 1);
        benchmark::DoNotOptimize(szOut);
    }
    if (nMissed != 0)
        state.SkipWithError("a lookup found nothing");
}

BENCHMARK(BM_GetDeviceInfo)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_MapLookup)->Unit(benchmark::kNanosecond)->UseRealTime();

// Spreads the questions over every device and many keys, so neither side answers from one hot entry.
void MakeCases(const std::vector<CSection>& vecSections)
{
    for (size_t i = 0; i < kCases; ++i) {
        const CSection& section = vecSections[(i * 37) % vecSections.size()];
        const auto& line = section.vecLines[(i * 11) % section.vecLines.size()];
        std::string strLower = section.strId;
        for (char& c : strLower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        g_vecCases.push_back({"\\\\?\\usb#" + strLower +
                                  "&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}",
                              section.strId, line.first, line.second});
    }
    for (const CSection& section : vecSections)  // the whole table, as the library holds it
        for (const auto& line : section.vecLines)
            g_mapBaseline[section.strId].emplace(line.first, line.second);
}

// Every case answers its own value through the library, so the timed loop measures real answers.
bool CheckCases(std::string& strWhy)
{
    char szOut[kOutSize];
    for (const CCase& c : g_vecCases) {
        std::string strPath = c.strPath, strKey = c.strKey;
        if (!GetDeviceInfo(g_pParser, &strPath[0], &strKey[0], szOut, kOutSize) || c.strValue != szOut) {
            strWhy = "no answer for " + c.strId + " " + c.strKey;
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        CScratchDir scratch;
        const std::vector<CSection> vecSections = MakeSections(kDevices);
        WriteWholeFile(scratch.Path() + "/DeviceInfo", EncryptDeviceInfo(RenderIni(vecSections)));
        MakeCases(vecSections);

        std::unique_ptr<CDeviceInfoParser, void (*)(CDeviceInfoParser*)> parser(CreateInstance(),
                                                                              DisposeInstance);
        std::string strWhy = "UpdateDeviceInfo answered false";
        {
            CScopedCwd cwd(scratch.Path());
            if (parser && cwd.Ok() && UpdateDeviceInfo(parser.get())) {
                g_pParser = parser.get();
                if (!CheckCases(strWhy))
                    g_pParser = nullptr;
            }
        }
        if (g_pParser == nullptr)
            std::fprintf(stderr, "query_bench: %s\n", strWhy.c_str());

        const std::vector<CGoal> vecGoals = {
            {"BM_GetDeviceInfo", "BM_MapLookup", 1.5, "query at most 1.5x a bare map lookup"},
        };
        return RunAndCheck(argc, argv, vecGoals);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "query_bench: %s\n", e.what());
        return 2;
    }
}
