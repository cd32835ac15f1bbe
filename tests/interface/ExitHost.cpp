// A host that ends while its threads still call the library: 8 threads query and refresh through
// the six plain exports of the shared library, and the main thread ends the process under them,
// with exit() ("exit SEED") or by returning from main ("return SEED"). SEED varies the moment.
// With "questions" after SEED the threads only ask for settings of ids the table holds, which
// hold the table's shield and no call token: then no call token keeps the state at the end.
// The host's own teardown comes after the library's and takes a while, as a real host's does:
// the threads go on calling meanwhile. Exits 0 unless something in the library faulted.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "DeviceInfoParser.h"

namespace {

constexpr int kThreads = 8;
constexpr long kCallsBeforeEnd = 50;   // per thread: every thread is surely inside the library

std::atomic<long> g_anCalls[kThreads];
bool g_bOnlyQuestions = false;

// The walks over the whole table (the listing, an audio name that matches nothing) and questions
// of ids the table holds (which hold the table's shield and no call token), now and then a
// refresh or an absent id, so that the table also changes under them.
void Call(int nThread)
{
    CDeviceInfoParser* pParser = CreateInstance();
    char szOut[8192];
    char szKey[] = "Width";
    char szEndpoint[] = "Line (2- No Such Device)";
    for (long n = 1;; ++n) {  // the first query loads the table
        char szPath[64];
        std::snprintf(szPath, sizeof szPath, "usb#vid_e0%02x&pid_%04lx#x", nThread, n % 64);
        if (g_bOnlyQuestions) {
            char szPresent[64];  // the host's file holds VID_0000&PID_0000 to VID_003F&PID_003F
            std::snprintf(szPresent, sizeof szPresent, "usb#vid_%04lx&pid_%04lx#x", n % 64, n % 64);
            GetDeviceInfo(pParser, szPresent, szKey, szOut, sizeof szOut);
            g_anCalls[nThread].fetch_add(1);
            continue;
        }
        switch (n % 128) {
        case 0: UpdateDeviceInfo(pParser); break;
        case 1: GetDeviceInfo(pParser, szPath, szKey, szOut, sizeof szOut); break;
        case 2: DisposeInstance(pParser); pParser = CreateInstance(); break;
        default:
            if (n % 3 == 0) {
                char szPresent[64];  // the host's file holds VID_0000&PID_0000 to VID_003F&PID_003F
                std::snprintf(szPresent, sizeof szPresent, "usb#vid_%04lx&pid_%04lx#x", n % 64, n % 64);
                GetDeviceInfo(pParser, szPresent, szKey, szOut, sizeof szOut);
            } else if (n % 3 == 1) {
                GetAudioDeviceInfo(pParser, szEndpoint, szKey, szOut, sizeof szOut);
            } else {
                GetAllDevicePnpId(pParser, szOut, sizeof szOut);
            }
            break;
        }
        g_anCalls[nThread].fetch_add(1);
    }
}

// A finaliser of the program: exit() runs these after every handler registered at run time, the
// library's static destructors included.
__attribute__((destructor)) void TearDown()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

int main(int argc, char** argv)
{
    if ((argc != 3 && !(argc == 4 && std::strcmp(argv[3], "questions") == 0)) ||
        (std::strcmp(argv[1], "exit") != 0 && std::strcmp(argv[1], "return") != 0)) {
        std::fprintf(stderr, "usage: %s exit|return SEED [questions]\n", argv[0]);
        return 2;
    }
    g_bOnlyQuestions = argc == 4;
    const unsigned nSeed = static_cast<unsigned>(std::atoi(argv[2]));
    for (int t = 0; t < kThreads; ++t)
        std::thread(Call, t).detach();
    for (int t = 0; t < kThreads; ++t)
        while (g_anCalls[t].load() < kCallsBeforeEnd)
            std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(nSeed % 7 * 300));
    if (std::strcmp(argv[1], "exit") == 0)
        std::exit(0);
    return 0;
}
