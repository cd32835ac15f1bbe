// Cutting the device id out of a device path and the device name out of an endpoint name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

    // Eight bytes are upper-cased at a time: every byte value at every place of a whole word and
    // of the shorter rest, beside neighbours that must not change with it.
    for (int nByte = 0; nByte < 256; ++nByte) {
        const char c = static_cast<char>(nByte);
        const char cUpper = nByte >= 'a' && nByte <= 'z' ? static_cast<char>(nByte - 32) : c;
        for (size_t nPlace = 0; nPlace < 11; ++nPlace) {
            std::string strText(11, '`'), strExpected(11, '`');
            strText[nPlace] = c;
            strExpected[nPlace] = cUpper;
            UpperCaseAscii(strText);
            ASSERT_EQ(strText, strExpected) << nByte << " at " << nPlace;
        }
    }
}

// Where the id ends against where the text ends, and markers read in place in either letter case:
// each expected id worked out by hand from the rule (VID to PID plus 7, else VEN to SUBSYS_ plus
// 14, the first of each marker, upper-cased; empty when the span leaves the text or runs backwards).
TEST(CutPnpId, SpanBoundaries)
{
    struct Case
    {
        const char* pszPath;
        const char* pszId;
    };
    const Case kCases[] = {
        {"vid&pid_123", ""},                                    // PID + 7 one past the end
        {"vid&pid_1234", "VID&PID_1234"},                       // PID + 7 the last byte
        {"vid&pid_1234x", "VID&PID_1234"},
        {"ViD_1&pId_2345", "VID_1&PID_2345"},                   // markers in mixed case
        {"vidpid1234", ""},                                     // PID + 7 = 10, one past the end
        {"vidpid12345", "VIDPID12345"},                         // markers side by side
        {"pid_1234vid", ""},                                    // VID after PID + 7
        {"pidXXXXvid", ""},                                     // VID at PID + 7: nothing between
        {"v" "id_1&p" "id_2345", "VID_1&PID_2345"},             // a marker made of pieces is one
        {"vi_d&pid_1234 ven_1&subsys_12345678", "VEN_1&SUBSYS_12345678"},  // no VID: PCI
        {"vid_1 ven_1234&subsys_12345678", "VEN_1234&SUBSYS_12345678"},   // no PID: PCI
        {"ven_1&subsys_1234567", ""},                           // SUBSYS_ + 14 one past the end
        {"ven_1&subsys_12345678", "VEN_1&SUBSYS_12345678"},     // SUBSYS_ + 14 the last byte
        {"ven_1&Subsys_12345678", "VEN_1&SUBSYS_12345678"},
        {"ven_1&subsys12345678x", ""},                          // SUBSYS without its '_'
        {"subsys_12345678ven", ""},                             // VEN after SUBSYS_ + 14
        {"venSUBSYS_12345678", "VENSUBSYS_12345678"},           // SUBSYS_ right after VEN
        {"V\xc9N_1&subsys_12345678 ven_2&subsys_12345678", ""},  // \xc9 is no E: SUBSYS_ before VEN
        {"\xd6vid_1&pid_2\xf6\xf6\xf6x", "VID_1&PID_2\xf6\xf6\xf6"},      // high bytes stay
        {"vid_1&pid_2 vid_3&pid_4", "VID_1&PID_2 VI"},          // the first of each marker
        {"vvid_1&ppid_2345", "VID_1&PPID_2345"},                // a marker right after its first letter
        {"pid_2 vid_1&pid_3", "VI"},                            // the first PID, before VID: PID + 7 = 7
        {"ven_1&subsys_12345678 vid_2", "VEN_1&SUBSYS_12345678"},  // VID alone: PCI
        {"vid_1&ssubsys_12345678&pid_1234ven", "VID_1&SSUBSYS_12345678&PID_1234"},
        {"v ven_1&subsys_1234567 subsys_x", "VEN_1&SUBSYS_1234567 "},  // the first SUBSYS_ counts
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszPath);
        EXPECT_EQ(CutPnpId(c.pszPath), c.pszId);
        size_t nStart = 0, nLength = 0;
        EXPECT_EQ(FindPnpIdSpan(c.pszPath, nStart, nLength), *c.pszId != '\0');
    }
}

namespace {

std::string InCase(std::string str, bool bUpper)
{
    for (char& c : str) {
        if (bUpper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!bUpper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return str;
}

}  // namespace

// Random paths of marker pieces in both cases, near misses and high bytes: the cut reads the
// markers in place in any letter case, so a path, its upper-case and its lower-case form give the
// same id, which stands in the upper-cased path at the position the span tells.
TEST(CutPnpId, LetterCaseOfThePathChangesNothing)
{
    const char* const kPieces[] = {"vid", "VID", "Vid", "pid", "PID", "pId", "ven", "VEN", "subsys_",
                                   "SUBSYS_", "Subsys", "subsys", "vi", "pi", "v", "_", "&", "#",
                                   "1", "abcd", "\xe9", "\xd6", "\xf6", "V\xc9N", "id", "d"};
    uint32_t nSeed = 2024;
    auto Next = [&nSeed](uint32_t n) {
        nSeed = nSeed * 1664525u + 1013904223u;
        return (nSeed >> 8) % n;
    };
    size_t nFound = 0;
    for (int nCase = 0; nCase < 20000; ++nCase) {
        std::string strPath;
        for (uint32_t n = Next(12); n > 0; --n)
            strPath += kPieces[Next(sizeof(kPieces) / sizeof(kPieces[0]))];
        const std::string strId = CutPnpId(strPath.c_str());
        ASSERT_EQ(CutPnpId(InCase(strPath, true).c_str()), strId) << strPath;
        ASSERT_EQ(CutPnpId(InCase(strPath, false).c_str()), strId) << strPath;
        size_t nStart = 0, nLength = 0;
        ASSERT_EQ(FindPnpIdSpan(strPath.c_str(), nStart, nLength), !strId.empty()) << strPath;
        if (!strId.empty()) {
            ASSERT_EQ(InCase(strPath, true).substr(nStart, nLength), strId) << strPath;
            ++nFound;
        }
    }
    EXPECT_GT(nFound, 1000u);  // the pieces make ids often enough to test the positions
}
