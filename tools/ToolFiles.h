// Files of the deviceinfo tool: inputs (a path, or '-' for standard input), outputs that replace
// only regular files, owner-only private directories, and removal of every temporary path on
// exit and on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE.
#ifndef DEVICEINFO_TOOLFILES_H
#define DEVICEINFO_TOOLFILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tool {

constexpr size_t kMaxInputSize = 64u << 20;  // larger inputs are refused: far past any sane table

// Installs the handlers that remove the registered temporary paths and then end the process by
// the signal's default action (a closed pipe: SIGPIPE, status 141, no message).
void InstallSignalHandlers();

// Reads a whole input: "-" is standard input; regular files, pipes (process substitution,
// /dev/stdin) and sockets are read, directories and device nodes refused. False, with a reason
// in strError, also beyond kMaxInputSize.
bool ReadInput(const std::string& strPath, std::string& strData, std::string& strError);

// What an output holds, and so its mode.
enum class OutputKind
{
    kPublic,  // a packed file, the completion script: the mode follows the umask
    kPrivate,  // plain text: owner-only
};

// Writes strData to strPath; "-" is standard output. Only regular files are written: an existing
// directory, FIFO, socket or device node is refused, with bForce too. Without bForce any existing
// path is left alone; with it a symbolic link is replaced itself (never its target) and a regular
// file by a new one (a hard link's other names keep the old content): written beside, renamed
// over. Nothing is left behind on failure.
bool WriteOutput(const std::string& strPath, const std::string& strData, bool bForce,
                 OutputKind eKind, std::string& strError);

// Replaces the regular file strPath with strData, written beside it with the mode (and, where
// allowed, the owner) of stOld, then renamed over it.
bool ReplaceFile(const std::string& strPath, const std::string& strData, const struct stat& stOld,
                 std::string& strError);

// Writes standard output; false (errno set) when it fails.
bool WriteStdout(const std::string& strData);

// A fresh owner-only directory under $TMPDIR (or /tmp), removed with its known files when the
// object goes, or by the signal handlers.
class CPrivateDir
{
public:
    CPrivateDir() = default;
    ~CPrivateDir();
    CPrivateDir(const CPrivateDir&) = delete;
    CPrivateDir& operator=(const CPrivateDir&) = delete;

    bool Create(std::string& strError);
    // Writes a new owner-only file in the directory (registered for removal); its path, or empty.
    std::string WriteFile(const std::string& strName, const std::string& strData,
                          std::string& strError);

private:
    std::string m_strPath;
};

}  // namespace tool

#endif  // DEVICEINFO_TOOLFILES_H
