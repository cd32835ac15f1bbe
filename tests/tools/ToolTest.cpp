// The deviceinfo tool run as a process: each command's output and exit code, check's findings,
// pack and unpack, bad input, and that no temporary file outlives a run or a signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceInfoParser.h"
#include "crypto/DeviceInfoDecoder.h"
#include "support/TestSupport.h"

using namespace dip;  // the library's internals

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

struct CRun
{
    int nExit = -1;    // exit code, or -1 when a signal ended the process
    int nSignal = 0;
    std::string strOut;
    std::string strErr;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Starts the tool with stdin from /dev/null; pipes for stdout and stderr.
pid_t Spawn(const std::vector<std::string>& vecArgs, const Env& env, int& fdOut, int& fdErr)
{
    int aOut[2], aErr[2];
    if (pipe(aOut) != 0 || pipe(aErr) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fdNull = open("/dev/null", O_RDONLY);
        dup2(fdNull, 0);
        dup2(aOut[1], 1);
        dup2(aErr[1], 2);
        close(aOut[0]);
        close(aErr[0]);
        for (const auto& var : env)
            setenv(var.first.c_str(), var.second.c_str(), 1);
        std::vector<char*> argv;
        static char szTool[] = DIP_TOOL_PATH;
        argv.push_back(szTool);
        for (const std::string& strArg : vecArgs)
            argv.push_back(const_cast<char*>(strArg.c_str()));
        argv.push_back(nullptr);
        execv(szTool, argv.data());
        _exit(127);
    }
    close(aOut[1]);
    close(aErr[1]);
    fdOut = aOut[0];
    fdErr = aErr[0];
    return pid;
}

CRun Wait(pid_t pid, int fdOut, int fdErr)
{
    CRun run;
    pollfd aPoll[2] = {{fdOut, POLLIN, 0}, {fdErr, POLLIN, 0}};
    std::string* apTarget[2] = {&run.strOut, &run.strErr};
    int nOpen = 2;
    while (nOpen > 0) {
        if (poll(aPoll, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (aPoll[i].fd < 0 || aPoll[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(aPoll[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                apTarget[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(aPoll[i].fd);
                aPoll[i].fd = -1;
                --nOpen;
            }
        }
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    if (WIFEXITED(nStatus))
        run.nExit = WEXITSTATUS(nStatus);
    else if (WIFSIGNALED(nStatus))
        run.nSignal = WTERMSIG(nStatus);
    return run;
}

std::string Fixture(const char* pszName)
{
    return ReadFile(std::string(DIP_TOOL_FIXTURES) + "/" + pszName);
}

std::vector<std::string> Entries(const std::string& strDir)
{
    std::vector<std::string> vec;
    for (const auto& entry : fs::directory_iterator(strDir))
        vec.push_back(entry.path().filename().string());
    return vec;
}

// Every test works in a fresh directory holding DeviceInfo (the Devices.ini fixture, encrypted by
// OpenSSL with the default key) and gives the tool a private TMPDIR that must be empty after
// every run.
class ToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strTmp = m_dir.File("tmp");
        fs::create_directory(m_strTmp);
        setenv("TMPDIR", m_strTmp.c_str(), 1);
        unsetenv("DEVICEINFO_KEY");
        WriteFile(m_dir.File("DeviceInfo"), testsupport::MakeDeviceInfo(Fixture("Devices.ini")));
    }

    CRun Run(const std::vector<std::string>& vecArgs, const Env& env = {})
    {
        int fdOut = -1, fdErr = -1;
        const pid_t pid = Spawn(vecArgs, env, fdOut, fdErr);
        EXPECT_GT(pid, 0);
        CRun run = Wait(pid, fdOut, fdErr);
        ExpectNoLeftovers();
        return run;
    }

    void ExpectNoLeftovers()
    {
        EXPECT_TRUE(Entries(m_strTmp).empty()) << "temporary files left behind";
        EXPECT_FALSE(testsupport::FileExists(m_dir.File("DeviceInfo.ini")));
    }

    std::string File(const char* pszName) { return m_dir.File(pszName); }

    testsupport::ScopedWorkDir m_dir;
    std::string m_strTmp;
};

// --- list, get, audio, show -------------------------------------------------------------------

TEST_F(ToolTest, ListPrintsTheIdsInTableOrder)
{
    const std::string strExpected =
        "VEN_1234&DEV_5678&SUBSYS_9ABC1234\nVID_0BDA&PID_58F4\nVID_ABCD&PID_1234\n";
    for (const std::vector<std::string>& vecArgs :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"list", File("DeviceInfo")}}) {
        const CRun run = Run(vecArgs);
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        EXPECT_EQ(run.strOut, strExpected);
        EXPECT_EQ(run.strErr, "");
    }

    // The same ids, in the same order, as the library's own listing in this directory.
    CDeviceInfoParser parser;
    char szIds[1024] = {};
    ASSERT_TRUE(parser.GetAllDevicePnpId(szIds, sizeof(szIds)));
    std::string strJoined = strExpected;
    for (char& c : strJoined)
        if (c == '\n')
            c = ',';
    EXPECT_EQ(szIds, strJoined);
}

struct QueryCase
{
    const char* pszCommand;
    const char* pszWhat;  // device path or endpoint name
    const char* pszKey;
    int nExit;
    const char* pszOut;
    const char* pszErr;  // expected in standard error; "" for none at all
};

const QueryCase kQueries[] = {
    {"get", "\\\\?\\usb#vid_abcd&pid_1234&mi_00#6&1a2b3c4d&0&0000#{65e8773d}", "FriendlyName", 0,
     "Some Box\n", ""},
    {"get", "\\\\?\\pci#ven_1234&dev_5678&subsys_9abc1234&rev_01#4&1a2b&0&00e0", "FriendlyName", 0,
     "Some Card\n", ""},
    {"get", "VID_0BDA&PID_58F4", "CaptureFilterName", 0, "Other Grabber\n", ""},
    {"get", "vid_0bda&pid_58f4", "friendlyname", 1, "",
     "device VID_0BDA&PID_58F4 has no setting 'friendlyname' (keys are case-sensitive: it has "
     "'FriendlyName')"},
    {"get", "\\\\?\\usb#vid_ffff&pid_0001", "FriendlyName", 1, "", "no device VID_FFFF&PID_0001"},
    {"get", "\\\\?\\pci#ven_1234&dev_5678&rev_01", "FriendlyName", 1, "", "no device id in"},
    {"get", "pid_1234&vid_abcd", "FriendlyName", 1, "", "no device id in"},
    // The first record in id order whose filter name holds the name decides: the PCI card.
    {"audio", "Microphone (Some Capture Device)", "FriendlyName", 0, "Some Card\n", ""},
    {"audio", "Line (2- some capture device)", "Resolution", 1, "",
     "device VEN_1234&DEV_5678&SUBSYS_9ABC1234, the first whose CaptureFilterName contains 'some "
     "capture device', has no setting 'Resolution'"},
    {"audio", "Line (2- Other Grabber)", "FriendlyName", 0, "Other Stick\n", ""},
    {"audio", "Speakers (Nothing Here)", "FriendlyName", 1, "",
     "no device's CaptureFilterName contains 'Nothing Here'"},
    {"audio", "Line (X)", "FriendlyName", 1, "", "no device name in the endpoint name"},
};

TEST_F(ToolTest, GetAndAudioAnswerWhatTheLibraryAnswers)
{
    CDeviceInfoParser parser;  // the library itself, on the same file in the same directory
    for (const QueryCase& c : kQueries) {
        SCOPED_TRACE(std::string(c.pszCommand) + " " + c.pszWhat + " " + c.pszKey);
        const CRun run = Run({c.pszCommand, c.pszWhat, c.pszKey});
        EXPECT_EQ(run.nExit, c.nExit) << run.strErr;
        EXPECT_EQ(run.strOut, c.pszOut);
        if (*c.pszErr == '\0')
            EXPECT_EQ(run.strErr, "");
        else
            EXPECT_NE(run.strErr.find(std::string("deviceinfo: DeviceInfo: ") + c.pszErr),
                      std::string::npos)
                << run.strErr;

        std::string strWhat = c.pszWhat, strKey = c.pszKey;
        char szOut[256] = {};
        const bool bLibrary =
            std::string(c.pszCommand) == "get"
                ? parser.GetDeviceInfo(&strWhat[0], &strKey[0], szOut, sizeof(szOut))
                : parser.GetAudioDeviceInfo(&strWhat[0], &strKey[0], szOut, sizeof(szOut));
        EXPECT_EQ(bLibrary, run.nExit == 0);
        EXPECT_EQ(bLibrary ? std::string(szOut) + "\n" : std::string(), run.strOut);
    }
}

TEST_F(ToolTest, ExplainTellsTheIdAndTheMatchedRecordWithTheirLines)
{
    CRun run = Run({"get", "--explain", "\\\\?\\pci#ven_1234&dev_5678&subsys_9abc1234&rev_01",
                    "FriendlyName"});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut, "Some Card\n");
    EXPECT_EQ(run.strErr,
              "deviceinfo: DeviceInfo:7: the path holds the device id "
              "VEN_1234&DEV_5678&SUBSYS_9ABC1234\n");

    run = Run({"audio", File("DeviceInfo"), "Line (2- Other Grabber)", "FriendlyName", "--explain"});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut, "Other Stick\n");
    const std::string strName = File("DeviceInfo");
    EXPECT_EQ(run.strErr,
              "deviceinfo: " + strName + ": device name cut from the endpoint name: 'Other Grabber'\n"
              "deviceinfo: " + strName + ":11: matched record VID_0BDA&PID_58F4 (CaptureFilterName "
              "'Other Grabber')\n");
}

TEST_F(ToolTest, ShowPrintsSettingsAsIniAndAsJson)
{
    CRun run = Run({"show"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut,
              "[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\n"
              "CaptureFilterName=Some Capture Device Pro\n"
              "FriendlyName=Some Card\n"
              "\n"
              "[VID_0BDA&PID_58F4]\n"
              "CaptureFilterName=Other Grabber\n"
              "FriendlyName=Other Stick\n"
              "\n"
              "[VID_ABCD&PID_1234]\n"
              "CaptureFilterName=Some Capture Device\n"
              "FriendlyName=Some Box\n"
              "Resolution=1920x1080\n");

    // Ids given as ids or as device paths, in the order given; the file named first.
    run = Run({"show", "--json", File("DeviceInfo"), "vid_abcd&pid_1234", "\\\\?\\usb#vid_0bda&pid_58f4#x"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut,
              "{\n"
              "  \"file\": \"" + File("DeviceInfo") + "\",\n"
              "  \"loadSucceeded\": true,\n"
              "  \"devices\": [\n"
              "    {\"id\": \"VID_ABCD&PID_1234\", \"settings\": {\"CaptureFilterName\": \"Some "
              "Capture Device\", \"FriendlyName\": \"Some Box\", \"Resolution\": \"1920x1080\"}},\n"
              "    {\"id\": \"VID_0BDA&PID_58F4\", \"settings\": {\"CaptureFilterName\": \"Other "
              "Grabber\", \"FriendlyName\": \"Other Stick\"}}\n"
              "  ]\n"
              "}\n");

    run = Run({"show", "VID_FFFF&PID_0001", "VID_ABCD&PID_1234"});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.strOut, "[VID_ABCD&PID_1234]\nCaptureFilterName=Some Capture Device\n"
                          "FriendlyName=Some Box\nResolution=1920x1080\n");
    EXPECT_EQ(run.strErr, "deviceinfo: DeviceInfo: no device VID_FFFF&PID_0001 in the table\n");
}

TEST_F(ToolTest, JsonEscapesQuotesControlsAndNonUtf8Bytes)
{
    WriteFile(File("DeviceInfo"), testsupport::MakeDeviceInfo(
                                      "[VID_ABCD&PID_1234]\n"
                                      "CaptureFilterName=Caf\xC3\xA9 \"Cam\" \\ \x01\n"
                                      "Latin=Caf\xE9\n"));
    const CRun run = Run({"show", "--json"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_NE(run.strOut.find("\"CaptureFilterName\": \"Caf\xC3\xA9 \\\"Cam\\\" \\\\ \\u0001\""),
              std::string::npos)
        << run.strOut;
    EXPECT_NE(run.strOut.find("\"Latin\": \"Caf\\u00e9\""), std::string::npos) << run.strOut;
}

TEST_F(ToolTest, KeyComesFromTheOptionThenTheSettingThenTheDefault)
{
    WriteFile(File("Other"), testsupport::EncryptEcb(Fixture("Devices.ini"),
                                                     testsupport::KeyFromText("AnotherKeyText16")));
    CRun run = Run({"list", "Other"});
    EXPECT_EQ(run.nExit, 2);
    EXPECT_NE(run.strErr.find("deviceinfo: Other: decrypts to binary data, not INI text (most "
                              "likely the wrong key"),
              std::string::npos)
        << run.strErr;

    run = Run({"list", "Other", "--key", "AnotherKeyText16"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut.substr(0, 34), "VEN_1234&DEV_5678&SUBSYS_9ABC1234\n");

    run = Run({"get", "Other", "VID_ABCD&PID_1234", "FriendlyName"},
              {{"DEVICEINFO_KEY", "AnotherKeyText16"}});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, "Some Box\n");

    // The option wins over the setting.
    run = Run({"get", "--key=" + testsupport::DefaultKeyText(), "VID_ABCD&PID_1234", "FriendlyName"},
              {{"DEVICEINFO_KEY", "AnotherKeyText16"}});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, "Some Box\n");
}

TEST_F(ToolTest, AFileTheLoadRejectsIsStillAnsweredFromWhatLoaded)
{
    WriteFile(File("DeviceInfo"),
              testsupport::MakeDeviceInfo("[VID_ABCD&PID_1234]\nCaptureFilterName=Cam\nBroken=\n"));
    const CRun run = Run({"get", "VID_ABCD&PID_1234", "CaptureFilterName"});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut, "Cam\n");
    EXPECT_NE(run.strErr.find("deviceinfo: DeviceInfo: warning: the load answers false"),
              std::string::npos)
        << run.strErr;
}

// --- check ------------------------------------------------------------------------------------

struct CheckCase
{
    const char* pszName;
    std::string strIni;
    int nExit;
    const char* pszSummary;               // "N errors, M warnings"
    std::vector<std::string> vecFindings;  // ":LINE: error: ..." as it follows the file name
};

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

// A section whose lines overflow its 2048-byte list: 26 bytes for line 2, 46 for each of
// K00..K49 (lines 3-52). The reader keeps 2046 bytes: K00..K42 whole, 42 characters of K43
// (line 46), nothing of K44..K49.
std::string LongSection()
{
    std::string str = "[VID_ABCD&PID_1234]\nCaptureFilterName=Capture\n";
    for (int i = 0; i < 50; ++i)
        str += "K" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "=" + Repeat('v', 41) + "\n";
    return str;
}

// 120 sections of 17-character names (18 bytes listed): the names list keeps 113 whole names,
// 12 characters of the 114th (line 227) and none of the six after it (lines 229-239).
std::string ManySections()
{
    std::string str;
    for (int i = 0; i < 120; ++i) {
        char szName[32];
        std::snprintf(szName, sizeof(szName), "[VID_%04d&PID_1234]\n", i);
        str += std::string(szName) + "CaptureFilterName=C\n";
    }
    return str;
}

const char kHead[] = "[VID_ABCD&PID_1234]\nCaptureFilterName=Cap\n";

std::vector<CheckCase> CheckCases()
{
    return {
        {"clean", std::string(kHead) + "Name=" + Repeat('x', 250) + "\n", 0, "0 errors, 0 warnings", {}},
        {"no value", std::string(kHead) + "Name=\n", 1, "1 error, 0 warnings",
         {":3: error: setting 'Name' has no value; the line is dropped and the load answers false"}},
        {"no equals sign", std::string(kHead) + "justaline\n", 1, "1 error, 0 warnings",
         {":3: error: no '=': 'justaline' is no key=value setting"}},
        {"no key", std::string(kHead) + "=Value\n", 1, "1 error, 0 warnings",
         {":3: error: no key before the '=': the loader takes 'Value' as the key"}},
        {"only equals signs", std::string(kHead) + "===\n", 1, "1 error, 0 warnings",
         {":3: error: no key: the line holds only '='"}},
        {"unclosed header", std::string(kHead) + "[VID_0BDA&PID_58F4\n", 1, "1 error, 0 warnings",
         {":3: error: no '=': '[VID_0BDA&PID_58F4' is no key=value setting (a section header needs "
          "its closing ']')"}},
        {"line of 256 characters", std::string(kHead) + "A=" + Repeat('x', 253) + "\nB=" +
                                       Repeat('x', 254) + "\n", 1, "1 error, 0 warnings",
         {":4: error: line of 256 characters: the loader takes at most 255 and drops it"}},
        {"section without lines", std::string(kHead) + "[VID_0BDA&PID_58F4]\n; a comment\n\n", 1,
         "1 error, 0 warnings",
         {":3: error: section [VID_0BDA&PID_58F4] has no lines (blank and ';' comment lines do not "
          "count), so its read answers 0 and the load answers false"}},
        {"repeated key", std::string(kHead) + "Name=First\n\nName = Second\n", 0, "0 errors, 1 warning",
         {":5: warning: key 'Name' repeats line 3: the first value wins ('First'), this one "
          "('Second') is dropped"}},
        {"names merging under upper-casing", "[vid_abcd&pid_1234]\nCaptureFilterName=Cap\n"
                                             "[VID_ABCD&PID_1234]\nOther=1\n", 0, "0 errors, 1 warning",
         {":3: warning: section [VID_ABCD&PID_1234] repeats [vid_abcd&pid_1234] of line 1 (names are "
          "compared upper-cased): only the lines under line 1 are read, the lines under this one are "
          "lost"}},
        {"repeat of an empty section", "[VID_ABCD&PID_1234]\n[VID_ABCD&PID_1234]\nCaptureFilterName=Cap\n",
         1, "2 errors, 0 warnings",
         {":1: error: section [VID_ABCD&PID_1234] has no lines",
          ":2: error: section [VID_ABCD&PID_1234] repeats [VID_ABCD&PID_1234] of line 1 (names are "
          "compared upper-cased): the reader finds that one, which has no lines"}},
        {"names no path produces", "[Some Device]\nCaptureFilterName=Cap\n\n[VID_ABCD&PID_1234&MI_00]\n"
                                   "CaptureFilterName=Cap\n", 0, "0 errors, 2 warnings",
         {":1: warning: section name [Some Device] is no device id (VID_vvvv&PID_pppp or "
          "VEN_vvvv&DEV_dddd&SUBSYS_ssssssss): no device path finds it",
          ":4: warning: section name [VID_ABCD&PID_1234&MI_00] is no device id (VID_vvvv&PID_pppp "
          "or VEN_vvvv&DEV_dddd&SUBSYS_ssssssss): no device path finds it; a path holding it gives "
          "the id VID_ABCD&PID_1234"}},
        {"no CaptureFilterName", "; a device\n[VID_ABCD&PID_1234]\ncapturefiltername=Cap\n", 0,
         "0 errors, 1 warning",
         {":2: warning: device VID_ABCD&PID_1234 has no CaptureFilterName: the audio lookup never "
          "matches it (it has 'capturefiltername'; keys are case-sensitive)"}},
        {"value cut at a second equals sign", std::string(kHead) + "Name=A=B\n", 0, "0 errors, 1 warning",
         {":3: warning: the value of 'Name' ends at the next '=': the loader stores 'A' and drops '=B'"}},
        {"lines before the first header", "Stray=1\n" + std::string(kHead), 0, "0 errors, 1 warning",
         {":1: warning: this line comes before the first section header"}},
        {"no section at all", "; nothing but a comment\n", 1, "1 error, 0 warnings",
         {": error: no section header found, so the load answers false"}},
        {"lines past a section's list", LongSection(), 0, "0 errors, 2 warnings",
         {":46: warning: the line is cut at the end of the section's 2048-byte list and loads as 'K43=" +
              Repeat('v', 38) + "'",
          ":47: warning: this line and the 5 after it (through line 52) lie past the 2048-byte list "
          "of section [VID_ABCD&PID_1234] and are lost"}},
        {"sections past the names list", ManySections(), 1, "1 error, 6 warnings",
         {":227: error: the 2048-byte list of section names ends inside this name: the load asks for "
          "[VID_0113&PID], finds no such section and answers false",
          ":229: warning: section [VID_0114&PID_1234] lies past the 2048-byte list of section names",
          ":239: warning: section [VID_0119&PID_1234] lies past the 2048-byte list of section names"}},
    };
}

TEST_F(ToolTest, CheckTellsEachFindingWithItsLine)
{
    for (const CheckCase& c : CheckCases()) {
        SCOPED_TRACE(c.pszName);
        WriteFile(File("check.ini"), c.strIni);
        const CRun run = Run({"check", "--ini", "check.ini"});
        EXPECT_EQ(run.nExit, c.nExit) << run.strErr;
        EXPECT_EQ(run.strOut, "");
        for (const std::string& strFinding : c.vecFindings)
            EXPECT_NE(run.strErr.find("deviceinfo: check.ini" + strFinding), std::string::npos)
                << strFinding << "\n" << run.strErr;
        EXPECT_NE(run.strErr.find(std::string("deviceinfo: check.ini: ") + c.pszSummary +
                                  "; the load answers " + (c.nExit == 0 ? "true" : "false") + "\n"),
                  std::string::npos)
            << run.strErr;
        EXPECT_EQ(run.strErr.find("note:"), std::string::npos) << run.strErr;

        // The encrypted file gives the same findings.
        WriteFile(File("check.enc"), testsupport::MakeDeviceInfo(c.strIni));
        const CRun runFile = Run({"check", "check.enc"});
        EXPECT_EQ(runFile.nExit, c.nExit);
        std::string strSame = run.strErr;
        for (size_t nPos; (nPos = strSame.find("check.ini")) != std::string::npos;)
            strSame.replace(nPos, 9, "check.enc");
        EXPECT_EQ(runFile.strErr, strSame);
    }
}

TEST_F(ToolTest, CheckNamesBinaryDataAndDamagedLengths)
{
    CRun run = Run({"check", "--key", "NotTheKeyOfThisFile"});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_NE(run.strErr.find("deviceinfo: DeviceInfo: error: decrypts to binary data, not INI text "
                              "(most likely the wrong key"),
              std::string::npos)
        << run.strErr;

    std::string strDamaged = ReadFile(File("DeviceInfo"));
    strDamaged += "x";
    WriteFile(File("Damaged"), strDamaged);
    run = Run({"check", "Damaged"});
    EXPECT_NE(run.strErr.find("deviceinfo: Damaged: error: its length (" +
                              std::to_string(strDamaged.size()) + " bytes) is not a multiple of 16"),
              std::string::npos)
        << run.strErr;

    run = Run({"check"});  // ./DeviceInfo, clean
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strErr, "deviceinfo: DeviceInfo: 0 errors, 0 warnings; the load answers true\n");
}

// --- pack and unpack --------------------------------------------------------------------------

TEST_F(ToolTest, PackThenUnpackGivesTheInputBackByteForByte)
{
    const std::string strBase = "[VID_ABCD&PID_1234]\r\nCaptureFilterName=Caf\xE9 Cam\r\n;";
    for (size_t nLength : {strBase.size() + 1, size_t{64}, size_t{65}, size_t{79}, size_t{4096}}) {
        SCOPED_TRACE(nLength);
        const std::string strIni = strBase + Repeat('c', nLength - strBase.size() - 1) + "\n";
        ASSERT_EQ(strIni.size(), nLength);
        WriteFile(File("in.ini"), strIni);
        fs::remove(File("packed"));
        fs::remove(File("back.ini"));

        CRun run = Run({"pack", "in.ini", "-o", "packed"});
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const std::string strPacked = ReadFile(File("packed"));
        EXPECT_EQ(strPacked.size(), (nLength / 16 + 1) * 16);  // a whole pad block after 64, 4096
        EXPECT_EQ(strPacked, testsupport::MakeDeviceInfo(strIni));

        // The library's own decoder reads it back.
        ASSERT_EQ(DecryptDeviceInfoFile(File("packed").c_str(), File("lib.ini").c_str(),
                                        testsupport::DefaultKeyText().c_str()),
                  kDecodeOk);
        EXPECT_EQ(ReadFile(File("lib.ini")), strIni);
        fs::remove(File("lib.ini"));

        run = Run({"unpack", "packed", "-o", "back.ini"});
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        EXPECT_EQ(ReadFile(File("back.ini")), strIni);
        run = Run({"unpack", "packed"});
        EXPECT_EQ(run.nExit, 0);
        EXPECT_EQ(run.strOut, strIni);
    }
}

TEST_F(ToolTest, OutputsAreOwnerOnlyAndNotOverwrittenWithoutForce)
{
    fs::remove(File("DeviceInfo"));
    WriteFile(File("in.ini"), Fixture("Devices.ini"));
    CRun run = Run({"pack", "in.ini"});  // ./DeviceInfo by default
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    struct stat st;
    ASSERT_EQ(stat(File("DeviceInfo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Run({"list"}).nExit, 0);

    for (const std::vector<std::string>& vecArgs :
         {std::vector<std::string>{"pack", "in.ini", "-o", "taken"},
          std::vector<std::string>{"unpack", "DeviceInfo", "--output", "taken"}}) {
        SCOPED_TRACE(vecArgs[0]);
        WriteFile(File("taken"), "old");
        chmod(File("taken").c_str(), 0644);
        run = Run(vecArgs);
        EXPECT_EQ(run.nExit, 2);
        EXPECT_EQ(run.strErr, "deviceinfo: taken: exists already (--force replaces it)\n");
        EXPECT_EQ(ReadFile(File("taken")), "old");

        std::vector<std::string> vecForced = vecArgs;
        vecForced.push_back("--force");
        run = Run(vecForced);
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        EXPECT_NE(ReadFile(File("taken")), "old");
        ASSERT_EQ(stat(File("taken").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Nothing but what was asked for is left in the directory.
    std::vector<std::string> vecFiles = Entries(m_dir.Path());
    std::sort(vecFiles.begin(), vecFiles.end());
    EXPECT_EQ(vecFiles, (std::vector<std::string>{"DeviceInfo", "in.ini", "taken", "tmp"}));
}

TEST_F(ToolTest, PackRefusesAnInputWithErrorsUnlessForced)
{
    WriteFile(File("bad.ini"), std::string(kHead) + "Broken=\n");
    CRun run = Run({"pack", "bad.ini", "-o", "out"});
    EXPECT_EQ(run.nExit, 2);
    EXPECT_EQ(run.strErr,
              "deviceinfo: bad.ini:3: error: setting 'Broken' has no value; the line is dropped and "
              "the load answers false\n"
              "deviceinfo: bad.ini: not packed: 1 error ('deviceinfo check --ini bad.ini' tells "
              "more; --force packs it anyway)\n");
    EXPECT_FALSE(testsupport::FileExists(File("out")));

    run = Run({"pack", "bad.ini", "-o", "out", "--force"});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(ReadFile(File("out")), testsupport::MakeDeviceInfo(std::string(kHead) + "Broken=\n"));

    // Warnings alone do not stop it.
    WriteFile(File("warn.ini"), std::string(kHead) + "Name=A=B\n");
    run = Run({"pack", "warn.ini", "-o", "warn"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strErr, "");
}

TEST_F(ToolTest, UnpackRefusesBinaryOutputUnlessForced)
{
    CRun run = Run({"unpack", "DeviceInfo", "--key", "WrongKeyText"});
    EXPECT_EQ(run.nExit, 2);
    EXPECT_EQ(run.strOut, "");
    EXPECT_NE(run.strErr.find("most likely the wrong key"), std::string::npos);
    run = Run({"unpack", "DeviceInfo", "--key", "WrongKeyText", "--force"});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_FALSE(run.strOut.empty());
}

// --- bad input, usage, help -------------------------------------------------------------------

TEST_F(ToolTest, BadInputGetsAMessageAndExitCodeTwo)
{
    fs::create_directory(File("dir"));
    ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
    WriteFile(File("garbage"), Repeat('\x9C', 7) + std::string("\x01\x02\x03\x04\xFF\xFE\x00\x10\x20", 9) +
                                   Repeat('\x80', 16));
    WriteFile(File("odd"), "0123456789abcdefg");
    const std::string strLong(5000, 'a');

    struct BadCase
    {
        std::vector<std::string> vecArgs;
        const char* pszErr;
    };
    const BadCase kCases[] = {
        {{"list", "missing"}, "deviceinfo: missing: No such file or directory\n"},
        {{"list", "dir"}, "deviceinfo: dir: is a directory\n"},
        {{"get", "fifo", "VID_ABCD&PID_1234", "Name"}, "deviceinfo: fifo: is not a regular file\n"},
        {{"show", "garbage"}, "deviceinfo: garbage: decrypts to binary data, not INI text"},
        {{"list", "odd"}, "deviceinfo: odd: is no DeviceInfo file: its length (17 bytes) is not a "
                          "multiple of 16\n"},
        {{"pack", "missing.ini"}, "deviceinfo: missing.ini: No such file or directory\n"},
        {{"check", "--ini", "dir"}, "deviceinfo: dir: is a directory\n"},
        {{"get", strLong, "Name"}, "deviceinfo: argument 2 is too long (5000 bytes; at most 4096)\n"},
        {{"frobnicate"}, "deviceinfo: unknown command 'frobnicate'\n"},
        {{}, "deviceinfo: no command given\n"},
        {{"list", "--json"}, "deviceinfo: unknown option '--json' for list\n"},
        {{"get", "VID_ABCD&PID_1234"}, "deviceinfo: get takes [FILE] DEVICE-PATH KEY\n"},
        {{"unpack"}, "deviceinfo: unpack takes one FILE\n"},
        {{"check", "a", "--ini", "b"}, "deviceinfo: check takes one FILE or --ini INI\n"},
        {{"list", "--key"}, "deviceinfo: option --key needs a value\n"},
        {{"list", "--key="}, "deviceinfo: the key text must not be empty\n"},
        {{"list", "--help=yes"}, "deviceinfo: option --help takes no value\n"},
    };
    for (const BadCase& c : kCases) {
        SCOPED_TRACE(c.vecArgs.empty() ? std::string("(none)") : c.vecArgs[0] + " " + c.pszErr);
        const CRun run = Run(c.vecArgs);
        EXPECT_EQ(run.nExit, 2);
        EXPECT_EQ(run.strOut, "");
        EXPECT_EQ(run.strErr.compare(0, std::strlen(c.pszErr), c.pszErr), 0) << run.strErr;
    }

    // An empty file decrypts to an empty text: no device, which the library answers false.
    WriteFile(File("empty"), "");
    const CRun run = Run({"list", "empty"});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_NE(run.strErr.find("deviceinfo: empty: the table holds no device\n"), std::string::npos)
        << run.strErr;
}

TEST_F(ToolTest, HelpAndVersion)
{
    CRun run = Run({"--version"});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut, "deviceinfo " DIP_TOOL_VERSION "\n");

    run = Run({"--help"});
    EXPECT_EQ(run.nExit, 0);
    for (const char* pszCommand : {"list", "get", "audio", "show", "unpack", "pack", "check"}) {
        SCOPED_TRACE(pszCommand);
        EXPECT_NE(run.strOut.find(std::string("\n  ") + pszCommand + " "), std::string::npos);
        for (const std::vector<std::string>& vecArgs :
             {std::vector<std::string>{pszCommand, "--help"}, std::vector<std::string>{"help", pszCommand}}) {
            const CRun runCommand = Run(vecArgs);
            EXPECT_EQ(runCommand.nExit, 0);
            EXPECT_EQ(runCommand.strOut.rfind(std::string("Usage: deviceinfo ") + pszCommand + " ", 0), 0u)
                << runCommand.strOut;
        }
    }
}

// --- no temporary file outlives a signal or a closed pipe -------------------------------------

// Enough devices that show's output overflows a one-page pipe.
std::string BigTable()
{
    std::string str;
    for (int i = 0; i < 40; ++i) {
        char szName[32];
        std::snprintf(szName, sizeof(szName), "[VID_%04d&PID_1234]\n", i);
        str += std::string(szName) + "CaptureFilterName=" + Repeat('c', 200) + "\n";
    }
    return str;
}

TEST_F(ToolTest, SigtermWhileBlockedOnOutputRemovesTheTemporaryFiles)
{
    WriteFile(File("DeviceInfo"), testsupport::MakeDeviceInfo(BigTable()));
    int fdOut = -1, fdErr = -1;
    const pid_t pid = Spawn({"show"}, {}, fdOut, fdErr);
    ASSERT_GT(pid, 0);
    fcntl(fdOut, F_SETPIPE_SZ, 4096);

    // Wait until the tool has its private directory and has filled the pipe: it is then blocked
    // in its write, with the directory in place.
    int nAvailable = 0;
    for (int i = 0; i < 2000; ++i) {
        ioctl(fdOut, FIONREAD, &nAvailable);
        if (nAvailable >= 4096 && !Entries(m_strTmp).empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(nAvailable, 4096);
    ASSERT_EQ(Entries(m_strTmp).size(), 1u);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const CRun run = Wait(pid, fdOut, fdErr);
    EXPECT_EQ(run.nSignal, SIGTERM);
    ExpectNoLeftovers();
}

TEST_F(ToolTest, AClosedPipeEndsTheRunCleanly)
{
    WriteFile(File("DeviceInfo"), testsupport::MakeDeviceInfo(BigTable()));
    int fdOut = -1, fdErr = -1;
    const pid_t pid = Spawn({"show"}, {}, fdOut, fdErr);
    ASSERT_GT(pid, 0);
    close(fdOut);  // like `deviceinfo show | head -0`
    int nStatus = 0;
    std::string strErr;
    char buffer[4096];
    for (ssize_t n; (n = read(fdErr, buffer, sizeof(buffer))) > 0;)
        strErr.append(buffer, static_cast<size_t>(n));
    close(fdErr);
    waitpid(pid, &nStatus, 0);
    ASSERT_TRUE(WIFEXITED(nStatus)) << "ended by signal " << WTERMSIG(nStatus);
    EXPECT_EQ(WEXITSTATUS(nStatus), 2);
    EXPECT_NE(strErr.find("deviceinfo: cannot write to standard output"), std::string::npos) << strErr;
    ExpectNoLeftovers();
}

}  // namespace
