// Files made to be slow against ordinary ones: a refresh and `deviceinfo check` of 10,000 and
// 100,000 section names that all collide under the reader's former unkeyed hash, against names
// of the same length and alphabet drawn at random. Goal: within 3 times the ordinary figures.
// Before the run, single refreshes of the colliding file, of a 64 MiB file of 100,000+ ordinary
// sections and of the reader's worst case for its memory are timed, with their peak memory, in
// processes of their own.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DeviceInfoParser.h"
#include "support/CollidingNames.h"

using namespace benchsupport;

extern char** environ;

namespace {

const int kNameCounts[] = {10000, 100000};

struct CFixture
{
    std::string strDir;  // holds DeviceInfo
    size_t nEncryptedSize = 0;
};

std::map<std::string, CFixture> g_mapFixtures;  // "flood/10000", "ordinary/10000", ...

std::string FixtureName(bool bFlood, int64_t nNames)
{
    return std::string(bFlood ? "flood/" : "ordinary/") + std::to_string(nNames);
}

const CFixture* FixtureFor(benchmark::State& state, bool bFlood)
{
    const auto it = g_mapFixtures.find(FixtureName(bFlood, state.range(0)));
    if (it == g_mapFixtures.end()) {
        state.SkipWithError("no fixture for this count");
        return nullptr;
    }
    return &it->second;
}

// Refreshes from the DeviceInfo in strDir for each iteration; an error when nothing loads.
void RefreshIn(benchmark::State& state, const std::string& strDir)
{
    CScopedCwd cwd(strDir);
    std::unique_ptr<CDeviceInfoParser, void (*)(CDeviceInfoParser*)> parser(CreateInstance(),
                                                                          DisposeInstance);
    char szIds[4096];
    if (!cwd.Ok() || !parser) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(UpdateDeviceInfo(parser.get()));
    if (!GetAllDevicePnpId(parser.get(), szIds, sizeof szIds))
        state.SkipWithError("the refresh loaded no section");
}

// One refresh of the fixture's DeviceInfo through the plain exports. The file's name list does
// not fit its 2048 bytes, so the refresh answers false: its time is what counts.
void Refresh(benchmark::State& state, bool bFlood)
{
    const CFixture* pFixture = FixtureFor(state, bFlood);
    if (pFixture == nullptr)
        return;
    RefreshIn(state, pFixture->strDir);
    state.counters["file_KB"] = static_cast<double>(pFixture->nEncryptedSize) / 1024.0;
}

void BM_FloodRefresh(benchmark::State& state)
{
    Refresh(state, true);
}

void BM_OrdinaryRefresh(benchmark::State& state)
{
    Refresh(state, false);
}

// `deviceinfo check` of the fixture's DeviceInfo as a process of its own, output discarded.
void Check(benchmark::State& state, bool bFlood)
{
    const CFixture* pFixture = FixtureFor(state, bFlood);
    if (pFixture == nullptr)
        return;
    const std::string strFile = pFixture->strDir + "/DeviceInfo";
    char szTool[] = DIP_DEVICEINFO_TOOL;
    char szCheck[] = "check";
    std::vector<char> vecFile(strFile.begin(), strFile.end());
    vecFile.push_back('\0');
    char* apszArgs[] = {szTool, szCheck, vecFile.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    bool bAll = true;
    for (auto _ : state) {
        pid_t pid = -1;
        int nStatus = 0;
        // check exits 1: the file's name list does not fit the load's buffer.
        bAll &= posix_spawn(&pid, szTool, &actions, nullptr, apszArgs, environ) == 0 &&
                waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) <= 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (!bAll)
        state.SkipWithError("deviceinfo check did not run to its end");
}

void BM_FloodCheck(benchmark::State& state)
{
    Check(state, true);
}

void BM_OrdinaryCheck(benchmark::State& state)
{
    Check(state, false);
}

std::string g_strLargeDir;  // a 64 MiB DeviceInfo of 100,000+ ordinary sections

// A refresh of the 64 MiB file, which loads the sections the 2048-byte name list delivers.
void BM_LargeRefresh(benchmark::State& state)
{
    RefreshIn(state, g_strLargeDir);
}

void NameCounts(benchmark::internal::Benchmark* pBench)
{
    for (int n : kNameCounts)
        pBench->Arg(n);
    pBench->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_FloodRefresh)->Apply(NameCounts);
BENCHMARK(BM_OrdinaryRefresh)->Apply(NameCounts);
BENCHMARK(BM_FloodCheck)->Apply(NameCounts);
BENCHMARK(BM_OrdinaryCheck)->Apply(NameCounts);
BENCHMARK(BM_LargeRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

long ReadStatusKiB(const char* pszField)  // a "VmRSS"-style line of /proc/self/status
{
    std::ifstream in("/proc/self/status");
    std::string strLine;
    const size_t nField = std::strlen(pszField);
    while (std::getline(in, strLine))
        if (strLine.compare(0, nField, pszField) == 0 && strLine[nField] == ':')
            return std::strtol(strLine.c_str() + nField + 1, nullptr, 10);
    return -1;
}

// One refresh of the current directory's DeviceInfo in this process, which does nothing else:
// its time and how far its peak resident memory rose above what the process held before it.
int MeasurePeak(const char* pszWhat)
{
    CDeviceInfoParser* pParser = CreateInstance();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts afresh from here
    const long nBeforeKiB = ReadStatusKiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const bool bResult = UpdateDeviceInfo(pParser);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long nPeakKiB = ReadStatusKiB("VmHWM");
    std::printf("one refresh of %s: %.3f s, answered %s, peak RSS %.1f MiB above the %.1f MiB "
                "before it\n",
                pszWhat, dSeconds, bResult ? "true" : "false", (nPeakKiB - nBeforeKiB) / 1024.0,
                nBeforeKiB / 1024.0);
    DisposeInstance(pParser);
    return 0;
}

// Runs MeasurePeak in a new process of this program, in strDir.
void MeasurePeakIn(const std::string& strDir, const char* pszWhat)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(strDir.c_str()) == 0)
            execl("/proc/self/exe", "flood_bench", "--measure-peak", pszWhat, static_cast<char*>(nullptr));
        _exit(127);
    }
    int nStatus = 0;
    if (pid == -1 || waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        std::printf("the peak of %s could not be measured\n", pszWhat);
}

// 100,000+ device sections of about 620 bytes each (an id, a capture filter name and ten short
// settings), about nBytes in all.
std::string OrdinarySections(size_t nBytes)
{
    const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _.,:-";
    uint32_t nSeed = 0x2545F491u;
    std::string strIni;
    strIni.reserve(nBytes + 1024);
    char szLine[160];
    for (unsigned i = 0; strIni.size() < nBytes; ++i) {
        std::snprintf(szLine, sizeof szLine, "[VID_%04X&PID_%04X]\r\nCaptureFilterName=USB Video Device %u\r\n",
                      0x1000 + (i >> 16), i & 0xFFFF, i);
        strIni += szLine;
        for (int nKey = 0; nKey < 10; ++nKey) {
            std::string strValue(30 + nSeed % 31, ' ');
            for (char& c : strValue) {
                nSeed = nSeed * 1664525u + 1013904223u;
                c = kAlphabet[(nSeed >> 8) % (sizeof(kAlphabet) - 1)];
            }
            std::snprintf(szLine, sizeof szLine, "Setting%02d=%s\r\n", nKey, strValue.c_str());
            strIni += szLine;
        }
    }
    return strIni;
}

// The reader's worst case for its memory of those tried: sections of four-letter names and one
// 109-character line each, which its store just keeps 65,536 of (the section list and the index
// have just doubled), and as many again that it cannot keep.
std::string SectionsAtTheStoreBound(size_t nBytes)
{
    const std::string strLine = "k=" + std::string(107, 'x') + "\r\n";
    std::string strIni;
    strIni.reserve(nBytes + 256);
    char szName[16];
    for (unsigned i = 0; strIni.size() < nBytes; ++i) {
        std::snprintf(szName, sizeof szName, "[%c%c%c%c]\r\n", 'a' + i % 26, 'a' + i / 26 % 26,
                      'a' + i / 676 % 26, 'a' + i / 17576 % 26);
        strIni += szName;
        strIni += strLine;
    }
    return strIni;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--measure-peak") == 0)
        return MeasurePeak(argv[2]);
    try {
        CScratchDir scratch;
        for (const bool bFlood : {true, false}) {
            for (int n : kNameCounts) {
                const std::string strName = FixtureName(bFlood, n);
                CFixture& fixture = g_mapFixtures[strName];
                fixture.strDir = scratch.Sub(bFlood ? "flood" + std::to_string(n) : "ordinary" + std::to_string(n));
                const std::vector<std::string> vecNames =
                    bFlood ? floodnames::CollidingNames(n) : floodnames::OrdinaryNames(n);
                const std::string strEncrypted = EncryptDeviceInfo(floodnames::SectionsText(vecNames));
                WriteWholeFile(fixture.strDir + "/DeviceInfo", strEncrypted);
                fixture.nEncryptedSize = strEncrypted.size();
            }
        }
        std::printf("DeviceInfo: %d section names of %zu characters, %zu bytes encrypted\n",
                    kNameCounts[1], floodnames::kNameLength,
                    g_mapFixtures[FixtureName(true, kNameCounts[1])].nEncryptedSize);

        const std::string strLarge = g_strLargeDir = scratch.Sub("large");
        const std::string strLargeIni = OrdinarySections(64u << 20);
        WriteWholeFile(strLarge + "/DeviceInfo", EncryptDeviceInfo(strLargeIni));
        const std::string strBound = scratch.Sub("bound");
        WriteWholeFile(strBound + "/DeviceInfo", EncryptDeviceInfo(SectionsAtTheStoreBound(24u << 20)));
        size_t nLargeSections = 0;
        for (size_t nAt = strLargeIni.find("\n["); nAt != std::string::npos; nAt = strLargeIni.find("\n[", nAt + 1))
            ++nLargeSections;
        std::printf("64 MiB file: %zu sections, %zu bytes plain\n", nLargeSections + 1, strLargeIni.size());
        MeasurePeakIn(strLarge, "64 MiB of ordinary sections");
        MeasurePeakIn(strBound, "24 MiB of sections at the store's bound");
        MeasurePeakIn(g_mapFixtures[FixtureName(true, kNameCounts[1])].strDir, "100,000 colliding names");

        std::vector<CGoal> vecGoals;
        for (int n : kNameCounts) {
            const std::string strCount = std::to_string(n);
            vecGoals.push_back({"BM_FloodRefresh/" + strCount, "BM_OrdinaryRefresh/" + strCount, 3.0,
                                "refresh of colliding names at most 3x ordinary ones, " + strCount});
            vecGoals.push_back({"BM_FloodCheck/" + strCount, "BM_OrdinaryCheck/" + strCount, 3.0,
                                "check of colliding names at most 3x ordinary ones, " + strCount});
        }
        vecGoals.push_back({"BM_OrdinaryRefresh/100000", "BM_OrdinaryRefresh/10000", 0,
                            "growth of an ordinary refresh from 10,000 to 100,000 names"});
        vecGoals.push_back({"BM_FloodRefresh/100000", "BM_FloodRefresh/10000", 0,
                            "growth of a colliding refresh from 10,000 to 100,000 names"});
        return RunAndCheck(argc, argv, vecGoals);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "flood_bench: %s\n", e.what());
        return 2;
    }
}
