// Diagnostics to the debugger output and standard error on Windows.
#include "platform/DebugOutput.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace dip {

void WriteDebugOutput(const char* pszLine, size_t nLength) noexcept
{
    const DWORD nSavedError = GetLastError();
    try {
        // OutputDebugStringA needs a NUL-terminated text.
        const std::string strLine(pszLine, nLength);
        OutputDebugStringA(strLine.c_str());
    } catch (...) {
    }
    // Through the C runtime's standard error (unbuffered): the library imports no file writing of
    // its own. A process without one (a GUI host) loses the line there, quietly.
    std::fwrite(pszLine, 1, nLength, stderr);
    std::fflush(stderr);
    SetLastError(nSavedError);
}

}  // namespace dip
