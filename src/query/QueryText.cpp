// Text helpers of the queries.
#include "query/QueryText.h"

#include <algorithm>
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

// Whether the NUL-terminated text at p begins with the upper-case marker once upper-cased.
// Upper-casing changes only a-z, so each byte is matched against the marker's letter in both cases.
bool BeginsUpperCased(const char* p, const char* pszMarker)
{
    for (; *pszMarker != '\0'; ++p, ++pszMarker) {
        const char cMarker = *pszMarker;
        if (*p != cMarker && !(cMarker >= 'A' && cMarker <= 'Z' && *p == cMarker - 'A' + 'a'))
            return false;  // the text's NUL matches nothing
    }
    return true;
}

// The first position at which the upper-cased text holds the marker (which begins with a
// letter), or -1.
long long FindUpperCased(const char* psz, const char* pszMarker)
{
    const char cFirst = static_cast<char>(pszMarker[0] | 0x20);  // its lower-case form
    for (const char* p = psz; *p != '\0'; ++p)
        if ((*p | 0x20) == cFirst && BeginsUpperCased(p + 1, pszMarker + 1))
            return p - psz;
    return -1;
}

// Whether the text from nStart through nEnd, both included, lies within it with nStart < nEnd.
// The text is known to hold no NUL up to nKnown.
bool Within(const char* psz, long long nKnown, long long nStart, long long nEnd)
{
    if (nStart < 0 || nStart >= nEnd)
        return false;
    for (long long n = nKnown; n <= nEnd; ++n)
        if (psz[n] == '\0')
            return false;  // nEnd lies past the end
    return true;
}

}  // namespace

// Read in place, without measuring the whole path.
bool FindPnpIdSpan(const char* pszDevicePath, size_t& nStart, size_t& nLength)
{
    if (pszDevicePath == nullptr)
        return false;
    const char* psz = pszDevicePath;
    long long nFirst = 0, nLast = 0;

    const long long nVid = FindUpperCased(psz, "VID");
    const long long nPid = nVid >= 0 ? FindUpperCased(psz, "PID") : -1;
    if (nVid >= 0 && nPid >= 0) {  // USB form; PCI is not tried once chosen
        nFirst = nVid;
        nLast = nPid + 7;
        if (!Within(psz, std::max(nVid, nPid) + 3, nFirst, nLast))
            return false;
    } else {
        const long long nVen = FindUpperCased(psz, "VEN");
        const long long nSubsys = nVen >= 0 ? FindUpperCased(psz, "SUBSYS_") : -1;
        if (nVen < 0 || nSubsys < 0)
            return false;
        nFirst = nVen;
        nLast = nSubsys + 14;
        if (!Within(psz, std::max(nVen + 3, nSubsys + 7), nFirst, nLast))
            return false;
    }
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
