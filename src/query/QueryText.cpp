// Text helpers of the queries.
#include "query/QueryText.h"

#include "profile/ByteSearch.h"

#include <cstring>

namespace dip {

namespace {

// The text from nStart through nEnd, both included, when both lie within it and nStart < nEnd.
std::string Slice(const std::string& str, long long nStart, long long nEnd)
{
    const long long nLast = static_cast<long long>(str.size()) - 1;
    if (nStart < 0 || nEnd < 0 || nStart > nLast || nEnd > nLast || nStart >= nEnd)
        return std::string();
    return str.substr(static_cast<size_t>(nStart), static_cast<size_t>(nEnd - nStart + 1));
}

long long Find(const std::string& str, const char* pszMarker)
{
    const size_t nPos = str.find(pszMarker);
    return nPos == std::string::npos ? -1 : static_cast<long long>(nPos);
}

}  // namespace

namespace {

// The first position of each marker in the upper-cased text, or -1: VID and PID, and VEN and
// SUBSYS_ (needed only when VID or PID is missing).
struct CMarkers
{
    long long nVid = -1, nPid = -1, nVen = -1, nSubsys = -1;
};

// Whether c, upper-cased, is the letter cUpper: setting the 0x20 bit maps a letter's two cases,
// and nothing else, onto its lower case. A NUL is no letter, so a marker never reads past it.
inline bool IsLetter(char c, char cUpper)
{
    return (c | 0x20) == (cUpper | 0x20);
}

// Looks at the marker that may begin at p, whose first byte is V, P or S in either case; true
// once VID and PID have both been seen.
inline bool NoteMarkerAt(const char* p, long long n, CMarkers& m)
{
    switch (*p | 0x20) {
    case 'v':
        if (IsLetter(p[1], 'I') && IsLetter(p[2], 'D')) {
            if (m.nVid < 0)
                m.nVid = n;
        } else if (m.nVen < 0 && IsLetter(p[1], 'E') && IsLetter(p[2], 'N')) {
            m.nVen = n;
        }
        break;
    case 'p':
        if (m.nPid < 0 && IsLetter(p[1], 'I') && IsLetter(p[2], 'D'))
            m.nPid = n;
        break;
    default:  // s
        if (m.nSubsys < 0 && IsLetter(p[1], 'U') && IsLetter(p[2], 'B') && IsLetter(p[3], 'S') &&
            IsLetter(p[4], 'Y') && IsLetter(p[5], 'S') && p[6] == '_')
            m.nSubsys = n;
        break;
    }
    return m.nVid >= 0 && m.nPid >= 0;
}

// One pass over the text's nLength bytes, which ends as soon as VID and PID have both been seen.
CMarkers FindMarkers(const char* psz, size_t nLength)
{
    CMarkers m;
    const char* const pEnd = psz + nLength;
    for (const char* p = psz;; ++p) {
        p = FindFoldedLetter(p, pEnd, 'v', 'p', 's');
        if (p == pEnd || NoteMarkerAt(p, p - psz, m))
            return m;
    }
}

}  // namespace

// Read in place: the path is measured, then only the bytes that may begin a marker are looked at.
bool FindPnpIdSpan(const char* pszDevicePath, size_t& nStart, size_t& nLength)
{
    if (pszDevicePath == nullptr)
        return false;
    const long long nText = static_cast<long long>(std::strlen(pszDevicePath));
    const CMarkers m = FindMarkers(pszDevicePath, static_cast<size_t>(nText));
    long long nFirst = 0, nLast = 0;
    if (m.nVid >= 0 && m.nPid >= 0) {  // USB form; PCI is not tried once chosen
        nFirst = m.nVid;
        nLast = m.nPid + 7;
    } else {
        if (m.nVen < 0 || m.nSubsys < 0)
            return false;
        nFirst = m.nVen;
        nLast = m.nSubsys + 14;
    }
    if (nFirst >= nLast || nLast >= nText)
        return false;  // the span runs backwards, or past the end
    nStart = static_cast<size_t>(nFirst);
    nLength = static_cast<size_t>(nLast - nFirst + 1);
    return true;
}

// Only the id is copied.
std::string CutPnpId(const char* pszDevicePath)
{
    size_t nStart = 0, nLength = 0;
    if (!FindPnpIdSpan(pszDevicePath, nStart, nLength))
        return std::string();
    std::string str(pszDevicePath + nStart, nLength);
    UpperCaseAscii(str);
    return str;
}

std::string CutAudioDeviceName(const char* pszEndpointName)
{
    const std::string strName = pszEndpointName != nullptr ? pszEndpointName : "";
    if (strName.empty())
        return strName;

    long long nStart = 0;
    const long long nDash = Find(strName, "-");
    const long long nOpen = Find(strName, "(");
    if (nDash >= 0)
        nStart = nDash + 2;  // the dash and the blank after it
    else if (nOpen >= 0)
        nStart = nOpen + 1;

    const long long nClose = Find(strName, ")");
    const long long nEnd = nClose >= 0 ? nClose - 1 : static_cast<long long>(strName.size()) - 1;
    return Slice(strName, nStart, nEnd);
}

bool CopyAnswer(std::string_view strValue, char* pszOut, int nOutSize)
{
    if (pszOut == nullptr || nOutSize < 1)
        return false;
    if (strValue.size() + 1 > static_cast<size_t>(nOutSize)) {
        pszOut[0] = '\0';
        return false;
    }
    std::memcpy(pszOut, strValue.data(), strValue.size());
    pszOut[strValue.size()] = '\0';
    return true;
}

}  // namespace dip
