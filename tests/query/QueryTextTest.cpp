// Cutting the device id out of a device path and the device name out of an endpoint name.
#include <gtest/gtest.h>

#include "query/QueryText.h"

using namespace dip;  // the library's internals

TEST(CutPnpId, WorkedExamples)
{
    struct Case
    {
        const char* pszPath;
        const char* pszId;
    };
    const Case kCases[] = {
        {"\\\\?\\usb#vid_abcd&pid_1234&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}",
         "VID_ABCD&PID_1234"},
        {"\\\\?\\pci#ven_1234&dev_5678&subsys_9abc1234&rev_01#4&1a2b3c4d&0&00e0#{guid}",
         "VEN_1234&DEV_5678&SUBSYS_9ABC1234"},
        {"ven_1234&subsys_9abc1234", "VEN_1234&SUBSYS_9ABC1234"},
        {"\\\\?\\pci#ven_1234&dev_5678&rev_01#4&1a2b3c4d&0&00e0", ""},  // no SUBSYS_
        {"vid_abcd&pid_12", ""},                                          // runs past the end
        {"pid_1234&vid_abcd", ""},                                        // PID before VID
        {"", ""},
        {"VID_ABCD&PID_1234", "VID_ABCD&PID_1234"},                       // an id stands for itself
        {"vid_abcd&pid_1234 ven_1234&dev_5678&subsys_9abc1234", "VID_ABCD&PID_1234"},  // USB first
        {"provider vid? pid_1234", "VIDER VID? PID_1234"},                // VID inside a word
        {"pid_1234 vid_abcd ven_1234&subsys_9abc1234", ""},               // USB chosen, PCI not tried
        {"\\\\?\\usb#vid_abcd&pid_1234", "VID_ABCD&PID_1234"},            // ends exactly at the text
        {"caf\xe9 vid_\xe9\xe9\xe9\xe9&pid_1234", "VID_\xe9\xe9\xe9\xe9&PID_1234"},  // high bytes stay
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszPath);
        EXPECT_EQ(CutPnpId(c.pszPath), c.pszId);
    }
    EXPECT_EQ(CutPnpId(nullptr), "");
}

TEST(CutAudioDeviceName, WorkedExamples)
{
    struct Case
    {
        const char* pszEndpoint;
        const char* pszName;
    };
    const Case kCases[] = {
        {"Line (2- Some Capture Device)", "Some Capture Device"},
        {"Microphone (Some Capture Device)", "Some Capture Device"},
        {"Some Capture Device", "Some Capture Device"},
        {"Line (2- Some Capture Device", "Some Capture Device"},
        {"Mic (Cap-Box Pro)", "ox Pro"},
        {"Speakers (Foo) - Bar", ""},
        {"Line (X)", ""},
        {"(AB)", "AB"},
        {")AB", ""},  // a ')' at position 0 puts the end before the text
        {"X", ""},    // a name has at least two characters
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszEndpoint);
        EXPECT_EQ(CutAudioDeviceName(c.pszEndpoint), c.pszName);
    }
    EXPECT_EQ(CutAudioDeviceName(nullptr), "");
}

TEST(UpperCaseAscii, ChangesOnlyAsciiLetters)
{
    std::string str = "abz_AZ09&\xe9\xff{}`";
    UpperCaseAscii(str);
    EXPECT_EQ(str, "ABZ_AZ09&\xe9\xff{}`");
}

namespace {

// The cut as its rule reads, on an upper-cased copy of the whole path.
std::string CutByTheRule(const std::string& strPath)
{
    std::string strUpper = strPath;
    UpperCaseAscii(strUpper);
    const auto Find = [&strUpper](const char* pszMarker) {
        const size_t nPos = strUpper.find(pszMarker);
        return nPos == std::string::npos ? -1LL : static_cast<long long>(nPos);
    };
    const auto Slice = [&strUpper](long long nStart, long long nEnd) {
        const long long nLast = static_cast<long long>(strUpper.size()) - 1;
        if (nStart < 0 || nEnd < 0 || nStart > nLast || nEnd > nLast || nStart >= nEnd)
            return std::string();
        return strUpper.substr(static_cast<size_t>(nStart), static_cast<size_t>(nEnd - nStart + 1));
    };
    if (Find("VID") >= 0 && Find("PID") >= 0)
        return Slice(Find("VID"), Find("PID") + 7);
    if (Find("VEN") < 0 || Find("SUBSYS_") < 0)
        return std::string();
    return Slice(Find("VEN"), Find("SUBSYS_") + 14);
}

}  // namespace

// Random paths of marker pieces in both cases, near misses and high bytes: the cut read in place
// agrees with the rule applied to an upper-cased copy, wherever the markers and the end fall.
TEST(CutPnpId, AgreesWithTheRuleOnRandomPaths)
{
    const char* const kPieces[] = {"vid", "VID", "Vid", "pid", "PID", "pId", "ven", "VEN", "subsys_",
                                   "SUBSYS_", "Subsys", "subsys", "vi", "pi", "v", "_", "&", "#",
                                   "1", "abcd", "\xe9", "\xd6", "\xf6", "V\xc9N", "id", "d"};
    uint32_t nSeed = 2024;
    auto Next = [&nSeed](uint32_t n) {
        nSeed = nSeed * 1664525u + 1013904223u;
        return (nSeed >> 8) % n;
    };
    for (int nCase = 0; nCase < 20000; ++nCase) {
        std::string strPath;
        for (uint32_t n = Next(12); n > 0; --n)
            strPath += kPieces[Next(sizeof(kPieces) / sizeof(kPieces[0]))];
        ASSERT_EQ(CutPnpId(strPath.c_str()), CutByTheRule(strPath)) << strPath;
    }
}
