// Text helpers of the queries.
#include "query/QueryText.h"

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

std::string CutPnpId(const char* pszDevicePath)
{
    std::string strPath = pszDevicePath != nullptr ? pszDevicePath : "";
    if (strPath.empty())
        return strPath;
    UpperCaseAscii(strPath);

    const long long nVid = Find(strPath, "VID");
    const long long nPid = Find(strPath, "PID");
    if (nVid >= 0 && nPid >= 0)
        return Slice(strPath, nVid, nPid + 7);  // USB form; PCI is not tried once chosen

    const long long nVen = Find(strPath, "VEN");
    const long long nSubsys = Find(strPath, "SUBSYS_");
    if (nVen < 0 || nSubsys < 0)
        return std::string();
    return Slice(strPath, nVen, nSubsys + 14);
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

bool CopyAnswer(const std::string& strValue, char* pszOut, int nOutSize)
{
    if (pszOut == nullptr || nOutSize < 1)
        return false;
    if (strValue.size() + 1 > static_cast<size_t>(nOutSize)) {
        pszOut[0] = '\0';
        return false;
    }
    std::memcpy(pszOut, strValue.c_str(), strValue.size() + 1);
    return true;
}

}  // namespace dip
