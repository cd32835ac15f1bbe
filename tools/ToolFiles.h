// The deviceinfo tool's side of the platform: inputs (a path, or '-' for standard input), outputs
// that replace only regular files, owner-only private directories, removal of every temporary
// path on exit and on the ways a process is ended from outside, a child process (the editor)
// waited for, paths, standard streams and the entry point. ToolFiles_posix.cpp and
// ToolFiles_win32.cpp provide them; the commands use nothing of the platform but this.
//
// On POSIX a path is the bytes of the file system. On Windows the tool works on text of the ANSI
// code page (the library compares the file's ANSI bytes), while paths are wide: every argument
// is kept in both forms, and a path made of an argument (a prefix of it, then ANSI text) is opened
// by its wide form, so that names outside the ANSI code page work.
#ifndef DEVICEINFO_TOOLFILES_H
#define DEVICEINFO_TOOLFILES_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TerminalText.h"

// The tool's entry point, called by the platform's main with the arguments as the commands see
// them (on Windows: converted from the wide command line to the ANSI code page).
int ToolMain(int argc, char** argv);

namespace tool {

constexpr size_t kMaxInputSize = 64u << 20;  // larger inputs are refused: far past any sane table

// Installs the handlers that remove the registered temporary paths and then end the process by
// the signal's default action (a closed pipe: SIGPIPE, status 141, no message). The tool and its
// children write no core file: they hold plain text and keys.
void InstallSignalHandlers();

// How a child run by RunChild ended.
struct CChildEnd
{
    bool bExited = false;  // ended by itself, with nExitCode
    int nExitCode = 0;
    std::string strHow;    // otherwise: how, e.g. "by signal 9"
    int nDeferred = 0;  // the first way of ending the tool (SIGINT, SIGTERM, SIGHUP, SIGQUIT; on
                        // Windows Ctrl-C, Ctrl-Break, the console's close) it got meanwhile, or 0
};

// The name of such a way of ending ("SIGINT", "Ctrl-C", ...).
const char* EndingName(int nDeferred);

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

// What a file is: a regular file or not, which file (to tell a replacement), and what a
// replacement keeps of it (POSIX: mode and owner; Windows: the attributes).
struct CFileIdentity
{
    bool bRegular = false;
    unsigned long long nDevice = 0, nFile = 0;  // device and inode; volume serial and file index
    unsigned nMode = 0, nOwner = 0, nGroup = 0;  // nMode: the attributes on Windows
};

// The identity of the file at strPath (links followed). False, with a reason, when it has none.
bool IdentifyFile(const std::string& strPath, CFileIdentity& identity, std::string& strError);

// Whether a and b are the same file.
bool SameFile(const CFileIdentity& a, const CFileIdentity& b);

// Whether anything exists at strPath.
bool PathExists(const std::string& strPath);

// Whether two paths name the same directory.
bool SameDirectory(const std::string& strA, const std::string& strB);

// The path's last name, and the directory it is in ("." when none is given).
std::string BaseName(const std::string& strPath);
std::string DirName(const std::string& strPath);
std::string JoinPath(const std::string& strDir, const std::string& strName);

// The file a path names, links resolved (an absolute path). False, with a reason, when none.
bool ResolvePath(const std::string& strPath, std::string& strTarget, std::string& strError);

// Replaces the regular file strPath with strData, written beside it with what a replacement
// keeps of old, then renamed over it. When stillSame is given it is asked after the new file is
// written and just before the rename; when it answers false nothing is replaced, the new file
// stays beside strPath under the name given in strKept, and ReplaceFile answers false with
// strError empty.
bool ReplaceFile(const std::string& strPath, const std::string& strData, const CFileIdentity& old,
                 std::string& strError, const std::function<bool()>& stillSame = nullptr,
                 std::string* pstrKept = nullptr);

// Writes standard output; false (errno set) when it fails.
bool WriteStdout(const std::string& strData);

// Writes text to standard output or standard error: the bytes themselves to a file or pipe; on a
// Windows console converted from the ANSI code page and written as characters.
void PutText(std::FILE* pStream, const std::string& strText);

// How text is read where it is shown: by the locale on POSIX, the ANSI code page on Windows.
TextEncoding TerminalEncoding();

// Whether the descriptor (0, 1, 2) is a terminal (on Windows: a console).
bool IsTerminal(int fd);

// A read-only stream over a copy of strData that no other process can change, and that leaves
// no name behind, or nullptr (errno set).
std::FILE* MemoryFile(const std::string& strData);

// What the manual tells of this platform beyond the help, or empty.
std::string PlatformManual();

// The editor's command line for the text at strPath: $VISUAL, else $EDITOR, else the platform's
// own (vi; Notepad); strEditor is what was chosen, as the user gave it.
std::vector<std::string> EditorCommand(const std::string& strPath, std::string& strEditor);

// The editor the user named: VISUAL, else EDITOR, each only when it holds more than blanks;
// nullptr when neither does (the platform's EditorCommand then takes its own default).
inline const char* EditorFromEnvironment()
{
    for (const char* pszName : {"VISUAL", "EDITOR"}) {
        const char* psz = std::getenv(pszName);
        if (psz != nullptr && std::strspn(psz, " \t") != std::strlen(psz))
            return psz;
    }
    return nullptr;
}

// A fresh owner-only directory under $TMPDIR (or /tmp; on Windows the user's temporary folder,
// with an ACL that lets only the user in), removed whole (whatever an editor put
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
