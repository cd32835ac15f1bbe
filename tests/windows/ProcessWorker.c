/* A process of its own for the Windows refresh tests. The refresh modes use only the six plain
 * exports of DeviceInfoParser.dll, loaded at run time as a host loads it; the others play the
 * processes that get in a refresh's way.
 *   load N             N refreshes, each must answer true with the whole table of the fixture
 *   fail N             N refreshes, each must answer false, and no query may see a setting
 *   loop EVENT         sets the event, then refreshes until it is ended
 *   hold MUTEX EVENT   takes the mutex, sets the event, and keeps it until it is ended
 *   event NAME EVENT   creates an event called NAME, sets EVENT, and keeps it until it is ended
 *   open PATH EVENT    opens PATH for reading (shared for reading and writing, not for deleting),
 *                      sets the event, and keeps it open until it is ended
 * Exits 0 when every check held, else non-zero, and prints what it saw. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void* (__cdecl* PFN_CREATE)(void);
typedef void (__cdecl* PFN_DISPOSE)(void* pParser);
typedef unsigned char (__cdecl* PFN_UPDATE)(void* pParser);
typedef unsigned char (__cdecl* PFN_QUERY)(void* pParser, char* pszText, char* pszKey, char* pszOut,
                                           int nOutSize);
typedef unsigned char (__cdecl* PFN_LIST)(void* pParser, char* pszOut, int nOutSize);

static const char g_szListing[] = "VEN_1234&DEV_5678&SUBSYS_9ABC1234,VID_ABCD&PID_1234,";

static int Signal(const char* pszEvent);

/* nCount < 0: refreshes until the process is ended, once pszEvent is set. */
static int Refresh(int bLoad, int nCount, const char* pszEvent)
{
    HMODULE hDll = LoadLibraryA("DeviceInfoParser.dll");
    PFN_CREATE pfnCreate;
    PFN_DISPOSE pfnDispose;
    PFN_UPDATE pfnUpdate;
    PFN_QUERY pfnGetDeviceInfo;
    PFN_LIST pfnGetAllDevicePnpId;
    void* pParser;
    char szUsb[] = "VID_ABCD&PID_1234", szPci[] = "VEN_1234&DEV_5678&SUBSYS_9ABC1234";
    char szWidth[] = "Width";
    int n, nBad = 0;
    DWORD nLongest = 0;  /* the longest refresh, in milliseconds */

    if (hDll == NULL) {
        printf("LoadLibraryA failed: %lu\n", GetLastError());
        return 2;
    }
    pfnCreate = (PFN_CREATE)(void*)GetProcAddress(hDll, "CreateInstance");
    pfnDispose = (PFN_DISPOSE)(void*)GetProcAddress(hDll, "DisposeInstance");
    pfnUpdate = (PFN_UPDATE)(void*)GetProcAddress(hDll, "UpdateDeviceInfo");
    pfnGetDeviceInfo = (PFN_QUERY)(void*)GetProcAddress(hDll, "GetDeviceInfo");
    pfnGetAllDevicePnpId = (PFN_LIST)(void*)GetProcAddress(hDll, "GetAllDevicePnpId");
    if (!pfnCreate || !pfnDispose || !pfnUpdate || !pfnGetDeviceInfo || !pfnGetAllDevicePnpId ||
        (pParser = pfnCreate()) == NULL) {
        printf("exports missing\n");
        return 2;
    }
    if (nCount < 0) {
        if (Signal(pszEvent) != 0)
            return 2;
        for (;;)
            pfnUpdate(pParser);
    }
    for (n = 0; n < nCount; ++n) {
        const DWORD nStart = GetTickCount();
        const int bRefreshed = pfnUpdate(pParser) != 0;
        const DWORD nTook = GetTickCount() - nStart;
        char szList[256] = "", szA[64] = "", szB[64] = "";
        const int bList = pfnGetAllDevicePnpId(pParser, szList, sizeof szList) != 0;
        const int bA = pfnGetDeviceInfo(pParser, szUsb, szWidth, szA, sizeof szA) != 0;
        const int bB = pfnGetDeviceInfo(pParser, szPci, szWidth, szB, sizeof szB) != 0;
        const int bGood = bLoad ? bRefreshed && bList && bA && bB && strcmp(szList, g_szListing) == 0 &&
                                      strcmp(szA, "1280") == 0 && strcmp(szB, "720") == 0
                                : !bRefreshed && !bList && !bA && !bB;
        if (nTook > nLongest)
            nLongest = nTook;
        if (!bGood && ++nBad <= 5)
            printf("refresh %d: %s, list '%s', '%s', '%s'\n", n, bRefreshed ? "true" : "false",
                   szList, szA, szB);
    }
    pfnDispose(pParser);
    printf("%s worker: %d of %d refreshes as expected, the longest %lu ms\n", bLoad ? "load" : "fail",
           nCount - nBad, nCount, nLongest);
    return nBad == 0 ? 0 : 1;
}

static int Signal(const char* pszEvent)
{
    HANDLE hEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, pszEvent);
    if (hEvent == NULL || !SetEvent(hEvent)) {
        printf("event %s: %lu\n", pszEvent, GetLastError());
        return 2;
    }
    CloseHandle(hEvent);
    return 0;
}

static int SignalAndWait(const char* pszEvent)
{
    if (Signal(pszEvent) != 0)
        return 2;
    Sleep(INFINITE);  /* until the test ends this process */
    return 0;
}

static int Hold(const char* pszMutex, const char* pszEvent)
{
    HANDLE hMutex = CreateMutexA(NULL, FALSE, pszMutex);
    if (hMutex == NULL || WaitForSingleObject(hMutex, INFINITE) == WAIT_FAILED) {
        printf("mutex %s: %lu\n", pszMutex, GetLastError());
        return 2;
    }
    return SignalAndWait(pszEvent);
}

static int Open(const char* pszPath, const char* pszEvent)
{
    HANDLE hFile = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, 0, NULL);
    if (hFile == INVALID_HANDLE_VALUE) {
        printf("open %s: %lu\n", pszPath, GetLastError());
        return 2;
    }
    return SignalAndWait(pszEvent);
}

static int Event(const char* pszName, const char* pszEvent)
{
    HANDLE hNamed = CreateEventA(NULL, TRUE, FALSE, pszName);
    if (hNamed == NULL) {
        printf("event %s: %lu\n", pszName, GetLastError());
        return 2;
    }
    return SignalAndWait(pszEvent);
}

int main(int argc, char** argv)
{
    if (argc == 3 && (strcmp(argv[1], "load") == 0 || strcmp(argv[1], "fail") == 0))
        return Refresh(strcmp(argv[1], "load") == 0, atoi(argv[2]), NULL);
    if (argc == 3 && strcmp(argv[1], "loop") == 0)
        return Refresh(1, -1, argv[2]);
    if (argc == 4 && strcmp(argv[1], "hold") == 0)
        return Hold(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "event") == 0)
        return Event(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "open") == 0)
        return Open(argv[2], argv[3]);
    printf("usage: %s load|fail COUNT | loop EVENT | hold MUTEX EVENT | event NAME EVENT | "
           "open PATH EVENT\n", argv[0]);
    return 2;
}
