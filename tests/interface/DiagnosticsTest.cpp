// DEVICEINFO_DEBUG: the line of a refresh and of a question names the reason for false; nothing is
// written when it is unset; no setting's value, line text or key text is ever written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "DeviceInfoParser.h"
#include "crypto/DeviceInfoDecoder.h"
#include "support/TestSupport.h"
#include "table/SharedState.h"

using testsupport::MakeDeviceInfo;
using testsupport::ReadFile;
using testsupport::ScopedWorkDir;
using testsupport::WriteFile;

namespace {

// The "wrong key" case hands this to the library through DEVICEINFO_KEY. It is also listed in
// kSecrets, so a diagnostic that printed the key in use would fail the tests.
const char kWrongKey[] = "NotTheKeyOfThisFileAtAll";

// A null pszValue removes the variable, while "" leaves it set but empty where the platform can
// tell the two apart.
void SetVariable(const char* pszName, const char* pszValue)
{
#if defined(_WIN32)
    // The C runtime and the system each keep an environment of their own, so both are changed. For
    // the runtime an empty value means removal, which is why null becomes "" here.
    _putenv_s(pszName, pszValue != nullptr ? pszValue : "");
    SetEnvironmentVariableA(pszName, pszValue);
#else
    if (pszValue != nullptr)
        setenv(pszName, pszValue, 1);
    else
        unsetenv(pszName);
#endif
}

// Standard error of this process goes to a file while the object lives; Text() reads it back.
class CCaptureErrors
{
public:
    // The path is relative, so the file lands in whatever directory is current when the capture
    // starts.
    CCaptureErrors() : m_strPath("captured-errors")
    {
        // Text still buffered belongs to the former standard error; flushed later, it would end up
        // in the captured file.
        std::fflush(stderr);
#if defined(_WIN32)
        // The library writes through the C runtime's standard error, which this program shares.
        m_nPrevious = _dup(2);
        const int fd = _open(m_strPath.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IWRITE);
        _dup2(fd, 2);
        _close(fd);
#else
        m_nPrevious = dup(STDERR_FILENO);
        const int fd = open(m_strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        // Descriptor 2 now keeps the file open by itself, so the extra descriptor can go.
        close(fd);
#endif
    }
    // Covers a scope left early by a failed ASSERT, when Text() was never called.
    ~CCaptureErrors() { Restore(); }

    // Ends the capture before reading: what is written after this call goes to the former standard
    // error and not to the file. A second call reads the same file again.
    std::string Text()
    {
        Restore();
        return ReadFile(m_strPath);
    }

private:
    void Restore()
    {
        // Text() and the destructor both come here. A second pass would use m_nPrevious after it
        // was closed, when its number may already belong to another file.
        if (m_bRestored)
            return;
        m_bRestored = true;
#if defined(_WIN32)
        _dup2(m_nPrevious, 2);
        _close(m_nPrevious);
#else
        dup2(m_nPrevious, STDERR_FILENO);
        close(m_nPrevious);
#endif
    }

    std::string m_strPath;
    bool m_bRestored = false;
    // The saved copy of the former standard error, owned by this object until Restore() closes it.
    int m_nPrevious;
};

// A device with values that would be recognised anywhere in the output.
const char kIni[] =
    "[vid_abcd&pid_1234]\r\n"
    "CaptureFilterName=Some Capture Device Audio\r\n"
    "Width=ValueOfWidth1920\r\n"
    "Height=ValueOfHeight1080\r\n";
// Whole values only: the audio questions rightly print the name "Capture Device", which is a part
// of the first entry but does not contain it.
const std::vector<std::string> kSecrets = {"Some Capture Device Audio", "ValueOfWidth1920",
                                           "ValueOfHeight1080", "GarbageWithoutEquals",
                                           "LongValueOfTheCutList", kWrongKey};

// Joins nCount copies of strPart, the first '#' of each replaced by a running number of four
// digits: "Key#=" with nCount 100 gives Key0000 to Key0099. strPart must hold a '#', or replace()
// throws std::out_of_range.
std::string Repeat(const std::string& strPart, int nCount, int nFrom = 0)
{
    std::string str;
    for (int i = 0; i < nCount; ++i) {
        char szNumber[8];
        std::snprintf(szNumber, sizeof szNumber, "%04d", nFrom + i);
        std::string strItem = strPart;
        strItem.replace(strItem.find('#'), 1, szNumber);
        str += strItem;
    }
    return str;
}

// Paths, keys and names are writable arrays because the operations take them as plain char
// pointers.
char kUsbPath[] = "\\\\?\\usb#vid_abcd&pid_1234&mi_00#6&1a2b3c4d&0&0000#{guid}";
char kOtherPath[] = "\\\\?\\usb#vid_ffff&pid_0001&mi_00#6&1a2b3c4d&0&0000#{guid}";
char kNoIdPath[] = "\\\\?\\hid#something_else#{guid}";
char kWidth[] = "Width";
char kDepth[] = "Depth";
// The name looked for is what follows "2- ", here "Capture Device", which the CaptureFilterName in
// kIni contains.
char kEndpoint[] = "Line (2- Capture Device)";
char kOtherEndpoint[] = "Line (2- Another Grabber)";

struct DebugCase
{
    const char* pszName;
    const char* pszFile;  // the INI text of DeviceInfo; null: no DeviceInfo
    const char* pszKey;   // DEVICEINFO_KEY; null: unset
    std::function<void(CDeviceInfoParser&)> ask;
    const char* pszExpected;  // a regular expression the output must hold
};

// The answer is dropped on purpose: the cases judge the written line, which states it.
void Refresh(CDeviceInfoParser& parser)
{
    parser.UpdateDeviceInfo();
}

std::string g_strCutNames = Repeat("[VID_ABCD&PID_#]\r\nWidth=1\r\n", 150);
std::string g_strCutLines =
    "[VID_ABCD&PID_1234]\r\n" + Repeat("Key#=LongValueOfTheCutList\r\n", 100);
std::string g_strMalformed = std::string(kIni) + "GarbageWithoutEquals\r\n";
std::string g_strLong = Repeat("[VID_ABCD&PID_#]\r\nWidth=" + std::string(40, 'w') + "\r\n", 200, 2000);

// The rewrite comes between two reads of the decoder.
void RefreshWhileRewritten(CDeviceInfoParser& parser)
{
    // Replaces the file RunCase wrote with a much longer one, so that the file shrinks while it is
    // being read.
    WriteFile("DeviceInfo", MakeDeviceInfo(g_strLong.substr(0, 12000)));
    // Static, because a hook passed as a plain function pointer cannot capture locals. The new
    // content is built beforehand, which leaves only the write to the hook.
    static std::string s_strNew;
    s_strNew = MakeDeviceInfo(kIni);
    dip::SetDecodeHookForTests(
        [](size_t nReads, void*) {
            // Rewrites once, after the first read, and leaves later reads alone.
            if (nReads == 1)
                WriteFile("DeviceInfo", s_strNew);
        },
        nullptr);
    parser.UpdateDeviceInfo();
    // Without this the hook would rewrite DeviceInfo during the refreshes of later cases too.
    dip::SetDecodeHookForTests(nullptr, nullptr);
}

// The table keeps c_str() pointers into the strings above, so those must be defined first and
// never change. The byte counts follow from kIni: "ValueOfWidth1920" is 16 characters, 17 with its
// NUL; the listing "VID_ABCD&PID_1234," is 18, so 19.
const DebugCase kCases[] = {
    {"missing file", nullptr, nullptr, Refresh,
     R"(refresh: tried .*DeviceInfo \(cannot be opened\), \.//DeviceInfo; false: not-found)"},
    {"wrong key", kIni, kWrongKey, Refresh,
     R"(refresh: tried .*DeviceInfo; false: no-sections \(no section header: likely the wrong key)"},
    {"cut name list", g_strCutNames.c_str(), nullptr, Refresh,
     R"(false: .*name-list-cut at line 227 \(the section names do not fit 2048 bytes.*; 113 device\(s\) loaded)"},
    {"cut line list", g_strCutLines.c_str(), nullptr, Refresh,
     R"(false: .*line-list-cut in \[VID_ABCD&PID_1234\] at line 70 \(the section's lines do not fit)"},
    {"malformed line", g_strMalformed.c_str(), nullptr, Refresh,
     R"(false: no-value in \[vid_abcd&pid_1234\] at line 5 \(a malformed line.*; 1 device\(s\) loaded)"},
    {"rewrite during the read", kIni, nullptr, RefreshWhileRewritten,
     R"(false: rewritten \(DeviceInfo was rewritten in place while it was read.*decoder result -5\); the table stays as it was)"},
    {"path without an id", kIni, nullptr,
     [](CDeviceInfoParser& p) { char sz[64]; p.GetDeviceInfo(kNoIdPath, kWidth, sz, sizeof sz); },
     R"(GetDeviceInfo id \(none\) key Width: false \(no device id in the device path\))"},
    {"absent device", kIni, nullptr,
     [](CDeviceInfoParser& p) { char sz[64]; p.GetDeviceInfo(kOtherPath, kWidth, sz, sizeof sz); },
     R"(GetDeviceInfo id VID_FFFF&PID_0001 key Width: false \(no such device\))"},
    {"absent key", kIni, nullptr,
     [](CDeviceInfoParser& p) { char sz[64]; p.GetDeviceInfo(kUsbPath, kDepth, sz, sizeof sz); },
     R"(GetDeviceInfo id VID_ABCD&PID_1234 key Depth: false \(no such key\))"},
    {"absent key asked again", kIni, nullptr,
     [](CDeviceInfoParser& p) {
         char sz[64];
         // The first question leaves an empty value for the key in the table; the second finds
         // that value, and its line must still say that there is no such key.
         p.GetDeviceInfo(kUsbPath, kDepth, sz, sizeof sz);
         p.GetDeviceInfo(kUsbPath, kDepth, sz, sizeof sz);
     },
     R"(key Depth: false \(no such key\)\n.*key Depth: false \(empty value: no such key \(only the empty value an earlier question added\)\))"},
    {"value that does not fit", kIni, nullptr,
     [](CDeviceInfoParser& p) { char sz[8]; p.GetDeviceInfo(kUsbPath, kWidth, sz, sizeof sz); },
     R"(key Width: false \(does not fit: the answer needs 17 bytes with its NUL, nOutSize is 8\))"},
    {"audio value that does not fit", kIni, nullptr,
     [](CDeviceInfoParser& p) { char sz[4]; p.GetAudioDeviceInfo(kEndpoint, kWidth, sz, sizeof sz); },
     R"(GetAudioDeviceInfo name "Capture Device" matched VID_ABCD&PID_1234 key Width: false \(does not fit: the answer needs 17 bytes)"},
    {"audio without a match", kIni, nullptr,
     [](CDeviceInfoParser& p) { char sz[64]; p.GetAudioDeviceInfo(kOtherEndpoint, kWidth, sz, sizeof sz); },
     R"(GetAudioDeviceInfo name "Another Grabber" key Width: false \(no device's CaptureFilterName holds the name\))"},
    {"listing that does not fit", kIni, nullptr,
     [](CDeviceInfoParser& p) { char sz[8]; p.GetAllDevicePnpId(sz, sizeof sz); },
     R"(GetAllDevicePnpId: false \(does not fit: the answer needs 19 bytes with its NUL, nOutSize is 8\))"},
    {"null object", kIni, nullptr,
     [](CDeviceInfoParser& p) { char sz[64]; p.UpdateDeviceInfo(); GetDeviceInfo(nullptr, kUsbPath, kWidth, sz, sizeof sz); },
     R"(GetDeviceInfo: false \(null object\))"},
    {"answers true", kIni, nullptr,
     [](CDeviceInfoParser& p) { char sz[64]; p.GetDeviceInfo(kUsbPath, kWidth, sz, sizeof sz); },
     R"(refresh: tried .*DeviceInfo; true; 1 device\(s\) loaded; 1 device\(s\) in the table\n.*GetDeviceInfo id VID_ABCD&PID_1234 key Width: true\n$)"},
};

// Runs one case in a fresh state at DEVICEINFO_DEBUG pszLevel; answers what was written.
std::string RunCase(const DebugCase& c, const char* pszLevel)
{
    // Table and flag are shared by the whole process and outlive each parser. Were the flag left
    // true, the first question would not refresh and the expected refresh line would be missing.
    dip::g_mapDeviceInfo.clear();
    dip::g_bParsed.store(false);
    ScopedWorkDir dir;
    if (c.pszFile != nullptr)
        WriteFile("DeviceInfo", MakeDeviceInfo(c.pszFile));
    SetVariable("DEVICEINFO_KEY", c.pszKey);
    SetVariable("DEVICEINFO_DEBUG", pszLevel);
    CDeviceInfoParser parser;
    // Starts after the setup, so that the file holds what c.ask() caused.
    CCaptureErrors capture;
    c.ask(parser);
    std::string strText = capture.Text();
    SetVariable("DEVICEINFO_KEY", nullptr);
    SetVariable("DEVICEINFO_DEBUG", nullptr);
    return strText;
}

void ExpectNoSecret(const std::string& strText)
{
    std::vector<std::string> vecSecrets = kSecrets;
    // The key built into the test support is looked for whole and by its first 16 characters, so
    // that a shortened print is caught as well.
    vecSecrets.push_back(testsupport::DefaultKeyText());
    vecSecrets.push_back(testsupport::DefaultKeyText().substr(0, 16));
    for (const std::string& strSecret : vecSecrets)
        EXPECT_EQ(strText.find(strSecret), std::string::npos) << "'" << strSecret << "' in:\n" << strText;
}

}  // namespace

TEST(Diagnostics, EachLineNamesTheReason)
{
    for (const DebugCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strText = RunCase(c, "2");
        EXPECT_TRUE(std::regex_search(strText, std::regex(c.pszExpected))) << strText;
        ExpectNoSecret(strText);
        // Every line is one of the library's.
        for (size_t nPos = 0; nPos < strText.size();) {
            // 18 is the length of the prefix with its colon and space.
            EXPECT_EQ(strText.compare(nPos, 18, "DeviceInfoParser: "), 0) << strText.substr(nPos);
            const size_t nEnd = strText.find('\n', nPos);
            // A last line without a newline ends the loop instead of wrapping round from npos.
            nPos = nEnd == std::string::npos ? strText.size() : nEnd + 1;
        }
    }
}

// Every case must cause a refresh for this to hold. Most do so through their first question; the
// null object loads nothing, so that case refreshes explicitly.
TEST(Diagnostics, LevelOneTellsRefreshesOnly)
{
    for (const DebugCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strText = RunCase(c, "1");
        EXPECT_NE(strText.find("DeviceInfoParser: refresh: "), std::string::npos) << strText;
        EXPECT_EQ(strText.find("DeviceInfoParser: Get"), std::string::npos) << strText;
        ExpectNoSecret(strText);
    }
}

TEST(Diagnostics, NothingWhenUnsetEmptyOrZero)
{
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile.
    for (const char* pszLevel : {static_cast<const char*>(nullptr), "", "0"}) {
        for (const DebugCase& c : kCases) {
            SCOPED_TRACE(std::string(c.pszName) + ", DEVICEINFO_DEBUG=" + (pszLevel ? pszLevel : "(unset)"));
            EXPECT_EQ(RunCase(c, pszLevel), "");
        }
    }
}

// The level is read at each refresh; the questions write at the level of the last one.
TEST(Diagnostics, LevelIsReadAtEachRefresh)
{
    ScopedWorkDir dir;
    WriteFile("DeviceInfo", MakeDeviceInfo(kIni));
    CDeviceInfoParser parser;
    char sz[64];
    SetVariable("DEVICEINFO_DEBUG", "2");
    {
        CCaptureErrors capture;
        ASSERT_TRUE(parser.UpdateDeviceInfo());
        // Unset after the refresh: the question below must still write, at the level 2 which that
        // refresh read.
        SetVariable("DEVICEINFO_DEBUG", nullptr);
        EXPECT_FALSE(parser.GetDeviceInfo(kUsbPath, kDepth, sz, sizeof sz));
        const std::string strText = capture.Text();
        EXPECT_NE(strText.find("key Depth: false (no such key)"), std::string::npos) << strText;
    }
    {
        CCaptureErrors capture;
        ASSERT_TRUE(parser.UpdateDeviceInfo());
        // The reverse: the refresh saw no level, so setting one now must not make the question
        // write.
        SetVariable("DEVICEINFO_DEBUG", "2");
        EXPECT_FALSE(parser.GetDeviceInfo(kUsbPath, kDepth, sz, sizeof sz));
        EXPECT_EQ(capture.Text(), "");
    }
    SetVariable("DEVICEINFO_DEBUG", nullptr);
}

#if !defined(_WIN32)
// Standard error is a pipe that nobody reads any more: the line is lost, the host lives on.
TEST(Diagnostics, ClosedPipeRaisesNoSignal)
{
    ScopedWorkDir dir;
    WriteFile("DeviceInfo", MakeDeviceInfo(kIni));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the read end closed, a write to the pipe fails with EPIPE and normally raises SIGPIPE.
    close(fds[0]);
    const int nPrevious = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    // Also undoes an inherited SIG_IGN, under which the test would pass whatever the library did.
    signal(SIGPIPE, SIG_DFL);  // the default ends the process
    SetVariable("DEVICEINFO_DEBUG", "2");
    CDeviceInfoParser parser;
    char sz[64];
    // Answers are kept and checked once standard error is back, so that a failure can be reported
    // normally.
    const bool bRefreshed = parser.UpdateDeviceInfo();
    const bool bAnswered = parser.GetDeviceInfo(kUsbPath, kWidth, sz, sizeof sz);
    sigset_t setPending;
    // A signal that was merely blocked would stay pending and strike the host on unblocking, so
    // surviving the calls is not proof enough.
    sigpending(&setPending);
    dup2(nPrevious, STDERR_FILENO);
    close(nPrevious);
    SetVariable("DEVICEINFO_DEBUG", nullptr);
    EXPECT_TRUE(bRefreshed);
    EXPECT_TRUE(bAnswered);
    EXPECT_EQ(sigismember(&setPending, SIGPIPE), 0);
}
#endif
