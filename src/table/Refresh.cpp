// Reloading the device table from DeviceInfo in the current directory.
#include "DeviceInfoParser.h"

#include <cstdio>

#include "platform/Platform.h"
#include "table/DeviceTable.h"

namespace {

const char kEncryptedName[] = "DeviceInfo";
const char kIniName[] = "DeviceInfo.ini";
const char kFallbackEncryptedPath[] = ".//DeviceInfo";
const char kFallbackIniPath[] = ".//DeviceInfo.ini";

}  // namespace

bool CDeviceInfoParser::CheckFileExists(const char* pszPath)
{
    std::FILE* pFile = dip::OpenRegularFileForRead(pszPath, true);
    if (pFile == nullptr)
        return false;
    std::fclose(pFile);
    return true;
}

bool CDeviceInfoParser::UpdateDeviceInfo()
{
    dip::CLockGuard guard(g_mutexUpdate);
    bool bResult = false;
    try {
        const std::string strDirectory = dip::GetCurrentDirectoryAnsi();
        const std::string strEncrypted = strDirectory + dip::kPathSeparator + kEncryptedName;
        const std::string strIni = strDirectory + dip::kPathSeparator + kIniName;
#if defined(_WIN32)
        const bool bHaveDirectory = true;  // an empty one names the root of the current drive
#else
        // Without a directory (a deleted one) the candidate would name the file system's root,
        // which no drive stands for here: only the relative fallback is tried.
        const bool bHaveDirectory = !strDirectory.empty();
#endif
        if (bHaveDirectory && CheckFileExists(strEncrypted.c_str())) {
            g_strEncryptedPath = strEncrypted;
            g_strIniPath = strIni;
        } else {
            g_strEncryptedPath = kFallbackEncryptedPath;
            g_strIniPath = kFallbackIniPath;
        }
        bResult = ReParseDeviceInfo();
    } catch (...) {
        bResult = false;  // memory exhaustion: the temporary file still goes, the flag stays
    }
    if (!g_strIniPath.empty())
        std::remove(g_strIniPath.c_str());
    if (bResult)
        g_bParsed.store(true);
    return bResult;
}
