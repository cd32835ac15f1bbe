// What `deviceinfo check` finds in an INI text: a replay of the library's load through its own
// profile reader, with every finding tied to the line of the text it comes from.
#ifndef DEVICEINFO_INICHECK_H
#define DEVICEINFO_INICHECK_H

#include <cstddef>
#include <string>
#include <vector>

namespace tool {

// One line as the profile reader delivers it (trimmed, blanks around the first '=' removed).
struct CScannedLine
{
    std::string strText;
    size_t nLine;  // 1-based line number in the text
};

// One section of the text: its header and the lines under it. The first entry of a scan holds
// the lines before any header (bHeader false, nLine 0).
struct CScannedSection
{
    std::string strName;
    size_t nLine;
    bool bHeader;
    std::vector<CScannedLine> vecLines;
};

// Splits an INI text into headers and setting lines, numbering the lines as an editor does
// (LF, CRLF and a lone CR each end one line).
std::vector<CScannedSection> ScanIni(const std::string& strText);

// The line of the first header whose name, upper-cased, is strUpperName; 0 when there is none.
size_t FindSectionLine(const std::vector<CScannedSection>& vecSections,
                       const std::string& strUpperName);

// False for data that no editor wrote: NUL bytes, or more than a few other control bytes.
bool LooksLikeText(const std::string& strData);

struct CFinding
{
    size_t nLine;  // 0: about the whole text
    bool bError;   // true: makes the load answer false; false: the load goes on but loses or
                   // hides data
    std::string strText;
};

struct CCheckResult
{
    std::vector<CFinding> vecFindings;  // in line order
    bool bLoadSucceeds = false;          // the loader's answer for this text
    size_t nErrors = 0;
    size_t nWarnings = 0;
};

// Replays the loader on strText. bDecrypted only words the finding for binary data.
CCheckResult CheckIni(const std::string& strText, bool bDecrypted);

}  // namespace tool

#endif  // DEVICEINFO_INICHECK_H
