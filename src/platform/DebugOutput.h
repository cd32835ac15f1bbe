// Where the diagnostics of DEVICEINFO_DEBUG go, the platform's way.
#ifndef DEVICEINFOPARSER_DEBUGOUTPUT_H
#define DEVICEINFOPARSER_DEBUGOUTPUT_H

#include <cstddef>

namespace dip {

// Writes one line (nLength bytes, its '\n' included) in one piece, never failing the caller.
// - POSIX: to standard error. A pipe nobody reads any more (EPIPE) loses the line and raises no
//   SIGPIPE in the host.
// - Windows: to the debugger output (OutputDebugStringA) and to the C runtime's standard error
//   when the process has one.
void WriteDebugOutput(const char* pszLine, size_t nLength) noexcept;

}  // namespace dip

#endif  // DEVICEINFOPARSER_DEBUGOUTPUT_H
