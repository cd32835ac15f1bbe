// What `deviceinfo check` tells about a loaded file: every reason the library's load gave for
// answering false (its findings, with their lines), and warnings about data the load loses or
// hides while it answers true.
#ifndef DEVICEINFO_INICHECK_H
#define DEVICEINFO_INICHECK_H

#include <cstddef>
#include <string>
#include <vector>

#include "DeviceFile.h"

namespace tool {

struct CFinding
{
    size_t nLine;         // 1-based line of the INI text; 0: about the whole file
    bool bError;          // true: a reason the load answers false
    std::string strCode;  // short and stable, for --ignore and --json
    std::string strText;
};

// The findings of a loaded file, in line order. Errors are exactly the load's findings.
std::vector<CFinding> CheckDeviceFile(const CDeviceFile& file);

// Every code check can give, with a line on what it means; for help and the manual.
struct CFindingCode
{
    const char* pszCode;
    bool bError;
    const char* pszMeaning;
};
extern const CFindingCode kFindingCodes[];
extern const size_t kFindingCodeCount;
bool IsFindingCode(const std::string& strCode);

}  // namespace tool

#endif  // DEVICEINFO_INICHECK_H
