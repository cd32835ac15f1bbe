// A current directory that cannot be read within 260 characters reads as empty. The refresh must
// then not try "\DeviceInfo", which names the root of the current drive, where an unrelated
// DeviceInfo may lie. Run by scratch-drive.sh, which gives this program a drive of its own
// (DIP_SCRATCH_DRIVE, "X:") whose root it may fill.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"
#include "support/TestSupport.h"
#include "table/SharedState.h"

using testsupport::MakeDeviceInfo;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const char kIniRoot[] = "[VID_AAAA&PID_0001]\r\nWidth=1\r\n";
const char kIniLocal[] = "[VID_BBBB&PID_0002]\r\nWidth=2\r\n";
const char kIniOld[] = "[VID_0000&PID_0001]\r\nWidth=640\r\n";

std::string Listing()
{
    CDeviceInfoParser parser;
    char szOut[256] = {};
    return parser.GetAllDevicePnpId(szOut, sizeof szOut) ? szOut : "";
}

bool Exists(const std::wstring& wstrPath)
{
    return GetFileAttributesW((L"\\\\?\\" + wstrPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A chain of directories below wstrBase whose full path has nLength characters.
std::vector<std::wstring> MakeDirectoryChain(const std::wstring& wstrBase, size_t nLength)
{
    std::vector<std::wstring> paths;
    std::wstring wstrPath = wstrBase;
    while (wstrPath.size() < nLength) {
        const size_t nName = std::min<size_t>(nLength - wstrPath.size() - 1, 100);
        wstrPath += L"\\" + std::wstring(nName, static_cast<wchar_t>(L'a' + paths.size()));
        if (!CreateDirectoryW((L"\\\\?\\" + wstrPath).c_str(), nullptr))
            break;
        paths.push_back(wstrPath);
    }
    return paths;
}

void RemoveDirectoryChain(const std::vector<std::wstring>& paths)
{
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        DeleteFileW((L"\\\\?\\" + *it + L"\\DeviceInfo").c_str());
        RemoveDirectoryW((L"\\\\?\\" + *it).c_str());
    }
}

}  // namespace

// With a loadable DeviceInfo at the drive's root and another in the long current directory, the
// refresh never loads the root's: the relative fallback reaches the one in the current directory
// (the system opens it by the relative path, whatever the directory's length), and nothing is
// written, at the root or anywhere else.
TEST(DriveRoot, LongCurrentDirectoryNeverReachesTheRoot)
{
    const char* pszDrive = std::getenv("DIP_SCRATCH_DRIVE");
    ASSERT_NE(pszDrive, nullptr) << "run this program by scratch-drive.sh";
    const std::string strRoot = std::string(pszDrive) + "\\";
    const std::wstring wstrRoot(strRoot.begin(), strRoot.end());
    const std::wstring wstrBase = wstrRoot + L"long";
    const std::string strRootImage = MakeDeviceInfo(kIniRoot);
    WriteFile(strRoot + "DeviceInfo", strRootImage);
    ASSERT_TRUE(CreateDirectoryW(wstrBase.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((wstrRoot + L"short").c_str(), nullptr));

    for (const bool bLoadedBefore : {false, true}) {
        SCOPED_TRACE(bLoadedBefore ? "a table loaded before" : "nothing loaded before");
        if (bLoadedBefore) {
            ASSERT_TRUE(SetCurrentDirectoryW((wstrRoot + L"short").c_str()));
            WriteFile("DeviceInfo", MakeDeviceInfo(kIniOld));
            CDeviceInfoParser parser;
            ASSERT_TRUE(parser.UpdateDeviceInfo());
            ASSERT_EQ(Listing(), "VID_0000&PID_0001,");
        }
        for (const size_t nLength : {260u, 300u, 500u}) {
            SCOPED_TRACE(nLength);
            const std::vector<std::wstring> paths = MakeDirectoryChain(wstrBase, nLength);
            ASSERT_FALSE(paths.empty());
            ASSERT_EQ(paths.back().size(), nLength);
            ASSERT_TRUE(SetCurrentDirectoryW(paths.back().c_str()));
            WriteFile("DeviceInfo", MakeDeviceInfo(kIniLocal));

            CDeviceInfoParser parser;
            EXPECT_TRUE(parser.UpdateDeviceInfo());
            EXPECT_EQ(dip::g_strEncryptedPath, ".//DeviceInfo");
            EXPECT_EQ(Listing(), "VID_BBBB&PID_0002,");
            EXPECT_FALSE(Exists(wstrRoot + L"DeviceInfo.ini"));
            EXPECT_FALSE(Exists(paths.back() + L"\\DeviceInfo.ini"));
            EXPECT_EQ(ReadFile(strRoot + "DeviceInfo"), strRootImage);

            ASSERT_TRUE(SetCurrentDirectoryW(wstrRoot.c_str()));
            RemoveDirectoryChain(paths);
        }
    }
    DeleteFileW((wstrRoot + L"short\\DeviceInfo").c_str());
    RemoveDirectoryW((wstrRoot + L"short").c_str());
    RemoveDirectoryW(wstrBase.c_str());
    DeleteFileW((wstrRoot + L"DeviceInfo").c_str());
}
