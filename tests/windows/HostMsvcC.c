/* A C host as MSVC builds it: clang-cl /TC, no CRT, the installed header as it stands (clang's own
 * stdbool.h serves), linked by lld-link against the installed DeviceInfoParser.lib. Asks the six
 * plain functions about ./DeviceInfo (the hosts' fixture) and exits 0 when every answer is right. */
#include <DeviceInfoParser.h>
#include <DeviceInfoParserVersion.h>

typedef unsigned long DWORD;
typedef int BOOL;
typedef void* HANDLE;

__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD nStdHandle);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE hFile, const void* pBuffer, DWORD nBytes,
                                               DWORD* pWritten, void* pOverlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int nExitCode);

/* The compiler may turn loops into calls of these; without CRT the host brings its own. */
void* memset(void* pDest, int nValue, __SIZE_TYPE__ nSize)
{
    volatile unsigned char* p = (unsigned char*)pDest;
    while (nSize-- != 0)
        *p++ = (unsigned char)nValue;
    return pDest;
}

static int g_nFailures;

static unsigned Length(const char* psz)
{
    unsigned n = 0;
    while (psz[n] != '\0')
        ++n;
    return n;
}

static void Say(const char* psz)
{
    DWORD nWritten = 0;
    WriteFile(GetStdHandle((DWORD)-11), psz, Length(psz), &nWritten, 0);
}

static int Same(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static void Check(int bCondition, const char* pszWhat)
{
    if (!bCondition) {
        Say("check failed: ");
        Say(pszWhat);
        Say("\n");
        ++g_nFailures;
    }
}

static char g_szUsbPath[] = "\\\\?\\usb#vid_abcd&pid_1234&mi_00#7&2b3c4d5e&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}";
static char g_szEndpoint[] = "Line (2- Some Capture Device)";
static char g_szWidth[] = "Width";
static char g_szHeight[] = "Height";

int __cdecl HostEntry(void)
{
    char szOut[256];
    char szShort[4];
    CDeviceInfoParser* pParser;
    bool bAnswer;

    /* The result is a one-byte bool, as the C++ side's. */
    Check(sizeof(bool) == 1, "sizeof(bool) == 1");
    Say("DeviceInfoParser " DEVICEINFOPARSER_VERSION_TEXT "\n");
    Check(UpdateDeviceInfo(0) == false, "null object");
    pParser = CreateInstance();
    Check(pParser != 0, "CreateInstance");
    if (pParser != 0) {
        bAnswer = GetDeviceInfo(pParser, g_szUsbPath, g_szWidth, szOut, (int)sizeof szOut);
        Check(bAnswer && Same(szOut, "1920"), "GetDeviceInfo Width");
        Check(!GetDeviceInfo(pParser, g_szUsbPath, g_szWidth, szShort, (int)sizeof szShort),
              "GetDeviceInfo into 4 bytes");
        bAnswer = GetAudioDeviceInfo(pParser, g_szEndpoint, g_szHeight, szOut, (int)sizeof szOut);
        Check(bAnswer && Same(szOut, "1080"), "GetAudioDeviceInfo Height");
        bAnswer = GetAllDevicePnpId(pParser, szOut, (int)sizeof szOut);
        Check(bAnswer && Same(szOut, "VEN_1234&DEV_5678&SUBSYS_9ABC1234,VID_ABCD&PID_1234,"),
              "GetAllDevicePnpId");
        Check(UpdateDeviceInfo(pParser), "UpdateDeviceInfo");
        DisposeInstance(pParser);
    }
    Say(g_nFailures == 0 ? "PASS\n" : "FAIL\n");
    ExitProcess(g_nFailures == 0 ? 0 : 1);
    return 0;
}
