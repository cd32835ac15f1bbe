// Files of the deviceinfo tool: inputs (a path, or '-' for standard input), outputs that replace
// only regular files, owner-only private directories, removal of every temporary path on exit
// and on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE, and a child process (the editor) that
// those signals reach while the tool waits for it.
#ifndef DEVICEINFO_TOOLFILES_H
#define DEVICEINFO_TOOLFILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tool {

constexpr size_t kMaxInputSize = 64u << 20;  // larger inputs are refused: far past any sane table

// Installs the handlers that remove the registered temporary paths and then end the process by
// the signal's default action (a closed pipe: SIGPIPE, status 141, no message). The tool and its
// children write no core file: they hold plain text and keys.
void InstallSignalHandlers();

// How a child run by RunChild ended.
struct CChildEnd
{
    int nStatus = 0;    // as waitpid gives it
    int nDeferred = 0;  // the first of SIGINT, SIGTERM, SIGHUP, SIGQUIT the tool got meanwhile, or 0
};

// Runs vecArgv (argv[0] looked up in PATH) and waits for it. Meanwhile SIGINT, SIGTERM, SIGHUP
// and SIGQUIT do not end the tool: the first is kept in end.nDeferred. SIGTERM and SIGHUP, and
// SIGINT and SIGQUIT sent by a process rather than by the terminal (whose signals reach the
// child anyway, being in the same process group), are passed to the child and its descendants.
// The caller, once the child is gone, removes what it must and calls EndBySignal. False, with
// a reason, when the child cannot be started.
bool RunChild(const std::vector<std::string>& vecArgv, CChildEnd& end, std::string& strError);

// Removes every registered temporary path and ends the process by nSignal's default action.
[[noreturn]] void EndBySignal(int nSignal);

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
// allowed, the owner) of stOld, then renamed over it. When stillSame is given it is asked after
// the new file is written and just before the rename; when it answers false nothing is replaced,
// the new file stays beside strPath under the name given in strKept, and ReplaceFile answers
// false with strError empty.
bool ReplaceFile(const std::string& strPath, const std::string& strData, const struct stat& stOld,
                 std::string& strError, const std::function<bool()>& stillSame = nullptr,
                 std::string* pstrKept = nullptr);

// Writes standard output; false (errno set) when it fails.
bool WriteStdout(const std::string& strData);

// A fresh owner-only directory under $TMPDIR (or /tmp), removed whole (whatever an editor put
// in it, subdirectories too) when the object goes, or with its registered files by the signal
// handlers.
class CPrivateDir
{
public:
    CPrivateDir() = default;
    ~CPrivateDir() { Remove(); }
    CPrivateDir(const CPrivateDir&) = delete;
    CPrivateDir& operator=(const CPrivateDir&) = delete;

    bool Create(std::string& strError);
    // Writes a new owner-only file in the directory (registered for removal); its path, or empty.
    std::string WriteFile(const std::string& strName, const std::string& strData,
                          std::string& strError);
    // Removes everything in the directory but the file strKeep (a name in it).
    void RemoveAllBut(const std::string& strKeep);
    // Removes the directory whole.
    void Remove();

private:
    std::string m_strPath;
};

}  // namespace tool

#endif  // DEVICEINFO_TOOLFILES_H
