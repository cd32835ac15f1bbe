// Reloading the device table from DeviceInfo in the current directory.
#include "DeviceInfoParser.h"

#include "platform/Platform.h"
#include "table/SharedState.h"
#include "table/Diagnostics.h"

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
    const dip::CCallToken token;
    if (!token.Held())
        return false;
    dip::CLockGuard guard(dip::g_mutexUpdate);
    // Reads DEVICEINFO_DEBUG for this refresh; the load below tells it what it found.
    dip::CRefreshReport report;
    bool bResult = false;
    bool bPathsChosen = false;
    try {
        const std::string strDirectory = dip::GetCurrentDirectoryAnsi();
        const std::string strEncrypted = strDirectory + dip::kPathSeparator + kEncryptedName;
        const std::string strIni = strDirectory + dip::kPathSeparator + kIniName;
        // Without a directory (a deleted one, or on Windows one that does not fit 260
        // characters) the candidate would name the root of the file system or drive, where an
        // unrelated DeviceInfo may lie: only the relative fallback is tried.
        const bool bHaveDirectory = !strDirectory.empty();
        const bool bInDirectory = bHaveDirectory && CheckFileExists(strEncrypted.c_str());
        if (bInDirectory) {
            dip::g_strEncryptedPath = strEncrypted;
            dip::g_strIniPath = strIni;
        } else {
            if (bHaveDirectory)
                report.Tried(strEncrypted, false);
            else
                report.NoDirectory();
            dip::g_strEncryptedPath = kFallbackEncryptedPath;
            dip::g_strIniPath = kFallbackIniPath;
        }
        bPathsChosen = true;
        report.Tried(dip::g_strEncryptedPath, true);
        bResult = ReParseDeviceInfo();
    } catch (...) {
        bResult = false;  // memory exhaustion: the table and the flag stay as they were
        report.OutOfMemory();
    }
    // The load wrote nothing: the decrypted text stayed in memory. What stands at the temporary
    // path goes all the same, whatever the load answered (on Windows; on POSIX it is the user's).
    if (bPathsChosen)
        dip::RemoveStalePlainFile(dip::g_strIniPath.c_str());
    if (bResult)
        dip::g_bParsed.store(true);
    if (dip::CRefreshReport::Active() != nullptr) {
        dip::CLockGuard shield(dip::g_mutexTable);
        report.Finish(bResult, dip::g_mapDeviceInfo.size());
    }
    return bResult;
}
