// A host built by MinGW and linked against the DLL's MinGW import library (libDeviceInfoParser.dll.a):
// the plain functions by name, and the class's virtual operations on a library-made object.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "DeviceInfoParser.h"

namespace {

int g_nFailures = 0;

void Check(bool bOk, int nLine, const char* pszWhat)
{
    if (!bOk) {
        std::printf("HostMingw.cpp:%d: check failed: %s\n", nLine, pszWhat);
        ++g_nFailures;
    }
}

// A macro, so that __LINE__ and the text of the condition come from the place of the check; Check
// itself could not know them.
#define CHECK(cond) Check((cond), __LINE__, #cond)

char g_szUsbPath[] = "\\\\?\\usb#vid_abcd&pid_1234&mi_00#7&2b3c4d5e&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
char g_szEndpoint[] = "Microphone (Some Capture Device)";
char g_szWidth[] = "Width";
char g_szHeight[] = "Height";
const char g_szListing[] = "VEN_1234&DEV_5678&SUBSYS_9ABC1234,VID_ABCD&PID_1234,";

}  // namespace

int main()
{
    char szFixture[MAX_PATH], szDir[MAX_PATH], szFile[MAX_PATH], szPrevious[MAX_PATH];
    GetModuleFileNameA(nullptr, szFixture, sizeof szFixture);
    char* pSlash = std::strrchr(szFixture, '\\');
    if (pSlash == nullptr)
        return 2;
    // Overwrites the program's name after the last backslash: "C:\t\HostMingw.exe" becomes
    // "C:\t\HostDeviceInfo".
    std::strcpy(pSlash + 1, "HostDeviceInfo");  // encrypted by OpenSSL on the build host
    GetCurrentDirectoryA(sizeof szPrevious, szPrevious);
    GetTempPathA(sizeof szDir, szDir);
    std::snprintf(szDir + std::strlen(szDir), sizeof szDir - std::strlen(szDir), "dip-hostmingw-%lu",
                  GetCurrentProcessId());
    std::snprintf(szFile, sizeof szFile, "%s\\DeviceInfo", szDir);
    if (!CreateDirectoryA(szDir, nullptr) || !CopyFileA(szFixture, szFile, FALSE) ||
        !SetCurrentDirectoryA(szDir)) {
        std::printf("cannot prepare %s\n", szDir);
        return 2;
    }

    // DeviceInfo already lies in the current directory, so only the null object can make this
    // refresh fail.
    CHECK(!UpdateDeviceInfo(nullptr));
    CDeviceInfoParser* pParser = CreateInstance();
    CHECK(pParser != nullptr);
    // CHECK only counts, so the virtual calls below need this guard against a null object.
    if (pParser != nullptr) {
        char szOut[256] = "";
        // No refresh has gone before, so this query has to load the table itself.
        CHECK(GetDeviceInfo(pParser, g_szUsbPath, g_szWidth, szOut, sizeof szOut));
        CHECK(std::strcmp(szOut, "1920") == 0);
        // Goes through the object's virtual table, so it works only if this compiler and the DLL
        // agree on the order of the entries and the way of calling.
        CHECK(pParser->GetAudioDeviceInfo(g_szEndpoint, g_szHeight, szOut, sizeof szOut));
        CHECK(std::strcmp(szOut, "1080") == 0);
        CHECK(pParser->GetAllDevicePnpId(szOut, sizeof szOut));
        CHECK(std::strcmp(szOut, g_szListing) == 0);
        CHECK(GetAudioDeviceInfo(pParser, g_szEndpoint, g_szWidth, szOut, sizeof szOut));
        CHECK(std::strcmp(szOut, "1920") == 0);
        CHECK(GetAllDevicePnpId(pParser, szOut, sizeof szOut));
        CHECK(pParser->UpdateDeviceInfo());
        // The library made the object, so the library must also free it.
        DisposeInstance(pParser);
    }

    SetCurrentDirectoryA(szPrevious);
    DeleteFileA(szFile);
    // Fails unless the directory is empty, so it also catches a file that the library left behind.
    CHECK(RemoveDirectoryA(szDir));
    std::printf("%s: %d failed checks\n", g_nFailures == 0 ? "PASS" : "FAIL", g_nFailures);
    return g_nFailures == 0 ? 0 : 1;
}
