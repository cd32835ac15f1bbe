/* A C host that loads and frees DeviceInfoParser.dll 100 times, with a refresh and queries each
 * time, and checks that the heaps are where they were; then it ends while its threads still
 * call. */
#include <windows.h>

#include <malloc.h>
#include <stdio.h>
#include <string.h>

typedef void* (__cdecl* PFN_CREATE)(void);
typedef void (__cdecl* PFN_DISPOSE)(void* pParser);
typedef unsigned char (__cdecl* PFN_UPDATE)(void* pParser);
typedef unsigned char (__cdecl* PFN_QUERY)(void* pParser, char* pszText, char* pszKey, char* pszOut,
                                           int nOutSize);
typedef unsigned char (__cdecl* PFN_LIST)(void* pParser, char* pszOut, int nOutSize);

typedef struct
{
    HMODULE hDll;
    PFN_CREATE pfnCreate;
    PFN_DISPOSE pfnDispose;
    PFN_UPDATE pfnUpdate;
    PFN_QUERY pfnGetDeviceInfo;
    PFN_LIST pfnGetAllDevicePnpId;
} Library;

enum { kCycles = 100, kProbes = 50, kThreads = 4 };
static const long kSlack = 1024; /* far below one table */
/* What each load of a DLL with the static C++ runtime of the posix thread model leaves on the
 * runtime's heap, whatever the DLL does: 352 bytes of the thread library's own. */
static const long kRuntimeResidue = 512;

static int g_nFailures;

#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            printf("HostCycles.c:%d: check failed: %s\n", __LINE__, #cond); \
            ++g_nFailures;                                                 \
        }                                                                  \
    } while (0)

static char g_szUsbPath[] = "\\\\?\\usb#vid_abcd&pid_1234&mi_00#7&2b3c4d5e&0&0000#{guid}";
static char g_szWidth[] = "Width";

/* Bytes in use on the C runtime's heap, where the library allocates. */
static long CrtHeapInUse(void)
{
    _HEAPINFO entry;
    long nInUse = 0;
    entry._pentry = NULL;
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY)
            nInUse += (long)entry._size;
    return nInUse;
}

/* Bytes in use on the process heap, where the system keeps what it knows of loaded modules. */
static long ProcessHeapInUse(void)
{
    HANDLE hHeap = GetProcessHeap();
    PROCESS_HEAP_ENTRY entry;
    long nInUse = 0;
    entry.lpData = NULL;
    HeapLock(hHeap);
    while (HeapWalk(hHeap, &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            nInUse += (long)entry.cbData;
    HeapUnlock(hHeap);
    return nInUse;
}

static int Load(Library* pLibrary)
{
    pLibrary->hDll = LoadLibraryA("DeviceInfoParser.dll");
    if (pLibrary->hDll == NULL)
        return 0;
    pLibrary->pfnCreate = (PFN_CREATE)(void*)GetProcAddress(pLibrary->hDll, "CreateInstance");
    pLibrary->pfnDispose = (PFN_DISPOSE)(void*)GetProcAddress(pLibrary->hDll, "DisposeInstance");
    pLibrary->pfnUpdate = (PFN_UPDATE)(void*)GetProcAddress(pLibrary->hDll, "UpdateDeviceInfo");
    pLibrary->pfnGetDeviceInfo = (PFN_QUERY)(void*)GetProcAddress(pLibrary->hDll, "GetDeviceInfo");
    pLibrary->pfnGetAllDevicePnpId =
        (PFN_LIST)(void*)GetProcAddress(pLibrary->hDll, "GetAllDevicePnpId");
    return pLibrary->pfnCreate && pLibrary->pfnDispose && pLibrary->pfnUpdate &&
           pLibrary->pfnGetDeviceInfo && pLibrary->pfnGetAllDevicePnpId;
}

/* One load and free, with a refresh, a query and absent ids asked for (the table grows by them)
 * between them when bUse. *pnCrtLoaded: the runtime's heap just before the free. */
static int Cycle(int bUse, long* pnCrtLoaded)
{
    Library library;
    int bGood = Load(&library);
    if (bGood && bUse) {
        char szOut[4096];
        char szProbe[64];
        int n;
        void* pParser = library.pfnCreate();
        bGood = pParser != NULL && library.pfnUpdate(pParser) == 1 &&
                library.pfnGetDeviceInfo(pParser, g_szUsbPath, g_szWidth, szOut,
                                         sizeof szOut) == 1 &&
                strcmp(szOut, "1920") == 0;
        for (n = 0; n < kProbes; ++n) {
            snprintf(szProbe, sizeof szProbe, "usb#vid_dead&pid_%04x#x", n);
            library.pfnGetDeviceInfo(pParser, szProbe, g_szWidth, szOut, sizeof szOut);
        }
        bGood = bGood && library.pfnGetAllDevicePnpId(pParser, szOut, sizeof szOut) == 1;
        library.pfnDispose(pParser);
    }
    *pnCrtLoaded = CrtHeapInUse();
    if (library.hDll != NULL && !FreeLibrary(library.hDll))
        bGood = 0;
    /* Still mapped, its state could not have gone: the heap check would prove nothing. */
    return bGood && GetModuleHandleA("DeviceInfoParser.dll") == NULL;
}

static DWORD WINAPI CallForever(LPVOID pvLibrary)
{
    Library* pLibrary = (Library*)pvLibrary;
    char szOut[512];
    void* pParser = pLibrary->pfnCreate();
    unsigned n;
    for (n = 0;; ++n) {
        if (n % 16 == 0)
            pLibrary->pfnUpdate(pParser);
        else
            pLibrary->pfnGetAllDevicePnpId(pParser, szOut, sizeof szOut);
    }
    return 0;
}

int main(void)
{
    char szExe[MAX_PATH], szFixture[MAX_PATH], szDir[MAX_PATH], szFile[MAX_PATH];
    char* pSlash;
    long nCrtLoaded = 0, nCrtBefore, nCrtAfter, nProcessBefore, nProcessAfter;
    long nCrtLoaderGrowth, nProcessLoaderGrowth;
    int n, bCycles = 1;
    static Library library;

    GetModuleFileNameA(NULL, szExe, sizeof szExe);
    pSlash = strrchr(szExe, '\\');
    if (pSlash == NULL)
        return 2;
    pSlash[1] = '\0';
    snprintf(szFixture, sizeof szFixture, "%sHostDeviceInfo", szExe);
    GetTempPathA(sizeof szDir, szDir);
    snprintf(szDir + strlen(szDir), sizeof szDir - strlen(szDir), "dip-hostcycles-%lu",
             GetCurrentProcessId());
    snprintf(szFile, sizeof szFile, "%s\\DeviceInfo", szDir);
    if (!CreateDirectoryA(szDir, NULL) || !CopyFileA(szFixture, szFile, FALSE) ||
        !SetCurrentDirectoryA(szDir)) {
        printf("cannot prepare %s from %s: %lu\n", szDir, szFixture, GetLastError());
        return 2;
    }

    /* First-use allocations of the loader and the runtime. */
    for (n = 0; n < 3; ++n)
        bCycles = bCycles && Cycle(1, &nCrtLoaded);
    /* What loading and freeing costs by itself, whatever the library does. */
    nCrtBefore = CrtHeapInUse();
    nProcessBefore = ProcessHeapInUse();
    for (n = 0; n < kCycles; ++n)
        bCycles = bCycles && Cycle(0, &nCrtLoaded);
    nCrtLoaderGrowth = CrtHeapInUse() - nCrtBefore;
    nProcessLoaderGrowth = ProcessHeapInUse() - nProcessBefore;

    nCrtBefore = CrtHeapInUse();
    nProcessBefore = ProcessHeapInUse();
    for (n = 0; n < kCycles && bCycles; ++n)
        bCycles = Cycle(1, &nCrtLoaded);
    nCrtAfter = CrtHeapInUse();
    nProcessAfter = ProcessHeapInUse();
    CHECK(bCycles);
    printf("%d load/free cycles with a refresh each: runtime heap %ld bytes in use before, %ld "
           "after (%ld with a table loaded, %ld of growth by loading alone); process heap %ld "
           "before, %ld after (%ld by loading alone)\n",
           kCycles, nCrtBefore, nCrtAfter, nCrtLoaded, nCrtLoaderGrowth, nProcessBefore,
           nProcessAfter, nProcessLoaderGrowth);
    CHECK(nCrtLoaded - nCrtBefore > 4 * kSlack); /* a loaded table stands out */
    CHECK(nCrtLoaderGrowth <= kCycles * kRuntimeResidue);
    CHECK(nCrtAfter - nCrtBefore <= nCrtLoaderGrowth + kSlack);
    CHECK(nProcessAfter - nProcessBefore <= nProcessLoaderGrowth + kSlack);

    /* The end under running calls: the system ends the threads before the library hears of it. */
    CHECK(Load(&library));
    for (n = 0; n < kThreads && library.hDll != NULL; ++n)
        CloseHandle(CreateThread(NULL, 0, CallForever, &library, 0, NULL));
    Sleep(50);
    /* Refreshes from now on find no DeviceInfo; one under way may still hold the file a moment. */
    SetCurrentDirectoryA(szExe);
    for (n = 0; n < 100 && !DeleteFileA(szFile); ++n)
        Sleep(10);
    for (n = 0; n < 100 && !RemoveDirectoryA(szDir); ++n)
        Sleep(10);

    printf("%s: %d failed checks\n", g_nFailures == 0 ? "PASS" : "FAIL", g_nFailures);
    fflush(stdout);
    return g_nFailures == 0 ? 0 : 1;
}
