// Tests of the portable profile reader: the name list and the section lists it delivers, how they
// are cut to a buffer, the byte order marks, and reading files.
#include "profile/ProfileReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "support/TestSupport.h"

using namespace dip;  // the library's internals

using namespace std::string_literals;

namespace {

// What one list read delivers: the answer and exactly the bytes it wrote.
struct Answer
{
    uint32_t nRet;
    std::string strWritten;
};

constexpr size_t kSlack = 16;  // bytes past the buffer that must stay untouched

// Runs a read twice, over buffers pre-filled with two different bytes: a byte is written when
// both runs agree on it. Fails when the written bytes are not a prefix of the buffer.
template <typename Read>
Answer Measure(uint32_t nSize, Read read)
{
    std::vector<char> a(nSize + kSlack, '\xCC');
    std::vector<char> b(nSize + kSlack, '\x33');
    const uint32_t nRetA = read(a.data(), nSize);
    const uint32_t nRetB = read(b.data(), nSize);
    EXPECT_EQ(nRetA, nRetB);
    size_t nWritten = 0;
    while (nWritten < a.size() && a[nWritten] == b[nWritten])
        ++nWritten;
    for (size_t i = nWritten; i < a.size(); ++i) {
        if (a[i] != '\xCC' || b[i] != '\x33') {
            ADD_FAILURE() << "byte " << i << " written after a gap";
            break;
        }
    }
    EXPECT_LE(nWritten, nSize) << "written past the buffer";
    return Answer{nRetA, std::string(a.data(), nWritten)};
}

Answer Names(const dip::CProfileData& data, uint32_t nSize = 2048)
{
    return Measure(nSize, [&](char* p, uint32_t n) { return data.SectionNames(p, n); });
}

Answer Lines(const dip::CProfileData& data, const std::string& strName, uint32_t nSize = 2048)
{
    return Measure(nSize, [&](char* p, uint32_t n) { return data.Section(strName.c_str(), p, n); });
}

dip::CProfileData ParseText(const std::string& strIni)
{
    dip::CProfileData data;
    data.Parse(strIni.data(), strIni.size());
    return data;
}

// Bytes with the control and high ones spelled out, for readable failures.
std::string Shown(const std::string& str)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string strOut;
    for (const char ch : str) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            strOut += ch;
        } else {
            strOut += "\\x";
            strOut += kHex[b >> 4];
            strOut += kHex[b & 15];
        }
    }
    return strOut;
}

#define EXPECT_ANSWER(answer, nExpectedRet, strExpected)              \
    do {                                                              \
        const Answer answer_ = (answer);                              \
        EXPECT_EQ(Shown(answer_.strWritten), Shown(strExpected));     \
        EXPECT_EQ(answer_.nRet, static_cast<uint32_t>(nExpectedRet)); \
    } while (0)

// The answer for a list that fits: the characters before its final NUL, 0 for an empty one.
uint32_t CompleteRet(const std::string& strList)
{
    return strList == "\0"s || strList == "\0\0"s ? 0 : static_cast<uint32_t>(strList.size() - 1);
}

struct NamesCase
{
    const char* pszWhat;
    std::string strIni;
    std::string strList;  // the whole list as written, its final NUL included
};

const NamesCase kNamesCases[] = {
    {"file order, duplicates included", "[A]\n[B]\n[A]\n[a]\n", "A\0B\0A\0a\0\0"s},
    {"white space inside the brackets and around them",
     "[  Spaced  ]\n[\tTabbed\t]\n  [Indented]\n[ In ner ]\n[B]   \n\x1A[Sub]\n[\x0B\x0C" "Vt\x1A]\n",
     "Spaced\0Tabbed\0Indented\0In ner\0B\0Sub\0Vt\0\0"s},
    {"text after the last bracket is ignored", "[A] trailing\n[C] ;comment\n[D]x=y\n[x]=y\n",
     "A\0C\0D\0x\0\0"s},
    {"the name runs to the last bracket", "[B]junk]\n[A] ]\n[A[B]\n[[C]]\n[D]E]\n[]F]\n[]]\n",
     "B]junk\0A]\0A[B\0[C]\0D]E\0]F\0]\0\0"s},
    {"names are taken as written", "[a=b]\n[\"Quoted\"]\n[;F]\n[#G]\n[vid_abcd&pid_1234]\n[\xA0" "B\xA0]\n",
     "a=b\0\"Quoted\"\0;F\0#G\0vid_abcd&pid_1234\0\xA0" "B\xA0\0\0"s},
    {"empty names are not listed", "[]\n[ ]\n[X]\n[\t]\n", "X\0\0"s},
    {"no header: comments, '#' lines, a bracket without its pair", ";[D]\n#[E]\n[Broken\nk=v\n",
     "\0"s},
    {"lines before the first header make no name", "k=v\nother\n[A]\nx=1\n", "A\0\0"s},
    {"NUL ends a name; a line starting with NUL is no header", "[B\0C]\n\0[D]\n[\0E]\n[F]\0]\n"s,
     "B\0F]\0\0"s},
    {"characters that are not white space", "\xA0[N]\n[\x01" "A\x1B]\n[\x7F" "B\x85]\n",
     "\x01" "A\x1B\0\x7F" "B\x85\0\0"s},
    {"every kind of line end", "[A]\r[B]\r\n[C]\n\r[D]\r\r\n[E]\n\n[F]", "A\0B\0C\0D\0E\0F\0\0"s},
};

TEST(ProfileReader, ListsSectionNames)
{
    for (const NamesCase& c : kNamesCases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_ANSWER(Names(ParseText(c.strIni)), CompleteRet(c.strList), c.strList);
    }
}

struct LinesCase
{
    const char* pszWhat;
    std::string strIni;
    std::string strSection;
    std::string strList;  // as written: "\0\0" for an empty answer
};

const LinesCase kLinesCases[] = {
    // Trimming and splitting.
    {"trimmed around key and value", "[S]\n  key  =  value  \n\tkey2\t=\tvalue2\t\n", "S",
     "key=value\0key2=value2\0\0"s},
    {"inner white space stays, split at the first '='", "[S]\nk6 = a  b \nk4 = a = b\n", "S",
     "k6=a  b\0k4=a = b\0\0"s},
    {"empty values", "[S]\nkey3 =\nk5= \n", "S", "key3=\0k5=\0\0"s},
    {"empty key", "[S]\n= v4\n", "S", "=v4\0\0"s},
    {"empty key and value", "[S]\n   =   \n", "S", "=\0\0"s},
    {"leading equals signs", "[S]\n==v\n", "S", "==v\0\0"s},
    {"further equals signs stay", "[S]\nk=a=b\nk2==v\nk3=a==b=\n", "S", "k=a=b\0k2==v\0k3=a==b=\0\0"s},
    {"lines without '='", "[S]\njustaline\nanother line here\n", "S", "justaline\0another line here\0\0"s},
    {"quotes are kept", "[S]\nq1=\"value\"\nq2='value'\n\"qkey\"=v\nq6=\"\"\n", "S",
     "q1=\"value\"\0q2='value'\0\"qkey\"=v\0q6=\"\"\0\0"s},
    {"no inline comments", "[S]\nk2=v2 ;not a comment\nk3=v3 # nor this\n", "S",
     "k2=v2 ;not a comment\0k3=v3 # nor this\0\0"s},
    {"';' lines are comments, '#' lines are not", "[S]\n;comment\n  ;indented=1\n;[D]\n#hash=x\n#[E]\n",
     "S", "#hash=x\0#[E]\0\0"s},
    {"blank lines give nothing", "[S]\n\n   \n\t\nk=v\n\n\x0B\x1A\n", "S", "k=v\0\0"s},
    {"a bracket without its pair is a line", "[S]\n[Broken\n[a=b\nk=v", "S", "[Broken\0[a=b\0k=v\0\0"s},
    {"trimmed white space: VT, FF, SUB", "[S]\n\x0B\x0C\x1Ak\x1A=\x1Av\x0B\x0C\x1A\n", "S", "k=v\0\0"s},
    {"kept: NBSP, controls, DEL, 0x85",
     "[S]\n\xA0k\xA0=\xA0v\xA0\n\x01" "a=b\x1B\n\x1C\x1D\x1E\x1F" "c=d\x7F\x85\n", "S",
     "\xA0k\xA0=\xA0v\xA0\0\x01" "a=b\x1B\0\x1C\x1D\x1E\x1F" "c=d\x7F\x85\0\0"s},
    {"duplicate and case-variant keys all delivered", "[S]\nk=v1\nk=v2\nK=v3\nother=x\nk=v4\nk\nk=\n",
     "S", "k=v1\0k=v2\0K=v3\0other=x\0k=v4\0k\0k=\0\0"s},
    {"every kind of line end", "[S]\r\na=1\rb=2\nc=3\r\r\nd=4\n\re=5", "S", "a=1\0b=2\0c=3\0d=4\0e=5\0\0"s},

    // Runs of lines with an empty key.
    {"a run keeps its first line", "[S]\n=a\n=b\n==v\n =c\n", "S", "=a\0\0"s},
    {"blank lines do not end a run", "[S]\n=a\n\n  \n=b\n", "S", "=a\0\0"s},
    {"a comment ends a run", "[S]\n=a\n;c\n=b\n", "S", "=a\0=b\0\0"s},
    {"a key ends a run", "[S]\n=a\nk=v\n=b\n", "S", "=a\0k=v\0=b\0\0"s},
    {"a new section starts afresh", "[S]\n=a\n[T]\n=b\n", "T", "=b\0\0"s},
    {"a key cut to nothing by NUL starts a run", "[S]\nk=1\n\0abc\n=b\n"s, "S", "k=1\0\0"s},
    {"a NUL key with a value is delivered", "[S]\nk=1\n\0=x\n=y\n"s, "S", "k=1\0=x\0\0"s},

    // NUL bytes end the name, key or value they are in.
    {"NUL ends the value", "[S]\nk=v\0hidden\nk2=v2 \0x\n"s, "S", "k=v\0k2=v2 \0\0"s},
    {"NUL ends the key", "[S]\nk\0z=1\nk2 \0=2\n"s, "S", "k=1\0k2 =2\0\0"s},
    {"NUL ends the section name", "[B\0C]\nk=v\n"s, "B", "k=v\0\0"s},

    // Finding the section.
    {"ASCII case folding", "[vid_abcd&pid_1234]\nk=v\n", "VID_ABCD&PID_1234", "k=v\0\0"s},
    {"bytes above 127 equal themselves", "[Caf\xE9]\nk=v\n", "CAF\xE9", "k=v\0\0"s},
    {"but do not fold", "[Caf\xE9]\nk=v\n", "Caf\xC9", "\0\0"s},
    {"nor do 0x8A and 0x9A", "[\x8Ax]\nk=v\n", "\x9Ax", "\0\0"s},
    {"letters fold in every byte of long names", "[abcdefghijklmnopq]\nk=v\n", "ABCDEFGHIJKLMNOPQ",
     "k=v\0\0"s},
    {"'Z' folds at a word's last byte", "[1234567z]\nk=v\n", "1234567Z", "k=v\0\0"s},
    {"'@' is no letter", "[@az]\nk=v\n", "`AZ", "\0\0"s},
    {"nor is '^'", "[z^]\nk=v\n", "Z~", "\0\0"s},
    {"nor is '['", "[x[y]\nk=v\n", "X{Y", "\0\0"s},
    {"the name asked for is not trimmed", "[lower]\nk=v\n", " lower", "\0\0"s},
    {"trailing white space in the name asked for", "[lower]\nk=v\n", "lower ", "\0\0"s},
    {"a tab in the name asked for", "[lower]\nk=v\n", "\tlower", "\0\0"s},
    {"an absent section", "[A]\nk=v\n", "B", "\0\0"s},
    {"only the first of duplicates", "[A]\nk1=1\n[B]\nx=1\n[A]\nk2=2\n[a]\nk3=3\n", "A", "k1=1\0\0"s},
    {"a case variant finds the first too", "[A]\nk1=1\n[A]\nk2=2\n[a]\nk3=3\n", "a", "k1=1\0\0"s},
    {"an empty first section hides a later one", "[A]\n[A]\nk=v\n", "A", "\0\0"s},
    {"\"\" reads the lines before the first header", "pre=1\n;c\nline\n[A]\nk=v\n[]\nx=1\n", "",
     "pre=1\0line\0\0"s},
    {"\"\" never reads [] or [ ]", "[]\nx=1\n[ ]\ny=2\n", "", "\0\0"s},
    {"only blank and comment lines", "[A]\n\n;c\n  ;d\n\n[B]\nk=v\n", "A", "\0\0"s},
    {"no lines at the end of the file", "[B]\nk=v\n[A]", "A", "\0\0"s},
    {"lines without '=' only", "[S]\nabcd\nef\n", "S", "abcd\0ef\0\0"s},
    {"a header's trailing text is lost", "[D]x=y\nk=v\n", "D", "k=v\0\0"s},
};

TEST(ProfileReader, DeliversSectionLines)
{
    for (const LinesCase& c : kLinesCases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_ANSWER(Lines(ParseText(c.strIni), c.strSection), CompleteRet(c.strList), c.strList);
    }
}

// Files with a byte order mark are converted to the ANSI code page (Windows-1252) as Windows does;
// without one the bytes pass unchanged.
const LinesCase kEncodingCases[] = {
    {"no mark: all high bytes unchanged", "[S]\nk=\x80\x81\x8D\x8F\x90\x9D\xC9\xFF\n", "S",
     "k=\x80\x81\x8D\x8F\x90\x9D\xC9\xFF\0\0"s},
    {"UTF-8: 1252 characters", "\xEF\xBB\xBF[Caf\xC3\xA9]\nk=\xE2\x82\xAC\xC5\xA0\xC2\x81\xC3\xBF\n",
     "Caf\xE9", "k=\x80\x8A\x81\xFF\0\0"s},
    {"UTF-8: no 1252 character, or U+0080", "\xEF\xBB\xBF[S]\nk=\xE4\xB8\xAD|\xC2\x80|\xE2\x80\x8B\n", "S",
     "k=?|?|?\0\0"s},
    {"UTF-8: best fit", "\xEF\xBB\xBF[S]\nk=\xC4\x80\xC4\x8D\xEF\xBC\xA1\xE2\x80\x83" "x\n", "S",
     "k=AcA x\0\0"s},
    {"UTF-8: a character beyond U+FFFF gives two", "\xEF\xBB\xBF[S]\nk=\xF0\x9F\x98\x80|\n", "S",
     "k=??|\0\0"s},
    {"UTF-8: invalid sequences",
     "\xEF\xBB\xBF[S]\na=\xC0\x80|\nb=\xED\xA0\x80|\nc=\xE4\xB8|\nd=\xF4\x90\x80\x80|\ne=\xFF\xFE|\n"
     "f=\xE0\x80\x80|\ng=\xE4x\nh=\xC2\xC2\xA9\ni=\xE4\xB8",
     "S", "a=??|\0b=??|\0c=?|\0d=???|\0e=??|\0f=??|\0g=?x\0h=?\xA9\0i=?\0\0"s},
    {"UTF-8: converted look-alikes are no syntax",
     "\xEF\xBB\xBF[S]\nk=\xE3\x80\x80v\xE3\x80\x80\na \xEF\xBC\x9D b\n\xCD\xBEx=1\n", "S",
     "k= v \0a = b\0;x=1\0\0"s},
    {"UTF-8: a name with a converted character cannot be asked for", "\xEF\xBB\xBF[\xE4\xB8\xAD]\nk=v\n",
     "?", "\0\0"s},
    {"UTF-8: nor one with a best fit", "\xEF\xBB\xBF[\xC4\x80]\nk=v\n[A]\nk=w\n", "A", "k=w\0\0"s},
    {"UTF-8: the mark only at the start", "\xEF\xBB\xBF[S]\nk=\xEF\xBB\xBFv\n", "S", "k=?v\0\0"s},
    {"UTF-8: NUL ends the value", "\xEF\xBB\xBF[S]\nk=v\0w\n"s, "S", "k=v\0\0"s},
    {"a partial mark is text", "\xEF\xBB[A]\nk=1\n", "\xEF\xBB[A]", "\0\0"s},
    {"a partial mark is a line before any header", "\xEF\xBB[A]\nk=1\n", "", "\xEF\xBB[A]\0k=1\0\0"s},
    {"UTF-16LE", "\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE9\0\xAC\x20\x00\x4E\0\xD8\n\0"s, "S",
     "k=\xE9\x80??\0\0"s},
    {"UTF-16LE: NUL ends the value", "\xFF\xFE[\0S\0]\0\n\0k\0=\0v\0\0\0w\0"s, "S", "k=v\0\0"s},
    {"UTF-16BE", "\xFE\xFF\0[\0S\0]\0\n\0k\0=\0\xE9\x20\xAC"s, "S", "k=\xE9\x80\0\0"s},
    {"UTF-16LE without a mark is 8-bit text", "[\0S\0]\0\n\0k\0=\0v\0"s, "S", "\0\0"s},
};

TEST(ProfileReader, ConvertsMarkedFilesToAnsi)
{
    for (const LinesCase& c : kEncodingCases) {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_ANSWER(Lines(ParseText(c.strIni), c.strSection), CompleteRet(c.strList), c.strList);
    }
    // Names are converted the same way.
    EXPECT_ANSWER(Names(ParseText("\xEF\xBB\xBF[\xE4\xB8\xAD]\n[Caf\xC3\xA9]\n[\xC4\x80]\n")), 9,
                  "?\0Caf\xE9\0A\0\0"s);
    EXPECT_ANSWER(Names(ParseText("\xFE\xFF\0[\0\xE9\0]"s)), 2, "\xE9\0\0"s);
    EXPECT_ANSWER(Names(ParseText("[\0S\0]\0\n\0"s)), 0, "\0"s);
    EXPECT_ANSWER(Names(ParseText("\xEF\xBB\xBF")), 0, "\0"s);
}

struct SizeCase
{
    uint32_t nSize;
    std::string strWritten;
    uint32_t nRet;
};

TEST(ProfileReader, CutsNameListToBuffer)
{
    const dip::CProfileData data = ParseText("[ab]\n[cd]\n");  // "ab\0cd\0\0", 7 bytes
    const SizeCase kCases[] = {
        {0, "", 0},
        {1, "\0"s, 0},
        {2, "\0\0"s, 0},
        {3, "a\0\0"s, 1},
        {5, "ab\0\0\0"s, 3},
        {6, "ab\0c\0\0"s, 4},       // one byte short: the last name loses a character
        {7, "ab\0cd\0\0"s, 5},      // exactly filled: answered as cut
        {8, "ab\0cd\0\0"s, 6},      // one byte to spare
        {100, "ab\0cd\0\0"s, 6},
    };
    for (const SizeCase& c : kCases) {
        SCOPED_TRACE(c.nSize);
        EXPECT_ANSWER(Names(data, c.nSize), c.nRet, c.strWritten);
    }

    const dip::CProfileData empty = ParseText("k=v\n");
    for (const SizeCase& c : {SizeCase{0, "", 0}, SizeCase{1, "\0"s, 0}, SizeCase{2, "\0"s, 0},
                              SizeCase{100, "\0"s, 0}}) {
        SCOPED_TRACE(c.nSize);
        EXPECT_ANSWER(Names(empty, c.nSize), c.nRet, c.strWritten);
    }
    EXPECT_EQ(data.SectionNames(nullptr, 100), 0u);
}

TEST(ProfileReader, CutsSectionListToBuffer)
{
    const dip::CProfileData data = ParseText("[S]\nab=cd\nef=gh\n[E]\n");  // "ab=cd\0ef=gh\0\0", 13 bytes
    const SizeCase kCases[] = {
        {0, "", 0},
        {1, "\0"s, 0},                 // one NUL: never past the buffer
        {2, "\0\0"s, 0},
        {3, "a\0\0"s, 1},
        {4, "ab\0\0"s, 2},             // no '=' left
        {5, "ab=\0\0"s, 3},            // a key with an empty value
        {8, "ab=cd\0\0\0"s, 6},        // an empty string follows
        {9, "ab=cd\0e\0\0"s, 7},
        {12, "ab=cd\0ef=g\0\0"s, 10},  // one byte short
        {13, "ab=cd\0ef=gh\0\0"s, 11}, // exactly filled: answered as cut
        {14, "ab=cd\0ef=gh\0\0"s, 12},
        {100, "ab=cd\0ef=gh\0\0"s, 12},
    };
    for (const SizeCase& c : kCases) {
        SCOPED_TRACE(c.nSize);
        EXPECT_ANSWER(Lines(data, "S", c.nSize), c.nRet, c.strWritten);
    }

    for (const char* pszName : {"E", "absent"}) {
        SCOPED_TRACE(pszName);
        for (const SizeCase& c : {SizeCase{0, "", 0}, SizeCase{1, "\0"s, 0}, SizeCase{2, "\0\0"s, 0},
                                  SizeCase{3, "\0\0"s, 0}, SizeCase{100, "\0\0"s, 0}}) {
            SCOPED_TRACE(c.nSize);
            EXPECT_ANSWER(Lines(data, pszName, c.nSize), c.nRet, c.strWritten);
        }
    }
    char ch = 'x';
    EXPECT_EQ(data.Section("S", nullptr, 100), 0u);
    EXPECT_EQ(data.Section(nullptr, &ch, 1), 0u);
    EXPECT_EQ(ch, '\0');
}

// The loader reads both lists into 2048 bytes.
TEST(ProfileReader, CutsAtTheLoadersBufferSize)
{
    for (const size_t nList : {2047u, 2048u, 2049u}) {
        SCOPED_TRACE(nList);
        const std::string strName(nList - 2, 'N');  // one name: the list is the name and two NULs
        const dip::CProfileData data = ParseText("[" + strName + "]\nk=v\n");
        const std::string strListed = strName.substr(0, std::min<size_t>(strName.size(), 2046));
        EXPECT_ANSWER(Names(data), 2046, strListed + "\0\0"s);
        // A name cut in the list cannot be read back.
        EXPECT_EQ(Lines(data, strListed).nRet, nList == 2049 ? 0u : 4u);
    }

    const std::string strLong(3000, 'x');
    const dip::CProfileData data = ParseText("[S]\nk=" + strLong + "\nnext=1\n[T]\na=" +
                                             std::string(253, 'a') + "\nb=" + std::string(254, 'b') +
                                             "\nc=" + std::string(998, 'c') + "\n");
    EXPECT_ANSWER(Lines(data, "S"), 2046, "k=" + strLong.substr(0, 2044) + "\0\0"s);
    EXPECT_ANSWER(Lines(data, "T"), 1514,
                  "a=" + std::string(253, 'a') + "\0b="s + std::string(254, 'b') + "\0c="s +
                      std::string(998, 'c') + "\0\0"s);
}

// Input of any size is parsed within fixed bounds: 64 KiB of each list, of each name, key and
// value, and 16 MiB of line lists altogether; the structure of a line is followed to its end.
TEST(ProfileReader, KeepsBoundedPartsOfHugeInput)
{
    const std::string strSpaces(100000, ' ');
    {
        SCOPED_TRACE("a header name between long runs of white space");
        const dip::CProfileData data = ParseText("[" + strSpaces + "A" + strSpaces + "]\nk=v\n");
        EXPECT_ANSWER(Names(data), 2, "A\0\0"s);
        EXPECT_ANSWER(Lines(data, "A"), 4, "k=v\0\0"s);
    }
    {
        SCOPED_TRACE("a value after a long run of white space");
        const dip::CProfileData data = ParseText("[S]\nk=" + strSpaces + "v" + strSpaces + "\n");
        EXPECT_ANSWER(Lines(data, "S"), 4, "k=v\0\0"s);
    }
    {
        SCOPED_TRACE("the last ']' far beyond the kept part of a line");
        const std::string strTail(100000, 'z');
        const dip::CProfileData data = ParseText("[A]" + strTail + "]\nk=v\n[B]\nx=1\n[A]\ny=2\n");
        EXPECT_ANSWER(Names(data), 2046, "A]" + strTail.substr(0, 2044) + "\0\0"s);
        EXPECT_ANSWER(Lines(data, "B"), 4, "x=1\0\0"s);
        EXPECT_ANSWER(Lines(data, "A"), 4, "y=2\0\0"s);  // the first [A...] was another name
        EXPECT_EQ(Lines(data, "A]" + strTail.substr(0, 65534)).nRet, 0u);
    }
    {
        SCOPED_TRACE("a bracket without its pair far into a line");
        const dip::CProfileData data = ParseText("[S]\n[" + std::string(100000, 'y') + "\nk=v\n");
        EXPECT_ANSWER(Names(data), 2, "S\0\0"s);
        EXPECT_ANSWER(Lines(data, "S"), 2046, "[" + std::string(2045, 'y') + "\0\0"s);
    }
    {
        SCOPED_TRACE("a NUL early in a long key or name");
        const std::string strFill(5000, 'x');
        const dip::CProfileData data =
            ParseText("[S]\nk\0"s + strFill + "=v\n[B\0"s + strFill + "]\nb=1\n");
        EXPECT_ANSWER(Names(data), 4, "S\0B\0\0"s);
        EXPECT_ANSWER(Lines(data, "S"), 4, "k=v\0\0"s);
        EXPECT_ANSWER(Lines(data, "B"), 4, "b=1\0\0"s);
    }
    {
        SCOPED_TRACE("a list longer than kept, read into a larger buffer");
        std::string strIni = "[S]\n";
        for (int i = 0; i < 10000; ++i)
            strIni += "key" + std::to_string(i) + "=value\n";
        const dip::CProfileData data = ParseText(strIni);
        const Answer answer = Lines(data, "S", 1 << 20);
        EXPECT_EQ(answer.nRet, 65536u);
        ASSERT_EQ(answer.strWritten.size(), 65538u);
        EXPECT_EQ(answer.strWritten.substr(0, 22), "key0=value\0key1=value\0"s);
        EXPECT_EQ(answer.strWritten.substr(65536), "\0\0"s);
        EXPECT_EQ(Lines(data, "S").nRet, 2046u);
    }
    {
        SCOPED_TRACE("the line store used up: later sections read as absent");
        std::string strIni;
        const std::string strLine = "k=" + std::string(1000, 'v') + "\n";
        for (int nSection = 0; nSection < 400; ++nSection) {
            strIni += "[S" + std::to_string(nSection) + "]\n";
            for (int i = 0; i < 64; ++i)
                strIni += strLine;
        }
        const dip::CProfileData data = ParseText(strIni);  // 25 MiB of lines
        EXPECT_EQ(Names(data).nRet, 1890u);
        EXPECT_EQ(Lines(data, "S0").nRet, 2046u);
        EXPECT_EQ(Lines(data, "S200").nRet, 2046u);
        EXPECT_EQ(Lines(data, "S399").nRet, 0u);
    }
}

// The line of every entry of a delivered list, walked as a loader walks it; pszSection nullptr:
// the name list.
std::vector<uint32_t> EntryLines(const dip::CProfileData& data, const char* pszSection)
{
    std::vector<char> buffer(70000);
    const uint32_t nSize = static_cast<uint32_t>(buffer.size());
    const uint32_t nRet = pszSection == nullptr ? data.SectionNames(buffer.data(), nSize)
                                                : data.Section(pszSection, buffer.data(), nSize);
    std::vector<uint32_t> lines;
    for (uint32_t nPos = 0; nPos < nRet; nPos += static_cast<uint32_t>(std::strlen(buffer.data() + nPos)) + 1)
        lines.push_back(pszSection == nullptr ? data.NameLine(nPos) : data.SectionLine(pszSection, nPos));
    return lines;
}

// Lines as UTF-16LE with its mark (the text is ASCII).
std::string Utf16Le(const std::string& str)
{
    std::string strOut = "\xFF\xFE";
    for (const char ch : str) {
        strOut += ch;
        strOut += '\0';
    }
    return strOut;
}

struct LineNumberCase
{
    const char* pszWhat;
    std::string strIni;
    std::vector<uint32_t> names;      // the line of each listed name
    const char* pszSection;
    std::vector<uint32_t> sectionLines;  // the line of each line pszSection delivers
};

const LineNumberCase kLineNumberCases[] = {
    {"headers, blank lines between", "[A]\n[B]\n\n\n  [C]  \n[]\n[D]", {1, 2, 5, 7}, "C", {}},
    {"lines after comments, blank and white-space lines", "[S]\n;c\n\n \t \nk=v\n\t x \n#h\n", {1}, "S",
     {5, 6, 7}},
    {"lines before the first header", "k=1\n;c\nj=2\n[A]\n", {4}, "", {1, 3}},
    {"dropped empty keys and a bracket without its pair", "[S]\n=a\n\n=b\nk=v\n=c\n[Broken\n", {1}, "S",
     {2, 5, 6, 7}},
    {"NUL inside a line", "[S]\nk=v\0junk\nx\0\n\0\n[B\0C]\ny\n"s, {1, 5}, "S", {2, 3}},
    {"CR only", "[A]\rk=1\r\rj=2\r", {1}, "A", {2, 4}},
    {"CR LF", "[A]\r\n\r\nk=1\r\nj=2", {1}, "A", {3, 4}},
    {"mixed: CR LF, CR, LF, CR CR LF, LF CR", "[A]\r\na=1\rb=2\nc=3\r\r\nd=4\n\re=5\n\n\r\r[B]\rx=1\r\ny=2",
     {1, 9}, "A", {2, 3, 4, 5, 6}},
    {"CR CR LF after blank lines, CR CR without LF", "[A]\r\r\r\nk=1\r\rj=2\n\n\r\nz", {1}, "A", {3, 5, 8}},
    {"the first section of a name", "[A]\nk1=1\n[B]\nb=1\n[a]\nk2=2\n", {1, 3, 5}, "a", {2}},
    {"a later section of the name when the first has no lines", "[A]\n[A]\nk=1\n", {1, 2}, "A", {}},
    {"UTF-8 with its mark", "\xEF\xBB\xBF[A]\n\xC3\xA9=1\n\xE4\xB8\xAD\r\nk=v\n", {1}, "A", {2, 3, 4}},
    {"UTF-16LE", Utf16Le("[A]\r\n;x\r\n\r\nk=v\r\n[B]\rj=1\r\rl=2\n"), {1, 5}, "A", {4}},
    {"UTF-16LE, second section", Utf16Le("[A]\r\n;x\r\n\r\nk=v\r\n[B]\rj=1\r\rl=2\n"), {1, 5}, "B", {6, 8}},
    {"a comment longer than a read piece", "[S]\n;" + std::string(70000, 'x') + "\r\nk=v\r\n", {1}, "S", {3}},
    {"a line across the end of a read piece",
     "[S]\n" + std::string(40000, ' ') + "k=" + std::string(30000, 'x') + "\r\nj=1\r\n", {1}, "S", {2, 3}},
    {"CR LF split by the end of a read piece", "[S]\n" + std::string(65536 - 5, ' ') + "\r\nk=v\n", {1}, "S", {3}},
    {"CR CR LF split by the end of a read piece", "[S]\n" + std::string(65536 - 5, 'x') + "\r\r\nk=v\n", {1}, "S",
     {2, 3}},
};

TEST(ProfileReader, TellsTheLineOfEachEntry)
{
    for (const LineNumberCase& c : kLineNumberCases) {
        SCOPED_TRACE(c.pszWhat);
        const dip::CProfileData data = ParseText(c.strIni);
        EXPECT_EQ(EntryLines(data, nullptr), c.names);
        EXPECT_EQ(EntryLines(data, c.pszSection), c.sectionLines);
        // Streamed a byte at a time, a line end split between pieces counts the same.
        dip::CProfileData streamed;
        streamed.BeginParse();
        for (const char& ch : c.strIni)
            streamed.ParsePiece(&ch, 1);
        streamed.EndParse();
        EXPECT_EQ(EntryLines(streamed, nullptr), c.names);
        EXPECT_EQ(EntryLines(streamed, c.pszSection), c.sectionLines);
    }
}

TEST(ProfileReader, TellsLinesOnlyWhereAKeptEntryStarts)
{
    const dip::CProfileData data = ParseText("[AB]\nkey=v\n\nx\n[CD]\n");  // "key=v\0x\0"
    EXPECT_EQ(data.NameLine(0), 1u);
    EXPECT_EQ(data.NameLine(3), 5u);
    EXPECT_EQ(data.NameLine(1), 0u);  // inside a name
    EXPECT_EQ(data.NameLine(2), 0u);  // at its NUL
    EXPECT_EQ(data.NameLine(6), 0u);  // the list's final NUL
    EXPECT_EQ(data.NameLine(0xFFFFFFFFu), 0u);
    EXPECT_EQ(data.SectionLine("ab", 0), 2u);
    EXPECT_EQ(data.SectionLine("AB", 6), 4u);
    EXPECT_EQ(data.SectionLine("AB", 4), 0u);
    EXPECT_EQ(data.SectionLine("AB", 8), 0u);
    EXPECT_EQ(data.SectionLine("CD", 0), 0u);  // no lines
    EXPECT_EQ(data.SectionLine("EF", 0), 0u);
    EXPECT_EQ(data.SectionLine(nullptr, 0), 0u);
    EXPECT_EQ(dip::CProfileData().NameLine(0), 0u);

    // A list longer than kept: the entry it was cut in has its line, the next ones none.
    std::string strIni = "[S]\n";
    for (int i = 0; i < 10000; ++i)
        strIni += "key" + std::to_string(i) + "=value\n";
    const dip::CProfileData cut = ParseText(strIni);
    std::vector<char> buffer(70000);
    ASSERT_EQ(cut.Section("S", buffer.data(), static_cast<uint32_t>(buffer.size())), 65536u);
    uint32_t nLast = 0;
    for (uint32_t nPos = 0; nPos < 65536; nPos += static_cast<uint32_t>(std::strlen(buffer.data() + nPos)) + 1)
        nLast = nPos;
    // 10 entries of 11 bytes, 90 of 12, 900 of 13, 3760 of 14, then 6 bytes of the 4761st.
    EXPECT_EQ(nLast, 65530u);
    EXPECT_STREQ(buffer.data() + nLast, "key476");
    EXPECT_EQ(cut.SectionLine("S", 0), 2u);
    EXPECT_EQ(cut.SectionLine("S", 65516), 4761u);
    EXPECT_EQ(cut.SectionLine("S", nLast), 4762u);
    EXPECT_EQ(cut.SectionLine("S", 65536), 0u);
}

// Random ASCII INI text: lines of headers, comments, keys and values with white space, NULs and
// every kind of line end mixed in, now and then a line longer than what is kept.
std::string RandomAsciiIni(std::mt19937& rng, size_t nSize)
{
    static const char kChars[] = "ab Z9 \t[]=;#\r\n\0\x0B\x0C\x1A\x01\x7F-";
    static const char* const kPieces[] = {"[", "]", "=", ";", "[A]", "[a]", " ", "\t", "\r\n", "\n",
                                          "\r", "\0", "k", "key", "[ B ]", "==", "\x1A"};
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::string str;
    while (str.size() < nSize) {
        const size_t nKind = pick(20);
        if (nKind == 0) {
            const bool bHuge = nSize > 100000 && pick(4) == 0;  // longer than a name, key or value is kept
            str += std::string(bHuge ? 70000 : pick(300), pick(2) == 0 ? ' ' : 'x');
        } else if (nKind < 8) {
            str += kChars[pick(sizeof(kChars) - 1)];
        } else {
            str += kPieces[pick(sizeof(kPieces) / sizeof(kPieces[0]))];
        }
        if (nKind == 1 || nKind == 2)
            str += pick(2) == 0 ? "\r\n" : "\n";
    }
    return str;
}

// Everything a loader can ask of the data: the name list, and the lines of every listed name and
// of "", each into a buffer larger than any kept list (64 KiB and two NULs): the answer and the
// bytes up to its two NULs, and the file line of every entry.
std::string AllAnswers(const dip::CProfileData& data)
{
    std::vector<char> buffer(70000);
    const uint32_t nSize = static_cast<uint32_t>(buffer.size());
    const uint32_t nNames = data.SectionNames(buffer.data(), nSize);
    const std::string strNames(buffer.data(), nNames);
    std::string strAll = std::to_string(nNames) + ":" + strNames;
    std::set<std::string> setNames{""};
    for (size_t nPos = 0; nPos < strNames.size(); nPos += std::strlen(strNames.c_str() + nPos) + 1)
        setNames.insert(strNames.c_str() + nPos);
    for (const std::string& strName : setNames) {
        std::fill(buffer.begin(), buffer.end(), '\xCC');
        const uint32_t nRet = data.Section(strName.c_str(), buffer.data(), nSize);
        strAll += "|" + std::to_string(nRet) + ":" + std::string(buffer.data(), nRet + 2);
        for (const uint32_t nLine : EntryLines(data, strName.c_str()))
            strAll += "," + std::to_string(nLine);
    }
    for (const uint32_t nLine : EntryLines(data, nullptr))
        strAll += "," + std::to_string(nLine);
    return strAll;
}

// A parse that notes no line numbers (a load without anyone to tell them to) keeps exactly the
// same lists, the store's bound included; only the line numbers answer 0.
TEST(ProfileReader, LineNumbersChangeNoList)
{
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(DIP_PROFILE_CORPUS))
        if (entry.path().extension() == ".ini") {
            std::ifstream in(entry.path(), std::ios::binary);
            texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    std::string strFull;  // uses the store up: later sections read as absent
    for (int nSection = 0; nSection < 400; ++nSection) {
        strFull += "[S" + std::to_string(nSection) + "]\n";
        for (int i = 0; i < 64; ++i)
            strFull += "k=" + std::string(1000, 'v') + "\n";
    }
    texts.push_back(strFull);
    ASSERT_GT(texts.size(), 20u);
    for (const std::string& strText : texts) {
        SCOPED_TRACE(Shown(strText.substr(0, 40)));
        dip::CProfileData withLines, without;
        for (bool bLines : {true, false}) {
            dip::CProfileData& data = bLines ? withLines : without;
            data.BeginParse(bLines);
            data.ParsePiece(strText.data(), strText.size());
            data.EndParse();
        }
        const auto same = [](const Answer& a, const Answer& b) {
            return a.nRet == b.nRet && a.strWritten == b.strWritten;
        };
        const Answer names = Names(withLines, 70000);
        EXPECT_TRUE(same(Names(without, 70000), names));
        EXPECT_TRUE(same(Names(without), Names(withLines)));
        for (size_t nPos = 0; nPos < names.nRet; nPos += std::strlen(names.strWritten.c_str() + nPos) + 1) {
            const std::string strName = names.strWritten.c_str() + nPos;
            SCOPED_TRACE(strName);
            EXPECT_TRUE(same(Lines(without, strName, 70000), Lines(withLines, strName, 70000)));
            EXPECT_TRUE(same(Lines(without, strName), Lines(withLines, strName)));
            EXPECT_EQ(without.NameLine(static_cast<uint32_t>(nPos)), 0u);
            EXPECT_EQ(without.SectionLine(strName.c_str(), 0), 0u);
        }
    }
}

// ASCII reads the same with and without a UTF-8 mark, yet plain text is read where it stands and
// marked text once converted, in 64 KiB pieces: the two must agree on every answer, at the piece
// boundaries too.
TEST(ProfileReader, ReadsPlainTextAsMarkedTextIsRead)
{
    std::mt19937 rng(20240601);
    for (int nCase = 0; nCase < 300; ++nCase) {
        const size_t nSize = nCase % 25 == 0 ? 140000 : std::uniform_int_distribution<size_t>(0, 3000)(rng);
        const std::string strIni = RandomAsciiIni(rng, nSize);
        SCOPED_TRACE("case " + std::to_string(nCase) + ", " + std::to_string(strIni.size()) + " bytes");
        const std::string strPlain = AllAnswers(ParseText(strIni));
        ASSERT_EQ(Shown(strPlain), Shown(AllAnswers(ParseText("\xEF\xBB\xBF" + strIni))));
    }
}

TEST(ProfileReader, ReadsFiles)
{
    testsupport::ScopedWorkDir dir;
    dip::CProfileData data;

    // Unreadable: false, and lists like those of a file without sections.
    const std::string strDir = dir.File("subdir");
    std::filesystem::create_directory(strDir);
    for (const std::string& strPath : {dir.File("missing.ini"), strDir}) {
        SCOPED_TRACE(strPath);
        testsupport::WriteFile(dir.File("stale.ini"), "[Old]\nk=v\n");
        ASSERT_TRUE(data.ParseFile(dir.File("stale.ini").c_str()));
        EXPECT_FALSE(data.ParseFile(strPath.c_str()));
        EXPECT_ANSWER(Names(data), 0, "\0"s);
        EXPECT_ANSWER(Lines(data, "Old"), 0, "\0\0"s);
    }
    EXPECT_FALSE(data.ParseFile(nullptr));

    testsupport::WriteFile(dir.File("empty.ini"), "");
    EXPECT_TRUE(data.ParseFile(dir.File("empty.ini").c_str()));
    EXPECT_ANSWER(Names(data), 0, "\0"s);
    EXPECT_ANSWER(Lines(data, ""), 0, "\0\0"s);

    // Pieces read separately: a UTF-8 sequence across the first 64 KiB boundary.
    std::string strIni = "\xEF\xBB\xBF[S]\r\nk=";
    strIni += std::string(65535 - strIni.size(), 'a') + "\xE2\x82\xAC\r\n[T]\r\nx=\xC3\xA9\r\n";
    testsupport::WriteFile(dir.File("big.ini"), strIni);
    ASSERT_TRUE(data.ParseFile(dir.File("big.ini").c_str()));
    EXPECT_ANSWER(Names(data), 4, "S\0T\0\0"s);
    const Answer answer = Lines(data, "S", 1 << 17);
    EXPECT_EQ(answer.nRet, 65529u);
    EXPECT_EQ(Shown(answer.strWritten.substr(65524)), Shown("aaa\x80\0\0"s));
    EXPECT_ANSWER(Lines(data, "T"), 4, "x=\xE9\0\0"s);
}

// Reads the bytes of a quoted .expect field ("..." with \xNN escapes) starting at nPos.
std::string Unquote(const std::string& strLine, size_t& nPos)
{
    std::string str;
    if (nPos >= strLine.size() || strLine[nPos] != '"') {
        ADD_FAILURE() << "no quoted field at " << nPos << " in " << strLine;
        return str;
    }
    for (++nPos; nPos < strLine.size() && strLine[nPos] != '"'; ++nPos) {
        if (strLine[nPos] == '\\' && nPos + 3 < strLine.size() && strLine[nPos + 1] == 'x') {
            str += static_cast<char>(std::strtoul(strLine.substr(nPos + 2, 2).c_str(), nullptr, 16));
            nPos += 3;
        } else {
            str += strLine[nPos];
        }
    }
    ++nPos;  // the closing quote
    return str;
}

uint32_t Number(const std::string& strLine, size_t& nPos)
{
    while (nPos < strLine.size() && strLine[nPos] == ' ')
        ++nPos;
    const size_t nStart = nPos;
    while (nPos < strLine.size() && strLine[nPos] != ' ')
        ++nPos;
    return static_cast<uint32_t>(std::strtoul(strLine.substr(nStart, nPos - nStart).c_str(), nullptr, 10));
}

// Every corpus file against the answers measured from the Windows profile functions (under Wine,
// tests/profile/measure). One difference is ours: a cut name list also gets its NUL at [n-1].
// Records what a reader tells, one string per call: a header as "[name]" (readable) or "[!n]" (n
// bytes kept of a name that no read finds, "+" when it went on), a line as "key" or "key=value",
// each with its line number. Wants the lines of the sections whose name starts with 'W'.
class CRecordedEntries final : public dip::IProfileEntries
{
public:
    bool OnSection(const dip::ProfileText& name, bool bReadable, uint32_t nLine) override
    {
        const std::string strName(name.p, name.n);
        m_vecCalls.push_back((bReadable ? "[" + strName + "]"
                                        : "[!" + std::to_string(name.n) + (name.bMore ? "+]" : "]")) +
                             "@" + std::to_string(nLine));
        return !strName.empty() && strName[0] == 'W';
    }
    void OnLine(const dip::ProfileText& key, bool bEquals, const dip::ProfileText& value, uint32_t nLine) override
    {
        EXPECT_FALSE(key.bMore || value.bMore);
        m_vecCalls.push_back(std::string(key.p, key.n) + (bEquals ? "=" + std::string(value.p, value.n) : "") +
                             "@" + std::to_string(nLine));
    }
    void OnEnd() override { m_vecCalls.push_back("end"); }

    std::vector<std::string> m_vecCalls;
};

// The reader tells the entries each header and, for the sections they want, each line a section
// read delivers, with the line it stands on; in one piece and a byte at a time alike.
TEST(ProfileReader, TellsEntriesWhatEachLineIs)
{
    const std::string strLong(70000, 'n');
    const std::string strIni = "before=1\n;c\n[]\nlost=1\n[W1]\n k = v \n\n=e1\n=e2\n;\n=e3\n\0x\n\0=y\n"s +
                               "[Skip]\nno=1\n[W1]\nagain=1\r\n[" + strLong + "]\nz=1\r\r\n[W\0cut]\nw=2\n"s +
                               "\xEF\xBB\xBF[Wx]\n[\x01W]\nlast";
    const std::vector<std::string> vecExpected = {
        "before=1@1", "[]@3", "[W1]@5", "k=v@6", "=e1@8", "=e3@11", "=y@13", "[Skip]@14", "[W1]@16",
        "again=1@17", "[!65536+]@18", "[W]@20", "w=2@21", "\xEF\xBB\xBF[Wx]@22", "[\x01W]@23", "end"};
    for (const size_t nPiece : {strIni.size(), static_cast<size_t>(1)}) {
        SCOPED_TRACE(nPiece);
        CRecordedEntries entries;
        dip::CProfileReader reader(entries, nullptr);
        for (size_t i = 0; i < strIni.size(); i += nPiece)
            reader.Read(strIni.data() + i, std::min(nPiece, strIni.size() - i));
        reader.Finish();
        EXPECT_EQ(entries.m_vecCalls, vecExpected);
    }
}

// Everything a reader tells, wanting every section: headers with their readability, lines with
// their texts as kept and whether each went on, line numbers; one string.
class CAllEntries final : public dip::IProfileEntries
{
public:
    bool OnSection(const dip::ProfileText& name, bool bReadable, uint32_t nLine) override
    {
        m_str += (bReadable ? "[" : "[!") + Text(name) + "]@" + std::to_string(nLine) + "\n";
        return true;
    }
    void OnLine(const dip::ProfileText& key, bool bEquals, const dip::ProfileText& value, uint32_t nLine) override
    {
        m_str += Text(key) + (bEquals ? "=" + Text(value) : "") + "@" + std::to_string(nLine) + "\n";
    }
    void OnEnd() override { m_str += "end"; }

    std::string m_str;

private:
    static std::string Text(const dip::ProfileText& text) { return std::string(text.p, text.n) + (text.bMore ? "+" : ""); }
};

// What a reader tells of strText handed to it in pieces: nFirst bytes, then pieces of nPiece.
std::string ReadInPieces(const std::string& strText, size_t nFirst, size_t nPiece)
{
    CAllEntries entries;
    dip::CProfileReader reader(entries, nullptr);
    nFirst = std::min(nFirst, strText.size());
    reader.Read(strText.data(), nFirst);
    for (size_t i = nFirst; i < strText.size(); i += nPiece)
        reader.Read(strText.data() + i, std::min(nPiece, strText.size() - i));
    reader.Finish();
    return entries.m_str;
}

// A line that crosses pieces reads as it reads whole: split at every byte of each file of the
// corpus (8-bit, UTF-8 and UTF-16 text), and fed a byte at a time.
TEST(ProfileReader, ReadsALineAcrossPiecesAsWhole)
{
    size_t nFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DIP_PROFILE_CORPUS)) {
        if (entry.path().extension() != ".ini")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string strText{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string strWhole = ReadInPieces(strText, strText.size(), 1);
        for (size_t nSplit = 0; nSplit < strText.size(); ++nSplit)
            ASSERT_EQ(Shown(ReadInPieces(strText, nSplit, strText.size())), Shown(strWhole)) << "split at " << nSplit;
        ASSERT_EQ(Shown(ReadInPieces(strText, 0, 1)), Shown(strWhole));
        ++nFiles;
    }
    EXPECT_GT(nFiles, 20u);
}

// Lines far longer than the reader keeps, with runs of white space, text, ']', '=' and NULs just
// below, at and beyond the text limit (64 KiB): crossing pieces of any size, the part the reader
// keeps of each makes it read as it reads whole. The 8-bit text read whole is read in place.
TEST(ProfileReader, KeepsOfALongLineWhatChangesIt)
{
    const size_t nLimit = 65536;
    const auto Run = [](size_t n, const std::string& strUnit) {
        std::string str;
        while (str.size() < n)
            str += strUnit;
        str.resize(n);
        return str;
    };
    const std::string W = Run(3 * nLimit, " \t");  // white space
    const std::string X = Run(3 * nLimit, "x");
    const std::string A = Run(3 * nLimit, "a \t");  // text and white space, never a long run
    const std::vector<std::string> vecLines = {
        "[" + W + "A" + W + "]",
        "[" + Run(nLimit - 1, "n") + W + "]",
        "[" + Run(nLimit - 1, "n") + W + "b]",
        "[" + Run(nLimit, "n") + "]" + W,
        "[A]" + X + "]",
        "[" + X + "]" + X + "]" + W + "]" + A,
        "[" + A + "]" + A + "]" + A,
        "[" + Run(3 * nLimit, "]") + "x",
        "[" + Run(3 * nLimit, "]=") + "x",
        "[" + A + "=" + Run(nLimit + 1, "v"),
        "[" + A.substr(0, 100) + "=" + A,
        "[" + X.substr(0, 10) + "\0"s + X + "=" + X + "\0"s + X + "]",
        "[a\0"s + W + "]=v",
        "[a\0"s + W + "=" + A,
        "k" + W + "=" + W + "v" + W,
        "k=" + A,
        "k=" + Run(nLimit - 1, "v") + W + "\0"s + W,
        "k=" + W.substr(0, 2) + Run(nLimit - 2, "v") + W + "\0"s,
        X + "=" + Run(10, "v"),
        Run(nLimit, "k") + W + "=v",
        "=" + W + "v",
        "\0"s + X + "=v",
        "\0"s + X,
        ";" + A + "]",
        A + "=" + A + "=" + A,
        Run(3 * nLimit, "=") + "k",
        Run(3 * nLimit, "\0=]"s),
    };
    std::string strText = "[S]\n";
    for (const std::string& strLine : vecLines)
        strText += strLine + "\nnext=1\r\n";
    const std::string strWhole = ReadInPieces(strText, strText.size(), 1);
    for (const size_t nPiece : {static_cast<size_t>(1), static_cast<size_t>(4093), static_cast<size_t>(65536)}) {
        SCOPED_TRACE(nPiece);
        EXPECT_TRUE(ReadInPieces(strText, 0, nPiece) == strWhole);
    }
    // The same through conversion (UTF-8 after its mark), in 64 KiB pieces of the file.
    EXPECT_TRUE(ReadInPieces("\xEF\xBB\xBF" + strText, 0, 65536) == strWhole);
    // Characters the code page lacks (U+3000 reads as an inexact ' ', U+FF3D as an inexact ']')
    // keep what they are wherever the piece ends.
    std::string strMarked = "\xEF\xBB\xBF";
    for (size_t i = 0; i < strText.size(); ++i)
        strMarked += i % 1000 == 999 ? "\xE3\x80\x80" : i % 997 == 0 ? "\xEF\xBC\xBD" : strText.substr(i, 1);
    const std::string strMarkedWhole = ReadInPieces(strMarked, 0, 1 << 30);
    for (const size_t nPiece : {static_cast<size_t>(1), static_cast<size_t>(4093)}) {
        SCOPED_TRACE(nPiece);
        EXPECT_TRUE(ReadInPieces(strMarked, 0, nPiece) == strMarkedWhole);
    }
}

TEST(ProfileReader, MatchesMeasuredCorpus)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(DIP_PROFILE_CORPUS))
        if (entry.path().extension() == ".expect")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    for (const std::filesystem::path& expect : files) {
        SCOPED_TRACE(expect.filename().string());
        std::filesystem::path ini = expect;
        ini.replace_extension(".ini");
        dip::CProfileData data;
        EXPECT_TRUE(data.ParseFile(ini.string().c_str()));

        std::ifstream in(expect, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string strLine; std::getline(in, strLine);)
            if (!strLine.empty() && strLine[0] != '#')
                lines.push_back(strLine);
        size_t nNamesList = 0;  // the full name list's length, from the read with the largest buffer
        for (const std::string& strLine : lines) {
            size_t nPos = 5;
            if (strLine.compare(0, 6, "names ") == 0 && Number(strLine, nPos) == 65536)
                nNamesList = Number(strLine, nPos) + 1;
        }
        ASSERT_NE(nNamesList, 0u);

        for (const std::string& strLine : lines) {
            SCOPED_TRACE(strLine);
            size_t nPos = strLine.find(' ') + 1;
            if (strLine.compare(0, 6, "names ") == 0) {
                const uint32_t nSize = Number(strLine, nPos);
                const uint32_t nRet = Number(strLine, ++nPos);
                std::string strWritten = Unquote(strLine, ++nPos);
                if (nSize >= 2 && nSize <= nNamesList)
                    strWritten += '\0';  // cut (or exactly filled): ours ends with two NULs
                EXPECT_ANSWER(Names(data, nSize), nRet, strWritten);
            } else {
                ASSERT_EQ(strLine.compare(0, 8, "section "), 0);
                const std::string strName = Unquote(strLine, nPos);
                const uint32_t nSize = Number(strLine, nPos);
                const uint32_t nRet = Number(strLine, nPos);
                const std::string strWritten = Unquote(strLine, ++nPos);
                EXPECT_ANSWER(Lines(data, strName, nSize), nRet, strWritten);
            }
        }
    }
}

#if !defined(_WIN32)
TEST(ProfileReader, RefusesFifoWithoutWaiting)
{
    testsupport::ScopedWorkDir dir;
    const std::string strFifo = dir.File("fifo.ini");
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    dip::CProfileData data;
    EXPECT_FALSE(data.ParseFile(strFifo.c_str()));  // no writer: blocking here would hang
    EXPECT_ANSWER(Names(data), 0, "\0"s);
}
#endif

}  // namespace
