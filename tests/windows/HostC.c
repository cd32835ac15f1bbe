/* A plain C host: loads DeviceInfoParser.dll at run time and asks what a capture application asks. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

/* Results are one-byte booleans: only AL is defined. */
typedef void* (__cdecl* PFN_CREATE)(void);
typedef void (__cdecl* PFN_DISPOSE)(void* pParser);
typedef unsigned char (__cdecl* PFN_UPDATE)(void* pParser);
/* Shared by GetDeviceInfo, where pszText is a device path, and GetAudioDeviceInfo, where it is an
   endpoint name. The parameters are plain char*, so the texts below are writable arrays and not
   literals. */
typedef unsigned char (__cdecl* PFN_QUERY)(void* pParser, char* pszText, char* pszKey, char* pszOut,
                                           int nOutSize);
typedef unsigned char (__cdecl* PFN_LIST)(void* pParser, char* pszOut, int nOutSize);

/* main fills these through Resolve before the first check runs. They point into the DLL and are
   dead once FreeLibrary has unloaded it. */
static PFN_CREATE g_pfnCreate;
static PFN_DISPOSE g_pfnDispose;
static PFN_UPDATE g_pfnUpdate;
static PFN_QUERY g_pfnGetDeviceInfo;
static PFN_QUERY g_pfnGetAudioDeviceInfo;
static PFN_LIST g_pfnGetAllDevicePnpId;

static int g_nFailures;

/* A failed check is counted and the run goes on, so code that depends on the condition needs its
   own guard. Conditions contain calls that do real work, such as FreeLibrary, so they must be
   evaluated exactly once. */
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            printf("HostC.c:%d: check failed: %s\n", __LINE__, #cond);     \
            ++g_nFailures;                                                 \
        }                                                                  \
    } while (0)

static char g_szUsbPath[] =
    "\\\\?\\usb#vid_abcd&pid_1234&mi_00#7&2b3c4d5e&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
static char g_szPciPath[] =
    "\\\\?\\pci#ven_1234&dev_5678&subsys_9abc1234&rev_01#4&1f2e3d4c&0&00e0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
/* HostMingw.cpp asks for "Microphone (Some Capture Device)" and expects the same height, so
   neither the word before the bracket nor the "2- " may change the answer. */
static char g_szEndpoint[] = "Line (2- Some Capture Device)";
static char g_szWidth[] = "Width";
static char g_szHeight[] = "Height";
/* Compared as a whole, so the order of the ids counts, and so does the comma after the last one. */
static const char g_szListing[] = "VEN_1234&DEV_5678&SUBSYS_9ABC1234,VID_ABCD&PID_1234,";

/* Counts a missing export and returns NULL instead of stopping, so that one run names all the
   missing exports before main gives up. */
static FARPROC Resolve(HMODULE hDll, const char* pszName)
{
    FARPROC pfn = GetProcAddress(hDll, pszName);
    if (pfn == NULL) {
        printf("export %s missing\n", pszName);
        ++g_nFailures;
    }
    return pfn;
}

/* Reads the version resource back through the system's own functions. */
static void CheckVersion(HMODULE hDll)
{
    char szPath[MAX_PATH];
    DWORD nHandle = 0;
    DWORD nSize;
    /* VerQueryValueA hands back pointers into this block, so it must stay unchanged while pFixed
       and pszValue are in use. */
    static char buffer[8192];
    VS_FIXEDFILEINFO* pFixed = NULL;
    UINT nLength = 0;
    struct { const char* pszName; const char* pszValue; } values[] = {
        {"\\StringFileInfo\\040904b0\\FileVersion", "2.0.0.16"},
        {"\\StringFileInfo\\040904b0\\ProductVersion", "2.0.0.16"},
        {"\\StringFileInfo\\040904b0\\InternalName", "DeviceInfoParser.dll"},
        {"\\StringFileInfo\\040904b0\\OriginalFilename", "DeviceInfoParser.dll"},
    };
    size_t i;

    /* Asks for the path of the loaded module, so the version read is that of the DLL under test,
       wherever the loader found it. */
    CHECK(GetModuleFileNameA(hDll, szPath, sizeof szPath) > 0);
    nSize = GetFileVersionInfoSizeA(szPath, &nHandle);
    CHECK(nSize > 0 && nSize <= sizeof buffer);
    /* Repeats the size test because CHECK only counts. Without the return, the queries below would
       read a buffer that was never filled. */
    if (nSize == 0 || nSize > sizeof buffer || !GetFileVersionInfoA(szPath, 0, nSize, buffer)) {
        CHECK(!"version resource readable");
        return;
    }
    CHECK(VerQueryValueA(buffer, "\\", (void**)&pFixed, &nLength) && nLength >= sizeof *pFixed);
    if (pFixed != NULL) {
        CHECK(pFixed->dwFileVersionMS == 0x00020000 && pFixed->dwFileVersionLS == 0x00000010);
        CHECK(pFixed->dwProductVersionMS == 0x00020000 && pFixed->dwProductVersionLS == 0x00000010);
    }
    for (i = 0; i < sizeof values / sizeof values[0]; ++i) {
        char* pszValue = NULL;
        if (!VerQueryValueA(buffer, values[i].pszName, (void**)&pszValue, &nLength) ||
            pszValue == NULL || strcmp(pszValue, values[i].pszValue) != 0) {
            printf("version value %s: %s\n", values[i].pszName, pszValue ? pszValue : "(none)");
            ++g_nFailures;
        }
    }
}

/* The null object answers false, writes nothing and loads nothing. */
static void CheckNullObject(void)
{
    /* The text and the size are good, so the null object alone can be the reason for a refusal,
       and any write shows as a changed text. */
    char szOut[32] = "unchanged";
    CHECK(g_pfnUpdate(NULL) == 0);
    CHECK(g_pfnGetDeviceInfo(NULL, g_szUsbPath, g_szWidth, szOut, sizeof szOut) == 0);
    CHECK(g_pfnGetAudioDeviceInfo(NULL, g_szEndpoint, g_szWidth, szOut, sizeof szOut) == 0);
    CHECK(g_pfnGetAllDevicePnpId(NULL, szOut, sizeof szOut) == 0);
    CHECK(strcmp(szOut, "unchanged") == 0);
    /* There is no result to check: the test is that the call returns. */
    g_pfnDispose(NULL);
}

/* Needs a table that is already loaded; main runs it on two objects to show that they answer
   alike. */
static void CheckLoadedAnswers(void* pParser)
{
    char szOut[256];
    char szShort[10];

    /* The 0xCC fill holds no terminator, so the strings compared below must have been ended by the
       library. */
    memset(szOut, 0xCC, sizeof szOut);
    CHECK(g_pfnGetDeviceInfo(pParser, g_szUsbPath, g_szWidth, szOut, sizeof szOut) == 1);
    CHECK(strcmp(szOut, "1920") == 0);
    CHECK(g_pfnGetDeviceInfo(pParser, g_szPciPath, g_szWidth, szOut, sizeof szOut) == 1);
    CHECK(strcmp(szOut, "720") == 0);
    /* The same device answered for Width just above: a known device without the key asked for must
       still give 0. */
    CHECK(g_pfnGetDeviceInfo(pParser, g_szPciPath, g_szHeight, szOut, sizeof szOut) == 0);

    memset(szOut, 0xCC, sizeof szOut);
    CHECK(g_pfnGetAllDevicePnpId(pParser, szOut, sizeof szOut) == 1);
    CHECK(strcmp(szOut, g_szListing) == 0);
    memset(szShort, 0xCC, sizeof szShort);
    CHECK(g_pfnGetAllDevicePnpId(pParser, szShort, sizeof szShort) == 0);
    /* The listing has 52 characters and the buffer 10 bytes. The refusal must leave an empty
       string and touch nothing after it, so byte 1 still holds the fill. */
    CHECK(szShort[0] == '\0' && (unsigned char)szShort[1] == 0xCC);

    memset(szOut, 0xCC, sizeof szOut);
    CHECK(g_pfnGetAudioDeviceInfo(pParser, g_szEndpoint, g_szHeight, szOut, sizeof szOut) == 1);
    CHECK(strcmp(szOut, "1080") == 0);
    CHECK((unsigned char)szOut[sizeof szOut - 1] == 0);  /* zero-filled over its whole size */
}

int main(void)
{
    char szExe[MAX_PATH], szFixture[MAX_PATH], szDir[MAX_PATH], szFile[MAX_PATH], szIni[MAX_PATH];
    char szPrevious[MAX_PATH];
    char* pSlash;
    HMODULE hDll;
    void* pFirst;
    void* pSecond;
    char szA[256], szB[256];

    /* The fixture, encrypted by OpenSSL on the build host, lies beside this program. */
    GetModuleFileNameA(NULL, szExe, sizeof szExe);
    pSlash = strrchr(szExe, '\\');
    if (pSlash == NULL)
        return 2;
    /* Keeps the backslash: "C:\t\HostC.exe" becomes "C:\t\", to which the fixture's name is added. */
    pSlash[1] = '\0';
    snprintf(szFixture, sizeof szFixture, "%sHostDeviceInfo", szExe);

    hDll = LoadLibraryA("DeviceInfoParser.dll");
    if (hDll == NULL) {
        printf("LoadLibraryA failed: %lu\n", GetLastError());
        return 2;
    }
    g_pfnCreate = (PFN_CREATE)(void*)Resolve(hDll, "CreateInstance");
    g_pfnDispose = (PFN_DISPOSE)(void*)Resolve(hDll, "DisposeInstance");
    g_pfnUpdate = (PFN_UPDATE)(void*)Resolve(hDll, "UpdateDeviceInfo");
    g_pfnGetDeviceInfo = (PFN_QUERY)(void*)Resolve(hDll, "GetDeviceInfo");
    g_pfnGetAudioDeviceInfo = (PFN_QUERY)(void*)Resolve(hDll, "GetAudioDeviceInfo");
    g_pfnGetAllDevicePnpId = (PFN_LIST)(void*)Resolve(hDll, "GetAllDevicePnpId");
    /* Going on would call through a null pointer. Exit code 2 means the checks could not be set
       up, 1 that some failed. */
    if (g_nFailures != 0)
        return 2;
    CheckVersion(hDll);

    /* A temporary current directory that holds DeviceInfo. */
    GetCurrentDirectoryA(sizeof szPrevious, szPrevious);
    GetTempPathA(sizeof szDir, szDir);
    /* GetTempPathA ends its path with a backslash, so the name follows directly. The process id
       keeps runs at the same time apart. */
    snprintf(szDir + strlen(szDir), sizeof szDir - strlen(szDir), "dip-hostc-%lu",
             GetCurrentProcessId());
    snprintf(szFile, sizeof szFile, "%s\\DeviceInfo", szDir);
    snprintf(szIni, sizeof szIni, "%s\\DeviceInfo.ini", szDir);
    if (!CreateDirectoryA(szDir, NULL) || !CopyFileA(szFixture, szFile, FALSE) ||
        !SetCurrentDirectoryA(szDir)) {
        printf("cannot prepare %s from %s: %lu\n", szDir, szFixture, GetLastError());
        return 2;
    }

    /* Must run while DeviceInfo is in place and before any real object asks: only then would a
       wrongly accepted null object have something to load. */
    CheckNullObject();

    /* Had the null object loaded the table, it would answer without the file. */
    DeleteFileA(szFile);
    pFirst = g_pfnCreate();
    CHECK(pFirst != NULL);
    /* With no file and no table the query must fail. That failure must not last, as pFirst is
       asked again once the file is back. */
    CHECK(g_pfnGetAllDevicePnpId(pFirst, szA, sizeof szA) == 0);
    CopyFileA(szFixture, szFile, FALSE);

    /* The request from end to end: the first query loads the table itself. */
    pSecond = g_pfnCreate();
    CHECK(pSecond != NULL && pSecond != pFirst);
    memset(szA, 0xCC, sizeof szA);
    CHECK(g_pfnGetDeviceInfo(pSecond, g_szUsbPath, g_szWidth, szA, 256) == 1);
    CHECK(strcmp(szA, "1920") == 0);
    CHECK(GetFileAttributesA(szIni) == INVALID_FILE_ATTRIBUTES);  /* temporary file gone */

    /* pFirst has loaded nothing itself; it answers from the table that pSecond's query brought in,
       so the table belongs to the library and not to one object. */
    CheckLoadedAnswers(pFirst);
    CheckLoadedAnswers(pSecond);
    CHECK(g_pfnUpdate(pFirst) == 1);
    CHECK(GetFileAttributesA(szIni) == INVALID_FILE_ATTRIBUTES);

    /* Disposing every object keeps the table: a later object answers without the file. */
    g_pfnDispose(pFirst);
    g_pfnDispose(pSecond);
    DeleteFileA(szFile);
    pFirst = g_pfnCreate();
    CHECK(g_pfnGetAllDevicePnpId(pFirst, szA, sizeof szA) == 1);
    CHECK(strcmp(szA, g_szListing) == 0);
    /* A failed reload keeps the table. */
    CHECK(g_pfnUpdate(pFirst) == 0);
    memset(szB, 0, sizeof szB);
    CHECK(g_pfnGetDeviceInfo(pFirst, g_szUsbPath, g_szWidth, szB, sizeof szB) == 1);
    CHECK(strcmp(szB, "1920") == 0);
    g_pfnDispose(pFirst);

    /* Windows does not remove a directory that is a process's current one, so this comes before
       RemoveDirectoryA. */
    SetCurrentDirectoryA(szPrevious);
    DeleteFileA(szFile);
    /* Normally there is nothing to delete, so the result is ignored; a leftover would keep the
       directory from being removed. */
    DeleteFileA(szIni);
    CHECK(RemoveDirectoryA(szDir));
    CHECK(FreeLibrary(hDll));

    printf("%s: %d failed checks\n", g_nFailures == 0 ? "PASS" : "FAIL", g_nFailures);
    return g_nFailures == 0 ? 0 : 1;
}
