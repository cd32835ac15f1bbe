// The shared library's end: hosts that end while their threads still call it, and hosts that load
// and unload it again and again. Neither links the library: the first runs ExitHost, the second
// loads it with dlopen.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DeviceInfoParser.h"
#include "support/TestSupport.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

extern char** environ;

namespace {

using testsupport::ScopedWorkDir;

// Devices enough that a table left behind by an unload is far above the heap's noise.
std::string ManyDevices(int nDevices)
{
    std::string strIni;
    for (int n = 0; n < nDevices; ++n) {
        char szSection[160];
        std::snprintf(szSection, sizeof szSection,
                      "[VID_%04X&PID_%04X]\r\nCaptureFilterName=Exit Host Device %d\r\n"
                      "Width=%d\r\nHeight=1080\r\n",
                      n, n, n, 1000 + n);
        strIni += szSection;
    }
    return strIni;
}

// Bytes allocated and not yet freed. The test runs with glibc's per-thread cache off
// (GLIBC_TUNABLES), whose chunks would count as in use; 0 under valgrind, whose allocator glibc
// cannot see.
size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Long walks and a long destruction: a table destroyed under them is walked after it was freed.
constexpr int kExitHostDevices = 64;

// How ExitHost ended: "exit 0", "exit N", "signal N", or "hung" when it had not ended after 20 s
// (then it is killed; a run takes well under one).
std::string RunExitHost(const char* pszHow, int nSeed, bool bOnlyQuestions = false)
{
    std::string strSeed = std::to_string(nSeed);
    char szQuestions[] = "questions";
    char* apszArgs[] = {const_cast<char*>(DIP_EXIT_HOST), const_cast<char*>(pszHow), &strSeed[0],
                        bOnlyQuestions ? szQuestions : nullptr, nullptr};
    // The host gets glibc's allocator as it comes, without the tuning of this test program.
    std::vector<char*> environment;
    for (char** ppsz = environ; *ppsz != nullptr; ++ppsz)
        if (std::strncmp(*ppsz, "GLIBC_TUNABLES=", 15) != 0)
            environment.push_back(*ppsz);
    environment.push_back(nullptr);
    pid_t nChild = 0;
    if (posix_spawn(&nChild, DIP_EXIT_HOST, nullptr, nullptr, apszArgs, environment.data()) != 0)
        return "not started";
    int nStatus = 0;
    pid_t nEnded = 0;
    for (int nWait = 0; nWait < 2000 && (nEnded = waitpid(nChild, &nStatus, WNOHANG)) == 0; ++nWait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (nEnded == 0) {
        kill(nChild, SIGKILL);
        waitpid(nChild, &nStatus, 0);
        return "hung";
    }
    if (nEnded != nChild)
        return "lost";
    if (WIFSIGNALED(nStatus))
        return "signal " + std::to_string(WTERMSIG(nStatus));
    return "exit " + std::to_string(WEXITSTATUS(nStatus));
}

}  // namespace

TEST(Unload, HostEndsWhileItsThreadsCall)
{
    ScopedWorkDir dir;
    testsupport::WriteFile("DeviceInfo",
                           testsupport::MakeDeviceInfo(ManyDevices(kExitHostDevices)));
    constexpr int kRuns = 50;
    int nClean = 0;
    for (int n = 0; n < kRuns; ++n) {
        const char* pszHow = n % 2 == 0 ? "exit" : "return";
        const std::string strEnd = RunExitHost(pszHow, n);
        EXPECT_EQ(strEnd, "exit 0") << "run " << n << " (" << pszHow << ")";
        nClean += strEnd == "exit 0";
    }
    std::printf("exit host: %d of %d runs ended cleanly\n", nClean, kRuns);
}

// The same with threads that only ask for settings of ids the table holds: no call token keeps
// the state, only the shield that such a question holds while it reads the table.
TEST(Unload, HostEndsWhileItsThreadsAsk)
{
    ScopedWorkDir dir;
    testsupport::WriteFile("DeviceInfo",
                           testsupport::MakeDeviceInfo(ManyDevices(kExitHostDevices)));
    constexpr int kRuns = 30;
    for (int n = 0; n < kRuns; ++n) {
        const char* pszHow = n % 2 == 0 ? "exit" : "return";
        EXPECT_EQ(RunExitHost(pszHow, n, true), "exit 0") << "run " << n << " (" << pszHow << ")";
    }
}

namespace {

struct Library
{
    void* hLibrary = nullptr;
    CDeviceInfoParser* (*pfnCreate)() = nullptr;
    void (*pfnDispose)(CDeviceInfoParser*) = nullptr;
    bool (*pfnUpdate)(CDeviceInfoParser*) = nullptr;
    bool (*pfnList)(CDeviceInfoParser*, char*, int) = nullptr;

    bool Load()
    {
        hLibrary = dlopen(DIP_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (hLibrary == nullptr)
            return false;
        pfnCreate = reinterpret_cast<decltype(pfnCreate)>(dlsym(hLibrary, "CreateInstance"));
        pfnDispose = reinterpret_cast<decltype(pfnDispose)>(dlsym(hLibrary, "DisposeInstance"));
        pfnUpdate = reinterpret_cast<decltype(pfnUpdate)>(dlsym(hLibrary, "UpdateDeviceInfo"));
        pfnList = reinterpret_cast<decltype(pfnList)>(dlsym(hLibrary, "GetAllDevicePnpId"));
        return pfnCreate != nullptr && pfnDispose != nullptr && pfnUpdate != nullptr &&
               pfnList != nullptr;
    }
};

// One load and unload, with a refresh and a listing between them when bUse; answers whether each
// step worked and the library left. nHeapLoaded: the heap in use just before the unload.
bool Cycle(bool bUse, size_t& nHeapLoaded)
{
    Library library;
    if (!library.Load())
        return false;
    bool bAnswered = true;
    if (bUse) {
        CDeviceInfoParser* pParser = library.pfnCreate();
        static char szList[8192];
        bAnswered = pParser != nullptr && library.pfnUpdate(pParser) &&
                    library.pfnList(pParser, szList, sizeof szList);
        library.pfnDispose(pParser);
    }
    nHeapLoaded = HeapInUse();
    if (dlclose(library.hLibrary) != 0)
        return false;
    // Still mapped, its state would never have been released: the check below would prove nothing.
    void* hStill = dlopen(DIP_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (hStill != nullptr) {
        dlclose(hStill);
        return false;
    }
    return bAnswered;
}

// How much the heap grew over nCycles cycles.
long Growth(int nCycles, bool bUse, size_t& nHeapLoaded)
{
    const size_t nBefore = HeapInUse();
    for (int n = 0; n < nCycles; ++n)
        if (!Cycle(bUse, nHeapLoaded)) {
            ADD_FAILURE() << "cycle " << n << ": " << dlerror();
            break;
        }
    return static_cast<long>(HeapInUse() - nBefore);
}

}  // namespace

TEST(Unload, LoadUnloadCyclesLeaveTheHeapAsItWas)
{
    ScopedWorkDir dir;
    testsupport::WriteFile("DeviceInfo", testsupport::MakeDeviceInfo(ManyDevices(64)));
    constexpr int kCycles = 100;
    constexpr long kSlack = 1024;  // far below one table
    size_t nHeapLoaded = 0;
    Growth(3, true, nHeapLoaded);  // the loader's and the allocator's first-use allocations
    ASSERT_FALSE(HasFailure());
    // What loading and unloading costs by itself, whatever the library does (the address
    // sanitizer keeps a little of each module it saw; glibc alone keeps nothing).
    const long nLoaderGrowth = Growth(kCycles, false, nHeapLoaded);
    const size_t nHeapBefore = HeapInUse();
    const long nGrowth = Growth(kCycles, true, nHeapLoaded);
    const size_t nHeapAfter = HeapInUse();
    if (nHeapLoaded == 0) {
        std::printf("the heap cannot be measured here: the allocator's own leak check judges\n");
        return;
    }
    std::printf("%d load/unload cycles with a refresh each: heap in use %zu bytes before, %zu "
                "after, %zu with a table loaded; %ld bytes of growth by loading alone\n",
                kCycles, nHeapBefore, nHeapAfter, nHeapLoaded, nLoaderGrowth);
    EXPECT_GT(static_cast<long>(nHeapLoaded - nHeapBefore), 4 * kSlack)
        << "a loaded table must stand out";
    EXPECT_LE(nGrowth, nLoaderGrowth + kSlack);
}
