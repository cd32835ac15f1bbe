// DeviceInfoParser: per-device settings of capture devices, read from the encrypted DeviceInfo file.
//
// How to use it
//   1. CreateInstance() hands out a parser object. Objects hold no state of their own: every object
//      answers from the one process-wide device table, so any number may exist at once.
//   2. Ask a question (GetDeviceInfo, GetAudioDeviceInfo, GetAllDevicePnpId). Until a load has
//      succeeded, every question first loads the table itself from the file "DeviceInfo" in the
//      process's current directory. UpdateDeviceInfo reloads it on demand.
//   3. DisposeInstance() frees the object; the table stays loaded for other objects.
//
// Answers: every operation answers true when a non-empty value (or list) was found and copied into
// pszOut with its terminating NUL. nOutSize is the capacity of pszOut in bytes, the NUL included.
// A null pszOut or an nOutSize below 1 is never written. Texts are NUL-terminated 8-bit strings in
// the process's ANSI code page; the library only reads them and keeps no pointer to them.
// Device ids are upper case: VID_vvvv&PID_pppp (USB) or VEN_vvvv&DEV_dddd&SUBSYS_ssssssss (PCI).
// Keys are matched exactly, letter case included.
//
// Asking adds: a question about an id or key that the table does not hold adds an empty entry
// under it (an id asked for then appears in GetAllDevicePnpId's list). Such entries cost memory
// until the next successful refresh replaces the table.
//
// Where the file is read: "<current directory>/DeviceInfo" when that file can be opened, else the
// relative ".//DeviceInfo". A current directory that cannot be had (deleted, or on Windows longer
// than 259 characters) skips the first; the root of a drive or file system is never tried.
//
// Where the decrypted text goes: nowhere on disk, on every platform. It streams from the decryption
// into the library's INI reader and is never held whole; a refresh writes no file and reads none
// but DeviceInfo, and refreshes of different processes never wait for each other. A
// "DeviceInfo.ini" beside DeviceInfo (".//DeviceInfo.ini" with the relative path) is never read.
// On Windows every refresh deletes a file of that name, also one that finds no DeviceInfo, since
// older versions of the DLL left their plain text there (a directory, a read-only file or a file
// held open by another process stays, and the refresh goes on); on POSIX it is the user's own and
// is never changed or removed.
//
// The settings text inside DeviceInfo is read as the Windows profile functions read a file: 8-bit
// text in the ANSI code page, or UTF-8 or UTF-16 after a byte order mark, converted to it. On
// Windows that is the system's ANSI code page; where it is a multi-byte one (such as 932), 8-bit
// text is read as the characters it decodes to, so a two-byte character's bytes never count as
// '[', ']', '=' or ';'. On POSIX the code page is Windows-1252 and 8-bit text is read byte by byte.
//
// The key: the first 16 bytes of the key text (zero-filled when shorter). The text is the one the
// library was built with (CMake setting DEVICEINFO_DEFAULT_KEY); the environment variable
// DEVICEINFO_KEY, when set and not empty, overrides it at every refresh.
//
// A refresh answers false, and
//   - keeps the table as it was, when DeviceInfo is missing or no regular readable file, when its
//     read fails, when it was rewritten in place while it was read (replace it by renaming a new
//     file over it: a refresh then reads the old one whole), or when memory runs out;
//   - replaces the table with what it could use, when the file decrypts but holds no section (a
//     wrong key, say), a section without lines, a line without key or value or of more than 255
//     characters, or a list that does not fit its 2048-byte buffer (all section names, each with
//     its NUL and one more NUL, in at most 2047 bytes; likewise one section's lines).
// Until a refresh answers true, every question refreshes again: a file that always answers false
// is decrypted and read by every question.
//
// Finding out why an answer is false: set the environment variable DEVICEINFO_DEBUG (read at each
// refresh, like the key; unset, empty or 0: nothing is written, at no cost). 1: one line per
// refresh: the paths tried, the answer, the devices loaded and, for false, the reason (not-found,
// rewritten, no-sections: likely the wrong key, a list cut and where, a malformed line and its
// line number, ...). 2: also one line per question: what it looked for and why it answered false
// (no such device, no such key, the answer's size against nOutSize, ...). Lines go to standard
// error; on Windows also to the debugger output (OutputDebugStringA). No line holds a setting's
// value, a line of the file or the key.
//     $ DEVICEINFO_DEBUG=2 ./host
//     DeviceInfoParser: refresh: tried /srv/app/DeviceInfo (cannot be opened), .//DeviceInfo; false: not-found ...
//     DeviceInfoParser: GetDeviceInfo id VID_2E4A&PID_0C45 key FriendlyName: false (no such device)
// The deviceinfo tool tells every finding of a file with its line, as the library loads it:
//     $ deviceinfo check DeviceInfo
//
// C hosts: this header compiles as C99 too. C sees CDeviceInfoParser as an opaque type and the
// six plain functions, with the same ABI (cdecl, one-byte bool from <stdbool.h>). The version the
// library was built as: DeviceInfoParserVersion.h, installed beside this header.
//
// Threads: any thread may call any operation on any object at any time. Refreshes run one after
// another; a question never sees a table that a refresh is building. Once the library is being
// unloaded (the process ends, or the library is freed), calls answer false and CreateInstance a
// null pointer; the table stays for the calls still in progress.
//
// fork() (POSIX): a host may fork at any moment, from any thread, while other threads call in,
// and the child may then use every operation, objects of the parent included. The child inherits
// the parent's table, the last one a refresh completed, and nothing locked. A fork waits for the
// refresh or question that another thread is running to end (new ones wait for the fork), so it
// may take as long as a refresh. A fork from a signal handler that interrupted a call on its own
// thread does not wait for that call: the call runs to its end in parent and child alike. (POSIX
// promises a child of a multithreaded process only async-signal-safe functions until it calls
// exec; beyond those the library uses the allocator and file streams, which glibc keeps usable
// in such a child.) Windows has no fork; nothing there changes.
#ifndef DEVICEINFOPARSER_H
#define DEVICEINFOPARSER_H

#if defined(__cplusplus)
#  include <string>
#else
#  include <stdbool.h>  // bool: one byte, as the C++ side's
#endif

#if defined(_WIN32)
#  if defined(_MSC_VER) && !defined(DEVICEINFOPARSER_BUILD)
#    define DEVICEINFOPARSER_API __declspec(dllimport)
#  else
     // The Windows DLL names its exports in its module-definition file.
#    define DEVICEINFOPARSER_API
#  endif
#  define DEVICEINFOPARSER_CALL __cdecl
#else
#  define DEVICEINFOPARSER_API __attribute__((visibility("default")))
#  define DEVICEINFOPARSER_CALL
#endif

#if defined(__cplusplus)

class DEVICEINFOPARSER_API CDeviceInfoParser
{
public:
    // Reloads the device table from DeviceInfo in the current directory. True when the file was
    // decrypted and every section and line of it could be used (see "A refresh answers false").
    virtual bool UpdateDeviceInfo();

    // Value of setting pszKey for the device whose id is cut from pszDevicePath (a USB or PCI
    // device interface path, or the id itself). pszOut is not cleared; when the value does not
    // fit, its first byte is set to NUL.
    virtual bool GetDeviceInfo(char* pszDevicePath, char* pszKey, char* pszOut, int nOutSize);

    // Value of setting pszKey for the first device (in id order) whose "CaptureFilterName" contains
    // the device name cut from the audio endpoint name pszEndpointName, ignoring ASCII case.
    // pszOut is zero-filled over all nOutSize bytes first, so after false it holds only zeros.
    virtual bool GetAudioDeviceInfo(char* pszEndpointName, char* pszKey, char* pszOut, int nOutSize);

    // All device ids of the table, in byte-wise order, each followed by a comma
    // ("VEN_...,VID_...,"). pszOut is not cleared; when the list does not fit, its first byte
    // is set to NUL.
    virtual bool GetAllDevicePnpId(char* pszOut, int nOutSize);

private:
    // Decrypts DeviceInfo and rebuilds the table from its text.
    bool ReParseDeviceInfo();
    // The upper-case device id held by a device path, or an empty text.
    std::string FindPnpID(char* pszDevicePath);
    // The device name held by an audio endpoint's friendly name, or an empty text.
    std::string ExtractAudioDeviceName(char* pszEndpointName);
    // Whether the file can be opened for reading.
    bool CheckFileExists(const char* pszPath);
};

extern "C" {

#else

// To C the parser object is an opaque handle: the same pointer, passed to the same functions.
typedef struct CDeviceInfoParser CDeviceInfoParser;

#endif  // __cplusplus

// A new parser object, or a null pointer when memory runs out. Loads nothing.
DEVICEINFOPARSER_API CDeviceInfoParser* DEVICEINFOPARSER_CALL CreateInstance();
// Frees an object from CreateInstance. A null pointer does nothing. The table stays loaded.
DEVICEINFOPARSER_API void DEVICEINFOPARSER_CALL DisposeInstance(CDeviceInfoParser* pParser);
// The four operations of the class, object first. A null object answers false and loads nothing.
DEVICEINFOPARSER_API bool DEVICEINFOPARSER_CALL UpdateDeviceInfo(CDeviceInfoParser* pParser);
DEVICEINFOPARSER_API bool DEVICEINFOPARSER_CALL GetDeviceInfo(CDeviceInfoParser* pParser,
    char* pszDevicePath, char* pszKey, char* pszOut, int nOutSize);
DEVICEINFOPARSER_API bool DEVICEINFOPARSER_CALL GetAudioDeviceInfo(CDeviceInfoParser* pParser,
    char* pszEndpointName, char* pszKey, char* pszOut, int nOutSize);
DEVICEINFOPARSER_API bool DEVICEINFOPARSER_CALL GetAllDevicePnpId(CDeviceInfoParser* pParser,
    char* pszOut, int nOutSize);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // DEVICEINFOPARSER_H
