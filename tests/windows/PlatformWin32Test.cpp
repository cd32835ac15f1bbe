// The Windows platform layer: the current directory as ANSI text and the refresh's paths built
// from it, file opening and the stale temporary file.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "table/SharedState.h"

using namespace dip;  // the library's internals

using testsupport::MakeDeviceInfo;
using testsupport::ScopedWorkDir;
using testsupport::WriteFile;

namespace {

const char kIni[] = "[vid_abcd&pid_1234]\r\nWidth=1920\r\n";
const char kListing[] = "VID_ABCD&PID_1234,";

std::string Listing(CDeviceInfoParser& parser)
{
    char szOut[256] = {};
    return parser.GetAllDevicePnpId(szOut, sizeof szOut) ? szOut : "";
}

bool Exists(const wchar_t* pwszPath)
{
    return GetFileAttributesW(pwszPath) != INVALID_FILE_ATTRIBUTES;
}

// Refreshes in the current directory and checks the load, the chosen path and the clean-up.
void ExpectRefreshFrom(const std::string& strExpectedPath)
{
    WriteFile("DeviceInfo", MakeDeviceInfo(kIni));
    CDeviceInfoParser parser;
    EXPECT_TRUE(parser.UpdateDeviceInfo());
    EXPECT_EQ(g_strEncryptedPath, strExpectedPath);
    EXPECT_EQ(g_strIniPath, strExpectedPath + ".ini");
    EXPECT_EQ(Listing(parser), kListing);
    EXPECT_FALSE(Exists(L"DeviceInfo.ini"));
    EXPECT_TRUE(DeleteFileW(L"DeviceInfo"));
}

}  // namespace

// Up to 259 characters the directory is used as it is, and DeviceInfo loads from it by its full
// path (no profile function, with its own path limit, reads anything); beyond, it reads as empty,
// "\DeviceInfo" names nothing at the drive's root, and the relative fallback is used.
TEST(PlatformWin32, LongCurrentDirectory)
{
    ScopedWorkDir dir;
    const std::wstring wstrBase = std::filesystem::path(dir.Path()).wstring();
    ASSERT_FALSE(Exists(L"\\DeviceInfo")) << "a DeviceInfo at the drive's root spoils this test";
    for (const size_t nLength : {243u, 244u, 245u, 246u, 248u, 249u, 250u, 258u, 259u, 260u, 300u}) {
        SCOPED_TRACE(nLength);
        std::vector<std::wstring> paths;
        std::wstring wstrPath = wstrBase;
        while (wstrPath.size() < nLength) {
            const size_t nName = std::min<size_t>(nLength - wstrPath.size() - 1, 100);
            wstrPath += L"\\" + std::wstring(nName, static_cast<wchar_t>(L'a' + paths.size()));
            ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + wstrPath).c_str(), nullptr));
            paths.push_back(wstrPath);
        }
        ASSERT_EQ(wstrPath.size(), nLength);
        ASSERT_TRUE(SetCurrentDirectoryW(wstrPath.c_str()));

        const bool bAbsolute = nLength <= 259;
        const std::string strDirectory = dip::GetCurrentDirectoryAnsi();
        EXPECT_EQ(strDirectory.size(), bAbsolute ? nLength : 0u);
        ExpectRefreshFrom(bAbsolute ? strDirectory + "\\DeviceInfo" : ".//DeviceInfo");

        ASSERT_TRUE(SetCurrentDirectoryW(wstrBase.c_str()));
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            ASSERT_TRUE(RemoveDirectoryW((L"\\\\?\\" + *it).c_str()));
    }
}

// The directory goes through the thread's ANSI code page, the file functions read paths in the
// process's: a name the thread's page cannot hold, or one it writes differently, gives a path
// that finds no file, and the relative fallback loads instead.
TEST(PlatformWin32, DirectoryNameThroughTheThreadsCodePage)
{
    ScopedWorkDir dir;
    const std::wstring wstrBase = std::filesystem::path(dir.Path()).wstring();
    const LCID nPreviousLocale = GetThreadLocale();
    ASSERT_EQ(GetACP(), 1252u) << "the cases assume the process's ANSI code page 1252";
    const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    const LANGID kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN);
    struct Case
    {
        const char* pszName;
        LANGID nThreadLanguage;
        const wchar_t* pwszName;
        const char* pszAnsi;  // the name as the directory text holds it
        bool bAbsolute;       // whether the path built from it is used
    };
    const Case kCases[] = {
        {"Latin-1 in 1252", kEnglish, L"caf\u00e9", "caf\xe9", true},
        {"CJK in 1252", kEnglish, L"\u4e2d\u6587", "??", false},  // the default character
        {"CJK in 932", kJapanese, L"\u4e2d\u6587", "\x92\x86\x95\xb6", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::wstring wstrPath = wstrBase + L"\\" + c.pwszName;
        ASSERT_TRUE(CreateDirectoryW(wstrPath.c_str(), nullptr));
        ASSERT_TRUE(SetCurrentDirectoryW(wstrPath.c_str()));
        ASSERT_TRUE(SetThreadLocale(MAKELCID(c.nThreadLanguage, SORT_DEFAULT)));

        const std::string strDirectory = dip::GetCurrentDirectoryAnsi();
        EXPECT_EQ(strDirectory, dir.Path() + "\\" + c.pszAnsi);
        ExpectRefreshFrom(c.bAbsolute ? strDirectory + "\\DeviceInfo" : ".//DeviceInfo");

        SetThreadLocale(nPreviousLocale);
        ASSERT_TRUE(SetCurrentDirectoryW(wstrBase.c_str()));
        EXPECT_TRUE(RemoveDirectoryW(wstrPath.c_str()));
    }
}

// A drive's root already ends in a separator: the joined path holds two, and still loads.
TEST(PlatformWin32, DriveRootGivesTwoSeparators)
{
    char szPrevious[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryA(sizeof szPrevious, szPrevious), 0u);
    char szRoot[] = "C:\\";
    ASSERT_TRUE(SetCurrentDirectoryA(szRoot));
    if (Exists(L"DeviceInfo") || Exists(L"DeviceInfo.ini")) {
        SetCurrentDirectoryA(szPrevious);
        GTEST_SKIP() << "C:\\ holds a DeviceInfo of its own";
    }
    EXPECT_EQ(dip::GetCurrentDirectoryAnsi(), "C:\\");
    ExpectRefreshFrom("C:\\\\DeviceInfo");
    SetCurrentDirectoryA(szPrevious);
}

TEST(PlatformWin32, OpeningFiles)
{
    ScopedWorkDir dir;
    WriteFile("file", "x");
    ASSERT_TRUE(CreateDirectoryA("folder", nullptr));
    for (const char* pszPath : {"file", "folder", "missing", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(pszPath != nullptr ? pszPath : "null");
        const bool bFile = pszPath != nullptr && std::strcmp(pszPath, "file") == 0;
        for (std::FILE* pFile : {dip::OpenRegularFileForRead(pszPath, true),
                                 dip::OpenRegularFileForRead(pszPath, false),
                                 dip::OpenEncryptedFileForRead(pszPath)}) {
            EXPECT_EQ(pFile != nullptr, bFile);
            if (pFile != nullptr)
                std::fclose(pFile);
        }
    }
    std::FILE* pFile = dip::OpenPlainFileForWrite("file");
    ASSERT_NE(pFile, nullptr);  // an existing file is cut
    std::fclose(pFile);
    EXPECT_EQ(testsupport::ReadFile("file"), "");
    EXPECT_EQ(dip::OpenPlainFileForWrite("folder"), nullptr);
    EXPECT_EQ(dip::OpenPlainFileForWrite(nullptr), nullptr);
}

// The stale temporary file goes when it is a file that can go; a directory, a read-only file and
// one that is open without delete sharing stay, and nothing else is touched.
TEST(PlatformWin32, RemovingTheStalePlainFile)
{
    ScopedWorkDir dir;
    WriteFile("plain.ini", "[A]\r\nk=v\r\n");
    WriteFile("other", "x");
    dip::RemoveStalePlainFile("plain.ini");
    EXPECT_FALSE(Exists(L"plain.ini"));
    EXPECT_TRUE(Exists(L"other"));
    dip::RemoveStalePlainFile("plain.ini");  // nothing there: nothing happens
    dip::RemoveStalePlainFile(nullptr);

    ASSERT_TRUE(CreateDirectoryA("folder.ini", nullptr));
    WriteFile("readonly.ini", "r");
    ASSERT_TRUE(SetFileAttributesA("readonly.ini", FILE_ATTRIBUTE_READONLY));
    WriteFile("open.ini", "o");
    const HANDLE hOpen = CreateFileA("open.ini", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hOpen, INVALID_HANDLE_VALUE);
    for (const char* pszName : {"folder.ini", "readonly.ini", "open.ini"})
        dip::RemoveStalePlainFile(pszName);
    EXPECT_TRUE(Exists(L"folder.ini"));
    EXPECT_EQ(testsupport::ReadFile("readonly.ini"), "r");
    EXPECT_EQ(testsupport::ReadFile("open.ini"), "o");
    CloseHandle(hOpen);
    SetFileAttributesA("readonly.ini", FILE_ATTRIBUTE_NORMAL);
}
