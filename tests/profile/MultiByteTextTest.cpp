// The reader over a multi-byte ANSI code page, as Windows runs it with the system's code page (932
// and the like): here a small stand-in for 932 that converts the way Wine's conversion does, so
// that the rules are tested on every platform. The system's own functions are compared with the
// reader under the real code pages in tests/windows/DifferentialWin32Test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "profile/ProfileReader.h"
#include "support/StandIn932.h"

namespace {

const dip::ISystemCodePage& g_fake932 = testsupport::StandIn932();

std::string Names(const dip::CProfileData& data, uint32_t nSize, uint32_t* pnAnswer = nullptr)
{
    std::vector<char> buffer(nSize, '\0');
    const uint32_t nAnswer = data.SectionNames(buffer.data(), nSize);
    if (pnAnswer != nullptr)
        *pnAnswer = nAnswer;
    return std::string(buffer.data(), nSize);
}

std::string Lines(const dip::CProfileData& data, const std::string& strName)
{
    std::vector<char> buffer(2048, '\0');
    const uint32_t nAnswer = data.Section(strName.c_str(), buffer.data(), 2048);
    return std::string(buffer.data(), nAnswer > 0 ? nAnswer - 1 : 0);  // without the last NUL
}

dip::CProfileData Parse(const std::string& strText, const dip::ISystemCodePage* pCodePage,
                        size_t nPiece = 0)
{
    dip::CProfileData data(pCodePage);
    data.BeginParse();
    for (size_t nPos = 0; nPos < strText.size();) {
        const size_t n = nPiece == 0 ? strText.size() : std::min(nPiece, strText.size() - nPos);
        data.ParsePiece(strText.data() + nPos, n);
        nPos += n;
    }
    data.EndParse();
    return data;
}

}  // namespace

// A trail byte is never syntax: not the ']' that ends a name, not the '=' that splits a line.
// Single-byte reading (no code page) takes the same bytes one by one.
TEST(MultiByteText, TrailBytesAreNeverSyntax)
{
    const std::string strText = "[VID_1&PID_2] \x83\x5D\r\nk=v\r\n[A]\r\nkey\x81=value\r\n";
    const dip::CProfileData mb = Parse(strText, &g_fake932);
    EXPECT_EQ(Names(mb, 32).substr(0, 15), std::string("VID_1&PID_2\0A\0\0", 15));
    EXPECT_EQ(Lines(mb, "A"), std::string("key\x81\x45value", 10));  // no '=': 81 3D is one character
    const dip::CProfileData sb = Parse(strText, nullptr);
    EXPECT_EQ(Names(sb, 32).substr(0, 18), std::string("VID_1&PID_2] \x83\0A\0\0", 18));
    EXPECT_EQ(Lines(sb, "A"), std::string("key\x81=value", 10));
}

// Section names compare as characters with ASCII letters folded: 83 41 and 83 61 are two
// sections, and a one-byte letter still folds next to them.
TEST(MultiByteText, NamesCompareAsCharacters)
{
    const std::string strText = "[\x83\x41x]\r\nk=1\r\n[\x83\x61X]\r\nk=2\r\n";
    const dip::CProfileData mb = Parse(strText, &g_fake932);
    EXPECT_EQ(Lines(mb, "\x83\x41X"), std::string("k=1", 3));
    EXPECT_EQ(Lines(mb, "\x83\x61x"), std::string("k=2", 3));
    const dip::CProfileData sb = Parse(strText, nullptr);
    EXPECT_EQ(Lines(sb, "\x83\x61x"), std::string("k=1", 3));  // one name, the first section
}

// A lead byte takes the next byte along, a line end too, also across the pieces the text arrives
// in; one without a partner (before a NUL, at the end) becomes the default character.
TEST(MultiByteText, LeadBytesAcrossLinesAndPieces)
{
    const std::string strText =
        std::string("[A]\r\nk=\x82\xA0v\r\nm=v\x83\nw=x\r\nn=\x83") + '\0' + "z\r\no=end\x83";
    const std::string strExpected = std::string("k=\x82\xA0v") + '\0' + "m=v\x81\x45w=x" + '\0' +
                                    "n=\x81\x45" + '\0' + "o=end\x81\x45";
    for (const size_t nPiece : {0u, 1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(nPiece);
        EXPECT_EQ(Lines(Parse(strText, &g_fake932, nPiece), "A"), strExpected);
    }
    // A long run of lead bytes pairs up however it is cut, in bounded memory.
    const std::string strRun = "[R]\r\nk=" + std::string(100001, '\x83') + "\r\n";
    const std::string strLine = Lines(Parse(strRun, &g_fake932, 5000), "R");
    ASSERT_GT(strLine.size(), 2u);
    EXPECT_EQ(strLine.substr(0, 6), "k=\x81\x45\x81\x45");
}

// The name list is cut in characters, as the system cuts it, then converted into nSize - 1 bytes
// (measured under Wine with 932: three two-byte characters and "B").
TEST(MultiByteText, NameListCutInCharacters)
{
    const std::string strText = "[\x82\xA0\x82\xA0\x82\xA0]\r\nk=v\r\n[B]\r\nk=v\r\n";
    const dip::CProfileData mb = Parse(strText, &g_fake932);
    struct Case
    {
        uint32_t nSize;
        uint32_t nAnswer;
        std::string strBytes;
    };
    const std::string strName = "\x82\xA0\x82\xA0\x82\xA0";
    const Case kCases[] = {
        {8, 6, strName + std::string("\0\0", 2)},
        {9, 7, strName + std::string("\0B\0", 3)},
        {10, 8, strName + std::string("\0B\0\0", 4)},
        {11, 9, strName + std::string("\0B\0\0\0", 5)},
        {4, 2, std::string("\x82\xA0\0\0", 4)},
        {2, 0, std::string("\0\0", 2)},
        {1, 0, std::string("\0", 1)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nSize);
        uint32_t nAnswer = 0;
        EXPECT_EQ(Names(mb, c.nSize, &nAnswer), c.strBytes);
        EXPECT_EQ(nAnswer, c.nAnswer);
    }
    // One byte at a time, as the single-byte code pages cut it.
    uint32_t nAnswer = 0;
    EXPECT_EQ(Names(Parse(strText, nullptr), 9, &nAnswer), strName + std::string("\0\0\0", 3));
    EXPECT_EQ(nAnswer, 7u);
}

// UTF-8 and UTF-16 text becomes the code page's bytes, two for a two-byte character; one it cannot
// represent becomes '?', and a name holding it cannot be asked for.
TEST(MultiByteText, UnicodeTextInAMultiByteCodePage)
{
    const std::string strUtf8 = "\xEF\xBB\xBF[\xE3\x81\x82]\r\nk=\xEF\xBC\xBB\xE4\xB8\xAD\r\n[\xE4\xB8\xAD]\r\nk=v\r\n";
    const dip::CProfileData mb = Parse(strUtf8, &g_fake932, 3);
    EXPECT_EQ(Names(mb, 16).substr(0, 6), std::string("\x82\xA0\0?\0\0", 6));
    EXPECT_EQ(Lines(mb, "\x82\xA0"), std::string("k=\x81\x6D?", 5));  // U+FF3B is no '['
    EXPECT_EQ(Lines(mb, "?"), "");
}
