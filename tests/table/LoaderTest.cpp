// Loading DeviceInfo into the table: line splitting, section names, limits and the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"
#include "crypto/DeviceInfoDecoder.h"
#include "profile/ProfileReader.h"
#include "query/QueryText.h"
#include "support/ListWalk.h"
#include "support/StandIn932.h"
#include "support/TestSupport.h"
#include "table/DeviceLoader.h"
#include "table/KeySetting.h"
#include "table/SharedState.h"

using namespace dip;  // the library's internals

using testsupport::MakeDeviceInfo;
using testsupport::ScopedWorkDir;
using testsupport::WriteFile;

namespace {

// Writes DeviceInfo holding strIni into the current directory and refreshes.
bool LoadIni(const std::string& strIni)
{
    WriteFile("DeviceInfo", MakeDeviceInfo(strIni));
    CDeviceInfoParser parser;
    return parser.UpdateDeviceInfo();
}

const char kUsb[] = "VID_ABCD&PID_1234";
const char kPci[] = "VEN_1234&DEV_5678&SUBSYS_9ABC1234";

}  // namespace

TEST(Loader, SplitsLinesAtEqualsSigns)
{
    struct LineCase
    {
        const char* pszLine;
        const char* pszKey;  // nullptr: malformed
        const char* pszValue;
    };
    const LineCase kLines[] = {
        {"Name=Value", "Name", "Value"},
        {"Name==Value", "Name", "Value"},
        {"==Name=Value", "Name", "Value"},
        {"Name=A=B", "Name", "A"},
        {"Name=", nullptr, nullptr},
        {"Name", nullptr, nullptr},
        {"=Value", nullptr, nullptr},
        {"===", nullptr, nullptr},
        {"Name = Value", "Name", "Value"},  // the reader trims around the first '='
        {"Na me=Va lue", "Na me", "Va lue"},
    };
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.pszLine);
        ScopedWorkDir dir;
        g_mapDeviceInfo.clear();
        const bool bResult = LoadIni(std::string("[vid_abcd&pid_1234]\r\n") + c.pszLine + "\r\n");
        if (c.pszKey == nullptr) {
            EXPECT_FALSE(bResult);
            EXPECT_TRUE(g_mapDeviceInfo.empty());  // a section of malformed lines gets no record
            continue;
        }
        EXPECT_TRUE(bResult);
        ASSERT_EQ(g_mapDeviceInfo.size(), 1u);
        const DeviceRecord& record = g_mapDeviceInfo.begin()->second;
        EXPECT_EQ(g_mapDeviceInfo.begin()->first, kUsb);
        ASSERT_EQ(record.size(), 1u);
        EXPECT_EQ(record.begin()->first, c.pszKey);
        EXPECT_EQ(record.begin()->second, c.pszValue);
    }
}

TEST(Loader, UpperCasesNamesKeepsKeysAndFirstValues)
{
    ScopedWorkDir dir;
    EXPECT_TRUE(LoadIni("[vid_abcd&pid_1234]\n"
                        "capturefiltername=lower key\n"
                        "Width=1920\n"
                        "Width=720\n"
                        "[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\n"
                        "CaptureFilterName=Grabber\n"));
    ASSERT_EQ(g_mapDeviceInfo.size(), 2u);
    DeviceRecord& usb = g_mapDeviceInfo[kUsb];
    EXPECT_EQ(usb.count("CaptureFilterName"), 0u);
    EXPECT_EQ(usb["capturefiltername"], "lower key");
    EXPECT_EQ(usb["Width"], "1920");
    EXPECT_EQ(g_mapDeviceInfo[kPci]["CaptureFilterName"], "Grabber");
}

TEST(Loader, SectionsDifferingInCaseFillOneRecord)
{
    // The reader delivers only the first of the two headers' lines, under both names.
    ScopedWorkDir dir;
    EXPECT_TRUE(LoadIni("[VID_ABCD&PID_1234]\nA=1\n[vid_abcd&pid_1234]\nB=2\n"));
    ASSERT_EQ(g_mapDeviceInfo.size(), 1u);
    EXPECT_EQ(g_mapDeviceInfo[kUsb]["A"], "1");
}

TEST(Loader, LinesOfMoreThan255CharactersAreMalformed)
{
    for (size_t nLength : {255u, 256u, 1000u}) {
        SCOPED_TRACE(nLength);
        ScopedWorkDir dir;
        g_mapDeviceInfo.clear();
        const std::string strLine = "Key=" + std::string(nLength - 4, 'v');
        const bool bResult = LoadIni(std::string("[VID_ABCD&PID_1234]\nOther=1\n") + strLine + "\n");
        EXPECT_EQ(bResult, nLength <= 255);
        EXPECT_EQ(g_mapDeviceInfo[kUsb]["Other"], "1");  // the rest still loads
        EXPECT_EQ(g_mapDeviceInfo[kUsb]["Key"].size(), nLength <= 255 ? nLength - 4 : 0u);
    }
}

TEST(Loader, FailedSectionsAndMalformedLinesSpoilOnlyTheAnswer)
{
    ScopedWorkDir dir;
    EXPECT_FALSE(LoadIni("[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\n"  // no lines: the read answers 0
                         "[VID_ABCD&PID_1234]\nbroken\nWidth=1920\n"));
    EXPECT_EQ(g_mapDeviceInfo.count(kPci), 0u);
    EXPECT_EQ(g_mapDeviceInfo[kUsb]["Width"], "1920");
}

TEST(Loader, FileWithoutSectionsEmptiesTheTable)
{
    ScopedWorkDir dir;
    g_mapDeviceInfo["VID_0000&PID_0000"];
    EXPECT_FALSE(LoadIni("no sections here\n"));
    EXPECT_TRUE(g_mapDeviceInfo.empty());
}

TEST(Loader, FailedDecryptionKeepsTheTable)
{
    ScopedWorkDir dir;  // no DeviceInfo
    g_mapDeviceInfo["VID_0000&PID_0000"]["Kept"] = "yes";
    CDeviceInfoParser parser;
    EXPECT_FALSE(parser.UpdateDeviceInfo());
    EXPECT_EQ(g_mapDeviceInfo["VID_0000&PID_0000"]["Kept"], "yes");
}

TEST(Loader, KeySettingComesFromTheEnvironment)
{
    ScopedWorkDir dir;
    const std::string strIni = "[VID_ABCD&PID_1234]\nWidth=1920\n";
    WriteFile("DeviceInfo",
              testsupport::EncryptEcb(strIni, testsupport::KeyFromText("AnotherKeyText16")));
    CDeviceInfoParser parser;
    EXPECT_FALSE(parser.UpdateDeviceInfo());  // the built-in key does not fit this file

#if defined(_WIN32)
    _putenv_s("DEVICEINFO_KEY", "AnotherKeyText16");
#else
    setenv("DEVICEINFO_KEY", "AnotherKeyText16", 1);
#endif
    EXPECT_TRUE(parser.UpdateDeviceInfo());
    EXPECT_EQ(g_mapDeviceInfo[kUsb]["Width"], "1920");

#if defined(_WIN32)
    _putenv_s("DEVICEINFO_KEY", "");
#else
    setenv("DEVICEINFO_KEY", "", 1);  // empty: the built-in key again
#endif
    EXPECT_FALSE(parser.UpdateDeviceInfo());
}

namespace {

// Entries whose list (each ended by NUL, one more NUL after the last) is nLength bytes long:
// 20-character entries from make(i), then one shorter entry that makes the length exact.
std::vector<std::string> ListOfLength(size_t nLength, const std::function<std::string(int)>& make)
{
    std::vector<std::string> entries;
    size_t nLeft = nLength - 1;
    int i = 0;
    for (; nLeft >= 42; ++i, nLeft -= 21)
        entries.push_back(make(i).substr(0, 20));
    entries.push_back(make(i).substr(0, nLeft - 1));
    return entries;
}

std::string SectionName(int i)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "VID_%04X&PID_%04XYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY", 0x1000 + i, i);
    return sz;
}

std::string LineOf(int i)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "Key%03d=vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv", i);
    return sz;
}

std::string UpperCasedCopy(std::string str)
{
    UpperCaseAscii(str);
    return str;
}

class CFindings : public dip::ILoadObserver
{
public:
    void OnFinding(const dip::LoadFindingInfo& info) override { findings.push_back(info.eFinding); }
    std::vector<dip::LoadFinding> findings;
};

}  // namespace

// Lists that do not fit their 2048 bytes: what was delivered loads as it is, and the answer is
// false, whether the list stops at an entry's end, inside an entry, or only just fits.
TEST(Loader, ListsThatDoNotFitAnswerFalse)
{
    struct Case
    {
        const char* pszName;
        bool bNames;           // the section-name list, else one section's line list
        size_t nLength;        // the list's full length, every NUL counted
        size_t nExtra;         // entries after the ones that make nLength
        bool bAnswer;
        size_t nLoaded;        // records (bNames) or settings (lines) in the table
    };
    const Case kCases[] = {
        {"names, 2046 bytes", true, 2046, 0, true, 0},
        {"names, 2047 bytes", true, 2047, 0, true, 0},
        {"names, 2048 bytes: no room for the final NUL", true, 2048, 0, false, 0},
        {"names, 2049 bytes: the last name cut", true, 2049, 0, false, 0},
        {"names end at 2047, 20 more follow", true, 2047, 20, false, 0},
        {"names, cut inside the 98th name", true, 2047 + 10, 0, false, 0},
        {"lines, 2046 bytes", false, 2046, 0, true, 0},
        {"lines, 2047 bytes", false, 2047, 0, true, 0},
        {"lines, 2048 bytes: exactly filled", false, 2048, 0, false, 0},
        {"lines, 2049 bytes: the last line cut", false, 2049, 0, false, 0},
        {"lines end at 2047, 27 more follow", false, 2047, 27, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string strIni;
        std::vector<std::string> entries = ListOfLength(c.nLength, c.bNames ? SectionName : LineOf);
        const size_t nWhole = entries.size();
        for (size_t i = 0; i < c.nExtra; ++i)
            entries.push_back((c.bNames ? SectionName : LineOf)(900 + static_cast<int>(i)).substr(0, 17));
        if (c.bNames)
            for (const std::string& strName : entries)
                strIni += "[" + strName + "]\r\nFriendlyName=" + strName + "\r\n";
        else
            for (size_t i = 0; i <= entries.size(); ++i)
                strIni += i == 0 ? "[VID_ABCD&PID_1234]\r\n" : entries[i - 1] + "\r\n";

        DeviceTable table;
        CFindings findings;
        EXPECT_EQ(c.bAnswer, dip::LoadDeviceTableFromText(strIni.data(), strIni.size(), table, &findings));
        const dip::LoadFinding eCut = c.bNames ? dip::LoadFinding::kNameListCut : dip::LoadFinding::kLineListCut;
        EXPECT_EQ(!c.bAnswer, std::count(findings.findings.begin(), findings.findings.end(), eCut) == 1);

        // What loads: every entry that the 2048-byte list holds whole (its NUL at 2046 at most).
        size_t nFit = 0;
        for (size_t nEnd = 0; nFit < entries.size() && nEnd + entries[nFit].size() <= 2046; ++nFit)
            nEnd += entries[nFit].size() + 1;
        if (c.bNames) {
            EXPECT_EQ(table.size(), nFit);
            EXPECT_EQ(table.count(UpperCasedCopy(entries[nFit - 1])), 1u);
        } else {
            const DeviceRecord& record = table["VID_ABCD&PID_1234"];
            // A line cut inside loads shortened, as the reader delivered it.
            const bool bCutInside = nFit < nWhole && c.nLength > 2048;
            EXPECT_EQ(record.size(), nFit + (bCutInside ? 1 : 0));
            if (bCutInside) {
                const std::string& strLast = entries[nFit];
                const std::string strKey = strLast.substr(0, strLast.find('='));
                ASSERT_EQ(record.count(strKey), 1u);
                EXPECT_LT(record.at(strKey).size(), strLast.size() - strKey.size() - 1);
            }
        }
    }
}

namespace {

// The reader's lists through the buffer only: what the Windows profile functions give the load.
class CBufferOnly : public dip::IProfileLists
{
public:
    explicit CBufferOnly(dip::CProfileStream& reader) : m_reader(reader) {}
    uint32_t SectionNames(char* p, uint32_t n) override { return m_reader.SectionNames(p, n); }
    uint32_t Section(const char* pszSection, char* p, uint32_t n) override
    {
        return m_reader.Section(pszSection, p, n);
    }
    uint32_t NameLine(uint32_t nOffset) override { return m_reader.NameLine(nOffset); }
    uint32_t SectionLine(const char* pszSection, uint32_t nOffset) override
    {
        return m_reader.SectionLine(pszSection, nOffset);
    }

private:
    dip::CProfileStream& m_reader;
};

// Every finding, whole, as text.
class CAllFindings : public dip::ILoadObserver
{
public:
    void OnFinding(const dip::LoadFindingInfo& info) override
    {
        findings.push_back(std::to_string(static_cast<int>(info.eFinding)) + "|" + info.strSection + "|" +
                           info.strEntry + "|" + std::to_string(info.nLine));
    }
    std::vector<std::string> findings;
};

// Every INI file of the reader's corpus and of the Linux-against-Windows one.
std::vector<std::string> CorpusTexts()
{
    std::vector<std::string> texts;
    for (const char* pszDir : {DIP_PROFILE_CORPUS, DIP_DIFFERENTIAL_CORPUS})
        for (const auto& entry : std::filesystem::directory_iterator(pszDir))
            if (entry.path().extension() == ".ini")
                texts.push_back(testsupport::ReadFile(entry.path().string()));
    return texts;
}

}  // namespace

// The walk over the reader's own copy of each line list reads what the walk over the buffer reads:
// the same table, answer and findings, for lists of every length about the buffer's size.
TEST(Loader, ListsReadInPlaceLoadAsTheBufferDoes)
{
    std::vector<std::string> texts = CorpusTexts();
    ASSERT_GT(texts.size(), 40u);
    for (size_t nLength : {4u, 2044u, 2045u, 2046u, 2047u, 2048u, 2049u, 2100u}) {
        std::string strIni = "[VID_ABCD&PID_1234]\r\n";
        for (const std::string& strLine : ListOfLength(nLength, LineOf))
            strIni += strLine + "\r\n";
        texts.push_back(strIni + "[vid_abcd&pid_1234]\r\nLater=1\r\n[Empty]\r\n[Bad]\r\n=x\r\nk\r\n==\r\n");
    }
    for (const std::string& strIni : texts) {
        SCOPED_TRACE(strIni.substr(0, 60));
        dip::CProfileStream reader;
        reader.Write(strIni.data(), strIni.size());
        reader.Finish();
        DeviceTable inPlace, buffered;
        CAllFindings inPlaceFindings, bufferedFindings;
        const bool bInPlace = testsupport::LoadDeviceTableFromLists(reader, inPlace, &inPlaceFindings);
        CBufferOnly bufferOnly(reader);
        const bool bBuffered = testsupport::LoadDeviceTableFromLists(bufferOnly, buffered, &bufferedFindings);
        EXPECT_EQ(bInPlace, bBuffered);
        EXPECT_TRUE(inPlace == buffered);
        EXPECT_EQ(inPlaceFindings.findings, bufferedFindings.findings);
    }
}

// A file that is rewritten in place while a refresh reads it: the refresh answers false and the
// table stays as it was; the next refresh loads the new version.
TEST(Loader, FileRewrittenDuringTheReadKeepsTheTable)
{
    ScopedWorkDir dir;
    std::string strIni = "[VID_ABCD&PID_1234]\r\nWidth=1920\r\n";
    for (int n = 0; n < 200; ++n)  // several chunks: the rewrite comes between two reads
        strIni += "[VID_ABCD&PID_" + std::to_string(2000 + n) + "]\r\nWidth=" + std::string(40, 'w') + "\r\n";
    strIni.resize(std::min<size_t>(strIni.size(), 12000));
    const std::string strNew = "[VID_ABCD&PID_1234]\r\nWidth=640\r\n";
    WriteFile("DeviceInfo", MakeDeviceInfo("[VID_ABCD&PID_1234]\r\nWidth=1280\r\n"));
    CDeviceInfoParser parser;
    ASSERT_TRUE(parser.UpdateDeviceInfo());
    WriteFile("DeviceInfo", MakeDeviceInfo(strIni));
    struct Context { std::string strNew; } context{MakeDeviceInfo(strNew)};
    dip::SetDecodeHookForTests(
        [](size_t nReads, void* p) {
            if (nReads == 1)
                WriteFile("DeviceInfo", static_cast<Context*>(p)->strNew);
        },
        &context);
    EXPECT_FALSE(parser.UpdateDeviceInfo());
    dip::SetDecodeHookForTests(nullptr, nullptr);
    EXPECT_EQ(g_mapDeviceInfo.size(), 1u);
    EXPECT_EQ(g_mapDeviceInfo[kUsb]["Width"], "1280");
    EXPECT_TRUE(parser.UpdateDeviceInfo());
    EXPECT_EQ(g_mapDeviceInfo[kUsb]["Width"], "640");
}

namespace {

// Everything a load tells its observer, in the order told, as text.
class CEvents : public dip::ILoadObserver
{
public:
    void OnFinding(const dip::LoadFindingInfo& info) override
    {
        events.push_back("finding " + std::to_string(static_cast<int>(info.eFinding)) + " [" + info.strSection +
                         "] " + info.strEntry + " @" + std::to_string(info.nLine));
    }
    void OnSection(std::string_view strName, uint32_t nLine, bool bRead) override
    {
        events.push_back("section [" + std::string(strName) + "] @" + std::to_string(nLine) +
                         (bRead ? " read" : " not read"));
    }
    void OnSetting(std::string_view strSection, std::string_view strKey, std::string_view strValue, bool bStored,
                   bool bValueCut, uint32_t nLine) override
    {
        events.push_back("setting [" + std::string(strSection) + "] " + std::string(strKey) + "=" +
                         std::string(strValue) + (bStored ? " stored" : " kept") + (bValueCut ? " cut" : "") +
                         " @" + std::to_string(nLine));
    }
    void OnLineOutsideSection(std::string_view strLine, uint32_t nLine) override
    {
        events.push_back("outside " + std::string(strLine) + " @" + std::to_string(nLine));
    }
    std::vector<std::string> events;
};

}  // namespace

// What the observer hears: the lines before the first header, each header with whether its lines
// were read, each split line with what the table made of it, and the findings among them, each
// with its line. A repeated name reads the first section again: its findings come again, its
// lines are not told twice.
TEST(Loader, ObserverHearsHeadersSettingsAndLinesOutsideSections)
{
    const std::string strIni = "k0 = v0\r\n"
                               "[Dev]\r\n"
                               "A=1\r\n"
                               "A=2\r\n"
                               "B=x=y\r\n"
                               "broken\r\n"
                               "[dev]\r\n"
                               "C=3\r\n"
                               "[Other]\r\n"
                               "==Key= Val\r\n";
    const std::vector<std::string> kExpected = {
        "outside k0=v0 @1",
        "section [Dev] @2 read",
        "setting [Dev] A=1 stored @3",
        "setting [Dev] A=2 kept @4",
        "setting [Dev] B=x stored cut @5",
        "finding 6 [Dev] broken @6",
        "section [dev] @7 not read",
        "finding 6 [dev] broken @6",
        "section [Other] @9 read",
        "setting [Other] Key= Val stored @10",
    };
    // The one-pass load and the list walk over the reader's lists tell the same.
    for (const bool bOnePass : {true, false}) {
        SCOPED_TRACE(bOnePass ? "one pass" : "list walk");
        DeviceTable table;
        CEvents events;
        dip::CProfileStream reader;
        reader.Write(strIni.data(), strIni.size());
        reader.Finish();
        EXPECT_FALSE(bOnePass ? dip::LoadDeviceTableFromText(strIni.data(), strIni.size(), table, &events)
                              : testsupport::LoadDeviceTableFromLists(reader, table, &events));
        EXPECT_EQ(events.events, kExpected);
        EXPECT_EQ(table.size(), 2u);
    }
}

// The one-pass load tells every header, also those no list holds: "[]", the header whose name the
// name list cuts (its own lines are not read), and those after the cut, one of which the cut name
// reads.
TEST(Loader, OnePassTellsHeadersTheNameListDoesNotHold)
{
    std::string strIni = "[]\r\nx=1\r\n";
    for (int i = 0; i < 97; ++i)  // 97 entries of 21 bytes: the next name starts at byte 2037
        strIni += "[" + SectionName(i).substr(0, 20) + "]\r\nn=1\r\n";
    strIni += "[ABCDEFGHIJKL]\r\nown=1\r\n"   // listed as ABCDEFGHI, bytes 2037 to 2045
              "[abcdefghi]\r\nk=v\r\n"        // the first section of that name
              "[Other]\r\no=1\r\n";
    DeviceTable table;
    CEvents events;
    EXPECT_FALSE(dip::LoadDeviceTableFromText(strIni.data(), strIni.size(), table, &events));
    std::vector<std::string> sections, others;
    for (const std::string& strEvent : events.events)
        (strEvent.compare(0, 8, "section ") == 0 ? sections : others).push_back(strEvent);
    ASSERT_EQ(sections.size(), 101u);
    EXPECT_EQ(sections.front(), "section [] @1 not read");
    EXPECT_EQ(sections[1], "section [" + SectionName(0).substr(0, 20) + "] @3 read");
    EXPECT_EQ(sections[98], "section [ABCDEFGHIJKL] @197 not read");
    EXPECT_EQ(sections[99], "section [abcdefghi] @199 read");
    EXPECT_EQ(sections[100], "section [Other] @201 not read");
    ASSERT_GE(others.size(), 2u);
    EXPECT_EQ(others[others.size() - 2], "setting [ABCDEFGHI] k=v stored @200");
    EXPECT_EQ(others.back(), "finding 1 [] ABCDEFGHI @197");
    EXPECT_EQ(table.size(), 98u);
    EXPECT_EQ(table["ABCDEFGHI"]["k"], "v");
}

namespace {

const dip::ISystemCodePage& g_standIn932 = testsupport::StandIn932();

// The findings, split lines and lines outside sections a load tells, each as text.
class CTold : public dip::ILoadObserver
{
public:
    void OnFinding(const dip::LoadFindingInfo& info) override
    {
        findings.push_back(std::to_string(static_cast<int>(info.eFinding)) + "|" + info.strSection + "|" +
                           info.strEntry + "|" + std::to_string(info.nLine));
    }
    void OnSetting(std::string_view strSection, std::string_view strKey, std::string_view strValue, bool bStored,
                   bool bValueCut, uint32_t nLine) override
    {
        settings.push_back(std::string(strSection) + "|" + std::string(strKey) + "|" + std::string(strValue) + "|" +
                           (bStored ? "1" : "0") + (bValueCut ? "1" : "0") + "|" + std::to_string(nLine));
    }
    void OnLineOutsideSection(std::string_view strLine, uint32_t nLine) override
    {
        outside.push_back(std::string(strLine) + "|" + std::to_string(nLine));
    }
    std::vector<std::string> findings, settings, outside;
};

// The one-pass load of strText against the list walk over the reader's lists of it: the same
// answer, table, findings (line numbers included) and split lines; and the same answer and table
// without an observer.
void ExpectLoadsAsTheListWalk(const std::string& strText, const dip::ISystemCodePage* pCodePage)
{
    DeviceTable onePass, walked, quiet;
    CTold onePassTold, walkedTold;
    const bool bOnePass = dip::LoadDeviceTableFromText(strText.data(), strText.size(), pCodePage, onePass, &onePassTold);
    dip::CProfileStream reader(true, pCodePage);
    reader.Write(strText.data(), strText.size());
    reader.Finish();
    const bool bWalked = testsupport::LoadDeviceTableFromLists(reader, walked, &walkedTold, pCodePage);
    EXPECT_EQ(bOnePass, bWalked);
    EXPECT_TRUE(onePass == walked) << onePass.size() << " devices against " << walked.size();
    EXPECT_EQ(onePassTold.findings, walkedTold.findings);
    EXPECT_EQ(onePassTold.settings, walkedTold.settings);
    EXPECT_EQ(onePassTold.outside, walkedTold.outside);
    EXPECT_EQ(bOnePass, dip::LoadDeviceTableFromText(strText.data(), strText.size(), pCodePage, quiet));
    EXPECT_TRUE(quiet == onePass);
}

// xorshift64: the same texts on every platform and standard library.
class CRandom
{
public:
    explicit CRandom(uint64_t nSeed) : m_n(nSeed) {}
    size_t Below(size_t n)
    {
        m_n ^= m_n << 13;
        m_n ^= m_n >> 7;
        m_n ^= m_n << 17;
        return static_cast<size_t>((m_n >> 16) % n);
    }
    bool OneIn(size_t n) { return Below(n) == 0; }

private:
    uint64_t m_n;
};

// A name of exactly nLength bytes; under a multi-byte code page with two-byte characters, among
// them ones whose second byte is an ASCII letter.
std::string GeneratedName(CRandom& random, size_t nLength, bool bMultiByte)
{
    static const char kChars[] = "ABCDEFXYZabcdefxyz_&0189";
    static const char* const kPairs[] = {"\x83\x41", "\x83\x61", "\x82\xA0", "\x81\x45"};
    std::string str;
    while (str.size() < nLength) {
        if (bMultiByte && nLength - str.size() >= 2 && random.OneIn(3))
            str += kPairs[random.Below(4)];
        else if (!bMultiByte && random.OneIn(10))
            str += random.OneIn(2) ? '\xE4' : '\xC4';
        else
            str += kChars[random.Below(sizeof kChars - 1)];
    }
    return str;
}

// str with the case of some of its ASCII letters changed (bytes, so also a two-byte character's
// second byte).
std::string CaseVariant(CRandom& random, std::string str)
{
    for (char& c : str)
        if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && random.OneIn(2))
            c = static_cast<char>(c ^ 0x20);
    return str;
}

// One line of a section: settings of the usual form and the forms each rule of the split, the
// reader and the limits is about.
std::string GeneratedLine(CRandom& random, int nLine, bool bMultiByte)
{
    const std::string strKey = "Key" + std::to_string(nLine % 7);
    switch (random.Below(20)) {
    case 0: return strKey + "==Value";
    case 1: return "==" + strKey + "=Value";
    case 2: return strKey + "=A=B==C";
    case 3: return random.OneIn(2) ? "=" : "==";
    case 4: return "=Value";
    case 5: return strKey + "=";
    case 6: return strKey;
    case 7: return " " + strKey + " = spaced value ";
    case 8: return ";" + strKey + "=comment";
    case 9: return "";
    case 10: return "[unclosed";
    case 11: return strKey + std::string("=before\0after", 13);
    case 12: {
        const size_t nLength = 253 + random.Below(5);  // entries of 253 to 257 characters
        return "L" + std::to_string(nLine) + "=" + std::string(nLength - 2 - std::to_string(nLine).size(), 'v');
    }
    case 13: return bMultiByte ? "K\x83=\x83\x41=v" : "K\xE4=\xE4v";
    case 14: return "= =x";
    default: return strKey + "=" + std::to_string(random.Below(100000));
    }
}

// Lines whose list is nLength bytes long, every NUL counted: short settings, then one line that
// makes the length exact.
std::string LinesOfLength(CRandom& random, size_t nLength, const char* pszEol)
{
    std::string str;
    size_t nLeft = nLength - 1;  // the final NUL
    for (int i = 0; nLeft > 60; ++i) {
        const std::string strLine = "K" + std::to_string(i) + "=" + std::string(10 + random.Below(30), 'w');
        str += strLine + pszEol;
        nLeft -= strLine.size() + 1;
    }
    str += "Last=" + std::string(nLeft - 6, 'z') + pszEol;
    return str;
}

// A text built to meet the lists' bounds: a name list that ends just under, at or over 2048 bytes,
// cut last names and names that a section after the cut has, repeats and case variants, line lists
// at and over 2048 bytes, and the line forms above.
std::string GeneratedText(CRandom& random, bool bMultiByte)
{
    static const char* const kEols[] = {"\r\n", "\n", "\r", "\n\r", "\r\r\n"};
    const char* pszEol = kEols[random.Below(5)];
    std::string strText;
    if (random.OneIn(3))
        strText += std::string("Before=header") + pszEol + "Alone" + pszEol;
    const size_t nTarget = random.OneIn(4) ? 10 + random.Below(1000) : 2035 + random.Below(25);
    std::vector<std::string> names;
    size_t nListed = 0;
    size_t nLastStart = 0;
    int nLine = 0;
    while (nListed < nTarget) {
        std::string strName;
        if (!names.empty() && random.OneIn(6)) {
            strName = CaseVariant(random, names[random.Below(names.size())]);
        } else if (random.OneIn(25)) {
            strName = "";  // "[]": not listed
        } else {
            const size_t nLeft = nTarget - nListed;
            strName = GeneratedName(random, nLeft <= 41 ? std::max<size_t>(nLeft, 2) - 1 : 1 + random.Below(40),
                                    bMultiByte);
        }
        strText += (random.OneIn(5) ? "[ " + strName + " ]" : "[" + strName + "]") + pszEol;
        if (!strName.empty()) {
            nLastStart = nListed;
            nListed += strName.size() + 1;
            names.push_back(strName);
        }
        if (random.OneIn(12)) {
            strText += LinesOfLength(random, 2040 + random.Below(12), pszEol);
        } else {
            for (size_t i = random.Below(6); i > 0; --i)
                strText += GeneratedLine(random, nLine++, bMultiByte) + pszEol;
        }
    }
    // Sections after the cut that the cut last name may name, among others.
    if (!names.empty() && nLastStart < 2046) {
        const std::string& strLast = names.back();
        for (size_t i = random.Below(4); i > 0; --i) {
            const size_t nCut = std::min(strLast.size(), 2046 - nLastStart - 1 + random.Below(3));
            const std::string strName =
                random.OneIn(2) ? CaseVariant(random, strLast.substr(0, nCut)) : GeneratedName(random, 5, bMultiByte);
            strText += "[" + strName + "]" + pszEol + GeneratedLine(random, nLine++, bMultiByte) + pszEol +
                       "After" + std::to_string(i) + "=cut" + pszEol;
        }
    }
    return strText;
}

}  // namespace

// The one-pass load keeps every rule of the list walk: over the corpus, and over texts of a fixed
// seed built to meet the lists' bounds, read in a single-byte code page and in a multi-byte one.
TEST(Loader, OnePassLoadsAsTheListWalk)
{
    const std::vector<std::string> corpus = CorpusTexts();
    for (const dip::ISystemCodePage* pCodePage : {static_cast<const dip::ISystemCodePage*>(nullptr),
                                                   static_cast<const dip::ISystemCodePage*>(&g_standIn932)}) {
        SCOPED_TRACE(pCodePage == nullptr ? "single-byte" : "multi-byte");
        for (const std::string& strText : corpus) {
            SCOPED_TRACE(strText.substr(0, 60));
            ExpectLoadsAsTheListWalk(strText, pCodePage);
        }
        CRandom random(0x5EED0019u);
        for (int i = 0; i < 400; ++i) {
            const std::string strText = GeneratedText(random, pCodePage != nullptr);
            SCOPED_TRACE("generated text " + std::to_string(i));
            ExpectLoadsAsTheListWalk(strText, pCodePage);
            if (HasFailure())
                return;  // one text to look at
        }
    }
}

// The refresh hands the reader the decrypted text in pieces as it decrypts it: a text of many
// pieces, with lines that cross them, loads as the same text in one piece, findings included.
TEST(Loader, DecryptedPiecesLoadAsTheWholeText)
{
    CRandom random(0x51EC35u);
    std::string strText;
    while (strText.size() < 300 * 1024)
        strText += GeneratedText(random, false);
    ScopedWorkDir dir;
    WriteFile("DeviceInfo", MakeDeviceInfo(strText));
    DeviceTable refreshed, whole;
    CTold refreshedTold, wholeTold;
    bool bRefreshed = false;
    ASSERT_EQ(dip::LoadDeviceTable("DeviceInfo", dip::GetDeviceInfoKey().c_str(), refreshed, bRefreshed, &refreshedTold),
              dip::kDecodeOk);
    const bool bWhole = dip::LoadDeviceTableFromText(strText.data(), strText.size(), whole, &wholeTold);
    EXPECT_EQ(bRefreshed, bWhole);
    EXPECT_TRUE(refreshed == whole);
    EXPECT_GT(whole.size(), 50u);
    EXPECT_EQ(refreshedTold.findings, wholeTold.findings);
    EXPECT_EQ(refreshedTold.settings, wholeTold.settings);
}
