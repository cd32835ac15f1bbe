// An MSVC-ABI C++ host without CRT: imports the class from DeviceInfoParser.lib, builds, copies
// and derives objects, and calls the operations as a host compiled by MSVC does.

typedef unsigned long DWORD;
typedef int BOOL;
typedef void* HANDLE;

extern "C" {
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD nStdHandle);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE hFile, const void* pBuffer, DWORD nBytes,
                                               DWORD* pWritten, void* pOverlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int nExitCode);
__declspec(dllimport) DWORD __stdcall GetModuleFileNameA(void* hModule, char* pszName, DWORD nSize);
__declspec(dllimport) DWORD __stdcall GetTempPathA(DWORD nSize, char* pszBuffer);
__declspec(dllimport) BOOL __stdcall CreateDirectoryA(const char* pszPath, void* pSecurity);
__declspec(dllimport) BOOL __stdcall RemoveDirectoryA(const char* pszPath);
__declspec(dllimport) BOOL __stdcall CopyFileA(const char* pszFrom, const char* pszTo, BOOL bFailIfExists);
__declspec(dllimport) BOOL __stdcall DeleteFileA(const char* pszPath);
__declspec(dllimport) BOOL __stdcall SetCurrentDirectoryA(const char* pszPath);
__declspec(dllimport) DWORD __stdcall GetCurrentDirectoryA(DWORD nSize, char* pszBuffer);
__declspec(dllimport) DWORD __stdcall GetCurrentProcessId();
}

// The class as the DLL exports it. The special members are declared so that the host calls the
// imported ones instead of inlining its own; the string-returning private members are left out.
class __declspec(dllimport) CDeviceInfoParser
{
public:
    CDeviceInfoParser();
    CDeviceInfoParser(const CDeviceInfoParser& other);
    CDeviceInfoParser& operator=(const CDeviceInfoParser& other);
    virtual bool UpdateDeviceInfo();
    virtual bool GetDeviceInfo(char* pszDevicePath, char* pszKey, char* pszOut, int nOutSize);
    virtual bool GetAudioDeviceInfo(char* pszEndpointName, char* pszKey, char* pszOut, int nOutSize);
    virtual bool GetAllDevicePnpId(char* pszOut, int nOutSize);

private:
    bool ReParseDeviceInfo();
    bool CheckFileExists(const char* pszPath);
};

extern "C" {
__declspec(dllimport) CDeviceInfoParser* __cdecl CreateInstance();
__declspec(dllimport) void __cdecl DisposeInstance(CDeviceInfoParser* pParser);
__declspec(dllimport) bool __cdecl UpdateDeviceInfo(CDeviceInfoParser* pParser);
__declspec(dllimport) bool __cdecl GetDeviceInfo(CDeviceInfoParser* pParser, char* pszDevicePath,
                                                 char* pszKey, char* pszOut, int nOutSize);
__declspec(dllimport) bool __cdecl GetAudioDeviceInfo(CDeviceInfoParser* pParser,
                                                      char* pszEndpointName, char* pszKey,
                                                      char* pszOut, int nOutSize);
__declspec(dllimport) bool __cdecl GetAllDevicePnpId(CDeviceInfoParser* pParser, char* pszOut,
                                                     int nOutSize);
}

// The import slots themselves: the exported table, and the special members called by address so
// that the this pointer they hand back can be checked. Their names are the two ABIs' own; x64
// member functions take this as their first argument.
#if defined(_M_X64)
#define HOST_IMPORT_DEFAULT_CONSTRUCTOR "__imp_??0CDeviceInfoParser@@QEAA@XZ"
#define HOST_IMPORT_COPY_CONSTRUCTOR "__imp_??0CDeviceInfoParser@@QEAA@AEBV0@@Z"
#define HOST_IMPORT_COPY_ASSIGNMENT "__imp_??4CDeviceInfoParser@@QEAAAEAV0@AEBV0@@Z"
#define HOST_MEMBER_CALL
#else
#define HOST_IMPORT_DEFAULT_CONSTRUCTOR "__imp_??0CDeviceInfoParser@@QAE@XZ"
#define HOST_IMPORT_COPY_CONSTRUCTOR "__imp_??0CDeviceInfoParser@@QAE@ABV0@@Z"
#define HOST_IMPORT_COPY_ASSIGNMENT "__imp_??4CDeviceInfoParser@@QAEAAV0@ABV0@@Z"
#define HOST_MEMBER_CALL __thiscall
#endif
extern "C" void* const g_pExportedTable __asm__("__imp_??_7CDeviceInfoParser@@6B@");
extern "C" void* const g_pDefaultConstructor __asm__(HOST_IMPORT_DEFAULT_CONSTRUCTOR);
extern "C" void* const g_pCopyConstructor __asm__(HOST_IMPORT_COPY_CONSTRUCTOR);
extern "C" void* const g_pCopyAssignment __asm__(HOST_IMPORT_COPY_ASSIGNMENT);
typedef void* (HOST_MEMBER_CALL* PFN_CONSTRUCT)(void* pThis);
typedef void* (HOST_MEMBER_CALL* PFN_COPY)(void* pThis, const void* pOther);

typedef decltype(sizeof 0) SIZE;

// The compiler may turn loops into calls of these; without CRT the host brings its own.
extern "C" void* memset(void* pDest, int nValue, SIZE nSize)
{
    volatile unsigned char* p = static_cast<unsigned char*>(pDest);
    while (nSize-- != 0)
        *p++ = static_cast<unsigned char>(nValue);
    return pDest;
}

extern "C" void* memcpy(void* pDest, const void* pSource, SIZE nSize)
{
    volatile unsigned char* p = static_cast<unsigned char*>(pDest);
    const unsigned char* q = static_cast<const unsigned char*>(pSource);
    while (nSize-- != 0)
        *p++ = *q++;
    return pDest;
}

namespace {

int g_nFailures = 0;

unsigned int Length(const char* psz)
{
    unsigned int n = 0;
    while (psz[n] != '\0')
        ++n;
    return n;
}

bool Equal(const char* pszA, const char* pszB)
{
    while (*pszA != '\0' && *pszA == *pszB) {
        ++pszA;
        ++pszB;
    }
    return *pszA == *pszB;
}

// Appends pszTail to the text in pszBuffer of nSize bytes.
void Append(char* pszBuffer, unsigned int nSize, const char* pszTail)
{
    unsigned int n = Length(pszBuffer);
    while (*pszTail != '\0' && n + 1 < nSize)
        pszBuffer[n++] = *pszTail++;
    pszBuffer[n] = '\0';
}

void AppendNumber(char* pszBuffer, unsigned int nSize, unsigned long nValue)
{
    char szDigits[12];
    int i = 11;
    szDigits[i] = '\0';
    do {
        szDigits[--i] = static_cast<char>('0' + nValue % 10);
        nValue /= 10;
    } while (nValue != 0);
    Append(pszBuffer, nSize, szDigits + i);
}

void Print(const char* psz)
{
    DWORD nWritten = 0;
    WriteFile(GetStdHandle(static_cast<DWORD>(-11)), psz, Length(psz), &nWritten, nullptr);
}

void Check(bool bOk, int nLine, const char* pszWhat)
{
    if (bOk)
        return;
    char szLine[256] = "HostMsvc.cpp:";
    AppendNumber(szLine, sizeof szLine, static_cast<unsigned long>(nLine));
    Append(szLine, sizeof szLine, ": check failed: ");
    Append(szLine, sizeof szLine, pszWhat);
    Append(szLine, sizeof szLine, "\r\n");
    Print(szLine);
    ++g_nFailures;
}

#define CHECK(cond) Check((cond), __LINE__, #cond)

void* TableOf(const void* pObject)
{
    return *static_cast<void* const*>(pObject);
}

char g_szUsbPath[] = "\\\\?\\usb#vid_abcd&pid_1234&mi_00#7&2b3c4d5e&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
char g_szEndpoint[] = "Microphone (Some Capture Device)";
char g_szWidth[] = "Width";
char g_szHeight[] = "Height";
const char g_szListing[] = "VEN_1234&DEV_5678&SUBSYS_9ABC1234,VID_ABCD&PID_1234,";

// A host's own class: counts the refreshes that reach its override, then does the library's.
class CHostParser : public CDeviceInfoParser
{
public:
    int m_nUpdates = 0;
    bool UpdateDeviceInfo() override
    {
        ++m_nUpdates;
        return CDeviceInfoParser::UpdateDeviceInfo();
    }
};

// The four operations through the object's table, with the answers of the loaded fixture.
void CheckVirtualOperations(CDeviceInfoParser* pParser)
{
    char szOut[256];
    memset(szOut, 0xCC, sizeof szOut);
    CHECK(pParser->GetDeviceInfo(g_szUsbPath, g_szWidth, szOut, sizeof szOut));
    CHECK(Equal(szOut, "1920"));
    memset(szOut, 0xCC, sizeof szOut);
    CHECK(pParser->GetAudioDeviceInfo(g_szEndpoint, g_szHeight, szOut, sizeof szOut));
    CHECK(Equal(szOut, "1080"));
    memset(szOut, 0xCC, sizeof szOut);
    CHECK(pParser->GetAllDevicePnpId(szOut, sizeof szOut));
    CHECK(Equal(szOut, g_szListing));
    CHECK(!pParser->GetAllDevicePnpId(szOut, 5));
    CHECK(szOut[0] == '\0');
    CHECK(pParser->UpdateDeviceInfo());
}

void Run(const char* pszFixture, const char* pszFile)
{
    // Objects of the library and their special members.
    CDeviceInfoParser* pCreated = CreateInstance();
    CHECK(pCreated != nullptr);
    CHECK(TableOf(pCreated) == g_pExportedTable);

    alignas(void*) unsigned char storage[3][sizeof(CDeviceInfoParser)];
    memset(storage, 0, sizeof storage);
    CHECK(reinterpret_cast<PFN_CONSTRUCT>(g_pDefaultConstructor)(storage[0]) == storage[0]);
    CHECK(TableOf(storage[0]) == g_pExportedTable);
    CHECK(reinterpret_cast<PFN_COPY>(g_pCopyConstructor)(storage[1], pCreated) == storage[1]);
    CHECK(TableOf(storage[1]) == g_pExportedTable);
    CHECK(reinterpret_cast<PFN_COPY>(g_pCopyAssignment)(storage[2], pCreated) == storage[2]);
    CHECK(TableOf(storage[2]) == nullptr);  // the assignment copies nothing, the table included

    CDeviceInfoParser built;
    CDeviceInfoParser copied(built);
    CDeviceInfoParser assigned(*pCreated);
    assigned = copied;
    CHECK(TableOf(&built) == g_pExportedTable);
    CHECK(TableOf(&copied) == g_pExportedTable);
    CHECK(TableOf(&assigned) == g_pExportedTable);

    // A derived object: its override is reached by the plain export and by the lazy refresh.
    CHostParser derived;
    CHECK(TableOf(&derived) != g_pExportedTable);
    char szOut[256] = "keep";
    DeleteFileA(pszFile);
    CHECK(!derived.GetDeviceInfo(g_szUsbPath, g_szWidth, szOut, sizeof szOut));
    CHECK(derived.m_nUpdates == 1);
    CHECK(!UpdateDeviceInfo(&derived));
    CHECK(derived.m_nUpdates == 2);
    CHECK(Equal(szOut, "keep"));

    CHECK(CopyFileA(pszFixture, pszFile, 0) != 0);
    CHECK(GetDeviceInfo(&derived, g_szUsbPath, g_szWidth, szOut, sizeof szOut));
    CHECK(derived.m_nUpdates == 3);
    CHECK(Equal(szOut, "1920"));

    // Assigning into the derived object keeps its own table.
    CHostParser other;
    other = derived;
    CHECK(TableOf(&other) == TableOf(&derived));

    // Every object, whoever built it, answers alike once the table is loaded.
    CDeviceInfoParser* const objects[] = {
        pCreated, reinterpret_cast<CDeviceInfoParser*>(storage[0]),
        reinterpret_cast<CDeviceInfoParser*>(storage[1]), &built, &copied, &assigned, &derived};
    for (CDeviceInfoParser* pParser : objects)
        CheckVirtualOperations(pParser);
    CHECK(derived.m_nUpdates == 4);  // only its explicit refresh: the table stayed loaded

    char szA[256], szB[256];
    memset(szA, 0, sizeof szA);
    memset(szB, 0, sizeof szB);
    CHECK(GetAudioDeviceInfo(pCreated, g_szEndpoint, g_szWidth, szA, sizeof szA));
    CHECK(GetAllDevicePnpId(&built, szB, sizeof szB));
    CHECK(Equal(szA, "1920"));
    CHECK(Equal(szB, g_szListing));
    CHECK(!GetDeviceInfo(nullptr, g_szUsbPath, g_szWidth, szA, sizeof szA));
    DisposeInstance(pCreated);
    DisposeInstance(nullptr);
}

}  // namespace

extern "C" int __cdecl HostEntry()
{
    char szFixture[260] = "";
    char szDir[260] = "";
    char szFile[260] = "";
    char szPrevious[260] = "";

    // The fixture, encrypted by OpenSSL on the build host, lies beside this program.
    GetModuleFileNameA(nullptr, szFixture, sizeof szFixture);
    unsigned int nSlash = Length(szFixture);
    while (nSlash > 0 && szFixture[nSlash - 1] != '\\')
        --nSlash;
    szFixture[nSlash] = '\0';
    Append(szFixture, sizeof szFixture, "HostDeviceInfo");

    GetCurrentDirectoryA(sizeof szPrevious, szPrevious);
    GetTempPathA(sizeof szDir, szDir);
    Append(szDir, sizeof szDir, "dip-hostmsvc-");
    AppendNumber(szDir, sizeof szDir, GetCurrentProcessId());
    Append(szFile, sizeof szFile, szDir);
    Append(szFile, sizeof szFile, "\\DeviceInfo");
    if (!CreateDirectoryA(szDir, nullptr) || !SetCurrentDirectoryA(szDir)) {
        Print("cannot prepare a temporary directory\r\n");
        ExitProcess(2);
    }

    Run(szFixture, szFile);

    SetCurrentDirectoryA(szPrevious);
    DeleteFileA(szFile);
    CHECK(RemoveDirectoryA(szDir) != 0);
    Print(g_nFailures == 0 ? "PASS\r\n" : "FAIL\r\n");
    ExitProcess(g_nFailures == 0 ? 0 : 1);
    return 0;
}
