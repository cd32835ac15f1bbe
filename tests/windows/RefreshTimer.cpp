// Times UpdateDeviceInfo of the DLL on DeviceInfo files of 10, 50 and 100 nearly full sections
// (the Linux refresh benchmark's files) against a bare read of the same file in 4 KB chunks, with
// the system's performance counter, and prints the two ratios of the goals (100 sections at most
// 15 times the bare read, at most 12 times 10 sections). Figures only: it checks that every
// refresh answers true and that the table holds every section, nothing else.
// Usage: refresh_timer [ROUNDS] (under Wine: cmake/wine-run.sh PREFIX refresh_timer.exe).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GeneratedSections.h"
#include "support/TestSupport.h"

namespace {

typedef void* (__cdecl* PFN_CREATE)(void);
typedef void (__cdecl* PFN_DISPOSE)(void* pParser);
typedef unsigned char (__cdecl* PFN_UPDATE)(void* pParser);
typedef unsigned char (__cdecl* PFN_LIST)(void* pParser, char* pszOut, int nOutSize);

constexpr size_t kChunkSize = 4096;     // as the decoder reads
constexpr int kCallsPerRound = 20;

double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& stop, const LARGE_INTEGER& frequency)
{
    return static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    return vec[vec.size() / 2];
}

// Reads the file in the decoder's chunks; the bytes read.
size_t ReadFileBare(const char* pszPath)
{
    std::FILE* pFile = std::fopen(pszPath, "rb");
    if (pFile == nullptr)
        return 0;
    static char chunk[kChunkSize];
    size_t nTotal = 0, n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pFile)) > 0)
        nTotal += n;
    std::fclose(pFile);
    return nTotal;
}

// An export as the function type it has (through void (*)(), the type that converts to any).
template <typename Function>
Function Resolve(HMODULE hDll, const char* pszName)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(hDll, pszName)));
}

}  // namespace

int main(int argc, char** argv)
{
    const int nRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    HMODULE hDll = LoadLibraryA("DeviceInfoParser.dll");
    if (hDll == nullptr) {
        std::printf("LoadLibraryA failed: %lu\n", GetLastError());
        return 2;
    }
    const auto pfnCreate = Resolve<PFN_CREATE>(hDll, "CreateInstance");
    const auto pfnDispose = Resolve<PFN_DISPOSE>(hDll, "DisposeInstance");
    const auto pfnUpdate = Resolve<PFN_UPDATE>(hDll, "UpdateDeviceInfo");
    const auto pfnList = Resolve<PFN_LIST>(hDll, "GetAllDevicePnpId");
    if (pfnCreate == nullptr || pfnDispose == nullptr || pfnUpdate == nullptr || pfnList == nullptr) {
        std::printf("an export is missing\n");
        return 2;
    }
    void* pParser = pfnCreate();
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);

    int nExit = 0;
    double dRefresh10 = 0, dRefresh100 = 0, dRead100 = 0;
    std::printf("%-9s %9s %12s %10s %8s\n", "sections", "file_KB", "refresh_us", "read_us", "ratio");
    for (int nSections : {10, 50, 100}) {
        testsupport::ScopedWorkDir dir;  // the current directory until it goes
        const std::string strEncrypted = testsupport::MakeDeviceInfo(
            benchsupport::RenderIni(benchsupport::MakeSections(nSections)));
        testsupport::WriteFile("DeviceInfo", strEncrypted);

        std::vector<char> list(1 << 16);
        if (!pfnUpdate(pParser) || !pfnList(pParser, list.data(), static_cast<int>(list.size())) ||
            std::count(list.data(), list.data() + std::char_traits<char>::length(list.data()), ',') !=
                nSections) {
            std::printf("%d sections: the refresh did not load every section\n", nSections);
            nExit = 1;
            continue;
        }
        std::vector<double> vecRefresh, vecRead;
        bool bAll = true;
        for (int nRound = 0; nRound < nRounds; ++nRound) {
            // Alternating, so that load elsewhere on the machine falls on both.
            LARGE_INTEGER start, stop;
            QueryPerformanceCounter(&start);
            for (int i = 0; i < kCallsPerRound; ++i)
                bAll &= pfnUpdate(pParser) != 0;
            QueryPerformanceCounter(&stop);
            vecRefresh.push_back(Seconds(start, stop, frequency) / kCallsPerRound);

            QueryPerformanceCounter(&start);
            for (int i = 0; i < kCallsPerRound; ++i)
                bAll &= ReadFileBare("DeviceInfo") == strEncrypted.size();
            QueryPerformanceCounter(&stop);
            vecRead.push_back(Seconds(start, stop, frequency) / kCallsPerRound);
        }
        if (!bAll) {
            std::printf("%d sections: a refresh or a read failed\n", nSections);
            nExit = 1;
        }
        const double dRefresh = Median(vecRefresh) * 1e6, dRead = Median(vecRead) * 1e6;
        if (nSections == 10)
            dRefresh10 = dRefresh;
        if (nSections == 100) {
            dRefresh100 = dRefresh;
            dRead100 = dRead;
        }
        std::printf("%-9d %9.1f %12.1f %10.1f %8.2f\n", nSections, strEncrypted.size() / 1024.0, dRefresh,
                    dRead, dRefresh / dRead);
    }
    pfnDispose(pParser);
    std::printf("medians of %d rounds of %d calls each\n", nRounds, kCallsPerRound);
    if (dRefresh10 > 0 && dRead100 > 0) {
        const double dToRead = dRefresh100 / dRead100, dToTen = dRefresh100 / dRefresh10;
        std::printf("100 sections / bare read: %.2f (goal 15: %s); 100 sections / 10: %.2f (goal 12: %s)\n",
                    dToRead, dToRead <= 15 ? "met" : "missed", dToTen, dToTen <= 12 ? "met" : "missed");
    }
    return nExit;
}
