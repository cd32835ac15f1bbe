// Prints every answer the library gives for one DeviceInfo file, so that two builds can be compared
// byte for byte: deviceinfo_dump PLAIN.ini, run in the directory that holds the encrypted DeviceInfo.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"

namespace {

constexpr int kListSize = 1 << 20;  // room for any listing of a test file
constexpr int kValueSize = 4096;    // room for any value

// Printable ASCII stays, everything else (and the backslash) becomes \xNN.
std::string Escape(const std::string& str)
{
    std::string strOut;
    char szHex[8];
    for (unsigned char c : str) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            strOut += static_cast<char>(c);
        } else {
            std::snprintf(szHex, sizeof szHex, "\\x%02x", c);
            strOut += szHex;
        }
    }
    return strOut;
}

std::string Trim(const std::string& str)
{
    const char* pszSpace = " \t\r\n\v\f\x1a";
    const size_t nFirst = str.find_first_not_of(pszSpace);
    if (nFirst == std::string::npos)
        return std::string();
    return str.substr(nFirst, str.find_last_not_of(pszSpace) - nFirst + 1);
}

std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::string strLine;
    for (char c : strText) {
        if (c == '\r' || c == '\n') {
            lines.push_back(strLine);
            strLine.clear();
        } else {
            strLine += c;
        }
    }
    lines.push_back(strLine);
    return lines;
}

// The device ids of a listing "A,B,".
std::vector<std::string> SplitListing(const std::string& strListing)
{
    std::vector<std::string> ids;
    std::string strId;
    for (char c : strListing) {
        if (c == ',') {
            ids.push_back(strId);
            strId.clear();
        } else {
            strId += c;
        }
    }
    return ids;
}

std::string Listing(CDeviceInfoParser* pParser, bool& bOk)
{
    std::vector<char> buffer(kListSize, '\0');
    bOk = GetAllDevicePnpId(pParser, buffer.data(), kListSize);
    return std::string(buffer.data());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: deviceinfo_dump PLAIN.ini (in the directory of DeviceInfo)\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "deviceinfo_dump: cannot read %s\n", argv[1]);
        return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();

    // Every header text, every piece of a line between equals signs (as it stands and trimmed),
    // and every filter name, as they occur in the plain text.
    std::set<std::string> ids, keys, filterNames;
    for (const std::string& strLine : Lines(text.str())) {
        const std::string strTrimmed = Trim(strLine);
        if (!strTrimmed.empty() && strTrimmed[0] == '[') {
            const size_t nClose = strTrimmed.rfind(']');
            ids.insert(Trim(strTrimmed.substr(1, nClose == std::string::npos ? std::string::npos
                                                                            : nClose - 1)));
        }
        std::string strPiece;
        for (size_t i = 0; i <= strLine.size(); ++i) {
            if (i == strLine.size() || strLine[i] == '=') {
                keys.insert(strPiece);
                keys.insert(Trim(strPiece));
                strPiece.clear();
            } else {
                strPiece += strLine[i];
            }
        }
        const size_t nEquals = strTrimmed.find('=');
        if (nEquals != std::string::npos && Trim(strTrimmed.substr(0, nEquals)) == "CaptureFilterName")
            filterNames.insert(Trim(strTrimmed.substr(nEquals + 1)));
    }
    keys.erase(std::string());

    CDeviceInfoParser* pParser = CreateInstance();
    if (pParser == nullptr)
        return 2;
    std::printf("update %d\n", UpdateDeviceInfo(pParser) ? 1 : 0);
    bool bOk = false;
    const std::string strListing = Listing(pParser, bOk);
    std::printf("listing %d %s\n", bOk ? 1 : 0, Escape(strListing).c_str());
    for (const std::string& strId : SplitListing(strListing))
        ids.insert(strId);

    std::vector<char> value(kValueSize);
    for (const std::string& strId : ids) {
        for (const std::string& strKey : keys) {
            value.assign(kValueSize, '\0');
            std::string strPath = strId, strKeyCopy = strKey;
            const bool bFound = GetDeviceInfo(pParser, &strPath[0], &strKeyCopy[0], value.data(),
                                              kValueSize);
            if (bFound)
                std::printf("get %s %s = %s\n", Escape(strId).c_str(), Escape(strKey).c_str(),
                            Escape(value.data()).c_str());
        }
    }
    for (const std::string& strName : filterNames) {
        for (const std::string& strKey : keys) {
            value.assign(kValueSize, '\0');
            std::string strEndpoint = "Line (" + strName + ")", strKeyCopy = strKey;
            const bool bFound = GetAudioDeviceInfo(pParser, &strEndpoint[0], &strKeyCopy[0],
                                                   value.data(), kValueSize);
            if (bFound)
                std::printf("audio %s %s = %s\n", Escape(strEndpoint).c_str(),
                            Escape(strKey).c_str(), Escape(value.data()).c_str());
        }
    }
    // The queries' insert-on-miss entries show in the listing afterwards.
    const std::string strAfter = Listing(pParser, bOk);
    std::printf("listing-after %d %s\n", bOk ? 1 : 0, Escape(strAfter).c_str());
    DisposeInstance(pParser);
    return 0;
}
