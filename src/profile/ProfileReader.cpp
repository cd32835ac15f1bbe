// The portable profile reader: the rules of the format, the reader that splits a file into lines
// and takes each through the rules once, and the store that keeps the name list and, for the
// first section of each name, the list of lines that a section read delivers.
#include "profile/ProfileReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/Platform.h"
#include "profile/ByteSearch.h"
#include "profile/ProfileEntries.h"
#include "profile/TextDecoding.h"

namespace dip {

namespace {

// Memory bound. A file of any size or content (a gigabyte of garbage without a line end included)
// is read in kReadChunk pieces and costs a bounded amount: the store below, what the sections it
// keeps cost beyond their charge (their list of sections and the index, each up to twice the room
// it needs and, while it grows, the old room too), the name list and its line numbers (kListLimit
// / 2 entries at most), and about 1 MiB for the read, the converted piece, the current section's
// lines and a line that crosses pieces (CCarry: at most about 800 KiB of it, and 4 bytes more for
// each of those bytes that the code page could not represent). Measured through a refresh (bench/FloodBench.cpp, peak resident memory
// above the start): at most 24 MiB, where the store just keeps 65,536 sections (four-letter names,
// one 109-character line each) and both have just doubled; 15 MiB for 64 MiB of 106,000 ordinary
// sections, 19 MiB for 100,000 names that collide under a known hash. In detail:
// - the name list keeps its first kListLimit bytes, each section's line list likewise;
// - one name, key or value keeps its first kTextLimit characters (a line up to three of them);
// - all kept line lists, their line numbers (kEntryCost per kept line) and lookup names together
//   get kStoreLimit bytes, kSectionCost charged per section; sections after that point read as
//   absent.
// A list that goes on beyond what is kept is delivered as if cut right there, which differs from
// the full list only for buffers larger than 64 KiB.
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kListLimit = 64 * 1024;
constexpr size_t kTextLimit = kListLimit;
constexpr size_t kStoreLimit = 16 * 1024 * 1024;
constexpr size_t kSectionCost = 128;
constexpr size_t kEntryCost = 8;  // a kept entry's offset and line number

constexpr uint32_t kNoSection = 0xFFFFFFFFu;

// White space as the profile functions trim it: TAB, LF, VT, FF, CR, SUB and space.
inline bool IsSpace(unsigned char b)
{
    return b <= ' ' && (b == ' ' || (b >= 0x09 && b <= 0x0D) || b == 0x1A);  // most bytes: one test
}

inline bool IsLineEnd(unsigned char b)
{
    return b == '\r' || b == '\n';
}

// The marks of converted text (see ConvertedText), walked forward: where the reading stands.
struct CMarkCursor
{
    const char* pBase;  // the byte the marks count from
    const uint32_t* pMark;
    const uint32_t* pEnd;

    // Moves to the first mark at or after q (q never before the latest asked); whether q is marked.
    bool MarkedAt(const char* q)
    {
        if (pMark == pEnd)
            return false;  // 8-bit text, and most converted text past its last mark
        const uint32_t nAt = static_cast<uint32_t>(q - pBase) * 2;
        while (pMark != pEnd && *pMark < nAt)
            ++pMark;
        return pMark != pEnd && (*pMark & ~kMarkInexact) == nAt;
    }

    // Moves past the marks of [p, q), appending them to vec as marks of the bytes from nTo on.
    void CopyTo(const char* p, const char* q, std::vector<uint32_t>& vec, size_t nTo)
    {
        MarkedAt(p);
        const uint32_t nEnd = static_cast<uint32_t>(q - pBase) * 2;
        const uint32_t nShift = static_cast<uint32_t>(p - pBase) * 2;
        for (; pMark != pEnd && *pMark < nEnd; ++pMark)
            vec.push_back(*pMark - nShift + static_cast<uint32_t>(nTo) * 2);
    }
};

// The marks of 8-bit text read in place: none.
struct CNoMarks
{
    const char* pBase;
    static constexpr const uint32_t* pMark = nullptr;

    bool MarkedAt(const char*) const { return false; }
    void CopyTo(const char*, const char*, std::vector<uint32_t>&, size_t) const {}
};

// One line of the file: from its first character that is not white space to its line end
// (excluded), with the marks that fall into it, and whether it may hold a NUL at all.
struct CLine
{
    const char* p;
    const char* pEnd;
    const char* pBase;
    const uint32_t* pMark;
    const uint32_t* pMarkEnd;
    bool bMayHoldNul;

    // Whether the byte at q counts as the syntax character ch.
    bool Is(const char* q, char ch) const { return *q == ch && !Marked(q); }
    bool IsWhiteSpace(const char* q) const { return IsSpace(static_cast<unsigned char>(*q)) && !Marked(q); }
    bool Marked(const char* q) const
    {
        if (pMark == pMarkEnd)
            return false;  // 8-bit text, and most decoded lines
        const uint32_t nAt = static_cast<uint32_t>(q - pBase) * 2;
        const uint32_t* pAt = std::lower_bound(pMark, pMarkEnd, nAt);
        return pAt != pMarkEnd && (*pAt & ~kMarkInexact) == nAt;
    }
    // Whether a byte of [a, b) does not stand for the character in the file.
    bool InexactIn(const char* a, const char* b) const
    {
        const uint32_t* pAt = std::lower_bound(pMark, pMarkEnd, static_cast<uint32_t>(a - pBase) * 2);
        for (; pAt != pMarkEnd && (*pAt >> 1) < static_cast<uint32_t>(b - pBase); ++pAt)
            if ((*pAt & kMarkInexact) != 0)
                return true;
        return false;
    }
};

// ---- The rules of the format, one function each -------------------------------------------------
// (DIP_RULE: each runs once per line, inlined into the reader's loop, where the line stays in
// registers.)
#define DIP_RULE [[gnu::always_inline]] inline

// A line runs to the next CR or LF; lines of nothing but white space are blank and say nothing.
// The rules below read a line from its first character that is not white space.

// A name, key or value: the characters [p, pEnd) of a line with white space trimmed at both ends,
// ended by a NUL (white space before the NUL stays: something follows it), of which the first
// kTextLimit are kept. Filled in place: a text handed back by value costs a stall per line.
DIP_RULE void TextOf(const CLine& line, const char* p, const char* pEnd, ProfileText& text)
{
    const char* pNul =
        line.bMayHoldNul ? static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(pEnd - p))) : nullptr;
    const char* pStop = pNul != nullptr ? pNul : pEnd;
    while (p < pStop && line.IsWhiteSpace(p))
        ++p;
    if (pNul == nullptr) {
        while (pStop > p && line.IsWhiteSpace(pStop - 1))
            --pStop;
    }
    text.p = p;
    text.n = std::min(static_cast<size_t>(pStop - p), kTextLimit);
    text.bMore = static_cast<size_t>(pStop - p) > kTextLimit;
}

// A section header: '[' first and a ']' after it. The name lies between the '[' and the last ']';
// what follows that is ignored. bReadable: a read can ask for it (it is not longer than kept, and
// the code page represents each of its characters).
DIP_RULE bool SectionHeader(const CLine& line, ProfileText& name, bool& bReadable)
{
    if (!line.Is(line.p, '['))
        return false;
    const char* pBracket = line.pEnd;
    while (--pBracket > line.p && !line.Is(pBracket, ']')) {
    }
    if (pBracket == line.p)
        return false;  // no ']': a setting line whose key starts with '['
    TextOf(line, line.p + 1, pBracket, name);
    bReadable = !name.bMore && !line.InexactIn(name.p, name.p + name.n);
    return true;
}

// A comment: ';' first. No read delivers it; it counts as a line with a key of its own.
DIP_RULE bool Comment(const CLine& line)
{
    return line.Is(line.p, ';');
}

// A line whose key is empty: '=' first, or a NUL, which ends the key before it starts.
DIP_RULE bool EmptyKey(const CLine& line)
{
    return line.Is(line.p, '=') || *line.p == '\0';
}

// A line that starts with '=' right after a line with an empty key (blank lines aside) is dropped.
DIP_RULE bool RepeatedEmptyKey(const CLine& line, bool bPreviousKeyEmpty)
{
    return bPreviousKeyEmpty && line.Is(line.p, '=');
}

// A setting line, as a read delivers it: "key=value" split at the first '=' (both trimmed), or
// the key alone.
DIP_RULE void SettingLine(const CLine& line, ProfileText& key, bool& bEquals, ProfileText& value)
{
    const char* pEquals = FindEither(line.p, line.pEnd, '=', '=');
    while (pEquals != line.pEnd && line.Marked(pEquals))
        pEquals = FindEither(pEquals + 1, line.pEnd, '=', '=');
    bEquals = pEquals != line.pEnd;
    TextOf(line, line.p, pEquals, key);
    if (bEquals)
        TextOf(line, pEquals + 1, line.pEnd, value);
}

// A line of nothing but a NUL and what follows it, without an '=': no read delivers it.
DIP_RULE bool NulLine(const CLine& line, bool bEquals)
{
    return *line.p == '\0' && !bEquals;
}

#undef DIP_RULE

// ---- Below the rules ------------------------------------------------------------------------------

// Where a byte occurs next in a piece, looked for again only once the reading has passed it: one
// search per occurrence, however many lines ask (a file without the byte costs one search).
class CNextByte
{
public:
    CNextByte(char ch, const char* pEnd) : m_ch(ch), m_pEnd(pEnd) {}

    const char* From(const char* p)
    {
        if (m_pAt == nullptr || m_pAt < p) {
            m_pAt = static_cast<const char*>(std::memchr(p, m_ch, static_cast<size_t>(m_pEnd - p)));
            if (m_pAt == nullptr)
                m_pAt = m_pEnd;
        }
        return m_pAt;
    }

private:
    const char m_ch;
    const char* const m_pEnd;
    const char* m_pAt = nullptr;  // at or after the latest p asked for; m_pEnd: none
};

// A line that goes on past the end of the text at hand (a piece, or a piece's decoded text), kept
// until its end arrives: what the rules keep of a line, and past that only what can still change
// what they make of it. The bytes that can: a '[' first, the last ']', the first '=', the first
// NUL and the first NUL after the first '=' (the special bytes, kept where they stand). Between
// them lie stretches of other bytes; a rule reads a stretch only through TextOf, where a run of
// more than kTextLimit + 1 white space bytes reads as its first kTextLimit + 1, and a stretch
// whose text runs past kTextLimit + 1 characters as its first kTextLimit + 1 and its last (it stays
// too long). A stretch is cut so once it grows past kCutAt: the carry holds at most a few of them.
// After the first NUL until the first '=', and after a NUL that follows the first '=', no rule
// reads anything but a ']' (every text there has ended), so nothing else is kept.
class CCarry
{
public:
    bool IsOpen() const { return m_bOpen; }

    void Open()
    {
        m_bOpen = true;
        m_str.clear();
        m_vecMarks.clear();
        m_nStretch = 0;
        m_nBracket = kNone;
        m_nStretchBeforeBracket = 0;
        m_bEquals = m_bNul = m_bNulAfterEquals = false;
    }

    void Close() { m_bOpen = false; }

    // The line's next bytes [p, pEnd); marks stands at or before p.
    template <typename Marks>
    void Append(const char* p, const char* pEnd, Marks& marks)
    {
        const char* pNul = nullptr;  // the next NUL at or after p, once looked for
        while (p < pEnd) {
            if (Dropping()) {
                // Only a ']' can still matter, and a first '=': on to the next.
                p = FindEither(p, pEnd, ']', m_bEquals ? ']' : '=');
                if (p == pEnd)
                    return;
            } else if (!m_str.empty()) {
                // The bytes up to the next that may be special, as a run.
                if (pNul == nullptr || pNul < p) {
                    pNul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(pEnd - p)));
                    if (pNul == nullptr)
                        pNul = pEnd;
                }
                const char* const pRunEnd = std::min(FindEither(p, pEnd, ']', '='), pNul);
                AppendRun(p, pRunEnd, marks);
                p = pRunEnd;
                if (p == pEnd)
                    return;
            }
            AppendByte(p, marks);
            ++p;
        }
    }

    CLine Line() const
    {
        const char* p = m_str.data();
        return CLine{p, p + m_str.size(), p, m_vecMarks.data(), m_vecMarks.data() + m_vecMarks.size(), true};
    }

private:
    static constexpr size_t kNone = ~static_cast<size_t>(0);
    static constexpr size_t kRun = kTextLimit + 1;  // what TextOf can tell apart of a run
    static constexpr size_t kCutAt = 4 * kRun;

    bool Dropping() const { return (m_bNul && !m_bEquals) || m_bNulAfterEquals; }

    // Bytes none of which is special, kRun at a time, so that a stretch is cut before it grows far
    // past kCutAt.
    template <typename Marks>
    void AppendRun(const char* p, const char* pEnd, Marks& marks)
    {
        while (p < pEnd) {
            const size_t n = std::min(static_cast<size_t>(pEnd - p), kRun);
            marks.CopyTo(p, p + n, m_vecMarks, m_str.size());
            m_str.append(p, n);
            p += n;
            if (m_str.size() - m_nStretch > kCutAt)
                CutStretch();
        }
    }

    // The byte at p, special or not.
    template <typename Marks>
    void AppendByte(const char* p, Marks& marks)
    {
        const char ch = *p;
        const bool bMarked = marks.MarkedAt(p);
        if (!bMarked && ((ch == '[' && m_str.empty()) || ch == ']' || (ch == '=' && !m_bEquals) ||
                         (ch == '\0' && (!m_bNul || (m_bEquals && !m_bNulAfterEquals))))) {
            Special(ch);
        } else if (!Dropping()) {
            if (bMarked)
                m_vecMarks.push_back(static_cast<uint32_t>(m_str.size()) * 2 + (*marks.pMark & kMarkInexact));
            m_str.push_back(ch);
            if (m_str.size() - m_nStretch > kCutAt)
                CutStretch();
        }
    }

    void Special(char ch)
    {
        if (ch == ']' && m_nBracket != kNone) {
            // The earlier ']' is not the last one any more: an ordinary byte between the stretches
            // around it, now one (cut again while it is the one appended to).
            if (m_nStretch == m_nBracket + 1) {
                m_nStretch = m_nStretchBeforeBracket;
                if (m_str.size() - m_nStretch > kCutAt)
                    CutStretch();
            }
            m_nBracket = kNone;
        }
        if (ch == ']') {
            m_nBracket = m_str.size();
            m_nStretchBeforeBracket = m_nStretch;
        } else if (ch == '=') {
            m_bEquals = true;
        } else if (ch == '\0') {
            m_bNulAfterEquals = m_bEquals;
            m_bNul = true;
        }
        m_str.push_back(ch);
        m_nStretch = m_str.size();
    }

    bool IsWhiteSpace(size_t n) const
    {
        if (!IsSpace(static_cast<unsigned char>(m_str[n])))
            return false;
        const uint32_t nAt = static_cast<uint32_t>(n) * 2;
        const auto it = std::lower_bound(m_vecMarks.begin(), m_vecMarks.end(), nAt);
        return it == m_vecMarks.end() || (*it & ~kMarkInexact) != nAt;
    }

    // Cuts the current stretch to what TextOf can tell apart of it: its leading white space, its
    // text and its trailing white space, each as far as a text can be told from a longer one.
    void CutStretch()
    {
        const size_t nStart = m_nStretch;
        const size_t nEnd = m_str.size();
        size_t nText = nStart;
        while (nText < nEnd && IsWhiteSpace(nText))
            ++nText;
        size_t nTextEnd = nEnd;
        while (nTextEnd > nText && IsWhiteSpace(nTextEnd - 1))
            --nTextEnd;
        size_t anKeep[4][2] = {{nStart, std::min(nText, nStart + kRun)}, {nText, nTextEnd}, {0, 0},
                               {nTextEnd, std::min(nEnd, nTextEnd + kRun)}};
        if (nTextEnd - nText > kRun) {
            anKeep[1][1] = nText + kRun;
            anKeep[2][0] = nTextEnd - 1;
            anKeep[2][1] = nTextEnd;
        }
        m_strCut.clear();
        m_vecCutMarks.clear();
        auto itMark = std::lower_bound(m_vecMarks.begin(), m_vecMarks.end(), static_cast<uint32_t>(nStart) * 2);
        for (const auto& range : anKeep) {
            for (; itMark != m_vecMarks.end() && (*itMark >> 1) < range[1]; ++itMark)
                if ((*itMark >> 1) >= range[0])
                    m_vecCutMarks.push_back(*itMark - static_cast<uint32_t>(range[0] * 2) +
                                            static_cast<uint32_t>((nStart + m_strCut.size()) * 2));
            m_strCut.append(m_str, range[0], range[1] - range[0]);
        }
        m_vecMarks.erase(std::lower_bound(m_vecMarks.begin(), m_vecMarks.end(), static_cast<uint32_t>(nStart) * 2),
                         m_vecMarks.end());
        m_vecMarks.insert(m_vecMarks.end(), m_vecCutMarks.begin(), m_vecCutMarks.end());
        m_str.resize(nStart);
        m_str += m_strCut;
    }

    bool m_bOpen = false;
    std::string m_str;               // the line as kept
    std::vector<uint32_t> m_vecMarks;  // its marks, as ConvertedText's
    size_t m_nStretch = 0;           // where the stretch being appended to starts
    size_t m_nBracket = kNone;       // the kept ']'
    size_t m_nStretchBeforeBracket = 0;
    bool m_bEquals = false;          // the first '=' is kept
    bool m_bNul = false;             // the first NUL is kept
    bool m_bNulAfterEquals = false;  // a NUL after the first '=' is kept
    std::string m_strCut;            // room for CutStretch
    std::vector<uint32_t> m_vecCutMarks;
};

// The text of the line list being filled: room for kListLimit bytes, taken once, so that appending
// is a copy and nothing else. Callers never append past that room.
class CListText
{
public:
    CListText() : m_p(new char[kListLimit]) {}
    size_t size() const { return m_nSize; }
    const char* data() const { return m_p.get(); }
    void append(const char* p, size_t n)
    {
        std::memcpy(m_p.get() + m_nSize, p, n);
        m_nSize += n;
    }
    void push_back(char ch) { m_p[m_nSize++] = ch; }
    void clear() { m_nSize = 0; }

private:
    std::unique_ptr<char[]> m_p;
    size_t m_nSize = 0;
};

}  // namespace

// Splits the file into lines, all text alike: 8-bit text where it stands in the piece, other text
// once converted; a line that goes on past the text at hand waits in the carry. Apply takes each
// line to the rules and tells the entries what it is.
class CProfileReader::CImpl
{
public:
    CImpl(IProfileEntries& entries, const ISystemCodePage* pCodePage) : m_entries(entries), m_decoder(pCodePage) {}

    void Feed(const unsigned char* p, size_t n)
    {
        m_converted.Clear();
        const unsigned char* pPlain = m_decoder.Decode(p, n, m_converted);
        // The converted text; of 8-bit text only the bytes held back while looking for a mark.
        ConsumeConverted();
        if (pPlain < p + n)
            Consume(reinterpret_cast<const char*>(pPlain), reinterpret_cast<const char*>(p + n),
                    CNoMarks{reinterpret_cast<const char*>(pPlain)});
    }

    bool ReadsInPlace() const { return m_decoder.ReadsInPlace(); }

    void Finish()
    {
        m_converted.Clear();
        m_decoder.Finish(m_converted);
        ConsumeConverted();
        if (m_carry.IsOpen()) {
            m_carry.Close();
            Apply(m_carry.Line());
        }
        m_entries.OnEnd();
    }

private:
    void ConsumeConverted()
    {
        const std::string& str = m_converted.strText;
        const std::vector<uint32_t>& vecMarks = m_converted.vecMarks;
        Consume(str.data(), str.data() + str.size(),
                CMarkCursor{str.data(), vecMarks.data(), vecMarks.data() + vecMarks.size()});
    }

    // Text [p, pEnd); at: its marks (CNoMarks for 8-bit text), from where the reading stands.
    template <typename Marks>
    void Consume(const char* p, const char* const pEnd, Marks at)
    {
        Marks ahead = at;  // the marks from the latest line end
        CNextByte nul('\0', pEnd);
        const auto LineEnd = [&](const char* q) {
            for (;; ++q) {
                q = FindEither(q, pEnd, '\r', '\n');
                if (q == pEnd || !ahead.MarkedAt(q))
                    return q;
            }
        };
        if (m_carry.IsOpen()) {
            const char* pEol = LineEnd(p);
            m_carry.Append(p, pEol, at);
            if (pEol == pEnd)
                return;
            m_carry.Close();
            Apply(m_carry.Line());
            p = pEol;
        }
        for (;;) {
            for (; p < pEnd && IsSpace(static_cast<unsigned char>(*p)) && !at.MarkedAt(p); ++p) {
                if (IsLineEnd(static_cast<unsigned char>(*p)))
                    CountLineEnd(static_cast<unsigned char>(*p));
                else
                    PassLineEnd();
            }
            if (p == pEnd)
                return;
            PassLineEnd();
            const char* pEol = LineEnd(p);
            if (pEol == pEnd) {
                m_carry.Open();
                m_carry.Append(p, pEnd, at);
                return;
            }
            at.MarkedAt(p);
            Apply(CLine{p, pEol, at.pBase, at.pMark, ahead.pMark, nul.From(p) < pEol});
            p = pEol;
            if (*p == '\r' && pEnd - p >= 2 && p[1] == '\n' && !ahead.MarkedAt(p + 1)) {
                ++m_nLine;  // CR LF right after a line: what CountLineEnd makes of the two
                p += 2;
            }
        }
    }

    // What the rules make of a line, told to the entries.
    [[gnu::always_inline]] void Apply(const CLine& line)
    {
        ProfileText name;
        bool bReadable = false;
        if (SectionHeader(line, name, bReadable)) {
            m_bPreviousKeyEmpty = false;
            m_bWanted = m_entries.OnSection(name, bReadable, Line());
            return;
        }
        if (Comment(line)) {
            m_bPreviousKeyEmpty = false;
            return;
        }
        if (RepeatedEmptyKey(line, m_bPreviousKeyEmpty))
            return;
        m_bPreviousKeyEmpty = EmptyKey(line);
        if (!m_bWanted)
            return;
        ProfileText key;
        ProfileText value;
        bool bEquals = false;
        SettingLine(line, key, bEquals, value);
        if (!NulLine(line, bEquals))
            m_entries.OnLine(key, bEquals, value, Line());
    }

    // Line numbers: a CR or LF ends a line, except that CR LF, CR CR LF and LF CR each end only
    // one. m_eLineEnd holds how the latest line end could still go on.
    void CountLineEnd(unsigned char b)
    {
        switch (m_eLineEnd) {
        case kAfterCr:  // CR LF ends; CR CR may still become CR CR LF
            m_eLineEnd = b == '\n' ? kNoLineEnd : kAfterCrCr;
            return;
        case kAfterCrCr:  // CR CR LF ends; CR CR CR: the middle CR ended a line of its own
            if (b == '\n')
                m_eLineEnd = kNoLineEnd;
            else
                ++m_nLine;
            return;
        case kAfterLf:  // LF CR ends; LF LF: one more line
            if (b == '\r')
                m_eLineEnd = kNoLineEnd;
            else
                ++m_nLine;
            return;
        case kNoLineEnd:
            ++m_nLine;
            m_eLineEnd = b == '\r' ? kAfterCr : kAfterLf;
            return;
        }
    }

    // A byte that is no line end: CR CR without its LF was two line ends.
    void PassLineEnd()
    {
        if (m_eLineEnd == kAfterCrCr)
            ++m_nLine;
        m_eLineEnd = kNoLineEnd;
    }

    uint32_t Line() const { return m_nLine <= 0xFFFFFFFFu ? static_cast<uint32_t>(m_nLine) : 0; }

    IProfileEntries& m_entries;
    CTextDecoder m_decoder;
    ConvertedText m_converted;       // a piece's converted text (of 8-bit text only its first bytes)
    CCarry m_carry;                  // a line that goes on past the text at hand
    bool m_bWanted = true;           // the entries want the lines of the current section
    bool m_bPreviousKeyEmpty = false;  // the section's last line had an empty key
    uint64_t m_nLine = 1;            // the file line being read, 1-based
    enum { kNoLineEnd, kAfterCr, kAfterCrCr, kAfterLf } m_eLineEnd = kNoLineEnd;
};

CProfileReader::CProfileReader(IProfileEntries& entries, const ISystemCodePage* pCodePage)
    : m_pImpl(new CImpl(entries, pCodePage))
{
}

CProfileReader::~CProfileReader() = default;

void CProfileReader::Read(const void* pData, size_t nSize)
{
    // Text to convert in kReadChunk pieces, so that its converted text stays bounded; 8-bit text is
    // read where it stands, whole.
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    while (p != nullptr && nSize > 0) {
        const size_t nTake = m_pImpl->ReadsInPlace() ? nSize : std::min(kReadChunk, nSize);
        m_pImpl->Feed(p, nTake);
        p += nTake;
        nSize -= nTake;
    }
}

void CProfileReader::Finish()
{
    m_pImpl->Finish();
}

// Keeps what the profile functions deliver of the entries a reader tells: the name list and the
// line list of the first section of each name, within the bounds above.
class CProfileData::CStore final : public IProfileEntries
{
public:
    CStore(CProfileData& data, bool bLineNumbers) : m_data(data), m_bLineNumbers(bLineNumbers) {}

    bool OnSection(const ProfileText& name, bool bReadable, uint32_t nLine) override
    {
        FlushSection();
        m_nSection = kNoSection;
        if (name.n > 0 && NoteEntry(m_data.m_names, m_data.m_nameEntries, false, nLine)) {  // "[]" is not listed
            AppendLimited(m_data.m_names, name.p, name.n, name.bMore, false);
            AppendLimited(m_data.m_names, "", 1, false, false);
        }
        // Only the first section of a name is ever read, later ones are skipped.
        if (!bReadable || m_bFull)
            return false;
        if (m_data.m_index.Find(name.p, name.n, &m_data.m_nProbeSteps) != CSectionIndex::kNone)
            return false;
        const size_t nCost = 2 * name.n + kSectionCost;
        if (nCost > m_nStoreLeft) {
            m_bFull = true;
            return false;
        }
        m_nStoreLeft -= nCost;
        m_nSection = static_cast<uint32_t>(m_data.m_sections.size());
        m_data.m_sections.emplace_back();
        m_data.m_index.Add(name.p, name.n, m_nSection);
        return true;
    }

    void OnLine(const ProfileText& key, bool bEquals, const ProfileText& value, uint32_t nLine) override
    {
        AppendLine(key, bEquals, value, nLine);
    }

    void OnEnd() override { FlushSection(); }

private:
    // Notes the line of an entry about to be appended at the list's end, paid from the store for
    // line lists (bCharged). False when the store cannot pay: the list is cut before the entry.
    template <typename List>
    bool NoteEntry(List& list, CEntries_& entries, bool bCharged, uint32_t nLine)
    {
        if (list.bCut || list.strText.size() >= kListLimit)
            return true;  // nothing of the entry is kept: appending it cuts the list
        if (bCharged) {
            if (m_nStoreLeft <= kEntryCost) {  // the entry's first byte must fit as well
                list.bCut = true;
                m_bFull = true;
                return false;
            }
            m_nStoreLeft -= kEntryCost;
        }
        if (m_bLineNumbers) {  // the store is charged alike either way: the lists stay the same
            entries.Add(Entry_{static_cast<uint32_t>(list.strText.size()), nLine});
            list.nEndEntry = entries.Size();
        }
        return true;
    }


    // Hands the current section's lines to its list, which takes only the room they need: the
    // store counts bytes, not capacity.
    void FlushSection()
    {
        if (m_nSection != kNoSection) {
            List_& list = m_data.m_sections[m_nSection];
            list.strText.assign(m_current.strText.data(), m_current.strText.size());
            list.nFirstEntry = m_current.nFirstEntry;
            list.nEndEntry = m_current.nEndEntry;
            list.bCut = m_current.bCut;
        }
        m_current.strText.clear();  // its room is kept for the next section
        m_current.nFirstEntry = m_current.nEndEntry = m_data.m_lineEntries.Size();
        m_current.bCut = false;
    }

    // One delivered line of the current section: "key", or "key=value", and its NUL.
    inline void AppendLine(const ProfileText& key, bool bEquals, const ProfileText& value, uint32_t nLine)
    {
        CurrentList_& list = m_current;
        const size_t nBytes = key.n + (bEquals ? 1 + value.n : 0) + 1;
        if (!list.bCut && !key.bMore && !(bEquals && value.bMore) &&
            nBytes <= kListLimit - list.strText.size() && nBytes + kEntryCost <= m_nStoreLeft) {
            // All of it fits, with its entry: NoteEntry and the four appends below would each
            // take everything.
            if (m_bLineNumbers) {
                m_data.m_lineEntries.Add(Entry_{static_cast<uint32_t>(list.strText.size()), nLine});
                list.nEndEntry = m_data.m_lineEntries.Size();
            }
            if (bEquals && value.p == key.p + key.n + 1 && key.p[key.n] == '=') {
                list.strText.append(key.p, nBytes - 1);  // "key=value" as it stands in the file
            } else {
                list.strText.append(key.p, key.n);
                if (bEquals) {
                    list.strText.push_back('=');
                    list.strText.append(value.p, value.n);
                }
            }
            list.strText.push_back('\0');
            m_nStoreLeft -= nBytes + kEntryCost;
            return;
        }
        AppendLineLimited(key, bEquals, value, nLine);
    }

    // AppendLine for a line that may not fit: the list, or the store, takes what it can.
    void AppendLineLimited(const ProfileText& key, bool bEquals, const ProfileText& value, uint32_t nLine)
    {
        CurrentList_& list = m_current;
        if (!NoteEntry(list, m_data.m_lineEntries, true, nLine))
            return;
        AppendLimited(list, key.p, key.n, key.bMore, true);
        if (bEquals) {
            AppendLimited(list, "=", 1, false, true);
            AppendLimited(list, value.p, value.n, value.bMore, true);
        }
        AppendLimited(list, "", 1, false, true);
    }

    // Appends to a list within kListLimit (and, for line lists, the store); marks it cut when
    // anything is left out, bMore telling that the text itself was longer.
    template <typename List>
    void AppendLimited(List& list, const char* p, size_t n, bool bMore, bool bCharged)
    {
        if (list.bCut)
            return;
        size_t nRoom = kListLimit - list.strText.size();
        if (bCharged)
            nRoom = std::min(nRoom, m_nStoreLeft);
        const size_t nTake = std::min(n, nRoom);
        list.strText.append(p, nTake);
        if (bCharged)
            m_nStoreLeft -= nTake;
        if (nTake < n || bMore) {
            list.bCut = true;
            if (bCharged && m_nStoreLeft == 0)
                m_bFull = true;
        }
    }

    CProfileData& m_data;
    const bool m_bLineNumbers;       // entries note their lines
    using CurrentList_ = ListOf_<CListText>;

    CurrentList_ m_current;          // the lines of the section being read, up to kListLimit
    size_t m_nStoreLeft = kStoreLimit;
    bool m_bFull = false;            // the store is used up: no further section is kept
    uint32_t m_nSection = 0;         // where the current section's lines go; 0: before any header
};

CProfileData::CProfileData(const ISystemCodePage* pCodePage) : m_pCodePage(pCodePage), m_index(pCodePage)
{
    Reset();
}

CProfileData::~CProfileData() = default;
CProfileData::CProfileData(CProfileData&&) noexcept = default;
CProfileData& CProfileData::operator=(CProfileData&&) noexcept = default;

void CProfileData::Reset()
{
    m_names = List_();
    m_sections.assign(1, List_());
    m_index.Clear();
    m_index.Add("", 0, 0);  // "" reads the lines before the first header
    m_nProbeSteps = 0;
    m_nameEntries = CEntries_();
    m_lineEntries = CEntries_();
}

void CProfileData::BeginParse(bool bLineNumbers)
{
    m_pReader.reset();
    m_pStore.reset();
    Reset();
    m_pStore.reset(new CStore(*this, bLineNumbers));
    m_pReader.reset(new CProfileReader(*m_pStore, m_pCodePage));
}

void CProfileData::ParsePiece(const void* pData, size_t nSize)
{
    m_pReader->Read(pData, nSize);
}

void CProfileData::EndParse()
{
    m_pReader->Finish();
    m_pReader.reset();
    m_pStore.reset();
}

void CProfileData::Parse(const char* pData, size_t nSize)
{
    BeginParse();
    ParsePiece(pData, nSize);
    EndParse();
}

bool CProfileData::ParseFile(const char* pszPath)
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadChunk]);  // read into: not cleared
    struct CClose
    {
        void operator()(std::FILE* pFile) const { std::fclose(pFile); }
    };
    // Closed also when the parse runs out of memory and throws.
    const std::unique_ptr<std::FILE, CClose> file(OpenRegularFileForRead(pszPath));
    BeginParse();
    if (!file) {
        m_pReader.reset();
        m_pStore.reset();
        return false;
    }
    size_t nRead;
    while ((nRead = std::fread(buffer.get(), 1, kReadChunk, file.get())) > 0)
        ParsePiece(buffer.get(), nRead);
    if (std::ferror(file.get()) != 0) {
        m_pReader.reset();
        m_pStore.reset();
        Reset();
        return false;
    }
    EndParse();
    return true;
}

const CProfileData::List_* CProfileData::Find(const char* pszSection) const
{
    if (pszSection == nullptr)
        return nullptr;
    const uint32_t nSection = m_index.Find(pszSection, std::strlen(pszSection));
    return nSection != CSectionIndex::kNone ? &m_sections[nSection] : nullptr;
}

uint32_t CProfileData::LineAt(const List_& list, const CEntries_& entries, uint32_t nOffset)
{
    size_t nLow = list.nFirstEntry;  // the first entry at or after nOffset lies in [nLow, nHigh]
    size_t nHigh = list.nEndEntry;
    while (nLow < nHigh) {
        const size_t nMid = nLow + (nHigh - nLow) / 2;
        if (entries[nMid].nOffset < nOffset)
            nLow = nMid + 1;
        else
            nHigh = nMid;
    }
    return nLow < list.nEndEntry && entries[nLow].nOffset == nOffset ? entries[nLow].nLine : 0;
}

uint32_t CProfileData::NameLine(uint32_t nOffset) const
{
    return LineAt(m_names, m_nameEntries, nOffset);
}

uint32_t CProfileData::SectionLine(const char* pszSection, uint32_t nOffset) const
{
    const List_* pList = Find(pszSection);
    return pList != nullptr ? LineAt(*pList, m_lineEntries, nOffset) : 0;
}

uint32_t CProfileData::SectionNames(char* pszBuffer, uint32_t nSize) const
{
    return DeliverNameList(Kept(m_names), m_pCodePage, pszBuffer, nSize);
}

const char* CProfileData::SectionInPlace(const char* pszSection, uint32_t nSize, uint32_t* pnAnswer) const
{
    const List_* pList = Find(pszSection);
    return pList != nullptr ? LineListInPlace(Kept(*pList), nSize, pnAnswer) : nullptr;
}

uint32_t CProfileData::Section(const char* pszSection, char* pszBuffer, uint32_t nSize) const
{
    const List_* pList = Find(pszSection);
    return DeliverLineList(pList != nullptr ? Kept(*pList) : KeptList(), pszBuffer, nSize);
}

}  // namespace dip
