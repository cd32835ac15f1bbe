// Fuzz target: arbitrary device paths, endpoint names, keys and buffer sizes against a loaded
// table, through all three queries, with the buffer rules checked as properties.
//
// Input: device path, endpoint name, key, buffer size (decimal) and switches, separated by NUL
// bytes; a missing field is empty. Switches: 'p', 'e', 'k', 'o' pass a null path, endpoint name,
// key or buffer instead.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"
#include "FuzzSupport.h"
#include "platform/Platform.h"
#include "query/QueryText.h"
#include "table/SharedState.h"

using namespace dip;  // the library's internals

using fuzzsupport::CGuardedBuffer;

namespace {

// A table with both id forms, filter names that contain one another, keys that differ only in
// case, and values from one character up to the longest line.
const std::string kIni =
    "[vid_abcd&pid_1234]\r\n"
    "CaptureFilterName=Some Capture Device\r\n"
    "Width=1920\r\n"
    "width=lower\r\n"
    "A=1\r\n"
    "[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\r\n"
    "CaptureFilterName=Some Capture Device Pro\r\n"
    "Width=720\r\n"
    "[VID_0FD9&PID_0066]\r\n"
    "CaptureFilterName=Cap-Box Pro\r\n"
    "Long=" + std::string(250, 'L') + "\r\n"
    "[VID_ABCD&PID_12345]\r\n"
    "CaptureFilterName=\xC4hnliches Ger\xE4t\r\n"
    "Width=640\r\n"
    "[VEN_8086&DEV_1234&SUBSYS_00000000]\r\n"
    "Width=320\r\n";

constexpr int kMaxOutSize = 65536;  // larger sizes are clamped: the buffer must really be there
constexpr size_t kCanarySize = 16;  // what stands behind a pointer passed with a size below 1

DeviceTable g_tableLoaded;  // the table right after the load, restored before every input

struct Input
{
    std::string strPath, strEndpoint, strKey;
    int nOutSize = 0;
    bool bNullPath = false, bNullEndpoint = false, bNullKey = false, bNullOut = false;
};

int ParseSize(const std::string& str)
{
    const char* p = str.c_str();
    const bool bNegative = *p == '-';
    if (bNegative)
        ++p;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (n < 1LL << 40)
            n = n * 10 + (*p - '0');
    if (bNegative)
        n = -n;
    if (n < INT_MIN)
        n = INT_MIN;
    return static_cast<int>(n > kMaxOutSize ? kMaxOutSize : n);
}

Input ParseInput(const uint8_t* pData, size_t nSize)
{
    std::vector<std::string> fields;
    const char* p = reinterpret_cast<const char*>(pData);
    const char* pEnd = p + nSize;
    while (p <= pEnd && fields.size() < 5) {
        const char* pNul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(pEnd - p)));
        const char* pStop = pNul != nullptr ? pNul : pEnd;
        fields.emplace_back(p, static_cast<size_t>(pStop - p));
        p = pStop + 1;
    }
    fields.resize(5);
    Input in;
    in.strPath = fields[0];
    in.strEndpoint = fields[1];
    in.strKey = fields[2];
    in.nOutSize = ParseSize(fields[3]);
    in.bNullPath = fields[4].find('p') != std::string::npos;
    in.bNullEndpoint = fields[4].find('e') != std::string::npos;
    in.bNullKey = fields[4].find('k') != std::string::npos;
    in.bNullOut = fields[4].find('o') != std::string::npos;
    return in;
}

// The value that the table held for an id and key after the load, or empty.
std::string LoadedValue(const std::string& strId, const std::string& strKey)
{
    const auto itRecord = g_tableLoaded.find(strId);
    if (itRecord == g_tableLoaded.end())
        return std::string();
    const auto itValue = itRecord->second.find(strKey);
    return itValue == itRecord->second.end() ? std::string() : std::string(itValue->second);
}

// What the audio query must answer: the key's value in the first record, in id order, whose
// filter name holds the device name, ASCII case ignored.
std::string LoadedAudioValue(const char* pszEndpoint, const std::string& strKey)
{
    std::string strName = CutAudioDeviceName(pszEndpoint);
    if (strName.empty())
        return std::string();
    UpperCaseAscii(strName);
    for (const auto& entry : g_tableLoaded) {
        const auto itFilter = entry.second.find("CaptureFilterName");
        std::string strFilter = itFilter == entry.second.end() ? std::string() : std::string(itFilter->second);
        UpperCaseAscii(strFilter);
        if (strFilter.find(strName) != std::string::npos)
            return LoadedValue(std::string(entry.first), strKey);
    }
    return std::string();
}

std::string LoadedListing()
{
    std::string strListing;
    for (const auto& entry : g_tableLoaded)
        strListing += entry.first + ",";
    return strListing;
}

// The host's buffer for one call: exactly nOutSize bytes, or a canary behind a size below 1.
struct OutBuffer
{
    explicit OutBuffer(const Input& in)
        : buffer(in.nOutSize > 0 ? static_cast<size_t>(in.nOutSize) : kCanarySize, '\xCC'),
          pszOut(in.bNullOut ? nullptr : buffer.Data()), nOutSize(in.nOutSize)
    {
    }
    bool Writable() const { return pszOut != nullptr && nOutSize >= 1; }
    CGuardedBuffer buffer;
    char* pszOut;
    int nOutSize;
};

// Checks one answer of a query that leaves the buffer alone on a miss and cuts a value that
// does not fit to an empty text.
void CheckCopiedAnswer(bool bAnswer, OutBuffer& out, const std::string& strExpected)
{
    const bool bFits = strExpected.size() + 1 <= static_cast<size_t>(out.nOutSize < 0 ? 0 : out.nOutSize);
    if (!out.Writable()) {
        FUZZ_CHECK(!bAnswer, "true without a buffer to write");
        FUZZ_CHECK(out.buffer.AllEqual('\xCC'), "a buffer of size below 1 was written");
        return;
    }
    if (strExpected.empty()) {
        FUZZ_CHECK(!bAnswer, "true for an absent or empty value");
        FUZZ_CHECK(out.buffer.AllEqual('\xCC'), "a miss wrote into the buffer");
    } else if (!bFits) {
        FUZZ_CHECK(!bAnswer, "true for a value that does not fit");
        FUZZ_CHECK(out.pszOut[0] == '\0', "a value that does not fit left text in the buffer");
    } else {
        FUZZ_CHECK(bAnswer, "false for a value that fits");
        FUZZ_CHECK(out.buffer.HasNul(), "a true answer is not NUL-terminated within the buffer");
        FUZZ_CHECK(strExpected == out.pszOut, "the answer is not the stored value");
        for (size_t i = strExpected.size() + 1; i < out.buffer.Size(); ++i)
            FUZZ_CHECK(out.pszOut[i] == '\xCC', "bytes behind the answer were written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::EnterPrivateDirectory();
    fuzzsupport::WriteFile("DeviceInfo", fuzzsupport::EncryptEcb(kIni, fuzzsupport::LibraryKeyBytes()));
    CDeviceInfoParser parser;
    FUZZ_CHECK(parser.UpdateDeviceInfo(), "the fixture table does not load");
    dip::CLockGuard guard(g_mutexTable);
    g_tableLoaded = g_mapDeviceInfo;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    Input in = ParseInput(pData, nSize);
    {
        // Every input starts from the loaded table, whatever entries the last one added.
        dip::CLockGuard guard(g_mutexTable);
        g_mapDeviceInfo = g_tableLoaded;
    }
    char* pszPath = in.bNullPath ? nullptr : &in.strPath[0];
    char* pszEndpoint = in.bNullEndpoint ? nullptr : &in.strEndpoint[0];
    char* pszKey = in.bNullKey ? nullptr : &in.strKey[0];
    const std::string strPathBefore = in.strPath, strEndpointBefore = in.strEndpoint,
                      strKeyBefore = in.strKey;
    CDeviceInfoParser parser;

    {
        OutBuffer out(in);
        CheckCopiedAnswer(parser.GetAllDevicePnpId(out.pszOut, out.nOutSize), out, LoadedListing());
    }
    {
        OutBuffer out(in);
        std::string strExpected;
        if (pszPath != nullptr && pszKey != nullptr)
            strExpected = LoadedValue(CutPnpId(pszPath), in.strKey);
        CheckCopiedAnswer(parser.GetDeviceInfo(pszPath, pszKey, out.pszOut, out.nOutSize), out,
                          strExpected);
    }
    {
        OutBuffer out(in);
        std::string strExpected;
        if (pszEndpoint != nullptr && pszKey != nullptr)
            strExpected = LoadedAudioValue(pszEndpoint, in.strKey);
        const bool bAnswer = parser.GetAudioDeviceInfo(pszEndpoint, pszKey, out.pszOut, out.nOutSize);
        const bool bFits = strExpected.size() + 1 <= static_cast<size_t>(in.nOutSize < 0 ? 0 : in.nOutSize);
        if (!out.Writable()) {
            FUZZ_CHECK(!bAnswer, "true without a buffer to write");
            FUZZ_CHECK(out.buffer.AllEqual('\xCC'), "a buffer of size below 1 was written");
        } else if (strExpected.empty() || !bFits) {
            FUZZ_CHECK(!bAnswer, "true for a missing value or one that does not fit");
            FUZZ_CHECK(out.buffer.AllEqual('\0'), "the audio query's buffer is not all zero after false");
        } else {
            FUZZ_CHECK(bAnswer, "false for a value that fits");
            FUZZ_CHECK(strExpected == out.pszOut, "the audio answer is not the stored value");
            for (size_t i = strExpected.size(); i < out.buffer.Size(); ++i)
                FUZZ_CHECK(out.pszOut[i] == '\0', "the audio answer is not followed by zero bytes");
        }
    }

    // The host's texts are only read.
    FUZZ_CHECK(in.strPath == strPathBefore && in.strEndpoint == strEndpointBefore &&
                   in.strKey == strKeyBefore,
               "a query wrote into a text the host passed");

    // Insert-on-miss: the id the device-path query asked for is listed from then on.
    if (pszPath != nullptr && pszKey != nullptr && !in.strKey.empty() && !CutPnpId(pszPath).empty()) {
        CGuardedBuffer listing(kMaxOutSize, '\xCC');
        FUZZ_CHECK(parser.GetAllDevicePnpId(listing.Data(), kMaxOutSize),
                   "the listing of a loaded table is false");
        FUZZ_CHECK(std::string(listing.Data()).find(CutPnpId(pszPath) + ",") != std::string::npos,
                   "an id that a query asked for is not listed");
    }

    // Each input frees what it allocated, so the fuzzer's leak check only runs on real leaks.
    DeviceTable empty;
    dip::CLockGuard guard(g_mutexTable);
    g_mapDeviceInfo.swap(empty);
    return 0;
}
