// Files of the deviceinfo tool: reading inputs, owner-only outputs, a private scratch directory,
// and removal of every temporary path on exit and on SIGINT, SIGTERM, SIGHUP and SIGQUIT.
#ifndef DEVICEINFO_TOOLFILES_H
#define DEVICEINFO_TOOLFILES_H

#include <cstddef>
#include <string>

namespace tool {

constexpr size_t kMaxInputSize = 64u << 20;  // larger inputs are refused: far past any sane table

// Installs the signal handlers that remove the registered temporary paths; SIGPIPE is ignored
// so that a closed pipe ends in a write error (and a clean exit) instead of a silent death.
void InstallCleanupHandlers();

// Reads a whole regular file into strData. False, with a reason in strError, for anything else
// (missing, unreadable, a directory, a FIFO or device, larger than kMaxInputSize).
bool ReadInputFile(const std::string& strPath, std::string& strData, std::string& strError);

// Writes strData to strPath, created owner-only (0600). Without bForce an existing path is left
// alone and the call fails; with bForce it is replaced at once by a rename, so a reader never
// sees a half-written file. "-" writes to standard output. Nothing is left behind on failure.
bool WriteOutputFile(const std::string& strPath, const std::string& strData, bool bForce,
                     std::string& strError);

// A fresh owner-only directory under $TMPDIR (or /tmp), removed with its known files when the
// object goes, or by the signal handlers. While it is the current directory (Enter) the library's
// refresh reads the DeviceInfo copy there and writes its temporary DeviceInfo.ini there too.
class CPrivateDir
{
public:
    CPrivateDir() = default;
    ~CPrivateDir();
    CPrivateDir(const CPrivateDir&) = delete;
    CPrivateDir& operator=(const CPrivateDir&) = delete;

    bool Create(std::string& strError);
    // Path of a file in the directory; the name is registered for removal.
    std::string File(const char* pszName);
    // Makes the directory the current one; Leave (or the destructor) goes back.
    bool Enter(std::string& strError);
    void Leave();

private:
    std::string m_strPath;
    int m_fdPrevious = -1;
};

}  // namespace tool

#endif  // DEVICEINFO_TOOLFILES_H
