// Hosts that fork: while other threads refresh and query, and from a signal handler that
// interrupted a call on the forking thread. Every child refreshes, asks and lists within a few
// seconds, and the parent goes on. Through the shared library, whose handlers are registered at
// its load.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DeviceInfoParser.h"
#include "support/TestSupport.h"

using testsupport::MakeDeviceInfo;
using testsupport::ScopedWorkDir;
using testsupport::WriteFile;

namespace {

constexpr unsigned kChildSeconds = 5;     // a forked child that takes longer hangs
constexpr unsigned kHostSeconds = 240;    // the forking host itself: only a deadlock gets there

// Exit codes of a forked child.
enum ChildExit
{
    kChildOk = 0,
    kChildRefreshFailed = 10,
    kChildAskFailed = 11,
    kChildListFailed = 12,
    kChildAudioFailed = 13,
};

// A DeviceInfo of nSections devices (at most 100, as the name list holds them) with nLines
// settings more each; the first is VID_ABCD&PID_1234 with Width=1920.
std::string Ini(int nSections, int nLines)
{
    std::string strIni = "[VID_ABCD&PID_1234]\r\nCaptureFilterName=Some Capture Device\r\nWidth=1920\r\n";
    char szLine[128];
    for (int i = 1; i < nSections; ++i) {
        std::snprintf(szLine, sizeof szLine,
                      "[VID_%04X&PID_0001]\r\nCaptureFilterName=Camera %d\r\nWidth=%d\r\nHeight=%d\r\n",
                      0x1000 + i, i, 640 + i, 480 + i);
        strIni += szLine;
        for (int n = 0; n < nLines; ++n) {
            std::snprintf(szLine, sizeof szLine, "Setting%02d=value %d of camera %d\r\n", n, n, i);
            strIni += szLine;
        }
    }
    return strIni;
}

std::string Listing(int nSections)
{
    std::string str;
    char szId[32];
    for (int i = 1; i < nSections; ++i) {
        std::snprintf(szId, sizeof szId, "VID_%04X&PID_0001,", 0x1000 + i);
        str += szId;
    }
    return str + "VID_ABCD&PID_1234,";
}

// What every forked child does: refresh, ask by path and by endpoint, list, all through the plain
// exports, then _exit with what it found. Never returns.
[[noreturn]] void ChildRefreshesAsksAndLists(const std::string& strListing)
{
    alarm(kChildSeconds);
    CDeviceInfoParser* pParser = CreateInstance();
    char szPath[] = "\\\\?\\usb#vid_abcd&pid_1234&mi_00#6&1a2b3c4d&0&0000#{0}";
    char szEndpoint[] = "Microphone (Some Capture Device)";
    char szKey[] = "Width";
    char szOut[8192];
    if (!UpdateDeviceInfo(pParser))
        _exit(kChildRefreshFailed);
    if (!GetDeviceInfo(pParser, szPath, szKey, szOut, sizeof szOut) || std::strcmp(szOut, "1920") != 0)
        _exit(kChildAskFailed);
    if (!GetAudioDeviceInfo(pParser, szEndpoint, szKey, szOut, sizeof szOut) || std::strcmp(szOut, "1920") != 0)
        _exit(kChildAudioFailed);
    if (!GetAllDevicePnpId(pParser, szOut, sizeof szOut) || strListing != szOut)
        _exit(kChildListFailed);
    DisposeInstance(pParser);
    _exit(kChildOk);
}

// How the forked children ended.
struct Outcomes
{
    int nOk = 0;
    int nHung = 0;    // stopped by their alarm
    int nFailed = 0;  // a wrong answer, or another death
    std::string strFirstFailure;

    void Add(int nStatus)
    {
        if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == kChildOk) {
            ++nOk;
            return;
        }
        const bool bHung = WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGALRM;
        (bHung ? nHung : nFailed) += 1;
        if (strFirstFailure.empty())
            strFirstFailure = WIFEXITED(nStatus) ? "exit " + std::to_string(WEXITSTATUS(nStatus))
                                                 : std::string("signal ") + strsignal(WTERMSIG(nStatus));
    }
};

int WaitFor(pid_t pid)
{
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) == -1 && errno == EINTR) {
    }
    return nStatus;
}

// Memcheck checks every forked child for leaks as it ends; in a child of a multithreaded host
// what the parent's other threads held is lost by the nature of fork, which it counts as leaks.
bool UnderValgrind()
{
    const char* pszPreload = std::getenv("LD_PRELOAD");
    return pszPreload != nullptr && std::strstr(pszPreload, "vgpreload") != nullptr;
}

}  // namespace

// Two threads refresh and two query without pause while the host forks 200 times at random
// moments; before, 100 of 100 children of such a host hung on their first refresh. Every child
// answers right, none hangs, and the parent's threads and a last refresh go on.
TEST(ForkingHost, ChildrenOfABusyHostNeverHang)
{
    if (UnderValgrind())
        GTEST_SKIP() << "memcheck counts what the vanished threads held in each child as leaked";
    const hostile::ChildOutcome outcome = hostile::RunInChild(
        [] {
            constexpr int kSections = 40;
            constexpr int kForks = 200;
            ScopedWorkDir dir;
            WriteFile("DeviceInfo", MakeDeviceInfo(Ini(kSections, 0)));
            const std::string strListing = Listing(kSections);
            CDeviceInfoParser* pParser = CreateInstance();
            ASSERT_TRUE(UpdateDeviceInfo(pParser));

            std::atomic<bool> bStop{false};
            std::atomic<long> nCalls{0}, nWrong{0};
            std::vector<std::thread> vecThreads;
            for (int i = 0; i < 2; ++i)
                vecThreads.emplace_back([&] {
                    while (!bStop.load()) {
                        nWrong += UpdateDeviceInfo(pParser) ? 0 : 1;
                        ++nCalls;
                    }
                });
            for (int i = 0; i < 2; ++i)
                vecThreads.emplace_back([&] {
                    char szPath[] = "vid_abcd&pid_1234";
                    char szKey[] = "Width";
                    char szOut[8192];
                    while (!bStop.load()) {
                        nWrong += GetDeviceInfo(pParser, szPath, szKey, szOut, sizeof szOut) &&
                                          std::strcmp(szOut, "1920") == 0
                                      ? 0
                                      : 1;
                        nWrong += GetAllDevicePnpId(pParser, szOut, sizeof szOut) ? 0 : 1;
                        ++nCalls;
                    }
                });

            // The children run while the host goes on forking; each ends within its alarm.
            std::mt19937 random(std::random_device{}());
            std::vector<pid_t> vecChildren;
            double dLongestFork = 0, dForks = 0;
            for (int i = 0; i < kForks; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                const auto start = std::chrono::steady_clock::now();
                const pid_t pid = fork();
                if (pid == 0)
                    ChildRefreshesAsksAndLists(strListing);
                const double dFork = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                dLongestFork = std::max(dLongestFork, dFork);
                dForks += dFork;
                ASSERT_NE(pid, -1);
                vecChildren.push_back(pid);
            }
            std::printf("fork() took %.2f ms on average, at most %.2f ms\n", 1000 * dForks / kForks,
                        1000 * dLongestFork);
            const long nCallsDuring = nCalls.load();
            bStop.store(true);
            for (std::thread& thread : vecThreads)
                thread.join();
            Outcomes outcomes;
            for (const pid_t pid : vecChildren)
                outcomes.Add(WaitFor(pid));
            std::printf("%d forks while the threads made %ld calls: %d children answered, %d hung, "
                        "%d failed%s%s\n",
                        kForks, nCallsDuring, outcomes.nOk, outcomes.nHung, outcomes.nFailed,
                        outcomes.strFirstFailure.empty() ? "" : "; first: ",
                        outcomes.strFirstFailure.c_str());
            EXPECT_EQ(outcomes.nOk, kForks);
            EXPECT_EQ(outcomes.nHung, 0);
            EXPECT_EQ(outcomes.nFailed, 0);
            EXPECT_EQ(nWrong.load(), 0);
            EXPECT_GT(nCallsDuring, kForks);  // the threads were busy all along
            EXPECT_TRUE(UpdateDeviceInfo(pParser));
            DisposeInstance(pParser);
        },
        kHostSeconds);
    std::printf("%s", outcome.strReport.c_str());
    EXPECT_TRUE(outcome.bPassed) << outcome.strReport;
}

namespace {

// The signal handler's side of the test below.
constexpr int kSignalForks = 60;
volatile sig_atomic_t g_bInRefresh = 0;   // the host thread is inside UpdateDeviceInfo
volatile sig_atomic_t g_bChild = 0;       // this process is a child forked by the handler
volatile sig_atomic_t g_nForks = 0;
volatile sig_atomic_t g_nForksInRefresh = 0;
pid_t g_aChildren[kSignalForks];

void ForkFromSignal(int)
{
    const int nSavedErrno = errno;
    if (!g_bChild && g_nForks < kSignalForks) {
        const sig_atomic_t bInRefresh = g_bInRefresh;
        const pid_t pid = fork();
        if (pid == 0) {
            g_bChild = 1;
        } else if (pid > 0) {
            g_aChildren[g_nForks] = pid;
            g_nForks = g_nForks + 1;
            g_nForksInRefresh = g_nForksInRefresh + bInRefresh;
        }
    }
    errno = nSavedErrno;
}

}  // namespace

// A signal handler forks while its thread is inside a refresh (holding the refresh lock, perhaps
// the table's too) or a query: the fork must not wait for a lock its own thread holds. In the
// child the interrupted call completes, and then everything answers.
TEST(ForkingHost, ForkFromSignalHandlerInsideARefresh)
{
    const hostile::ChildOutcome outcome = hostile::RunInChild(
        [] {
            constexpr int kSections = 100;  // of 40 lines each: a refresh of a few milliseconds
            ScopedWorkDir dir;
            WriteFile("DeviceInfo", MakeDeviceInfo(Ini(kSections, 40)));
            const std::string strListing = Listing(kSections);
            CDeviceInfoParser* pParser = CreateInstance();
            ASSERT_TRUE(UpdateDeviceInfo(pParser));

            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_handler = ForkFromSignal;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            ASSERT_EQ(sigaction(SIGPROF, &action, nullptr), 0);
            struct itimerval timer;
            std::memset(&timer, 0, sizeof timer);
            timer.it_interval.tv_usec = 997;  // of the process's CPU time
            timer.it_value.tv_usec = 997;
            ASSERT_EQ(setitimer(ITIMER_PROF, &timer, nullptr), 0);

            char szPath[] = "vid_abcd&pid_1234";
            char szKey[] = "Width";
            char szOut[16384];
            bool bAnswers = true;
            const auto start = std::chrono::steady_clock::now();
            while (g_nForks < kSignalForks &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
                g_bInRefresh = 1;
                const bool bRefreshed = UpdateDeviceInfo(pParser);
                g_bInRefresh = 0;
                bAnswers = bAnswers && bRefreshed;
                if (g_bChild) {
                    // The fork's child: the refresh it was forked in ran to its end here too.
                    if (!bRefreshed)
                        _exit(kChildRefreshFailed);
                    ChildRefreshesAsksAndLists(strListing);
                }
                bAnswers = bAnswers && GetDeviceInfo(pParser, szPath, szKey, szOut, sizeof szOut) &&
                           GetAllDevicePnpId(pParser, szOut, sizeof szOut) && strListing == szOut;
                if (g_bChild)
                    ChildRefreshesAsksAndLists(strListing);
            }
            std::memset(&timer, 0, sizeof timer);
            setitimer(ITIMER_PROF, &timer, nullptr);
            Outcomes outcomes;
            for (int i = 0; i < g_nForks; ++i)
                outcomes.Add(WaitFor(g_aChildren[i]));
            std::printf("%d forks from a signal handler, %d of them inside a refresh: %d children "
                        "answered, %d hung, %d failed%s%s\n",
                        static_cast<int>(g_nForks), static_cast<int>(g_nForksInRefresh), outcomes.nOk,
                        outcomes.nHung, outcomes.nFailed, outcomes.strFirstFailure.empty() ? "" : "; first: ",
                        outcomes.strFirstFailure.c_str());
            EXPECT_EQ(g_nForks, kSignalForks);
            EXPECT_GE(g_nForksInRefresh, kSignalForks / 4) << "too few forks interrupted a refresh";
            EXPECT_EQ(outcomes.nOk, g_nForks);
            EXPECT_TRUE(bAnswers);
            EXPECT_TRUE(UpdateDeviceInfo(pParser));
            DisposeInstance(pParser);
        },
        kHostSeconds);
    std::printf("%s", outcome.strReport.c_str());
    EXPECT_TRUE(outcome.bPassed) << outcome.strReport;
}
