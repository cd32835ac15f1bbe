// Fuzz target: arbitrary bytes as the DeviceInfo file through a full refresh, the listing and the
// queries; the same bytes as the plain INI text, through the profile reader and through the loader.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"
#include "FuzzSupport.h"
#include "platform/Platform.h"
#include "profile/ProfileReader.h"
#include "query/QueryText.h"
#include "table/SharedState.h"

using namespace dip;  // the library's internals

using fuzzsupport::CGuardedBuffer;

namespace {

const char kDeviceInfo[] = "DeviceInfo";
const char kDeviceInfoIni[] = "DeviceInfo.ini";
constexpr size_t kListingSize = 4096;   // every id the 2048-byte name list can hold, with commas
constexpr size_t kValueSize = 512;      // a line holds at most 255 characters
constexpr size_t kMaxQueries = 8;       // ids and keys tried per input, to keep runs fast

// The list sizes the reader is asked for: empty, tiny, cut mid-name, and the loader's own.
const uint32_t kListSizes[] = {0, 1, 2, 3, 7, 64, 2048};

// A list answer stays inside its buffer: it counts fewer characters than the buffer holds.
void CheckListAnswer(uint32_t nAnswer, uint32_t nSize)
{
    FUZZ_CHECK(nSize == 0 ? nAnswer == 0 : nAnswer < nSize, "a list answer counts past its buffer");
}

// The section names of a list, as the loader walks it.
std::vector<std::string> ListEntries(const char* pList, size_t nSize)
{
    std::vector<std::string> entries;
    size_t nPos = 0;
    while (nPos < nSize && pList[nPos] != '\0') {
        const size_t nLength = strnlen(pList + nPos, nSize - nPos);
        entries.emplace_back(pList + nPos, nLength);
        nPos += nLength + 1;
    }
    return entries;
}

// The profile reader over the bytes, with buffers of exactly the sizes asked for.
void CheckProfileReader(const std::string& strBytes)
{
    dip::CProfileData data;
    data.Parse(strBytes.data(), strBytes.size());
    for (const uint32_t nSize : kListSizes) {
        CGuardedBuffer names(nSize, '\xCC');
        CheckListAnswer(data.SectionNames(names.Data(), nSize), nSize);
    }

    CGuardedBuffer names(2048, '\0');
    const uint32_t nNames = data.SectionNames(names.Data(), 2048);
    CheckListAnswer(nNames, 2048);
    const std::vector<std::string> sections = ListEntries(names.Data(), 2048);
    for (size_t i = 0; i < sections.size() && i < kMaxQueries; ++i)
        for (const uint32_t nSize : kListSizes) {
            CGuardedBuffer lines(nSize, '\xCC');
            CheckListAnswer(data.Section(sections[i].c_str(), lines.Data(), nSize), nSize);
        }
}

bool HasLowerCase(const std::string& str)
{
    for (const char c : str)
        if (c >= 'a' && c <= 'z')
            return true;
    return false;
}

std::string UpperCopy(std::string str)
{
    UpperCaseAscii(str);
    return str;
}

// Keys that the text may hold: what stands before the first '=' of a line.
std::vector<std::string> GuessKeys(const std::string& strPlain)
{
    std::vector<std::string> keys = {"CaptureFilterName", "Width"};
    size_t nPos = 0;
    while (nPos < strPlain.size() && keys.size() < kMaxQueries) {
        size_t nEnd = strPlain.find_first_of("\r\n", nPos);
        if (nEnd == std::string::npos)
            nEnd = strPlain.size();
        const std::string strLine = strPlain.substr(nPos, nEnd - nPos);
        const size_t nEquals = strLine.find('=');
        if (nEquals != std::string::npos && nEquals > 0 && strLine.find('\0') == std::string::npos)
            keys.push_back(strLine.substr(0, nEquals));
        nPos = nEnd + 1;
    }
    return keys;
}

// The listing after a refresh: ends in a comma, all upper case, NUL-terminated in its buffer.
std::string CheckListing(CDeviceInfoParser& parser)
{
    CGuardedBuffer listing(kListingSize, '\xCC');
    if (!parser.GetAllDevicePnpId(listing.Data(), static_cast<int>(kListingSize))) {
        FUZZ_CHECK(listing.AllEqual('\xCC') || listing.Data()[0] == '\0',
                   "a false listing wrote more than its first byte");
        return std::string();
    }
    FUZZ_CHECK(listing.HasNul(), "a true listing is not NUL-terminated within its buffer");
    const std::string strListing(listing.Data());
    FUZZ_CHECK(!strListing.empty() && strListing.back() == ',', "a listing must end in a comma");
    FUZZ_CHECK(!HasLowerCase(strListing), "a listed id holds a lower-case letter");
    return strListing;
}

// Writes the file, refreshes, and asks what the table then holds.
void RefreshAndQuery(const std::string& strFile, const std::vector<std::string>& keys)
{
    fuzzsupport::WriteFile(kDeviceInfo, strFile);
    CDeviceInfoParser parser;
    parser.UpdateDeviceInfo();
    FUZZ_CHECK(!fuzzsupport::EntryExists(kDeviceInfoIni), "a refresh left DeviceInfo.ini behind");

    const std::string strListing = CheckListing(parser);
    std::vector<std::string> ids;
    for (size_t nPos = 0, nComma; (nComma = strListing.find(',', nPos)) != std::string::npos &&
                                  ids.size() < kMaxQueries;
         nPos = nComma + 1)
        ids.push_back(strListing.substr(nPos, nComma - nPos));

    for (std::string& strId : ids) {
        if (CutPnpId(strId.c_str()) != strId)
            continue;  // an id that no device path can name
        for (const std::string& strKeyConst : keys) {
            std::string strKey = strKeyConst;
            CGuardedBuffer value(kValueSize, '\xCC');
            if (!parser.GetDeviceInfo(&strId[0], &strKey[0], value.Data(), static_cast<int>(kValueSize)))
                continue;
            FUZZ_CHECK(value.HasNul(), "a true answer is not NUL-terminated within its buffer");
            const std::string strValue(value.Data());
            FUZZ_CHECK(!strValue.empty(), "a true answer is empty");
            if (strKey != "CaptureFilterName" || strValue.size() < 2 ||
                strValue.find_first_of("-()") != std::string::npos)
                continue;

            // The device's own filter name finds a device whose filter name contains it.
            std::string strEndpoint = "Microphone (" + strValue + ")";
            CGuardedBuffer audio(kValueSize, '\xCC');
            const bool bFound = parser.GetAudioDeviceInfo(&strEndpoint[0], &strKey[0], audio.Data(),
                                                          static_cast<int>(kValueSize));
            FUZZ_CHECK(bFound, "a device's own filter name found no device");
            FUZZ_CHECK(UpperCopy(audio.Data()).find(UpperCopy(strValue)) != std::string::npos,
                       "the audio query answered a filter name that does not hold the name");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::EnterPrivateDirectory();
    // Queries never refresh by themselves: each input's own refresh decides what the table holds.
    g_bParsed.store(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strBytes(reinterpret_cast<const char*>(pData), nSize);
    CheckProfileReader(strBytes);

    // The bytes as they stand: what the key makes of them is noise to the loader.
    RefreshAndQuery(strBytes, GuessKeys(std::string()));

    // The bytes as the plain text the file carries: the loader sees exactly them.
    RefreshAndQuery(fuzzsupport::EncryptEcb(strBytes, fuzzsupport::LibraryKeyBytes()),
                    GuessKeys(strBytes));

    // Each input frees what it allocated, so the fuzzer's leak check only runs on real leaks.
    DeviceTable empty;
    dip::CLockGuard guard(g_mutexTable);
    g_mapDeviceInfo.swap(empty);
    return 0;
}
