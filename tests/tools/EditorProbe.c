/* A scripted editor for deviceinfo.exe's edit under Wine: editor_probe.exe FILE. It records in
 * the file that PROBE_LOG names the directory FILE is in and whether that directory's DACL,
 * read back, lets only the user in (protected, one entry allowing the process's user), then does
 * what PROBE_MODE says:
 *   edit   replaces "Some Box" by "Edited Box" in FILE
 *   keep   leaves FILE as it is
 *   fail   leaves FILE and exits with 3
 *   race   edits FILE as edit does and rewrites PROBE_TARGET meanwhile (another author)
 *   break  writes a line without '=' into FILE (a load that answers false)
 *   wait   edits FILE as edit does after PROBE_WAIT milliseconds (for an interruption meanwhile) */
#include <windows.h>
#include <aclapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* "ok" when the DACL lets in the user and no one else but the system itself (LocalSystem: Wine
 * keeps no ACL, it makes one of the Unix mode, with such an entry), else why not. */
static const char* DaclVerdict(const wchar_t* pszDir)
{
    HANDLE hToken = NULL;
    static unsigned char user[256];
    DWORD nSize = 0, i;
    PACL pDacl = NULL;
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    const char* pszVerdict = "bad: the user is not let in";
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken) ||
        !GetTokenInformation(hToken, TokenUser, user, sizeof(user), &nSize))
        return "bad: no user";
    CloseHandle(hToken);
    if (GetNamedSecurityInfoW(pszDir, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &pDacl, NULL,
                              &pDescriptor) != ERROR_SUCCESS)
        return "bad: no DACL read";
    if (pDacl == NULL) {
        LocalFree(pDescriptor);
        return "bad: a null DACL (everyone)";
    }
    for (i = 0; i < pDacl->AceCount; ++i) {
        void* pAce = NULL;
        PSID pSid;
        if (!GetAce(pDacl, i, &pAce)) {
            pszVerdict = "bad: an entry cannot be read";
            break;
        }
        if (((ACE_HEADER*)pAce)->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        if (((ACE_HEADER*)pAce)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            pszVerdict = "bad: an entry of another kind";
            break;
        }
        pSid = (PSID) & ((ACCESS_ALLOWED_ACE*)pAce)->SidStart;
        if (EqualSid(pSid, ((TOKEN_USER*)user)->User.Sid)) {
            pszVerdict = "ok";
        } else if (!IsWellKnownSid(pSid, WinLocalSystemSid)) {
            pszVerdict = "bad: another account is let in";
            break;
        }
    }
    LocalFree(pDescriptor);
    return pszVerdict;
}

static char* ReadAll(const wchar_t* pszPath, long* pnSize)
{
    FILE* pFile = _wfopen(pszPath, L"rb");
    char* pData;
    if (pFile == NULL)
        return NULL;
    fseek(pFile, 0, SEEK_END);
    *pnSize = ftell(pFile);
    fseek(pFile, 0, SEEK_SET);
    pData = (char*)malloc((size_t)*pnSize + 1);
    *pnSize = (long)fread(pData, 1, (size_t)*pnSize, pFile);
    pData[*pnSize] = '\0';
    fclose(pFile);
    return pData;
}

static int WriteAll(const wchar_t* pszPath, const char* pData, size_t nSize)
{
    FILE* pFile = _wfopen(pszPath, L"wb");
    if (pFile == NULL)
        return 0;
    fwrite(pData, 1, nSize, pFile);
    return fclose(pFile) == 0;
}

int wmain(int argc, wchar_t** argv)
{
    const char* pszMode = getenv("PROBE_MODE");
    const wchar_t* pszLog = _wgetenv(L"PROBE_LOG");
    wchar_t szDir[MAX_PATH * 2];
    wchar_t* pszSlash;
    FILE* pLog;
    long nSize = 0;
    char* pText;
    if (argc != 2 || pszMode == NULL || pszLog == NULL)
        return 64;
    wcsncpy(szDir, argv[1], MAX_PATH * 2 - 1);
    szDir[MAX_PATH * 2 - 1] = L'\0';
    pszSlash = wcsrchr(szDir, L'\\');
    if (pszSlash != NULL)
        *pszSlash = L'\0';
    pLog = _wfopen(pszLog, L"ab");
    if (pLog == NULL)
        return 65;
    fprintf(pLog, "dir=%ls\ndacl=%s\n", szDir, DaclVerdict(szDir));
    fclose(pLog);

    if (strcmp(pszMode, "fail") == 0)
        return 3;
    if (strcmp(pszMode, "keep") == 0)
        return 0;
    pText = ReadAll(argv[1], &nSize);
    if (pText == NULL)
        return 66;
    if (strcmp(pszMode, "wait") == 0)
        Sleep((DWORD)atoi(getenv("PROBE_WAIT") != NULL ? getenv("PROBE_WAIT") : "3000"));
    if (strcmp(pszMode, "break") == 0) {
        if (!WriteAll(argv[1], "[VID_ABCD&PID_1234]\nno equals sign\n", 35))
            return 67;
        return 0;
    }
    {
        char* pAt = strstr(pText, "Some Box");
        char* pOut;
        size_t nOut;
        if (pAt == NULL)
            return 68;
        pOut = (char*)malloc((size_t)nSize + 16);
        nOut = (size_t)(pAt - pText);
        memcpy(pOut, pText, nOut);
        memcpy(pOut + nOut, "Edited Box", 10);
        memcpy(pOut + nOut + 10, pAt + 8, (size_t)nSize - nOut - 8);
        nOut = (size_t)nSize + 2;
        if (!WriteAll(argv[1], pOut, nOut))
            return 69;
    }
    if (strcmp(pszMode, "race") == 0) {
        const wchar_t* pszTarget = _wgetenv(L"PROBE_TARGET");
        if (pszTarget == NULL || !WriteAll(pszTarget, "another author's bytes!!", 24))
            return 70;
    }
    return 0;
}
