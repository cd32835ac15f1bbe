// The text of a profile file as the profile functions read it: 8-bit ANSI bytes as they are, and
// UTF-8 or UTF-16 after their byte order marks converted to the ANSI code page: on Windows the
// system's (CP_ACP), elsewhere Windows-1252. Where the system's code page is a multi-byte one,
// 8-bit text too is read as the characters that code page decodes it to.
#ifndef DEVICEINFOPARSER_TEXTDECODING_H
#define DEVICEINFOPARSER_TEXTDECODING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dip {

class ISystemCodePage;

// Text converted to the ANSI code page, as the rules of the format read it: its bytes, and, in
// order, each byte that never counts as syntax, as its offset * 2 + kMarkInexact or not: a byte
// that does not stand for the character in the file (a best fit or '?': kMarkInexact), and the
// second byte of a two-byte character (multi-byte code pages), whatever its value.
constexpr uint32_t kMarkInexact = 1;
struct ConvertedText
{
    std::string strText;
    std::vector<uint32_t> vecMarks;

    void Clear()
    {
        strText.clear();
        vecMarks.clear();
    }
};

// Converts the file's bytes to the ANSI code page, a piece at a time. Without a byte order mark the bytes are
// ANSI text already; after EF BB BF they are UTF-8, after FF FE or FE FF UTF-16, converted one
// UTF-16 code unit at a time (a character beyond U+FFFF gives two '?').
class CTextDecoder
{
public:
    // pCodePage: the system's code page (dip::SystemCodePage()), or nullptr for Windows-1252.
    explicit CTextDecoder(const ISystemCodePage* pCodePage);

    // Appends the converted text of a piece to out, except 8-bit text, which needs no conversion
    // and is left where it is: answers where in the piece the bytes to be read as they are begin
    // (p + n for none). The bytes of a possible mark are held back until it is decided.
    const unsigned char* Decode(const unsigned char* p, size_t n, ConvertedText& out);
    // Whether the text is known to be 8-bit text that Decode leaves where it is.
    bool ReadsInPlace() const { return m_encoding == kAnsi; }
    // The end of the file: appends what is held back (an unfinished sequence reads as '?').
    void Finish(ConvertedText& out);

private:
    enum Encoding { kUnknown, kAnsi, kAnsiMultiByte, kUtf8, kUtf16Le, kUtf16Be };

    void DetectBom(bool bEnd, ConvertedText& out);
    void Utf8Byte(unsigned char b, ConvertedText& out);
    void Utf16Byte(unsigned char b, ConvertedText& out);
    void Emit(uint16_t wch, ConvertedText& out);
    void Invalid(ConvertedText& out);
    void MultiByte(const unsigned char* p, size_t n, bool bEnd, ConvertedText& out);

    const ISystemCodePage* const m_pCodePage;
    std::vector<unsigned char> m_held;  // multi-byte 8-bit text: the bytes of an unfinished character
    std::vector<uint16_t> m_wide;       // multi-byte 8-bit text: a piece decoded

    Encoding m_encoding = kUnknown;
    unsigned char m_prefix[3] = {};  // the start of the file, until the mark is known
    size_t m_nPrefix = 0;
    uint32_t m_cp = 0;               // UTF-8: the code point so far
    int m_nNeed = 0;                 // UTF-8: continuation bytes the sequence needs (0: none open)
    int m_nHave = 0;                 // UTF-8: continuation bytes seen
    unsigned char m_lead = 0;        // UTF-8: the sequence's first byte
    unsigned char m_first = 0;       // UTF-16: the first byte of a code unit
    bool m_bOdd = false;             // UTF-16: m_first holds a byte
};

}  // namespace dip

#endif  // DEVICEINFOPARSER_TEXTDECODING_H
