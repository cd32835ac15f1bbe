// The library's profile reader against the system's own profile functions, in the ANSI code page
// the process runs under (Wine takes it from LC_ALL/LANG: 1252, 1251, 932 in CI). Every text, from
// the INI corpora and generated from a fixed seed, is written to a file for the system functions
// and handed to the reader in pieces of random sizes; both are then compared:
// - the raw lists as the loader reads them: the name list and each listed section's lines, in
//   zero-filled buffers of 2048 bytes and of 2050 (the loader's second look at a list that may be
//   cut), answers and bytes;
// - the load over each (the loader's own walk): its answer, the whole table and the findings;
// - the refresh's one-pass load of the text against the walk over the system's lists: the same.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "SystemProfileLists.h"
#include "profile/ProfileReader.h"
#include "support/ListWalk.h"
#include "support/TestSupport.h"
#include "table/DeviceLoader.h"
#include "table/DeviceTable.h"

using testsupport::ScopedWorkDir;

namespace {

// The reader over a text parsed in pieces of the sizes given (cycled), as a source of lists.
class CReaderLists : public dip::IProfileLists
{
public:
    CReaderLists(const std::string& strText, const std::vector<size_t>& pieces)
    {
        m_data.BeginParse(false);
        for (size_t nPos = 0, i = 0; nPos < strText.size(); ++i) {
            const size_t n = std::min(pieces[i % pieces.size()], strText.size() - nPos);
            m_data.ParsePiece(strText.data() + nPos, n);
            nPos += n;
        }
        m_data.EndParse();
    }
    uint32_t SectionNames(char* pszBuffer, uint32_t nSize) override { return m_data.SectionNames(pszBuffer, nSize); }
    uint32_t Section(const char* pszSection, char* pszBuffer, uint32_t nSize) override
    {
        return m_data.Section(pszSection, pszBuffer, nSize);
    }
    const char* SectionInPlace(const char* pszSection, uint32_t nSize, uint32_t* pnAnswer) override
    {
        return m_data.SectionInPlace(pszSection, nSize, pnAnswer);
    }

private:
    dip::CProfileData m_data;
};

std::string Escape(const std::string& str)
{
    std::string strOut;
    char sz[8];
    for (const unsigned char c : str) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            strOut += static_cast<char>(c);
        } else {
            std::snprintf(sz, sizeof sz, "\\x%02X", c);
            strOut += sz;
        }
    }
    return strOut;
}

// One list read into a zero-filled buffer of nSize, as answer and bytes.
template <typename Read>
std::string ListRead(uint32_t nSize, Read read)
{
    std::vector<char> buffer(nSize, '\0');
    const uint32_t nAnswer = read(buffer.data(), nSize);
    return std::to_string(nAnswer) + " " + Escape(std::string(buffer.data(), nSize));
}

struct CFindings : dip::ILoadObserver
{
    std::string strText;
    void OnFinding(const dip::LoadFindingInfo& f) override
    {
        strText += std::to_string(static_cast<int>(f.eFinding)) + " [" + Escape(f.strSection) + "] " +
                   Escape(f.strEntry) + "\n";
    }
};

std::string Dump(const dip::DeviceTable& table)
{
    std::string strOut;
    for (const auto& device : table) {
        strOut += "record " + Escape(std::string(device.first)) + "\n";
        for (const auto& setting : device.second)
            strOut += "  " + Escape(std::string(setting.first)) + " = " +
                      Escape(std::string(setting.second)) + "\n";
    }
    return strOut;
}

// Everything the comparison looks at, of one source of lists.
std::string Report(dip::IProfileLists& lists)
{
    std::ostringstream out;
    for (const uint32_t nSize : {dip::kNameListSize, dip::kNameListSize + 2})
        out << "names/" << nSize << ": "
            << ListRead(nSize, [&](char* p, uint32_t n) { return lists.SectionNames(p, n); }) << "\n";
    std::vector<char> names(dip::kNameListSize, '\0');
    lists.SectionNames(names.data(), dip::kNameListSize);
    for (size_t nPos = 0; nPos < names.size() && names[nPos] != '\0';) {
        const std::string strName(names.data() + nPos, strnlen(names.data() + nPos, names.size() - nPos));
        nPos += strName.size() + 1;
        for (const uint32_t nSize : {dip::kLineListSize, dip::kLineListSize + 2})
            out << "section [" << Escape(strName) << "]/" << nSize << ": "
                << ListRead(nSize, [&](char* p, uint32_t n) { return lists.Section(strName.c_str(), p, n); })
                << "\n";
    }
    dip::DeviceTable table;
    CFindings findings;
    const bool bLoaded = testsupport::LoadDeviceTableFromLists(lists, table, &findings);
    out << "load " << bLoaded << "\n" << Dump(table) << findings.strText;
    return out.str();
}

// Generated texts: the pieces the profile functions' rules turn on, mixed at random.
class CTextMaker
{
public:
    explicit CTextMaker(uint32_t nSeed) : m_random(nSeed) {}

    std::string Make()
    {
        m_names.clear();
        std::string strText;
        const int nShape = Pick(20);
        const int nLines = nShape == 0 ? 400 : nShape == 1 ? 2 : 1 + Pick(40);
        for (int n = 0; n < nLines; ++n)
            strText += Line(nShape) + LineEnd();
        if (Pick(4) == 0)
            strText.resize(strText.size() - Pick(static_cast<int>(std::min<size_t>(strText.size(), 3)) + 1));
        switch (Pick(12)) {
        case 0: return "\xEF\xBB\xBF" + strText;                         // UTF-8 (often invalid)
        case 1: return Utf16(strText, false);
        case 2: return Utf16(strText, true);
        default: return strText;
        }
    }

private:
    int Pick(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }

    std::string LineEnd()
    {
        static const char* const kEnds[] = {"\r\n", "\r\n", "\n", "\r", "\r\r\n", "\n\r"};
        return kEnds[Pick(6)];
    }

    std::string Space()
    {
        static const char* const kSpaces[] = {"", "", "", " ", "\t", "  ", "\x0B", "\xA0"};
        return kSpaces[Pick(8)];
    }

    // A two-byte character of the common multi-byte code pages, or what looks like half of one:
    // lead bytes whose second byte is syntax, a letter, a line end or nothing.
    std::string MultiByte()
    {
        static const char kTrails[] = "[]=;Aa\\@z \t\r\n";
        const char lead = static_cast<char>(Pick(2) == 0 ? 0x81 + Pick(0x1F) : 0xE0 + Pick(0x1D));
        switch (Pick(4)) {
        case 0: return std::string(1, lead) + kTrails[Pick(sizeof kTrails - 1)];
        case 1: return std::string(1, lead) + static_cast<char>(0x40 + Pick(0xBD));
        case 2: return std::string(1, lead);
        default: return std::string(1, static_cast<char>(0xA1 + Pick(0x3F)));  // one-byte kana
        }
    }

    std::string Word()
    {
        std::string str;
        const int nLength = Pick(10) == 0 ? 200 + Pick(120) : 1 + Pick(8);
        for (int n = 0; n < nLength; ++n) {
            const int nKind = Pick(12);
            if (nKind < 7)
                str += static_cast<char>((Pick(2) ? 'a' : 'A') + Pick(26));
            else if (nKind == 7)
                str += static_cast<char>('0' + Pick(10));
            else if (nKind == 8)
                str += static_cast<char>(0x80 + Pick(0x80));
            else if (nKind == 9)
                str += MultiByte();
            else if (nKind == 10)
                str += "&_- "[Pick(4)];
            else
                str += Pick(20) == 0 ? std::string(1, '\0') : std::string("=");
        }
        return str;
    }

    std::string Name()
    {
        if (!m_names.empty() && Pick(4) == 0) {
            std::string str = m_names[Pick(static_cast<int>(m_names.size()))];
            for (char& ch : str)
                if (Pick(3) == 0 && ch >= 'a' && ch <= 'z')
                    ch = static_cast<char>(ch - 'a' + 'A');
            return str;
        }
        std::string str;
        if (Pick(2) == 0) {
            char sz[40];
            std::snprintf(sz, sizeof sz, "%s_%04x&pid_%04x", Pick(2) ? "vid" : "VID", Pick(0x10000), Pick(0x10000));
            str = sz;
        } else {
            str = Word();
        }
        m_names.push_back(str);
        return str;
    }

    std::string Line(int nShape)
    {
        if (nShape == 0)  // many sections: the name list is cut
            return Pick(3) == 0 ? "k=v" : "[" + Name() + "]";
        switch (Pick(10)) {
        case 0:
        case 1: {
            std::string str = Space() + "[" + Space() + Name() + Space() + "]";
            if (Pick(5) == 0)
                str += Pick(2) ? "]" + Word() : Space() + Word();
            return str;
        }
        case 2: return Pick(2) ? ";" + Word() : Space() + ";[" + Name() + "]";
        case 3: return Pick(3) ? "" : Space();
        case 4: return Space() + Word();  // no '=' perhaps
        case 5: return Space() + "=" + Space() + Word();
        case 6: return "k=" + std::string(250 + Pick(12), 'x') + (Pick(8) == 0 ? std::string(1900, 'y') : "");
        default: return Space() + Word() + Space() + "=" + Space() + Word() + Space();
        }
    }

    // The text's bytes as UTF-16: ASCII stays, other bytes stand for characters of several scripts.
    std::string Utf16(const std::string& strText, bool bBigEndian)
    {
        static const uint16_t kOthers[] = {0x00E9, 0x00C9, 0x20AC, 0x0416, 0x0436, 0x4E2D, 0x30A2, 0x30E3,
                                           0xFF21, 0xFF41, 0xFF3B, 0xFF3D, 0xD83D, 0xDE00, 0x00A0, 0x3000};
        std::string strOut = bBigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const unsigned char c : strText) {
            const uint16_t wch = c < 0x80 ? c : kOthers[c % 16];
            const char lo = static_cast<char>(wch & 0xFF), hi = static_cast<char>(wch >> 8);
            strOut += bBigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return strOut;
    }

    std::mt19937 m_random;
    std::vector<std::string> m_names;
};

std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> files;
    std::stringstream dirs(DIP_CORPUS_DIRS);
    std::string strDir;
    while (std::getline(dirs, strDir, '|')) {
        WIN32_FIND_DATAA find;
        HANDLE hFind = FindFirstFileA((strDir + "\\*.ini").c_str(), &find);
        if (hFind == INVALID_HANDLE_VALUE)
            continue;
        do
            files.push_back(strDir + "\\" + find.cFileName);
        while (FindNextFileA(hFind, &find));
        FindClose(hFind);
    }
    return files;
}

}  // namespace

TEST(Differential, ReaderDeliversWhatTheSystemDelivers)
{
    if (const char* pszCodePage = std::getenv("DIP_EXPECT_ACP")) {
        ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(pszCodePage)))
            << "the locale did not reach Wine (LC_ALL, LOCPATH)";
    }
    CPINFO info = {};
    ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
    ScopedWorkDir dir;

    std::vector<std::pair<std::string, std::string>> texts;  // name, text
    for (const std::string& strFile : CorpusFiles())
        texts.emplace_back(strFile, testsupport::ReadFile(strFile));
    const size_t nCorpus = texts.size();
    ASSERT_GT(nCorpus, 30u) << DIP_CORPUS_DIRS;
    CTextMaker maker(20261226);
    for (int n = 0; n < 1500; ++n)
        texts.emplace_back("generated " + std::to_string(n), maker.Make());

    std::mt19937 random(7);
    int nDiffering = 0;
    int nOnePassDiffering = 0;
    for (size_t n = 0; n < texts.size(); ++n) {
        const std::string& strText = texts[n].second;
        const std::string strFile = dir.File("case-" + std::to_string(n) + ".ini");
        testsupport::WriteFile(strFile, strText);
        testsupport::CSystemProfileLists system(strFile);
        const std::vector<size_t> pieces = {1 + random() % 7, 1 + random() % 5000, 1 + random() % 3};
        CReaderLists reader(strText, pieces);
        const std::string strSystem = Report(system);
        const std::string strReader = Report(reader);

        // The refresh's own load, in one pass over the text, against the list walk over the
        // system's lists: the same answer, table and findings.
        dip::DeviceTable onePass, walked;
        CFindings onePassFindings, walkedFindings;
        const bool bOnePass = dip::LoadDeviceTableFromText(strText.data(), strText.size(), onePass, &onePassFindings);
        const bool bWalked = testsupport::LoadDeviceTableFromLists(system, walked, &walkedFindings);
        const std::string strOnePass = std::to_string(bOnePass) + "\n" + Dump(onePass) + onePassFindings.strText;
        const std::string strWalked = std::to_string(bWalked) + "\n" + Dump(walked) + walkedFindings.strText;
        if (strOnePass != strWalked && std::getenv("DIP_DIFFERENTIAL_KEEP") != nullptr) {
            const std::string strKeep = std::string(std::getenv("DIP_DIFFERENTIAL_KEEP")) + "\\case-" + std::to_string(n);
            testsupport::WriteFile(strKeep + ".ini", strText);
            testsupport::WriteFile(strKeep + ".onepass", strOnePass);
            testsupport::WriteFile(strKeep + ".walked", strWalked);
        }
        if (strOnePass != strWalked && ++nOnePassDiffering <= 5)
            ADD_FAILURE() << texts[n].first << " (text " << Escape(strText.substr(0, 300)) << ")\n"
                          << "one pass:\n" << strOnePass.substr(0, 2000) << "\nlist walk over the system's lists:\n"
                          << strWalked.substr(0, 2000);

        if (strSystem != strReader) {
            ++nDiffering;
            if (const char* pszKeep = std::getenv("DIP_DIFFERENTIAL_KEEP")) {  // a directory
                const std::string strKeep = std::string(pszKeep) + "\\case-" + std::to_string(n);
                testsupport::WriteFile(strKeep + ".ini", strText);
                testsupport::WriteFile(strKeep + ".system", strSystem);
                testsupport::WriteFile(strKeep + ".reader", strReader);
            }
            if (nDiffering <= 5) {
                size_t nAt = 0;
                while (nAt < strSystem.size() && nAt < strReader.size() && strSystem[nAt] == strReader[nAt])
                    ++nAt;
                const size_t nFrom = strSystem.rfind('\n', nAt) == std::string::npos ? 0 : strSystem.rfind('\n', nAt) + 1;
                ADD_FAILURE() << texts[n].first << " (text " << Escape(strText.substr(0, 300)) << ")\n"
                              << "system: " << strSystem.substr(nFrom, 300) << "\n"
                              << "reader: " << strReader.substr(nFrom, 300);
            }
        }
        DeleteFileA(strFile.c_str());
    }
    std::cout << "code page " << GetACP() << " (at most " << info.MaxCharSize << " bytes a character): "
              << texts.size() << " texts (" << nCorpus << " from the corpora), " << nDiffering
              << " differing, " << nOnePassDiffering << " loading otherwise in one pass\n";
    EXPECT_EQ(nDiffering, 0);
    EXPECT_EQ(nOnePassDiffering, 0);
}

// The cases measured with the system's functions, as the refresh loads them: in code page 932 a
// two-byte character's second byte is never syntax and names compare as characters; in the
// single-byte code pages the same bytes are read one by one.
TEST(Differential, MultiByteCharactersAreNeverSyntax)
{
    CPINFO info = {};
    ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
    const bool b932 = GetACP() == 932;
    if (!b932) {
        ASSERT_EQ(info.MaxCharSize, 1u);
    }
    struct Case
    {
        const char* pszName;
        std::string strText;
        std::string strSingleByte;  // the table under 1252 and 1251
        std::string strMultiByte;   // under 932
    };
    const Case kCases[] = {
        {"a trail byte ']' after the last bracket", std::string("[VID_1&PID_2] \x83\x5D\r\nk=v\r\n"),
         "record VID_1&PID_2] \\x83\n  k = v\n", "record VID_1&PID_2\n  k = v\n"},
        // Two sections under 932, but the table's keys are upper-cased byte by byte: one record.
        {"trail bytes 'A' and 'a' are no letters", std::string("[\x83\x41]\r\nk=1\r\n[\x83\x61]\r\nj=2\r\n"),
         "record \\x83A\n  k = 1\n", "record \\x83A\n  j = 2\n  k = 1\n"},
        {"a trail byte '=' splits nothing", std::string("[A]\r\nkey\x81=value\r\n"),
         "record A\n  key\\x81 = value\n", ""},
        {"a lead byte takes the line end along", std::string("[A]\r\nk=v\x83\nw=x\r\n"),
         "record A\n  k = v\\x83\n  w = x\n", "record A\n  k = v\\x81Ew\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        dip::DeviceTable table;
        dip::LoadDeviceTableFromText(c.strText.data(), c.strText.size(), table);
        EXPECT_EQ(Dump(table), b932 ? c.strMultiByte : c.strSingleByte);
    }
}
