// The library's close at unload: calls that begin afterwards answer false and touch nothing, and
// the state outlives a call that was in progress. Closing is for good, so each test runs in a
// process of its own (as ctest runs them).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "DeviceInfoParser.h"
#include "support/TestSupport.h"
#include "table/SharedState.h"

namespace {

char kUsbPath[] = "usb#vid_abcd&pid_1234#x";
char kAbsentPath[] = "usb#vid_dead&pid_0000#x";
char kEndpoint[] = "Line (2- Some Capture Device)";
char kWidth[] = "Width";

// One loaded device, and a DeviceInfo that a refresh would load (a different one).
void LoadOneDevice()
{
    testsupport::WriteFile("DeviceInfo", testsupport::MakeDeviceInfo("[VID_0000&PID_0000]\nA=1\n"));
    dip::g_mapDeviceInfo["VID_ABCD&PID_1234"]["CaptureFilterName"] = "Some Capture Device";
    dip::g_mapDeviceInfo["VID_ABCD&PID_1234"]["Width"] = "1920";
    dip::g_bParsed.store(true);
}

struct EntryCase
{
    const char* pszName;
    std::function<bool(CDeviceInfoParser*, char*, int)> fnCall;
};

// Every way into the library: the six exports and the four operations of the class.
const EntryCase kEntries[] = {
    {"CreateInstance", [](CDeviceInfoParser*, char*, int) { return CreateInstance() != nullptr; }},
    {"UpdateDeviceInfo", [](CDeviceInfoParser* p, char*, int) { return UpdateDeviceInfo(p); }},
    {"GetDeviceInfo", [](CDeviceInfoParser* p, char* psz, int n) {
         return GetDeviceInfo(p, kUsbPath, kWidth, psz, n);
     }},
    {"GetDeviceInfo, absent id", [](CDeviceInfoParser* p, char* psz, int n) {
         return GetDeviceInfo(p, kAbsentPath, kWidth, psz, n);
     }},
    {"GetAudioDeviceInfo", [](CDeviceInfoParser* p, char* psz, int n) {
         return GetAudioDeviceInfo(p, kEndpoint, kWidth, psz, n);
     }},
    {"GetAllDevicePnpId", [](CDeviceInfoParser* p, char* psz, int n) {
         return GetAllDevicePnpId(p, psz, n);
     }},
    {"virtual UpdateDeviceInfo", [](CDeviceInfoParser* p, char*, int) {
         return p->UpdateDeviceInfo();
     }},
    {"virtual GetDeviceInfo", [](CDeviceInfoParser* p, char* psz, int n) {
         return p->GetDeviceInfo(kUsbPath, kWidth, psz, n);
     }},
    {"virtual GetAudioDeviceInfo", [](CDeviceInfoParser* p, char* psz, int n) {
         return p->GetAudioDeviceInfo(kEndpoint, kWidth, psz, n);
     }},
    {"virtual GetAllDevicePnpId", [](CDeviceInfoParser* p, char* psz, int n) {
         return p->GetAllDevicePnpId(psz, n);
     }},
};

// Every entry answers false after the close and leaves the caller's buffer as it was.
void ExpectEveryEntryRefused(CDeviceInfoParser* pParser)
{
    for (const EntryCase& entry : kEntries) {
        SCOPED_TRACE(entry.pszName);
        char szOut[64];
        std::memset(szOut, 0xCC, sizeof szOut);
        EXPECT_FALSE(entry.fnCall(pParser, szOut, sizeof szOut));
        EXPECT_EQ(static_cast<unsigned char>(szOut[0]), 0xCC);
        EXPECT_EQ(static_cast<unsigned char>(szOut[sizeof szOut - 1]), 0xCC);
    }
}

}  // namespace

TEST(Lifetime, CallsAfterCloseAnswerFalseAndTouchNothing)
{
    testsupport::ScopedWorkDir dir;
    LoadOneDevice();
    CDeviceInfoParser* pParser = CreateInstance();
    ASSERT_NE(pParser, nullptr);
    char szOut[64];
    ASSERT_TRUE(GetDeviceInfo(pParser, kUsbPath, kWidth, szOut, sizeof szOut));

    dip::CloseSharedState(false);  // kept, so that it can be looked at afterwards
    ExpectEveryEntryRefused(pParser);
    DisposeInstance(pParser);  // the host's storage still goes back: the leak check tells

    // No refresh ran, no query added an entry: the table is the one from before.
    EXPECT_EQ(dip::g_strEncryptedPath, "");
    ASSERT_EQ(dip::g_mapDeviceInfo.size(), 1u);
    EXPECT_EQ(dip::g_mapDeviceInfo.begin()->second.size(), 2u);
    EXPECT_FALSE(testsupport::FileExists("DeviceInfo.ini"));
}

TEST(Lifetime, CallsAfterReleaseAnswerFalse)
{
    testsupport::ScopedWorkDir dir;
    LoadOneDevice();
    CDeviceInfoParser* pParser = CreateInstance();
    ASSERT_NE(pParser, nullptr);

    // The table's records are freed now: a call that walked them would read freed memory, which
    // the address sanitizer reports. The unload at exit closes again, which must do nothing.
    dip::CloseSharedState(true);
    ExpectEveryEntryRefused(pParser);
    DisposeInstance(pParser);
}

// A question of the loaded table holds the shield and no call token. A close while one does keeps
// the state (the address sanitizer reports a walk of freed records); the close does not wait for
// it, and the question that takes the shield after the close finds the library closed.
TEST(Lifetime, CloseWhileAQuestionHoldsTheShieldKeepsTheState)
{
    testsupport::ScopedWorkDir dir;
    LoadOneDevice();
    CDeviceInfoParser* pParser = CreateInstance();
    ASSERT_NE(pParser, nullptr);
    {
        dip::CLockGuard shield(dip::g_mutexTable);  // as the question answering now holds it
        std::thread closer([] { dip::CloseSharedState(true); });
        closer.join();
        ASSERT_EQ(dip::g_mapDeviceInfo.size(), 1u);
        EXPECT_EQ(dip::g_mapDeviceInfo.begin()->second.at("Width"), "1920");
    }
    ExpectEveryEntryRefused(pParser);
    EXPECT_EQ(dip::g_mapDeviceInfo.size(), 1u);  // kept for good, since it was not freed then
    DisposeInstance(pParser);
}

#if !defined(_WIN32)
// The fork handlers stay registered after the close: they must leave the destroyed locks alone
// (the thread sanitizer reports a destroyed mutex locked), and the child is closed too.
TEST(Lifetime, ForkAfterReleaseTouchesNothing)
{
    testsupport::ScopedWorkDir dir;
    LoadOneDevice();
    CDeviceInfoParser* pParser = CreateInstance();
    ASSERT_NE(pParser, nullptr);
    dip::CloseSharedState(true);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(UpdateDeviceInfo(pParser) || CreateInstance() != nullptr ? 1 : 0);
    ASSERT_NE(pid, -1);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    ExpectEveryEntryRefused(pParser);
    DisposeInstance(pParser);
}
#endif

namespace {

// A host's parser whose refresh, run by the query's lazy load, sees the library closed under it.
class ClosingParser : public CDeviceInfoParser
{
public:
    bool bNestedAnswer = true;
    bool UpdateDeviceInfo() override
    {
        dip::CloseSharedState(true);
        bNestedAnswer = CDeviceInfoParser::UpdateDeviceInfo();
        return bNestedAnswer;
    }
};

}  // namespace

TEST(Lifetime, CloseDuringACallKeepsTheStateForIt)
{
    testsupport::ScopedWorkDir dir;
    LoadOneDevice();
    dip::g_bParsed.store(false);  // so that the query refreshes first
    ClosingParser parser;
    char szOut[64] = "";

    // The query was in progress when the library closed: its table stays, and it answers from it.
    // The refresh that began after the close answered false without running.
    EXPECT_TRUE(GetDeviceInfo(&parser, kUsbPath, kWidth, szOut, sizeof szOut));
    EXPECT_STREQ(szOut, "1920");
    EXPECT_FALSE(parser.bNestedAnswer);
    EXPECT_EQ(dip::g_strEncryptedPath, "");
    EXPECT_EQ(dip::g_mapDeviceInfo.count("VID_0000&PID_0000"), 0u);

    // The state was never released, and every later call is refused.
    ExpectEveryEntryRefused(&parser);
    EXPECT_EQ(dip::g_mapDeviceInfo.size(), 1u);
}
