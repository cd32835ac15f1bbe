// The Windows platform layer: the current directory as ANSI text and the refresh's paths built
// from it, the guards around the profile functions, and file opening.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"
#include "platform/Platform.h"
#include "profile/ProfileReader.h"
#include "support/TestSupport.h"
#include "table/DeviceTable.h"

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

// Up to 259 characters the directory is used as it is; beyond, it reads as empty, "\DeviceInfo"
// names nothing at the drive's root, and the relative fallback is used. The profile functions
// read no file whose full path passes MAX_PATH, so from 245 characters on nothing loads; the
// decrypted text is then never written, so none stays behind.
TEST(PlatformWin32, LongCurrentDirectory)
{
    ScopedWorkDir dir;
    const std::wstring wstrBase = std::filesystem::path(dir.Path()).wstring();
    ASSERT_FALSE(Exists(L"\\DeviceInfo")) << "a DeviceInfo at the drive's root spoils this test";
    const size_t kIniSuffix = std::strlen("\\DeviceInfo.ini");
    for (const size_t nLength : {243u, 244u, 245u, 258u, 259u, 260u, 300u}) {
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
        const std::string strPath = bAbsolute ? strDirectory + "\\DeviceInfo" : ".//DeviceInfo";
        if (nLength + kIniSuffix < MAX_PATH) {
            ExpectRefreshFrom(strPath);
        } else {
            WriteFile("DeviceInfo", MakeDeviceInfo(kIni));
            CDeviceInfoParser parser;
            EXPECT_FALSE(parser.UpdateDeviceInfo());
            EXPECT_EQ(g_strEncryptedPath, strPath);
            EXPECT_FALSE(Exists(L"DeviceInfo.ini"));
            EXPECT_TRUE(DeleteFileW(L"DeviceInfo"));
        }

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

// The stage's lists are the system's profile functions over its file, read by path while the
// stage still holds the file open for writing. The system functions fault on a null buffer and
// write two bytes into a one-byte one; the lists stay inside the buffer.
TEST(PlatformWin32, StageListsStayInsideTheBuffer)
{
    ScopedWorkDir dir;
    dip::CProfileStream memory;
    dip::CPlainTextStage stage(dir.File("x.ini").c_str(), memory, memory);
    ASSERT_TRUE(stage.Open());
    const char kText[] = "[A]\r\nk=v\r\n";
    ASSERT_TRUE(stage.Sink().Write(kText, sizeof kText - 1));
    ASSERT_TRUE(stage.Sink().Finish());
    dip::IProfileLists& profile = stage.Lists();
    char szBuffer[4];

    std::memset(szBuffer, 0xCC, sizeof szBuffer);
    EXPECT_EQ(profile.Section("A", szBuffer, 1), 0u);
    EXPECT_EQ(szBuffer[0], '\0');
    EXPECT_EQ(static_cast<unsigned char>(szBuffer[1]), 0xCC);

    std::memset(szBuffer, 0xCC, sizeof szBuffer);
    EXPECT_EQ(profile.Section("A", szBuffer, 0), 0u);
    EXPECT_EQ(profile.SectionNames(szBuffer, 0), 0u);
    EXPECT_EQ(static_cast<unsigned char>(szBuffer[0]), 0xCC);

    EXPECT_EQ(profile.SectionNames(nullptr, 64), 0u);
    EXPECT_EQ(profile.Section("A", nullptr, 64), 0u);
    EXPECT_EQ(profile.Section(nullptr, szBuffer, sizeof szBuffer), 0u);
    EXPECT_EQ(szBuffer[0], '\0');

    char szList[16];
    EXPECT_EQ(profile.SectionNames(szList, sizeof szList), 2u);
    EXPECT_EQ(std::string(szList, 3), std::string("A\0\0", 3));
    EXPECT_EQ(profile.Section("a", szList, sizeof szList), 4u);
    EXPECT_EQ(std::string(szList, 5), std::string("k=v\0\0", 5));
}

// The stage's file exists from Open() to the stage's end, and is gone afterwards; a failed
// decryption (no Finish) leaves nothing either. A path whose full form passes MAX_PATH is refused
// before anything is created.
TEST(PlatformWin32, StageFileLivesAsLongAsTheStage)
{
    ScopedWorkDir dir;
    for (const bool bFinish : {true, false}) {
        SCOPED_TRACE(bFinish ? "finished" : "abandoned");
        {
            dip::CProfileStream memory;
            dip::CPlainTextStage stage("x.ini", memory, memory);
            ASSERT_TRUE(stage.Open());
            EXPECT_TRUE(Exists(L"x.ini"));
            EXPECT_FALSE(stage.Open()) << "a stage opens once";
            ASSERT_TRUE(stage.Sink().Write("[A]\r\nk=v\r\n", 10));
            if (bFinish) {
                ASSERT_TRUE(stage.Sink().Finish());
            }
        }
        EXPECT_FALSE(Exists(L"x.ini"));
    }
    const std::string strLong = std::string(MAX_PATH, 'x') + ".ini";
    dip::CProfileStream memory;
    dip::CPlainTextStage stage(strLong.c_str(), memory, memory);
    EXPECT_FALSE(stage.Open());
    EXPECT_FALSE(stage.Sink().Write("x", 1));
    EXPECT_FALSE(stage.Sink().Finish());
    EXPECT_TRUE(dip::StageLockName(strLong.c_str()).empty());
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
