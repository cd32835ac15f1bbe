// The deviceinfo tool on Windows: wide paths, binary standard streams, the console, outputs that
// are only regular files, owner-only private directories, cleanup on Ctrl-C, Ctrl-Break and the
// console's close, and the editor.
#include "ToolFiles.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <fcntl.h>
#include <io.h>
#undef ReplaceFile  // the tool's own, not the system's ReplaceFileA

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace tool {

namespace {

// --- text and paths ----------------------------------------------------------------------------

// ANSI text of wide text; a character the code page lacks becomes '?' (never a best-fit look-alike,
// which could turn a name into another one, or into a separator).
std::string Ansi(const std::wstring& str, bool* pbLossy = nullptr)
{
    if (pbLossy != nullptr)
        *pbLossy = false;
    if (str.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, str.data(), static_cast<int>(str.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string strOut(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    BOOL bDefault = FALSE;
    if (n > 0)
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, str.data(), static_cast<int>(str.size()), &strOut[0], n,
                            nullptr, &bDefault);
    if (pbLossy != nullptr)
        *pbLossy = bDefault != FALSE;
    return strOut;
}

std::wstring WideOfAnsi(const std::string& str)
{
    if (str.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_ACP, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
    std::wstring strOut(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, str.data(), static_cast<int>(str.size()), &strOut[0], n);
    return strOut;
}

// A path too long for the system's plain form (MAX_PATH, less what a directory's names need) in
// its "\\?\" form, which has no such limit; any other as it is.
std::wstring LongPathForm(const std::wstring& strPath)
{
    if (strPath.size() < MAX_PATH - 12 || strPath.compare(0, 4, L"\\\\?\\") == 0 ||
        strPath.compare(0, 4, L"\\\\.\\") == 0)
        return strPath;
    std::wstring strFull(32768, L'\0');
    const DWORD n = GetFullPathNameW(strPath.c_str(), static_cast<DWORD>(strFull.size()), &strFull[0], nullptr);
    if (n == 0 || n >= strFull.size())
        return strPath;
    strFull.resize(n);
    if (strFull.size() > 2 && strFull[1] == L':')
        return L"\\\\?\\" + strFull;
    if (strFull.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + strFull.substr(2);
    return strPath;
}

// The wide forms of the arguments and of the paths the tool made, by their ANSI forms.
std::mutex g_namesLock;
std::vector<std::pair<std::string, std::wstring>> g_vecNames;

std::string Remember(const std::wstring& strWide)
{
    std::string strAnsi = Ansi(strWide);
    std::lock_guard<std::mutex> guard(g_namesLock);
    g_vecNames.emplace_back(strAnsi, strWide);
    return strAnsi;
}

// The wide path of an ANSI path: the longest remembered name it starts with, in its wide form,
// and the rest converted from the ANSI code page.
std::wstring Wide(const std::string& str)
{
    std::lock_guard<std::mutex> guard(g_namesLock);
    const std::pair<std::string, std::wstring>* pBest = nullptr;
    for (const auto& name : g_vecNames)
        if (!name.first.empty() && str.compare(0, name.first.size(), name.first) == 0 &&
            (pBest == nullptr || name.first.size() > pBest->first.size()))
            pBest = &name;
    const std::wstring strWide =
        pBest == nullptr ? WideOfAnsi(str) : pBest->second + WideOfAnsi(str.substr(pBest->first.size()));
    return LongPathForm(strWide);
}

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Whether a path names one of the system's devices rather than a file: "\\.\..." and "\\?\..."
// paths other than of a drive, and the reserved names (CON, NUL, COM1, ...), which are devices
// in every directory and with any extension.
bool IsDevicePath(const std::wstring& strPath)
{
    if (strPath.size() >= 4 && IsSeparator(strPath[0]) && IsSeparator(strPath[1]) &&
        (strPath[2] == L'.' || strPath[2] == L'?') && IsSeparator(strPath[3])) {
        const std::wstring strRest = strPath.substr(4);
        const bool bDrive = strRest.size() >= 2 && strRest[1] == L':' &&
                            (strRest.size() == 2 || IsSeparator(strRest[2]));
        return !bDrive;
    }
    size_t nStart = strPath.find_last_of(L"\\/:");
    nStart = nStart == std::wstring::npos ? 0 : nStart + 1;
    std::wstring strName = strPath.substr(nStart);
    strName = strName.substr(0, strName.find(L'.'));
    while (!strName.empty() && (strName.back() == L' ' || strName.back() == L':'))
        strName.pop_back();
    for (wchar_t& c : strName)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    for (const wchar_t* psz : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"})
        if (strName == psz)
            return true;
    return strName.size() == 4 && (strName.compare(0, 3, L"COM") == 0 || strName.compare(0, 3, L"LPT") == 0) &&
           strName[3] >= L'1' && strName[3] <= L'9';
}

// A system error as the POSIX tool words the same fault, else the system's own text.
std::string ErrorText(DWORD nError)
{
    switch (nError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "Permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "No space left on device";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "Cannot allocate memory";
    default:
        break;
    }
    char* pszText = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, nError, 0, reinterpret_cast<char*>(&pszText), 0, nullptr);
    std::string str = n != 0 && pszText != nullptr ? std::string(pszText, n) : std::string();
    if (pszText != nullptr)
        LocalFree(pszText);
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r' || str.back() == ' ' || str.back() == '.'))
        str.pop_back();
    return str.empty() ? "system error " + std::to_string(nError) : str;
}

// --- cleanup and the ways of ending from outside ---------------------------------------------------

// The ways of ending, numbered as the POSIX signals they stand for, so that the exit code is the
// same: Ctrl-C as SIGINT (130), Ctrl-Break as SIGQUIT (131), the console's close, a log-off or a
// shutdown as SIGHUP (129).
constexpr int kEndInterrupt = 2;
constexpr int kEndBreak = 3;
constexpr int kEndClose = 1;

struct CCleanup
{
    std::wstring strPath;
    bool bDirectory;
};

// Paths to remove when the process is ended from outside, the child waited for, and the first
// way of ending that came meanwhile. The console's handler runs on a thread of its own.
std::mutex g_cleanupLock;
std::vector<CCleanup> g_vecCleanup;
HANDLE g_hChildJob = nullptr;      // the job the child runs in, or null
HANDLE g_hChildProcess = nullptr;  // the child, while it runs
int g_nDeferred = 0;

void RemovePath(const CCleanup& entry)
{
    std::error_code error;
    if (entry.bDirectory)
        std::filesystem::remove_all(std::filesystem::path(entry.strPath), error);
    else
        DeleteFileW(entry.strPath.c_str());
}

void RemoveAllLocked()
{
    for (auto it = g_vecCleanup.rbegin(); it != g_vecCleanup.rend(); ++it)
        RemovePath(*it);
    g_vecCleanup.clear();
}

void Register(const std::wstring& strPath, bool bDirectory)
{
    std::lock_guard<std::mutex> guard(g_cleanupLock);
    g_vecCleanup.push_back({strPath, bDirectory});
}

void Unregister(const std::wstring& strPath, bool bRemove)
{
    std::lock_guard<std::mutex> guard(g_cleanupLock);
    for (auto it = g_vecCleanup.begin(); it != g_vecCleanup.end(); ++it)
        if (it->strPath == strPath) {
            if (bRemove)
                RemovePath(*it);
            g_vecCleanup.erase(it);
            return;
        }
}

BOOL WINAPI OnConsoleEvent(DWORD nEvent)
{
    const int nEnd = nEvent == CTRL_C_EVENT ? kEndInterrupt : nEvent == CTRL_BREAK_EVENT ? kEndBreak : kEndClose;
    std::unique_lock<std::mutex> guard(g_cleanupLock);
    if (g_hChildProcess != nullptr) {
        if (g_nDeferred == 0)
            g_nDeferred = nEnd;
        // A console editor gets Ctrl-C and Ctrl-Break itself; a window does not, and the console's
        // close leaves no time to wait for either: it is ended, and the tool cleans up once it is.
        if (nEnd == kEndClose) {
            if (g_hChildJob != nullptr)
                TerminateJobObject(g_hChildJob, 128 + kEndClose);
            else
                TerminateProcess(g_hChildProcess, 128 + kEndClose);
        }
        return TRUE;
    }
    RemoveAllLocked();
    guard.unlock();
    ExitProcess(static_cast<UINT>(128 + nEnd));
}

// The owner-only security descriptor: a protected DACL with one entry, full access for the
// user the process runs as, inherited by everything inside.
class COwnerOnly
{
public:
    bool Make()
    {
        HANDLE hToken = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken))
            return false;
        DWORD nSize = 0;
        GetTokenInformation(hToken, TokenUser, nullptr, 0, &nSize);
        m_vecUser.resize(nSize);
        const bool bUser = nSize != 0 && GetTokenInformation(hToken, TokenUser, m_vecUser.data(), nSize, &nSize);
        CloseHandle(hToken);
        if (!bUser)
            return false;
        PSID pSid = User();
        const DWORD nAcl = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(pSid);
        m_vecAcl.resize(nAcl);
        PACL pAcl = reinterpret_cast<PACL>(m_vecAcl.data());
        return InitializeAcl(pAcl, nAcl, ACL_REVISION) &&
               AddAccessAllowedAceEx(pAcl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                     pSid) &&
               InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&m_descriptor, TRUE, pAcl, FALSE) &&
               SetSecurityDescriptorOwner(&m_descriptor, pSid, FALSE) &&
               SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
    PSID User() { return reinterpret_cast<TOKEN_USER*>(m_vecUser.data())->User.Sid; }
    SECURITY_ATTRIBUTES* Attributes()
    {
        m_attributes.nLength = sizeof(m_attributes);
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
        return &m_attributes;
    }

private:
    std::vector<unsigned char> m_vecUser;
    std::vector<unsigned char> m_vecAcl;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
};

// Why the object's DACL, read back, lets in someone but pUser, or empty when it does not. Besides
// the user's entry only one for the system itself (LocalSystem, which may open everything on
// Windows anyway) is borne: Wine keeps no ACL but makes one of the Unix mode, with such an entry.
// An empty DACL would let no one in; a null one everyone.
std::string WhyNotOwnerOnly(const std::wstring& strPath, PSID pUser)
{
    PACL pDacl = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    const DWORD nError = GetNamedSecurityInfoW(strPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, &pDacl, nullptr, &pDescriptor);
    if (nError != ERROR_SUCCESS)
        return "its ACL cannot be read back: " + ErrorText(nError);
    std::string strWhy;
    bool bUser = false;
    if (pDacl == nullptr)
        strWhy = "it has no DACL: everyone may enter";
    for (DWORD i = 0; pDacl != nullptr && i < pDacl->AceCount && strWhy.empty(); ++i) {
        void* pAce = nullptr;
        if (!GetAce(pDacl, i, &pAce)) {
            strWhy = "its DACL cannot be read";
            break;
        }
        const ACE_HEADER* pHeader = static_cast<const ACE_HEADER*>(pAce);
        if (pHeader->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        PSID pSid = &static_cast<ACCESS_ALLOWED_ACE*>(pAce)->SidStart;
        if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            strWhy = "its DACL has an entry of another kind (" + std::to_string(pHeader->AceType) + ")";
        } else if (EqualSid(pSid, pUser)) {
            bUser = true;
        } else if (!IsWellKnownSid(pSid, WinLocalSystemSid)) {
            char* pszSid = nullptr;
            ConvertSidToStringSidA(pSid, &pszSid);
            strWhy = std::string("its DACL lets ") + (pszSid != nullptr ? pszSid : "another account") + " in";
            if (pszSid != nullptr)
                LocalFree(pszSid);
        }
    }
    if (strWhy.empty() && !bUser)
        strWhy = "its DACL does not let the user in";
    LocalFree(pDescriptor);
    return strWhy;
}

// A name not taken yet: strBase followed by six random letters.
std::wstring RandomName(const std::wstring& strBase)
{
    static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned long long s_nState = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    std::wstring str = strBase;
    for (int i = 0; i < 6; ++i) {
        s_nState = s_nState * 6364136223846793005ull + 1442695040888963407ull;
        str += kLetters[(s_nState >> 33) % 62];
    }
    return str;
}

bool WriteAll(HANDLE hFile, const std::string& strData)
{
    size_t nDone = 0;
    while (nDone < strData.size()) {
        const DWORD nChunk = static_cast<DWORD>(std::min<size_t>(strData.size() - nDone, 1u << 20));
        DWORD nWritten = 0;
        if (!::WriteFile(hFile, strData.data() + nDone, nChunk, &nWritten, nullptr) || nWritten == 0)
            return false;
        nDone += nWritten;
    }
    return true;
}

// Creates strPath as a new file (never opening an existing one) and writes strData into it;
// registered for removal while it is written. Owner-only when pSecurity is given.
bool CreateAndWrite(const std::wstring& strPath, const std::string& strData, SECURITY_ATTRIBUTES* pSecurity,
                    DWORD& nError)
{
    HANDLE hFile = CreateFileW(strPath.c_str(), GENERIC_WRITE, 0, pSecurity, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        nError = GetLastError();
        return false;
    }
    Register(strPath, false);
    bool bOk = WriteAll(hFile, strData) && FlushFileBuffers(hFile);
    nError = bOk ? 0 : GetLastError();
    bOk = CloseHandle(hFile) && bOk;
    if (!bOk) {
        if (nError == 0)
            nError = GetLastError();
        Unregister(strPath, true);
        return false;
    }
    return true;
}

const char* KindOf(DWORD nAttributes)
{
    return (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "a directory" : "not a regular file";
}

// Writes strData beside strPath and moves it over strPath, keeping nKeep (the old file's
// attributes) on the new file. With pStillSame, asked just before the move; false keeps the new
// file beside under the name given in pstrKept.
bool WriteBesideAndMove(const std::wstring& strPath, const std::string& strData, DWORD nKeep,
                        std::string& strError, const std::function<bool()>* pStillSame = nullptr,
                        std::string* pstrKept = nullptr)
{
    std::wstring strTemp;
    DWORD nError = 0;
    for (int nTry = 0;; ++nTry) {
        strTemp = RandomName(strPath + (pStillSame != nullptr ? L".edited." : L"."));
        if (CreateAndWrite(strTemp, strData, nullptr, nError))
            break;
        if (nError != ERROR_FILE_EXISTS || nTry == 16) {
            strError = "cannot create a file beside it: " + ErrorText(nError);
            return false;
        }
    }
    const DWORD nNow = GetFileAttributesW(strPath.c_str());
    if (nNow != INVALID_FILE_ATTRIBUTES && (nNow & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        strError = std::string("is ") + KindOf(nNow) + ": refused";
        Unregister(strTemp, true);
        return false;
    }
    if (pStillSame != nullptr && *pStillSame && !(*pStillSame)()) {
        strError.clear();
        if (pstrKept != nullptr)
            *pstrKept = Remember(strTemp);
        Unregister(strTemp, false);  // kept: it is the only copy of the edit
        return false;
    }
    const DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD nNew = nKeep & kKept;
    // A read-only file is replaced as on POSIX, where the directory decides: the old one loses
    // the attribute just before the move, the new one gets it after.
    if (nNow != INVALID_FILE_ATTRIBUTES && (nNow & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(strPath.c_str(), nNow & ~FILE_ATTRIBUTE_READONLY);
    if ((nNew & ~FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(strTemp.c_str(), nNew & ~FILE_ATTRIBUTE_READONLY);
    if (!MoveFileExW(strTemp.c_str(), strPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        nError = GetLastError();
        if (nNow != INVALID_FILE_ATTRIBUTES && (nNow & FILE_ATTRIBUTE_READONLY) != 0)
            SetFileAttributesW(strPath.c_str(), nNow);
        strError = "cannot be written: " + ErrorText(nError);
        Unregister(strTemp, true);
        return false;
    }
    Unregister(strTemp, false);
    if ((nNew & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(strPath.c_str(), nNew);
    return true;
}

HANDLE StandardHandle(std::FILE* pStream)
{
    return GetStdHandle(pStream == stderr ? STD_ERROR_HANDLE : pStream == stdin ? STD_INPUT_HANDLE
                                                                                 : STD_OUTPUT_HANDLE);
}

bool IsConsole(HANDLE hHandle)
{
    DWORD nMode = 0;
    return hHandle != nullptr && hHandle != INVALID_HANDLE_VALUE && GetConsoleMode(hHandle, &nMode);
}

// A write to a pipe whose reader has gone ends the tool as SIGPIPE ends the POSIX one: no
// message, exit 141, the temporary files removed.
void EndIfPipeClosed()
{
    const DWORD nError = GetLastError();
    if (nError == ERROR_NO_DATA || nError == ERROR_BROKEN_PIPE)
        EndBySignal(13);
}

}  // namespace

// --- entry, streams ------------------------------------------------------------------------------

void InstallSignalHandlers()
{
    // Packed data and text pass unchanged: no CR inserted before LF, no Ctrl-Z taken as an end.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

std::string PlatformManual()
{
    return "==========\n"
           "On Windows\n"
           "==========\n"
           "\n"
           "deviceinfo.exe takes the same commands, options and files as on Linux and answers with\n"
           "the same outputs and exit codes.\n"
           "\n"
           "Paths: backslashes or slashes, drive letters, UNC paths, spaces, and names outside the\n"
           "ANSI code page are all taken. Messages show a name in the ANSI code page ('?' for what it\n"
           "lacks).\n"
           "\n"
           "Text: written to a file or a pipe byte for byte as the file holds it (LF line ends, the\n"
           "ANSI code page's bytes); on a console it is shown as characters of the ANSI code page,\n"
           "control bytes written as \\xHH. Packed data passes standard input and output ('-')\n"
           "unchanged (binary mode).\n"
           "\n"
           "Outputs: only regular files are written. Devices (CON, NUL, PRN, AUX, COM1-COM9,\n"
           "LPT1-LPT9, with any extension and in any directory, and \\\\.\\ paths) and named pipes\n"
           "are refused, also with --force (exit 2). A replaced file is written beside and moved\n"
           "over the old one at once, keeping its attributes (read-only, hidden, system, archive).\n"
           "\n"
           "edit: the text is unpacked into a new directory under the user's temporary folder\n"
           "(%TEMP%) whose ACL lets only the user in, and opened in %VISUAL%, else %EDITOR%, else\n"
           "Notepad; the value is a command line, the text's path is added in quotes. The tool waits\n"
           "for the editor: an editor that returns at once needs its wait option (code --wait).\n"
           "Ctrl-C and Ctrl-Break while the editor runs end the tool once the editor has ended,\n"
           "with exit 130 and 131; the console's close ends the editor and the tool (exit 129). The\n"
           "directory goes whole on every way out but the process being killed.\n"
           "\n"
           "Keys: --key, --key-file, --key-hex and DEVICEINFO_KEY as on Linux (set DEVICEINFO_KEY=...\n"
           "in cmd, $env:DEVICEINFO_KEY = '...' in PowerShell).\n"
           "\n"
           "Encryption uses the system's CNG (bcrypt.dll); a file packed on Windows unpacks on Linux\n"
           "byte for byte, and the other way round.\n";
}

const char* EndingName(int nDeferred)
{
    switch (nDeferred) {
    case kEndInterrupt:
        return "Ctrl-C";
    case kEndBreak:
        return "Ctrl-Break";
    case kEndClose:
        return "the console's close";
    default:
        return "an interruption";
    }
}

void EndBySignal(int nSignal)
{
    std::fflush(nullptr);
    {
        std::lock_guard<std::mutex> guard(g_cleanupLock);
        RemoveAllLocked();
    }
    ExitProcess(static_cast<UINT>(128 + nSignal));
}

void PutText(std::FILE* pStream, const std::string& strText)
{
    if (strText.empty())
        return;
    const HANDLE hHandle = StandardHandle(pStream);
    if (IsConsole(hHandle)) {
        std::fflush(pStream);
        const std::wstring strWide = WideOfAnsi(strText);
        DWORD nWritten = 0;
        WriteConsoleW(hHandle, strWide.data(), static_cast<DWORD>(strWide.size()), &nWritten, nullptr);
        return;
    }
    if (std::fwrite(strText.data(), 1, strText.size(), pStream) != strText.size() || std::fflush(pStream) != 0)
        EndIfPipeClosed();
}

bool WriteStdout(const std::string& strData)
{
    if (IsConsole(StandardHandle(stdout))) {
        PutText(stdout, strData);
        return true;
    }
    if (std::fwrite(strData.data(), 1, strData.size(), stdout) == strData.size() && std::fflush(stdout) == 0)
        return true;
    EndIfPipeClosed();
    return false;
}

TextEncoding TerminalEncoding()
{
    return TextEncoding::kAnsiCodePage;
}

bool IsTerminal(int fd)
{
    return IsConsole(StandardHandle(fd == 0 ? stdin : fd == 2 ? stderr : stdout));
}

// --- paths -----------------------------------------------------------------------------------------

std::string BaseName(const std::string& strPath)
{
    const size_t nEnd = strPath.find_last_of("\\/:");
    return nEnd == std::string::npos ? strPath : strPath.substr(nEnd + 1);
}

std::string DirName(const std::string& strPath)
{
    const size_t nEnd = strPath.find_last_of("\\/:");
    if (nEnd == std::string::npos)
        return ".";
    if (strPath[nEnd] == ':')
        return strPath.substr(0, nEnd + 1);  // "C:name": the drive's current directory
    if (nEnd == 0 || (nEnd == 2 && strPath[1] == ':'))
        return strPath.substr(0, nEnd + 1);  // "\name", "C:\name": the root
    return strPath.substr(0, nEnd);
}

std::string JoinPath(const std::string& strDir, const std::string& strName)
{
    if (!strDir.empty() && std::strchr("\\/:", strDir.back()) != nullptr)
        return strDir + strName;
    return strDir + "\\" + strName;
}

bool PathExists(const std::string& strPath)
{
    return GetFileAttributesW(Wide(strPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IdentifyFile(const std::string& strPath, CFileIdentity& identity, std::string& strError)
{
    const std::wstring strWide = Wide(strPath);
    if (IsDevicePath(strWide)) {
        identity = CFileIdentity();
        return true;  // a device: no regular file
    }
    HANDLE hFile = CreateFileW(strWide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        strError = ErrorText(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool bInfo = GetFileInformationByHandle(hFile, &info);
    const DWORD nType = GetFileType(hFile);
    const DWORD nError = GetLastError();
    CloseHandle(hFile);
    if (!bInfo) {
        strError = ErrorText(nError);
        return false;
    }
    identity.bRegular = nType == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    identity.nDevice = info.dwVolumeSerialNumber;
    identity.nFile = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.nMode = info.dwFileAttributes;
    identity.nOwner = identity.nGroup = 0;
    return true;
}

bool SameFile(const CFileIdentity& a, const CFileIdentity& b)
{
    return a.nDevice == b.nDevice && a.nFile == b.nFile;
}

bool SameDirectory(const std::string& strA, const std::string& strB)
{
    CFileIdentity a, b;
    std::string strIgnored;
    return IdentifyFile(strA, a, strIgnored) && IdentifyFile(strB, b, strIgnored) && SameFile(a, b);
}

bool ResolvePath(const std::string& strPath, std::string& strTarget, std::string& strError)
{
    const std::wstring strWide = Wide(strPath);
    if (IsDevicePath(strWide)) {
        strError = "is a device, not a file";
        return false;
    }
    HANDLE hFile = CreateFileW(strWide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        strError = ErrorText(GetLastError());
        return false;
    }
    std::wstring strFinal(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(hFile, &strFinal[0], static_cast<DWORD>(strFinal.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(hFile);
    if (n == 0 || n >= strFinal.size()) {
        // No final name to be had: the full path as given.
        const DWORD nFull = GetFullPathNameW(strWide.c_str(), static_cast<DWORD>(strFinal.size()), &strFinal[0],
                                             nullptr);
        if (nFull == 0 || nFull >= strFinal.size()) {
            strError = ErrorText(GetLastError());
            return false;
        }
        strFinal.resize(nFull);
    } else {
        strFinal.resize(n);
        if (strFinal.compare(0, 4, L"\\\\?\\") == 0 && strFinal.size() > 6 && strFinal[5] == L':')
            strFinal.erase(0, 4);
    }
    strTarget = Remember(strFinal);
    return true;
}

// --- inputs and outputs -------------------------------------------------------------------------

bool ReadInput(const std::string& strPath, std::string& strData, std::string& strError)
{
    const bool bStdin = strPath == "-";
    HANDLE hFile = GetStdHandle(STD_INPUT_HANDLE);
    const std::string strTooLarge = "is larger than " + std::to_string(kMaxInputSize >> 20) + " MiB";
    if (!bStdin) {
        const std::wstring strWide = Wide(strPath);
        if (IsDevicePath(strWide)) {
            strError = "is a device, not a file to read";
            return false;
        }
        const DWORD nAttributes = GetFileAttributesW(strWide.c_str());
        if (nAttributes == INVALID_FILE_ATTRIBUTES) {
            strError = ErrorText(GetLastError());
            return false;
        }
        if ((nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            strError = "is a directory, not a file to read";
            return false;
        }
        hFile = CreateFileW(strWide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (hFile == INVALID_HANDLE_VALUE) {
            strError = ErrorText(GetLastError());
            return false;
        }
        const DWORD nType = GetFileType(hFile);
        LARGE_INTEGER size;
        if (nType != FILE_TYPE_DISK && nType != FILE_TYPE_PIPE) {
            strError = "is a device, not a file to read";
            CloseHandle(hFile);
            return false;
        }
        if (nType == FILE_TYPE_DISK && GetFileSizeEx(hFile, &size) &&
            static_cast<unsigned long long>(size.QuadPart) > kMaxInputSize) {
            strError = strTooLarge;
            CloseHandle(hFile);
            return false;
        }
    }
    strData.clear();
    char buffer[65536];
    bool bOk = true;
    for (;;) {
        DWORD nRead = 0;
        if (!ReadFile(hFile, buffer, sizeof(buffer), &nRead, nullptr)) {
            const DWORD nError = GetLastError();
            if (nError == ERROR_BROKEN_PIPE || nError == ERROR_HANDLE_EOF)
                break;  // the writer has gone: the end
            strError = ErrorText(nError);
            bOk = false;
            break;
        }
        if (nRead == 0)
            break;
        if (strData.size() + nRead > kMaxInputSize) {
            strError = strTooLarge;
            bOk = false;
            break;
        }
        strData.append(buffer, nRead);
    }
    if (!bStdin)
        CloseHandle(hFile);
    return bOk;
}

bool WriteOutput(const std::string& strPath, const std::string& strData, bool bForce, OutputKind eKind,
                 std::string& strError)
{
    if (strPath == "-") {
        if (!WriteStdout(strData)) {
            strError = std::string("cannot write to standard output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    const std::wstring strWide = Wide(strPath);
    if (IsDevicePath(strWide)) {
        strError = "is a device or a pipe: only a regular file is written (also with --force)";
        return false;
    }
    const DWORD nAttributes = GetFileAttributesW(strWide.c_str());
    if (nAttributes != INVALID_FILE_ATTRIBUTES) {
        if ((nAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            if (!bForce) {
                strError = "is a symbolic link (--force replaces the link itself, never its target)";
                return false;
            }
        } else if ((nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            strError = std::string("is ") + KindOf(nAttributes) + ": only a regular file is written (also with --force)";
            return false;
        } else {
            CFileIdentity identity;
            std::string strIgnored;
            DWORD nLinks = 1;
            HANDLE hFile = CreateFileW(strWide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
            if (hFile != INVALID_HANDLE_VALUE) {
                BY_HANDLE_FILE_INFORMATION info;
                const DWORD nType = GetFileType(hFile);
                if (GetFileInformationByHandle(hFile, &info))
                    nLinks = info.nNumberOfLinks;
                CloseHandle(hFile);
                if (nType != FILE_TYPE_DISK) {
                    strError = "is a device or a pipe: only a regular file is written (also with --force)";
                    return false;
                }
            }
            if (!bForce) {
                strError = nLinks > 1 ? "exists already and has " + std::to_string(nLinks) +
                                            " hard links (--force writes a new file under this name; the "
                                            "other names keep the old content)"
                                      : std::string("exists already (--force replaces it)");
                return false;
            }
        }
        return WriteBesideAndMove(strWide, strData, nAttributes, strError);
    }
    const DWORD nLookError = GetLastError();
    if (nLookError == ERROR_INVALID_PARAMETER || nLookError == ERROR_PIPE_BUSY || nLookError == ERROR_BAD_PIPE ||
        nLookError == ERROR_INVALID_FUNCTION) {
        // What has no attributes to give but is there: a pipe (Wine: a FIFO) or a device.
        strError = "is a device or a pipe: only a regular file is written (also with --force)";
        return false;
    }
    if (nLookError != ERROR_FILE_NOT_FOUND) {
        strError = "cannot be created: " + ErrorText(nLookError);
        return false;
    }
    COwnerOnly owner;
    SECURITY_ATTRIBUTES* pSecurity = nullptr;
    if (eKind == OutputKind::kPrivate) {
        if (!owner.Make()) {
            strError = "cannot be made owner-only: " + ErrorText(GetLastError());
            return false;
        }
        pSecurity = owner.Attributes();
    }
    DWORD nError = 0;
    if (!CreateAndWrite(strWide, strData, pSecurity, nError)) {
        strError = nError == ERROR_FILE_EXISTS ? std::string("exists already (--force replaces it)")
                                               : "cannot be written: " + ErrorText(nError);
        return false;
    }
    Unregister(strWide, false);
    return true;
}

bool ReplaceFile(const std::string& strPath, const std::string& strData, const CFileIdentity& old,
                 std::string& strError, const std::function<bool()>& stillSame, std::string* pstrKept)
{
    return WriteBesideAndMove(Wide(strPath), strData, old.nMode, strError, stillSame ? &stillSame : nullptr,
                              pstrKept);
}

std::FILE* MemoryFile(const std::string& strData)
{
    // A temporary file that goes when its last handle closes, also when the process is killed.
    wchar_t szDir[MAX_PATH + 1];
    const DWORD nDir = GetTempPathW(MAX_PATH + 1, szDir);
    if (nDir == 0 || nDir > MAX_PATH) {
        errno = ENOENT;
        return nullptr;
    }
    HANDLE hFile = INVALID_HANDLE_VALUE;
    for (int nTry = 0; nTry < 16 && hFile == INVALID_HANDLE_VALUE; ++nTry)
        hFile = CreateFileW(RandomName(std::wstring(szDir) + L"deviceinfo-").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return nullptr;
    }
    if (!WriteAll(hFile, strData) || SetFilePointer(hFile, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        CloseHandle(hFile);
        errno = EIO;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(hFile), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(hFile);
        return nullptr;
    }
    std::FILE* pFile = _fdopen(fd, "rb");
    if (pFile == nullptr)
        _close(fd);
    return pFile;
}

// --- the editor ------------------------------------------------------------------------------------

std::vector<std::string> EditorCommand(const std::string& strPath, std::string& strEditor)
{
    const char* pszEditor = EditorFromEnvironment();
    strEditor = pszEditor != nullptr ? pszEditor : "notepad.exe";
    // A Windows command line: the editor as the user wrote it (quotes and options included),
    // then the text's path in quotes.
    return {strEditor, strPath};
}

bool RunChild(const std::vector<std::string>& vecArgv, CChildEnd& end, std::string& strError)
{
    std::wstring strLine = Wide(vecArgv[0]);
    for (size_t i = 1; i < vecArgv.size(); ++i)
        strLine += L" \"" + Wide(vecArgv[i]) + L"\"";
    std::fflush(nullptr);
    end = CChildEnd();
    // The editor runs in a job, so that the console's close ends it and whatever it started.
    HANDLE hJob = CreateJobObjectW(nullptr, nullptr);
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof(process));
    if (!CreateProcessW(nullptr, &strLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &process)) {
        strError = "cannot start " + vecArgv[0] + ": " + ErrorText(GetLastError());
        if (hJob != nullptr)
            CloseHandle(hJob);
        return false;
    }
    if (hJob != nullptr && !AssignProcessToJobObject(hJob, process.hProcess)) {
        CloseHandle(hJob);  // in a job of its own already, which may not nest: the process alone
        hJob = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(g_cleanupLock);
        g_nDeferred = 0;
        g_hChildJob = hJob;
        g_hChildProcess = process.hProcess;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD nCode = 0;
    GetExitCodeProcess(process.hProcess, &nCode);
    {
        std::lock_guard<std::mutex> guard(g_cleanupLock);  // the handler uses the handles under it
        g_hChildJob = nullptr;
        g_hChildProcess = nullptr;
        end.nDeferred = g_nDeferred;
        g_nDeferred = 0;
    }
    CloseHandle(process.hProcess);
    if (hJob != nullptr)
        CloseHandle(hJob);
    // An exception code (0xC0000005 ...) is no exit of its own.
    end.bExited = nCode < 0xC0000000u;
    end.nExitCode = static_cast<int>(nCode);
    if (!end.bExited) {
        char szCode[32];
        std::snprintf(szCode, sizeof(szCode), "0x%08lX", static_cast<unsigned long>(nCode));
        end.strHow = std::string("by exception ") + szCode;
    }
    return true;
}

// --- the private directory ---------------------------------------------------------------------

namespace {

// A name the file system takes: a character the ANSI code page lacked ('?') or that no Windows
// name may hold becomes '_'.
std::string SafeName(const std::string& strName)
{
    std::string str = strName;
    for (char& c : str)
        if (std::strchr("<>:\"/\\|?*", c) != nullptr || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return str;
}

}  // namespace

bool CPrivateDir::Create(std::string& strError)
{
    wchar_t szBase[MAX_PATH + 1];
    const DWORD nBase = GetTempPathW(MAX_PATH + 1, szBase);
    if (nBase == 0 || nBase > MAX_PATH) {
        strError = "cannot find the temporary folder: " + ErrorText(GetLastError());
        return false;
    }
    COwnerOnly owner;
    if (!owner.Make()) {
        strError = "cannot make an owner-only ACL: " + ErrorText(GetLastError());
        return false;
    }
    std::wstring strDir;
    for (int nTry = 0;; ++nTry) {
        strDir = RandomName(std::wstring(szBase) + L"deviceinfo.");
        if (CreateDirectoryW(strDir.c_str(), owner.Attributes()))
            break;
        const DWORD nError = GetLastError();
        if (nError != ERROR_ALREADY_EXISTS || nTry == 16) {
            strError = "cannot create a temporary directory: " + ErrorText(nError);
            return false;
        }
    }
    Register(strDir, true);
    const std::string strWhy = WhyNotOwnerOnly(strDir, owner.User());
    if (!strWhy.empty()) {
        Unregister(strDir, true);
        strError = "the temporary directory " + Ansi(strDir) + " could not be made owner-only: " + strWhy;
        return false;
    }
    m_strPath = Remember(strDir);
    return true;
}

std::string CPrivateDir::WriteFile(const std::string& strName, const std::string& strData, std::string& strError)
{
    const std::string strPath = JoinPath(m_strPath, SafeName(strName));
    // Owner-only itself too, not only by what it inherits: Wine applies no inherited entry.
    COwnerOnly owner;
    DWORD nError = 0;
    if (!owner.Make() || !CreateAndWrite(Wide(strPath), strData, owner.Attributes(), nError)) {
        strError = "cannot write " + strPath + ": " + ErrorText(nError != 0 ? nError : GetLastError());
        return std::string();
    }
    return strPath;
}

void CPrivateDir::RemoveAllBut(const std::string& strKeep)
{
    if (m_strPath.empty())
        return;
    const std::wstring strKeepWide = Wide(JoinPath(m_strPath, SafeName(strKeep)));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(Wide(m_strPath)), error))
        if (entry.path().wstring() != strKeepWide)
            std::filesystem::remove_all(entry.path(), error);
}

void CPrivateDir::Remove()
{
    if (m_strPath.empty())
        return;
    const std::wstring strDir = Wide(m_strPath);
    std::lock_guard<std::mutex> guard(g_cleanupLock);
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(strDir), error);
    // The registered paths inside it are gone: drop them.
    for (auto it = g_vecCleanup.begin(); it != g_vecCleanup.end();)
        if (it->strPath.compare(0, strDir.size(), strDir) == 0 &&
            (it->strPath.size() == strDir.size() || IsSeparator(it->strPath[strDir.size()])))
            it = g_vecCleanup.erase(it);
        else
            ++it;
    m_strPath.clear();
}

}  // namespace tool

// The wide command line, each argument kept with its ANSI form for the commands. Two arguments
// that differ only in characters the ANSI code page lacks would name one file: refused.
int wmain(int argc, wchar_t** wargv)
{
    std::vector<std::string> vecArgs;
    std::vector<bool> vecLossy;
    for (int i = 0; i < argc; ++i) {
        bool bLossy = false;
        tool::Ansi(wargv[i], &bLossy);
        vecLossy.push_back(bLossy);
        for (int j = 0; j < i && bLossy; ++j)
            if (vecLossy[j] && tool::Ansi(wargv[j]) == tool::Ansi(wargv[i]) &&
                std::wcscmp(wargv[j], wargv[i]) != 0) {
                const std::string strText = "deviceinfo: arguments " + std::to_string(j) + " and " +
                                            std::to_string(i) + " differ only in characters that the ANSI code "
                                            "page lacks (both are '" + tool::Ansi(wargv[i]) + "' in it): rename "
                                            "one of the files\n";
                _setmode(2, _O_BINARY);
                tool::PutText(stderr, strText);
                return 2;
            }
        vecArgs.push_back(tool::Remember(wargv[i]));
        // "--option=VALUE": the value is a name of its own.
        const wchar_t* pszEquals = wargv[i][0] == L'-' && wargv[i][1] == L'-' ? std::wcschr(wargv[i], L'=') : nullptr;
        if (pszEquals != nullptr)
            tool::Remember(pszEquals + 1);
    }
    std::vector<char*> vecArgv;
    for (std::string& str : vecArgs)
        vecArgv.push_back(&str[0]);
    vecArgv.push_back(nullptr);
    return ToolMain(argc, vecArgv.data());
}
