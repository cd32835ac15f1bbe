// Diagnostics to the debugger output and standard error on Windows.
#include "platform/DebugOutput.h"

#include <windows.h>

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
    // A process without a console or redirected standard error (a GUI host) has no handle here.
    const HANDLE hError = GetStdHandle(STD_ERROR_HANDLE);
    if (hError != nullptr && hError != INVALID_HANDLE_VALUE) {
        while (nLength > 0) {
            DWORD nWritten = 0;
            const DWORD nChunk = nLength > 0x10000 ? 0x10000 : static_cast<DWORD>(nLength);
            if (!WriteFile(hError, pszLine, nChunk, &nWritten, nullptr) || nWritten == 0)
                break;
            pszLine += nWritten;
            nLength -= nWritten;
        }
    }
    SetLastError(nSavedError);
}

}  // namespace dip
