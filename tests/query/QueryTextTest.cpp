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
