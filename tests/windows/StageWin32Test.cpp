// Where a refresh stages its decrypted text on Windows, the temporary DeviceInfo.ini, against other
// processes: ones that refresh from the same directory, ones that hold the stage's lock, hold an
// old file open, or try to change the file while a refresh reads it, and whatever was planted at
// the path beforehand. Other processes are stage_worker.exe (the DLL's plain exports only).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "table/DeviceTable.h"

using testsupport::MakeDeviceInfo;
using testsupport::ReadFile;
using testsupport::ScopedWorkDir;
using testsupport::WriteFile;

namespace {

// The table that stage_worker.exe expects of "load".
const char kIniWorkers[] =
    "[vid_abcd&pid_1234]\r\nWidth=1280\r\n[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\r\nWidth=720\r\n";
const char kListingWorkers[] = "VEN_1234&DEV_5678&SUBSYS_9ABC1234,VID_ABCD&PID_1234,";
// A table loaded before, which a refresh that fails must leave as it is.
const char kIniOld[] = "[VID_0000&PID_0001]\r\nWidth=640\r\n";
const char kListingOld[] = "VID_0000&PID_0001,";

std::string Listing()
{
    CDeviceInfoParser parser;
    char szOut[256] = {};
    return parser.GetAllDevicePnpId(szOut, sizeof szOut) ? szOut : "";
}

bool Exists(const std::string& strPath)
{
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Loads kIniOld, then puts the workers' table into DeviceInfo for the refresh under test.
void LoadOldThenPrepareNew()
{
    WriteFile("DeviceInfo", MakeDeviceInfo(kIniOld));
    CDeviceInfoParser parser;
    ASSERT_TRUE(parser.UpdateDeviceInfo());
    ASSERT_EQ(Listing(), kListingOld);
    WriteFile("DeviceInfo", MakeDeviceInfo(kIniWorkers));
}

// The process's environment without DEVICEINFO_KEY, plus DEVICEINFO_KEY=pszKey when given.
std::vector<char> EnvironmentWithKey(const char* pszKey)
{
    std::vector<char> block;
    char* pStrings = GetEnvironmentStringsA();
    for (const char* p = pStrings; *p != '\0'; p += std::strlen(p) + 1)
        if (_strnicmp(p, "DEVICEINFO_KEY=", 15) != 0)
            block.insert(block.end(), p, p + std::strlen(p) + 1);
    FreeEnvironmentStringsA(pStrings);
    if (pszKey != nullptr) {
        const std::string strEntry = std::string("DEVICEINFO_KEY=") + pszKey;
        block.insert(block.end(), strEntry.c_str(), strEntry.c_str() + strEntry.size() + 1);
    }
    block.push_back('\0');
    return block;
}

// One stage_worker.exe process; ended when the object goes.
class CWorker
{
public:
    explicit CWorker(const std::string& strArgs, const char* pszKey = nullptr)
    {
        char szExe[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, szExe, sizeof szExe);
        std::string strExe = szExe;
        strExe.erase(strExe.find_last_of('\\') + 1);
        strExe += "stage_worker.exe";
        std::string strCommand = "\"" + strExe + "\" " + strArgs;
        std::vector<char> environment = EnvironmentWithKey(pszKey);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        if (CreateProcessA(strExe.c_str(), &strCommand[0], nullptr, nullptr, FALSE, 0,
                           environment.data(), nullptr, &startup, &info)) {
            CloseHandle(info.hThread);
            m_hProcess = info.hProcess;
        }
    }
    ~CWorker()
    {
        if (m_hProcess != nullptr) {
            Kill();
            CloseHandle(m_hProcess);
        }
    }
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    HANDLE Process() const { return m_hProcess; }

    // The exit status, or STILL_ACTIVE when it has not ended within nMilliseconds.
    DWORD Wait(DWORD nMilliseconds)
    {
        DWORD nStatus = STILL_ACTIVE;
        if (m_hProcess == nullptr || WaitForSingleObject(m_hProcess, nMilliseconds) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(m_hProcess, &nStatus))
            return STILL_ACTIVE;
        return nStatus;
    }

    void Kill()
    {
        if (WaitForSingleObject(m_hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_hProcess, 99);
            WaitForSingleObject(m_hProcess, INFINITE);
        }
    }

private:
    HANDLE m_hProcess = nullptr;
};

// A worker that holds something until it is ended: started, and waited for until it says it holds.
class CHolder
{
public:
    explicit CHolder(const std::string& strMode, const std::string& strWhat)
    {
        static int s_nEvents = 0;
        m_strEvent = "Local\\dip-stage-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(++s_nEvents);
        m_hEvent = CreateEventA(nullptr, TRUE, FALSE, m_strEvent.c_str());
        m_pWorker.reset(new CWorker(strMode + " " + strWhat + " " + m_strEvent));
    }
    ~CHolder() { CloseHandle(m_hEvent); }

    // True once the worker holds what it was given; false when it ended or took too long.
    bool Holds()
    {
        if (m_hEvent == nullptr || m_pWorker->Process() == nullptr)
            return false;
        const HANDLE handles[] = {m_hEvent, m_pWorker->Process()};
        return WaitForMultipleObjects(2, handles, FALSE, 30000) == WAIT_OBJECT_0;
    }
    void Kill() { m_pWorker->Kill(); }

private:
    std::string m_strEvent;
    HANDLE m_hEvent = nullptr;
    std::unique_ptr<CWorker> m_pWorker;
};

std::string Narrow(const std::wstring& wstr)
{
    return std::string(wstr.begin(), wstr.end());  // lock names are ASCII
}

}  // namespace

// Processes of their own in one current directory, refreshing through the DLL's plain exports:
// every refresh with the right key answers true with the whole table, the process with a wrong key
// never answers with the others' settings, and no DeviceInfo.ini is left.
TEST(StageWin32, ProcessesSharingOneDirectory)
{
    ScopedWorkDir dir;
    WriteFile("DeviceInfo", MakeDeviceInfo(kIniWorkers));
    constexpr int kLoaders = 5;
    constexpr int kRefreshes = 300;
    const ULONGLONG nStart = GetTickCount64();
    std::vector<std::unique_ptr<CWorker>> workers;
    for (int i = 0; i < kLoaders; ++i)
        workers.emplace_back(new CWorker("load " + std::to_string(kRefreshes)));
    workers.emplace_back(new CWorker("fail " + std::to_string(kRefreshes), "not the right key"));
    for (size_t i = 0; i < workers.size(); ++i) {
        ASSERT_NE(workers[i]->Process(), nullptr);
        EXPECT_EQ(workers[i]->Wait(600000), 0u) << "worker " << i;
    }
    std::cout << workers.size() << " processes x " << kRefreshes << " refreshes: "
              << GetTickCount64() - nStart << " ms\n";

    WIN32_FIND_DATAA find;
    HANDLE hFind = FindFirstFileA("*", &find);
    ASSERT_NE(hFind, INVALID_HANDLE_VALUE);
    std::vector<std::string> entries;
    do
        if (std::strcmp(find.cFileName, ".") != 0 && std::strcmp(find.cFileName, "..") != 0)
            entries.push_back(find.cFileName);
    while (FindNextFileA(hFind, &find));
    FindClose(hFind);
    EXPECT_EQ(entries, std::vector<std::string>{"DeviceInfo"});
}

// The file is made new for every refresh: a leftover is replaced, a hard link is unlinked without
// its other name's file being written, and what cannot be replaced (a directory, a read-only file,
// an old file that another process holds open) fails the refresh with the table untouched.
TEST(StageWin32, WhatStandsAtDeviceInfoIni)
{
    const char kElsewhere[] = "[VID_1111&PID_2222]\r\nOwner=somebody else\r\n";
    struct Case
    {
        const char* pszName;
        void (*plant)();
        bool bLoads;        // the refresh answers true with the new table; else false, old table
        bool bStaysBehind;  // what was planted is still there afterwards
    };
    const Case kCases[] = {
        {"nothing", [] {}, true, false},
        {"a leftover", [] { WriteFile("DeviceInfo.ini", "[VID_9999&PID_9999]\r\nWidth=1\r\n"); },
         true, false},
        {"a hard link to another file",
         [] { ASSERT_TRUE(CreateHardLinkA("DeviceInfo.ini", "elsewhere", nullptr)); }, true, false},
        {"a directory", [] { ASSERT_TRUE(CreateDirectoryA("DeviceInfo.ini", nullptr)); }, false, true},
        {"a read-only file",
         [] {
             WriteFile("DeviceInfo.ini", "[VID_9999&PID_9999]\r\nWidth=1\r\n");
             ASSERT_TRUE(SetFileAttributesA("DeviceInfo.ini", FILE_ATTRIBUTE_READONLY));
         },
         false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        ScopedWorkDir dir;
        WriteFile("elsewhere", kElsewhere);
        LoadOldThenPrepareNew();
        c.plant();
        const std::string strPlanted = ReadFile("DeviceInfo.ini");

        CDeviceInfoParser parser;
        EXPECT_EQ(parser.UpdateDeviceInfo(), c.bLoads);
        EXPECT_EQ(Listing(), c.bLoads ? kListingWorkers : kListingOld);
        EXPECT_EQ(Exists("DeviceInfo.ini"), c.bStaysBehind);
        if (c.bStaysBehind) {
            EXPECT_EQ(ReadFile("DeviceInfo.ini"), strPlanted);
        }
        EXPECT_EQ(ReadFile("elsewhere"), kElsewhere);
        SetFileAttributesA("DeviceInfo.ini", FILE_ATTRIBUTE_NORMAL);
    }
}

// An old DeviceInfo.ini that another process holds open (without sharing it for deletion) can be
// neither deleted nor replaced: the refresh answers false, the table stays, the file is not
// written. Once that process has ended, the next refresh replaces it.
TEST(StageWin32, OldFileHeldOpenByAnotherProcess)
{
    ScopedWorkDir dir;
    LoadOldThenPrepareNew();
    const char kHeld[] = "[VID_9999&PID_9999]\r\nWidth=1\r\n";
    WriteFile("DeviceInfo.ini", kHeld);
    CHolder holder("open", dir.File("DeviceInfo.ini"));
    ASSERT_TRUE(holder.Holds());

    CDeviceInfoParser parser;
    EXPECT_FALSE(parser.UpdateDeviceInfo());
    EXPECT_EQ(Listing(), kListingOld);
    EXPECT_EQ(ReadFile("DeviceInfo.ini"), kHeld);

    holder.Kill();
    EXPECT_TRUE(parser.UpdateDeviceInfo());
    EXPECT_EQ(Listing(), kListingWorkers);
    EXPECT_FALSE(Exists("DeviceInfo.ini"));
}

namespace {

struct TamperRun
{
    int nRuns = 0;
    DWORD nStatus = STILL_ACTIVE;  // the tamper worker's: a bit for each attempt that worked
    std::string strText;           // what the file held, read by path while it was open
    std::string strDecoy;
};
TamperRun g_tamper;

void TamperHook(const char* pszPath)
{
    ++g_tamper.nRuns;
    g_tamper.strText = ReadFile(pszPath);
    CWorker worker(std::string("tamper \"") + pszPath + "\" \"" + g_tamper.strDecoy + "\"");
    g_tamper.nStatus = worker.Wait(60000);
}

}  // namespace

// While a refresh reads its file, another process can read it but can neither rewrite, cut,
// delete, rename nor replace it, and the refresh answers from its own text.
TEST(StageWin32, OtherProcessesCannotTouchTheFileDuringARefresh)
{
    ScopedWorkDir dir;
    LoadOldThenPrepareNew();
    const char kDecoy[] = "[VID_DEAD&PID_BEEF]\r\nWidth=1\r\n";
    WriteFile("decoy", kDecoy);
    g_tamper = TamperRun();
    g_tamper.strDecoy = dir.File("decoy");
    dip::SetStageHookForTests(&TamperHook);
    CDeviceInfoParser parser;
    const bool bRefreshed = parser.UpdateDeviceInfo();
    dip::SetStageHookForTests(nullptr);

    EXPECT_EQ(g_tamper.nRuns, 1);
    EXPECT_EQ(g_tamper.nStatus, 0u) << "1 write, 2 cut, 4 delete, 8 rename, 16 replace";
    EXPECT_EQ(g_tamper.strText, kIniWorkers);
    EXPECT_TRUE(bRefreshed);
    EXPECT_EQ(Listing(), kListingWorkers);
    EXPECT_EQ(ReadFile("decoy"), kDecoy);
    EXPECT_FALSE(Exists("DeviceInfo.ini"));
    EXPECT_FALSE(Exists("DeviceInfo.ini.moved"));
}

// A process that holds the stage's lock and never lets go (here one that names the path in other
// letter case) makes the refresh answer false after its wait, with the table untouched and nothing
// written. Once that process is killed, the next refresh takes the lock over and loads.
TEST(StageWin32, HeldLockFailsTheRefreshUntilTheHolderDies)
{
    ScopedWorkDir dir;
    LoadOldThenPrepareNew();
    std::string strOtherCase = dip::g_strIniPath;
    std::transform(strOtherCase.begin(), strOtherCase.end(), strOtherCase.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    ASSERT_NE(strOtherCase, dip::g_strIniPath);
    const std::wstring wstrLock = dip::StageLockName(strOtherCase.c_str());
    ASSERT_EQ(wstrLock.rfind(L"Local\\", 0), 0u);
    EXPECT_EQ(wstrLock.find(L'\\', 6), std::wstring::npos);
    CHolder holder("hold", Narrow(wstrLock));
    ASSERT_TRUE(holder.Holds());

    CDeviceInfoParser parser;
    EXPECT_FALSE(parser.UpdateDeviceInfo());
    EXPECT_EQ(Listing(), kListingOld);
    EXPECT_FALSE(Exists("DeviceInfo.ini"));

    holder.Kill();
    EXPECT_TRUE(parser.UpdateDeviceInfo());
    EXPECT_EQ(Listing(), kListingWorkers);
    EXPECT_FALSE(Exists("DeviceInfo.ini"));
}

// Refreshes that follow each other closely, each over a DeviceInfo of other content: every one
// answers from its own text, never from what the profile functions read for the one before
// (Wine's keep the last files' contents and reread one only when its time of writing changed).
TEST(StageWin32, EachRefreshReadsItsOwnText)
{
    ScopedWorkDir dir;
    // Of one length, so that only the text differs.
    const std::string images[] = {MakeDeviceInfo("[VID_0000&PID_0001]\r\nWidth=640\r\n"),
                                  MakeDeviceInfo("[VID_0000&PID_0002]\r\nWidth=640\r\n")};
    const char* const listings[] = {"VID_0000&PID_0001,", "VID_0000&PID_0002,"};
    int nStale = 0;
    for (int n = 0; n < 200; ++n) {
        WriteFile("DeviceInfo", images[n % 2]);
        CDeviceInfoParser parser;
        ASSERT_TRUE(parser.UpdateDeviceInfo());
        if (Listing() != listings[n % 2])
            ++nStale;
    }
    EXPECT_EQ(nStale, 0);
}
