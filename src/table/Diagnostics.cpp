// The DEVICEINFO_DEBUG lines of the refreshes, and what the questions' lines share with them.
#include "table/Diagnostics.h"

#include <cstdlib>

#include "crypto/DeviceInfoDecoder.h"
#include "platform/DebugOutput.h"

namespace dip {

namespace {

// Gathers what one refresh did and writes it as a single line of debug output. A CRefreshReport
// reads the level when it is made and, if that is at least 1, registers itself so that the loader
// can reach it through Active(). The calls made during the refresh only collect text and values;
// Finish puts them together and hands the line to WriteDebugLine. The pointer to the active report
// has no lock of its own, so a report must be made, used and destroyed under the refresh lock.
constexpr char kPrefix[] = "DeviceInfoParser: ";

CRefreshReport* s_pActive = nullptr;  // under g_mutexUpdate

// The decoder's code in the words of a line: its name in check's manner, then what it means.
const char* DecodeReason(int nResult)
{
    switch (nResult) {
    case kDecodeNoInput:
        return "not-found (DeviceInfo cannot be opened for reading)";
    case kDecodeNoOutput:
        return "no-plain-file (the decrypted text had nowhere to go)";
    case kDecodeShortWrite:
        return "short-write (the decrypted text could not be stored whole)";
    case kDecodeReadError:
        return "read-error (reading DeviceInfo failed before its end)";
    case kDecodeChanged:
        return "rewritten (DeviceInfo was rewritten in place while it was read: replace it by "
               "renaming a new file over it)";
    default:
        // Reached for kNotLoaded, the report's starting value, and for a code without a case here;
        // Finish adds the number of the latter.
        return "not-loaded";
    }
}

const char* FindingCode(LoadFinding eFinding)
{
    switch (eFinding) {
    case LoadFinding::kNoSections:
        return "no-sections";
    case LoadFinding::kNameListCut:
        return "name-list-cut";
    case LoadFinding::kSectionEmpty:
        return "section-empty";
    case LoadFinding::kLineListCut:
        return "line-list-cut";
    case LoadFinding::kLineTooLong:
        return "line-too-long";
    case LoadFinding::kNoKey:
        return "no-key";
    case LoadFinding::kNoValue:
        return "no-value";
    }
    // For a value that matches no case. The switch has no default, so a compiler that checks enum
    // switches can point out a new enumerator.
    return "finding";
}

}  // namespace

int ReadDebugLevel()
{
    const char* pszLevel = std::getenv(kDebugVariable);
    if (pszLevel == nullptr || *pszLevel == '\0')
        return 0;
    // Only the first character is looked at, so "-1" and " 2" count as words and give level 1.
    if (*pszLevel < '0' || *pszLevel > '9')
        return kDebugRefreshes;  // set to some word: the least
    // Stops at the first non-digit ("2x" gives 2) and saturates on overflow, so a huge number
    // still ends as level 2.
    const long nLevel = std::strtol(pszLevel, nullptr, 10);
    return nLevel <= 0 ? 0 : (nLevel == 1 ? kDebugRefreshes : kDebugQueries);
}

void WriteDebugLine(std::string_view strText) noexcept
{
    try {
        std::string strLine;
        // sizeof counts the prefix's NUL, 19 for 18 characters: ten characters of text reserve 30
        // bytes and use 29, so the appends do not reallocate.
        strLine.reserve(sizeof kPrefix + strText.size() + 1);
        strLine.append(kPrefix).append(strText).push_back('\n');
        WriteDebugOutput(strLine.data(), strLine.size());
    } catch (...) {
        // Out of memory: the line is lost, the call goes on.
    }
}

void AppendPrintable(std::string& strOut, std::string_view str)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (const char c : str) {
        // Where char is signed, a byte from 128 up would be negative and pass as below 0x20; the
        // cast keeps UTF-8 names from being escaped.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            // High half first: 0x1B becomes \x1B. The array has no NUL, hence the explicit length.
            const char szEscape[4] = {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
            strOut.append(szEscape, 4);
        } else {
            strOut.push_back(c);
        }
    }
}

CRefreshReport::CRefreshReport()
{
    const int nLevel = ReadDebugLevel();
    // Stored at level 0 too, so that unsetting the variable also silences the questions from this
    // refresh on.
    g_nDebugLevel.store(nLevel, std::memory_order_relaxed);
    m_bOn = nLevel >= kDebugRefreshes;
    if (m_bOn)
        s_pActive = this;
}

CRefreshReport::~CRefreshReport()
{
    if (s_pActive == this)
        s_pActive = nullptr;
}

CRefreshReport* CRefreshReport::Active()
{
    return s_pActive;
}

void CRefreshReport::Tried(const std::string& strPath, bool bOpened)
{
    if (!m_bOn)
        return;
    if (!m_strTried.empty())
        m_strTried += ", ";
    AppendPrintable(m_strTried, strPath);
    if (!bOpened)
        m_strTried += " (cannot be opened)";
}

void CRefreshReport::NoDirectory()
{
    if (!m_bOn)
        return;
    if (!m_strTried.empty())
        m_strTried += ", ";
    m_strTried += "no current directory";
}

void CRefreshReport::Loaded(int nDecodeResult, size_t nDevices)
{
    m_nDecodeResult = nDecodeResult;
    m_nLoaded = nDevices;
}

// Only sets a flag: it is called from a catch block, where another allocation could fail again.
void CRefreshReport::OutOfMemory()
{
    m_bOutOfMemory = true;
}

void CRefreshReport::OnFinding(const LoadFindingInfo& finding)
{
    if (!m_bOn)
        return;
    // Counted before the limit is tested: of 11 findings 8 are told, and Finish adds "and 3 more".
    if (++m_nFindings > kMaxFindings)
        return;
    if (!m_strFindings.empty())
        m_strFindings += ", ";
    m_strFindings += FindingCode(finding.eFinding);
    // The section and the line, never the entry itself: a line holds a setting's value.
    if (!finding.strSection.empty() || finding.eFinding == LoadFinding::kSectionEmpty) {
        m_strFindings += " in [";
        AppendPrintable(m_strFindings, finding.strSection);
        m_strFindings += "]";
    }
    if (finding.nLine != 0)
        m_strFindings += " at line " + std::to_string(finding.nLine);
    switch (finding.eFinding) {
    case LoadFinding::kNoSections:
        m_strFindings += " (no section header: likely the wrong key, or not a DeviceInfo file)";
        break;
    case LoadFinding::kNameListCut:
        m_strFindings += " (the section names do not fit 2048 bytes: the sections after it are not loaded)";
        break;
    case LoadFinding::kLineListCut:
        m_strFindings += " (the section's lines do not fit 2048 bytes: the lines after it are lost)";
        break;
    case LoadFinding::kSectionEmpty:
        m_strFindings += " (a section without lines)";
        break;
    case LoadFinding::kLineTooLong:
        m_strFindings += " (a malformed line: more than 255 characters)";
        break;
    case LoadFinding::kNoKey:
        m_strFindings += " (a malformed line: nothing before its '=')";
        break;
    case LoadFinding::kNoValue:
        m_strFindings += " (a malformed line: no '=' or nothing after it)";
        break;
    }
}

void CRefreshReport::Finish(bool bResult, size_t nTableDevices) noexcept
{
    if (!m_bOn)
        return;
    try {
        std::string strLine = "refresh: tried ";
        strLine += m_strTried.empty() ? std::string("nothing") : m_strTried;
        strLine += bResult ? "; true" : "; false";
        // Tested first, because memory can run out whatever decoder result is stored by then.
        if (m_bOutOfMemory) {
            strLine += ": out-of-memory; the table stays as it was";
        } else if (m_nDecodeResult != kDecodeOk) {
            strLine += ": ";
            strLine += DecodeReason(m_nDecodeResult);
            // kNotLoaded is the report's own mark and no decoder code, so its number is not told.
            if (m_nDecodeResult != kNotLoaded)
                strLine += " (decoder result " + std::to_string(m_nDecodeResult) + ")";
            strLine += "; the table stays as it was";
        } else {
            // Findings are spelled out only for a false answer; a true one gets just the counts.
            if (!bResult) {
                strLine += ": ";
                strLine += m_strFindings.empty() ? std::string("the load answered false") : m_strFindings;
                if (m_nFindings > kMaxFindings)
                    strLine += " and " + std::to_string(m_nFindings - kMaxFindings) + " more";
                strLine += "; `deviceinfo check` tells each";
            }
            strLine += "; " + std::to_string(m_nLoaded) + " device(s) loaded";
        }
        strLine += "; " + std::to_string(nTableDevices) + " device(s) in the table";
        WriteDebugLine(strLine);
    } catch (...) {
    }
}

}  // namespace dip
