// The refresh on Windows against other processes and what they leave in its directory: processes
// refreshing from one directory, a process killed mid-refresh, one that squats the names an older
// build's temporary file used, and whatever stands at DeviceInfo.ini. No refresh writes a file:
// the decrypted text stays in memory, and a DeviceInfo.ini there is removed, never read. Other
// processes are process_worker.exe (the DLL's plain exports only).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "table/SharedState.h"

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
        strExe += "process_worker.exe";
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
        m_strEvent = "Local\\dip-refresh-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(++s_nEvents);
        m_hEvent = CreateEventA(nullptr, TRUE, FALSE, m_strEvent.c_str());
        m_pWorker.reset(
            new CWorker(strMode + " " + (strWhat.empty() ? "" : strWhat + " ") + m_strEvent));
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

// One entry of a directory listing: name, size, time of the last write, attributes.
struct ListedEntry
{
    std::string strName;
    uint64_t nSize;
    uint64_t nWritten;
    DWORD nAttributes;
    bool operator==(const ListedEntry& o) const
    {
        return strName == o.strName && nSize == o.nSize && nWritten == o.nWritten &&
               nAttributes == o.nAttributes;
    }
};

std::ostream& operator<<(std::ostream& os, const ListedEntry& e)
{
    return os << e.strName << " (" << e.nSize << " bytes, written " << e.nWritten << ", attributes "
              << e.nAttributes << ")";
}

uint64_t Join(DWORD nHigh, DWORD nLow)
{
    return (static_cast<uint64_t>(nHigh) << 32) | nLow;
}

// The current directory itself (as "."), then each of its entries, in name order.
std::vector<ListedEntry> ListDirectory()
{
    std::vector<ListedEntry> entries;
    WIN32_FIND_DATAA find;
    HANDLE hFind = FindFirstFileA("*", &find);
    if (hFind == INVALID_HANDLE_VALUE)
        return entries;
    do {
        if (std::strcmp(find.cFileName, "..") == 0)
            continue;
        entries.push_back({find.cFileName, Join(find.nFileSizeHigh, find.nFileSizeLow),
                           Join(find.ftLastWriteTime.dwHighDateTime, find.ftLastWriteTime.dwLowDateTime),
                           find.dwFileAttributes});
    } while (FindNextFileA(hFind, &find));
    FindClose(hFind);
    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.strName < b.strName; });
    return entries;
}

std::vector<std::string> Names()
{
    std::vector<std::string> names;
    for (const ListedEntry& entry : ListDirectory())
        if (entry.strName != ".")
            names.push_back(entry.strName);
    return names;
}

// The name under which an older build's refreshes of pszIniPath excluded each other:
// "Local\DeviceInfoParser.PlainTextStage." and 16 hex digits of FNV-1a (64 bits) over the UTF-16
// of the path's full form in upper case.
std::string OldStageLockName(const char* pszIniPath)
{
    wchar_t wszWide[MAX_PATH] = {}, wszFull[MAX_PATH] = {}, wszUpper[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, pszIniPath, -1, wszWide, MAX_PATH);
    const DWORD nFull = GetFullPathNameW(wszWide, MAX_PATH, wszFull, nullptr);
    const int nChars = static_cast<int>(nFull);
    if (nFull == 0 || nFull >= MAX_PATH ||
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wszFull, nChars, wszUpper, nChars) != nChars)
        return std::string();
    uint64_t nHash = 14695981039346656037ull;
    for (int i = 0; i < nChars; ++i) {
        nHash ^= static_cast<uint16_t>(wszUpper[i]);
        nHash *= 1099511628211ull;
    }
    char szHex[17] = {};
    for (int i = 15; i >= 0; --i, nHash >>= 4)
        szHex[i] = "0123456789abcdef"[nHash & 0xF];
    return std::string("Local\\DeviceInfoParser.PlainTextStage.") + szHex;
}

}  // namespace

// Processes of their own in one current directory, refreshing through the DLL's plain exports and
// taking no lock between them: every refresh with the right key answers true with the whole
// table, the process with a wrong key never answers with the others' settings, and the directory
// holds DeviceInfo alone afterwards.
TEST(RefreshWin32, ProcessesSharingOneDirectory)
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
    EXPECT_EQ(Names(), std::vector<std::string>{"DeviceInfo"});
}

// A hundred refreshes change nothing in their directory: every entry keeps its size, time of
// writing and attributes, and so does the directory itself (which a file made and deleted in it
// would change).
TEST(RefreshWin32, RefreshesLeaveTheirDirectoryAsItWas)
{
    ScopedWorkDir dir;
    WriteFile("DeviceInfo", MakeDeviceInfo(kIniWorkers));
    WriteFile("DeviceInfo.ini.bak", "[VID_9999&PID_9999]\r\nWidth=1\r\n");
    ASSERT_TRUE(CreateDirectoryA("sub", nullptr));
    Sleep(50);  // past the file system's time granularity
    const std::vector<ListedEntry> before = ListDirectory();
    ASSERT_EQ(before.size(), 4u);
    Sleep(50);
    CDeviceInfoParser parser;
    int nTrue = 0;
    for (int n = 0; n < 100; ++n)
        nTrue += parser.UpdateDeviceInfo() ? 1 : 0;
    EXPECT_EQ(nTrue, 100);
    EXPECT_EQ(Listing(), kListingWorkers);
    EXPECT_EQ(ListDirectory(), before);
}

// What stands at DeviceInfo.ini is never read: the refresh answers true with DeviceInfo's table.
// A file there is removed (a hard link only loses that name); a directory, a read-only file and a
// file that another process holds open stay as they were, and the load goes on all the same.
TEST(RefreshWin32, WhatStandsAtDeviceInfoIni)
{
    const char kElsewhere[] = "[VID_1111&PID_2222]\r\nOwner=somebody else\r\n";
    struct Case
    {
        const char* pszName;
        void (*plant)();
        bool bStaysBehind;  // what was planted is still there afterwards
    };
    const Case kCases[] = {
        {"nothing", [] {}, false},
        {"a leftover", [] { WriteFile("DeviceInfo.ini", "[VID_9999&PID_9999]\r\nWidth=1\r\n"); }, false},
        {"a hard link to another file",
         [] { ASSERT_TRUE(CreateHardLinkA("DeviceInfo.ini", "elsewhere", nullptr)); }, false},
        {"a directory", [] { ASSERT_TRUE(CreateDirectoryA("DeviceInfo.ini", nullptr)); }, true},
        {"a read-only file",
         [] {
             WriteFile("DeviceInfo.ini", "[VID_9999&PID_9999]\r\nWidth=1\r\n");
             ASSERT_TRUE(SetFileAttributesA("DeviceInfo.ini", FILE_ATTRIBUTE_READONLY));
         },
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        ScopedWorkDir dir;
        WriteFile("elsewhere", kElsewhere);
        LoadOldThenPrepareNew();
        c.plant();
        const std::string strPlanted = ReadFile("DeviceInfo.ini");

        CDeviceInfoParser parser;
        EXPECT_TRUE(parser.UpdateDeviceInfo());
        EXPECT_EQ(Listing(), kListingWorkers);
        EXPECT_EQ(Exists("DeviceInfo.ini"), c.bStaysBehind);
        if (c.bStaysBehind) {
            EXPECT_EQ(ReadFile("DeviceInfo.ini"), strPlanted);
        }
        EXPECT_EQ(ReadFile("elsewhere"), kElsewhere);
        SetFileAttributesA("DeviceInfo.ini", FILE_ATTRIBUTE_NORMAL);
    }
}

// An old DeviceInfo.ini that another process holds open (without sharing it for deletion) cannot
// be removed: the refresh loads all the same and leaves it alone. Once that process has ended, the
// next refresh removes it; so does one that finds no DeviceInfo.
TEST(RefreshWin32, OldFileHeldOpenByAnotherProcess)
{
    ScopedWorkDir dir;
    LoadOldThenPrepareNew();
    const char kHeld[] = "[VID_9999&PID_9999]\r\nWidth=1\r\n";
    WriteFile("DeviceInfo.ini", kHeld);
    CHolder holder("open", dir.File("DeviceInfo.ini"));
    ASSERT_TRUE(holder.Holds());

    CDeviceInfoParser parser;
    EXPECT_TRUE(parser.UpdateDeviceInfo());
    EXPECT_EQ(Listing(), kListingWorkers);
    EXPECT_EQ(ReadFile("DeviceInfo.ini"), kHeld);

    holder.Kill();
    EXPECT_TRUE(DeleteFileA("DeviceInfo"));
    EXPECT_FALSE(parser.UpdateDeviceInfo());
    EXPECT_EQ(Listing(), kListingWorkers);
    EXPECT_FALSE(Exists("DeviceInfo.ini"));
}

// A process killed (TerminateProcess) at random points of its refreshes of a large file leaves
// nothing behind: the directory holds DeviceInfo alone after every kill.
TEST(RefreshWin32, KilledMidRefreshLeavesNothing)
{
    ScopedWorkDir dir;
    std::string strIni = kIniWorkers;
    for (int n = 0; n < 20000; ++n)
        strIni += "[VID_" + std::to_string(10000 + n).substr(1) + "&PID_0001]\r\nFriendlyName=Capture "
                  "device number " + std::to_string(n) + "\r\nWidth=1920\r\nHeight=1080\r\n";
    WriteFile("DeviceInfo", MakeDeviceInfo(strIni));
    // How long one refresh of it takes here: the kills are spread over about two of them. (Its
    // names do not fit the 2048-byte list, so it answers false; it is read whole all the same.)
    CDeviceInfoParser parser;
    const ULONGLONG nStart = GetTickCount64();
    parser.UpdateDeviceInfo();
    ASSERT_FALSE(dip::g_mapDeviceInfo.empty());
    const DWORD nRefresh = static_cast<DWORD>(std::max<ULONGLONG>(GetTickCount64() - nStart, 1));
    std::mt19937 random(17);
    std::uniform_int_distribution<DWORD> delay(0, 2 * nRefresh);
    for (int n = 0; n < 50; ++n) {
        SCOPED_TRACE(n);
        CHolder looper("loop", "");
        ASSERT_TRUE(looper.Holds());  // the DLL is loaded and the refreshes begin
        Sleep(delay(random));
        looper.Kill();
        ASSERT_EQ(Names(), std::vector<std::string>{"DeviceInfo"});
    }
    std::cout << "one refresh of " << strIni.size() << " bytes: " << nRefresh << " ms\n";
}

// A process that holds a mutex, or an event, under the name by which an older build's refreshes
// took turns, and holds DeviceInfo.ini open, changes nothing: every refresh of another process and
// of this one answers true with the whole table (older builds answered false after their wait).
TEST(RefreshWin32, SquatterOfTheOldNamesChangesNothing)
{
    ScopedWorkDir dir;
    WriteFile("DeviceInfo", MakeDeviceInfo(kIniWorkers));
    const std::string strOldLock = OldStageLockName(dir.File("DeviceInfo.ini").c_str());
    ASSERT_FALSE(strOldLock.empty());
    ASSERT_EQ(OldStageLockName(".//DeviceInfo.ini"), strOldLock);  // the fallback's full form
    for (const char* pszMode : {"hold", "event"}) {
        SCOPED_TRACE(pszMode);
        WriteFile("DeviceInfo.ini", "[VID_9999&PID_9999]\r\nWidth=1\r\n");
        CHolder squatter(pszMode, strOldLock);
        CHolder opener("open", dir.File("DeviceInfo.ini"));
        ASSERT_TRUE(squatter.Holds());
        ASSERT_TRUE(opener.Holds());
        CWorker worker("load 20");
        EXPECT_EQ(worker.Wait(120000), 0u);
        CDeviceInfoParser parser;
        EXPECT_TRUE(parser.UpdateDeviceInfo());
        EXPECT_EQ(Listing(), kListingWorkers);
        opener.Kill();
        squatter.Kill();
    }
    CDeviceInfoParser parser;
    EXPECT_TRUE(parser.UpdateDeviceInfo());
    EXPECT_EQ(Names(), std::vector<std::string>{"DeviceInfo"});
}

// Refreshes that follow each other closely, each over a DeviceInfo of other content: every one
// answers from its own text.
TEST(RefreshWin32, EachRefreshReadsItsOwnText)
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
