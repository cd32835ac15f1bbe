// The portable profile reader: one streaming pass over the file keeps the name list and, for the
// first section of each name, the list of lines that a section read delivers.
#include "profile/ProfileReader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/Platform.h"
#include "profile/ByteSearch.h"
#include "profile/TextDecoding.h"

namespace dip {

namespace {

// Memory bound. A file of any size or content (a gigabyte of garbage without a line end included)
// is read in kReadChunk pieces and costs a bounded amount: the store below, what the sections it
// keeps cost beyond their charge (their list of sections and the index, each up to twice the room
// it needs and, while it grows, the old room too), the name list and its line numbers (kListLimit
// / 2 entries at most), and under 1 MiB for the read, the decoded piece, the current line and the
// current section's lines. Measured through a refresh (bench/FloodBench.cpp, peak resident memory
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
inline bool IsSpace(Unit u)
{
    return u <= ' ' && (u == ' ' || (u >= 0x09 && u <= 0x0D) || u == 0x1A);  // most bytes: one test
}

inline bool IsLineEnd(Unit u)
{
    return u == '\r' || u == '\n';
}

inline char FoldAscii(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// One name, key or value of a line, built as its characters stream in: white space at its start is
// skipped, white space at its end is held back until something else follows (so it is trimmed if
// nothing does), and a NUL ends it for good.
class CText
{
public:
    void Clear()
    {
        m_str.clear();
        m_strSpace.clear();
        m_nSpace = 0;
        m_nFirstInexact = std::string::npos;
        m_bEnded = false;
        m_bOverflow = false;
    }

    void Add(Unit u)
    {
        if (m_bEnded)
            return;
        if (IsSpace(u)) {
            if (m_str.empty())
                return;
            if (m_str.size() + m_strSpace.size() < kTextLimit)
                m_strSpace += static_cast<char>(u);
            ++m_nSpace;
            return;
        }
        if (m_nSpace > 0) {
            m_str += m_strSpace;
            m_bOverflow = m_bOverflow || m_nSpace > m_strSpace.size();
            m_strSpace.clear();
            m_nSpace = 0;
        }
        if (u == 0) {
            m_bEnded = true;
            return;
        }
        if (m_str.size() >= kTextLimit) {
            m_bOverflow = true;
            return;
        }
        if ((u & kInexact) != 0 && m_nFirstInexact == std::string::npos)
            m_nFirstInexact = m_str.size();
        m_str += static_cast<char>(u & 0xFF);
    }

    const std::string& Text() const { return m_str; }  // trimmed, cut at a NUL and at kTextLimit
    bool Overflow() const { return m_bOverflow; }      // the text goes on beyond Text()
    bool Ended() const { return m_bEnded; }
    size_t FirstInexact() const { return m_nFirstInexact; }

private:
    std::string m_str;
    std::string m_strSpace;  // held-back white space, as far as it could still be kept
    size_t m_nSpace = 0;     // held-back white space, all of it
    size_t m_nFirstInexact = std::string::npos;
    bool m_bEnded = false;
    bool m_bOverflow = false;
};

// A name, key or value of a line: where its text is (in the piece, or in a CText) and how long it
// is (trimmed, cut at a NUL and at kTextLimit), bMore when the text goes on beyond that.
struct CSpan
{
    const char* p = "";
    size_t n = 0;
    bool bMore = false;
};

// What CText makes of the characters [p, pEnd), worked out on the range at once. Fills span in
// place: a span handed back by value costs the 8-bit path a stall per line.
inline void TextOf(const char* p, const char* pEnd, bool bMayHoldNul, CSpan& span)
{
    const char* pNul =
        bMayHoldNul ? static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(pEnd - p))) : nullptr;
    const char* pStop = pNul != nullptr ? pNul : pEnd;
    while (p < pStop && IsSpace(static_cast<unsigned char>(*p)))
        ++p;
    if (pNul == nullptr) {
        while (pStop > p && IsSpace(static_cast<unsigned char>(pStop[-1])))
            --pStop;
    }  // else white space before the NUL is followed by something, so it stays
    span.p = p;
    span.n = std::min(static_cast<size_t>(pStop - p), kTextLimit);
    span.bMore = static_cast<size_t>(pStop - p) > kTextLimit;
}

CSpan SpanOf(const CText& text, size_t nLength, bool bMore)
{
    CSpan span;
    span.p = text.Text().data();
    span.n = nLength;
    span.bMore = bMore;
    return span;
}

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

// Where the next CR or LF of a piece lies, looked for again only once the reading has passed it.
// One scan for both: two searches for single bytes cost a call each per CR LF line.
class CNextLineEnd
{
public:
    explicit CNextLineEnd(const char* pEnd) : m_pEnd(pEnd) {}

    const char* From(const char* p)
    {
        if (m_pAt == nullptr || m_pAt < p)
            m_pAt = Search(p);
        return m_pAt;
    }

private:
    const char* Search(const char* p) const { return FindEither(p, m_pEnd, '\r', '\n'); }

    const char* const m_pEnd;
    const char* m_pAt = nullptr;  // at or after the latest p asked for; m_pEnd: none
};


// What one line of the file holds, from its first character that is not white space. Both read
// paths fill it; CParser::Apply draws every consequence.
struct CLine
{
    Unit uFirst = 0;            // the line's first unit
    bool bBracket = false;      // it starts with '[' and a ']' follows
    CSpan name;                 // bBracket: between the '[' and the last ']'
    bool bNameInexact = false;  // bBracket: the code page could not represent the name
    // Filled only where the line could be kept (not a header, a comment, or in a skipped section).
    CSpan key;                  // before the first '=', or the whole line without one
    bool bEquals = false;       // an '=' splits the line
    CSpan value;                // after the first '='
};

// One whole line [p, pEnd) of 8-bit text, from its first character that is not white space.
// bKeep: the line's key and value are wanted.
inline CLine ScanLine(const char* p, const char* pEnd, bool bMayHoldNul, bool bKeep)
{
    CLine line;
    line.uFirst = static_cast<unsigned char>(*p);
    if (line.uFirst == '[') {
        const char* pBracket = pEnd;
        while (--pBracket > p && *pBracket != ']') {
        }
        if (pBracket > p) {
            line.bBracket = true;
            TextOf(p + 1, pBracket, bMayHoldNul, line.name);
            return line;
        }
    }
    if (!bKeep || line.uFirst == ';')
        return line;
    const char* const pEquals = FindEither(p, pEnd, '=', '=');  // inline: keys are short
    line.bEquals = pEquals != pEnd;
    TextOf(p, line.bEquals ? pEquals : pEnd, bMayHoldNul, line.key);
    if (line.bEquals)
        TextOf(pEquals + 1, pEnd, bMayHoldNul, line.value);
    return line;
}

// A line that arrives a unit at a time (decoded text, or 8-bit text across the end of a piece):
// its name, key and value are built as the units stream in, within their bounds however long the
// line runs.
class CStreamedLine
{
public:
    bool Open() const { return m_bOpen; }
    bool Settled() const { return m_bSettled; }

    // u: the first unit that is not white space; bKeep as for ScanLine.
    void Start(Unit u, bool bKeep)
    {
        m_bOpen = true;
        m_uFirst = u;
        m_bKeep = bKeep && u != ';';
        m_bEquals = false;
        m_bBracket = false;
        m_nUnits = 0;
        m_key.Clear();
        m_value.Clear();
        if (u == '[') {
            m_name.Clear();
            m_nNameEnd = 0;
            m_bNameOverflow = false;
            if (m_bKeep)
                m_key.Add(u);  // kept in case no ']' follows and the line is a plain line
        } else {
            AddUnit(u);
        }
        m_bSettled = Done();
    }

    void Add(Unit u)
    {
        AddUnit(u);
        if ((++m_nUnits & 0x3FF) == 0)
            m_bSettled = Done();  // looked at now and then: long lines are rare
    }

    // Once Settled(): runs to the line's end, minding only the ']' that moves the name's end.
    template <typename Char>
    const Char* Skip(const Char* p, const Char* pEnd)
    {
        for (; p < pEnd && !IsLineEnd(*p); ++p) {
            if (*p == ']' && m_uFirst == '[')
                NoteBracket();
        }
        return p;
    }

    CLine Close()
    {
        m_bOpen = false;
        CLine line;
        line.uFirst = m_uFirst;
        line.bBracket = m_bBracket;
        if (m_bBracket) {
            line.name = SpanOf(m_name, m_nNameEnd, m_bNameOverflow);
            line.bNameInexact = m_name.FirstInexact() < m_nNameEnd;
        } else {
            line.key = SpanOf(m_key, m_key.Text().size(), m_key.Overflow());
            line.bEquals = m_bEquals;
            line.value = SpanOf(m_value, m_value.Text().size(), m_value.Overflow());
        }
        return line;
    }

private:
    void AddUnit(Unit u)
    {
        if (m_uFirst == '[') {
            if (u == ']')
                NoteBracket();
            m_name.Add(u);
        }
        if (!m_bKeep)
            return;
        if (m_bEquals)
            m_value.Add(u);
        else if (u == '=')
            m_bEquals = true;
        else
            m_key.Add(u);
    }

    // The name ends before the last ']' of the line: remember where, trimmed.
    void NoteBracket()
    {
        m_bBracket = true;
        m_nNameEnd = m_name.Text().size();
        m_bNameOverflow = m_name.Overflow();
    }

    // Whether nothing but a ']' can change what the line gives: its texts are full or ended, or
    // not wanted.
    bool Done() const
    {
        const bool bNameDone = m_uFirst != '[' || m_name.Overflow() || m_name.Ended();
        const bool bTextDone =
            !m_bKeep || (m_bEquals ? (m_value.Overflow() || m_value.Ended()) : m_key.Overflow());
        return bNameDone && bTextDone;
    }

    bool m_bOpen = false;
    Unit m_uFirst = 0;
    bool m_bKeep = false;            // the key and value are built
    bool m_bEquals = false;          // an '=' was seen
    bool m_bBracket = false;         // a ']' was seen after the '['
    bool m_bSettled = false;         // see Done()
    size_t m_nUnits = 0;
    CText m_key;
    CText m_value;
    CText m_name;                    // after the '[', up to the latest ']' and beyond
    size_t m_nNameEnd = 0;           // length of the name up to the latest ']'
    bool m_bNameOverflow = false;    // the name up to the latest ']' was longer than kept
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

// Splits the file into lines and hands each line's record to Apply, which keeps what the profile
// functions deliver. 8-bit text is read in place, a whole line at a time; decoded text, and a line
// that runs across the end of a piece, go through one unit at a time.
class CProfileData::CParser
{
public:
    CParser(CProfileData& data, bool bLineNumbers)
        : m_data(data), m_bLineNumbers(bLineNumbers), m_decoder(data.m_pCodePage)
    {
    }

    void Feed(const unsigned char* p, size_t n)
    {
        m_units.clear();
        const unsigned char* pPlain = m_decoder.Decode(p, n, m_units);
        // The decoded units; of 8-bit text only the bytes held back while looking for a mark.
        Consume(m_units.data(), m_units.data() + m_units.size());
        if (pPlain < p + n)
            ConsumePlain(reinterpret_cast<const char*>(pPlain), reinterpret_cast<const char*>(p + n));
    }

    void Finish()
    {
        m_units.clear();
        m_decoder.Finish(m_units);
        Consume(m_units.data(), m_units.data() + m_units.size());
        if (m_line.Open())
            Apply(m_line.Close());
        FlushSection();
    }

private:
    bool Keeping() const { return m_nSection != kNoSection; }

    // 8-bit text: every line that ends in this piece is taken whole from the piece; one that began
    // in an earlier piece or goes on into the next is streamed.
    void ConsumePlain(const char* p, const char* const pEnd)
    {
        CNextLineEnd eol(pEnd);
        CNextByte nul('\0', pEnd);
        const unsigned char* const puEnd = reinterpret_cast<const unsigned char*>(pEnd);
        if (m_line.Open()) {
            const char* pEol = eol.From(p);
            const char* pStop = pEol == pEnd ? pEnd : pEol + 1;  // with its line end: that ends it
            Consume(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(pStop));
            p = pStop;
        }
        for (;;) {
            for (; p < pEnd && IsSpace(static_cast<unsigned char>(*p)); ++p) {
                if (IsLineEnd(static_cast<unsigned char>(*p)))
                    CountLineEnd(static_cast<unsigned char>(*p));
                else
                    PassLineEnd();
            }
            if (p == pEnd)
                return;
            const char* pEol = eol.From(p);
            if (pEol == pEnd) {
                Consume(reinterpret_cast<const unsigned char*>(p), puEnd);
                return;
            }
            PassLineEnd();
            Apply(ScanLine(p, pEol, nul.From(p) < pEol, Keeping()));
            if (*pEol == '\r' && pEnd - pEol >= 2 && pEol[1] == '\n') {
                ++m_nLine;  // CR LF, after a line: what CountLineEnd makes of the two
                p = pEol + 2;
                continue;
            }
            CountLineEnd(static_cast<unsigned char>(*pEol));
            p = pEol + 1;
        }
    }

    template <typename Char>
    void Consume(const Char* p, const Char* const pEnd)
    {
        while (p < pEnd) {
            const Unit u = *p++;
            if (!m_line.Open()) {
                if (IsLineEnd(u)) {
                    CountLineEnd(u);
                } else {
                    PassLineEnd();
                    if (!IsSpace(u))
                        m_line.Start(u, Keeping());
                }
            } else if (IsLineEnd(u)) {
                Apply(m_line.Close());
                CountLineEnd(u);
            } else if (m_line.Settled()) {
                p = m_line.Skip(p - 1, pEnd);
            } else {
                m_line.Add(u);
            }
        }
    }

    // The rules for a line, whichever path read it.
    void Apply(const CLine& line)
    {
        if (line.uFirst == '[' && line.bBracket) {
            StartSection(line.name, line.bNameInexact);
            return;
        }
        if (line.uFirst == ';') {
            m_bPrevKeyEmpty = false;  // a comment is a line with a key of its own
            return;
        }
        // A line with an empty key right after another one (blank lines aside) is dropped.
        const bool bKeyEmpty = line.uFirst == '=' || line.uFirst == '\0';
        if (line.uFirst == '=' && m_bPrevKeyEmpty)
            return;
        m_bPrevKeyEmpty = bKeyEmpty;
        if (!Keeping() || (bKeyEmpty && !line.bEquals))
            return;  // not kept, or a line of nothing but a NUL and what follows it
        AppendLine(line.key, line.bEquals, line.value);
    }

    // Line numbers: a CR or LF ends a line, except that CR LF, CR CR LF and LF CR each end only
    // one. m_eLineEnd holds how the latest line end could still go on.
    void CountLineEnd(Unit u)
    {
        switch (m_eLineEnd) {
        case kAfterCr:  // CR LF ends; CR CR may still become CR CR LF
            m_eLineEnd = u == '\n' ? kNoLineEnd : kAfterCrCr;
            return;
        case kAfterCrCr:  // CR CR LF ends; CR CR CR: the middle CR ended a line of its own
            if (u == '\n')
                m_eLineEnd = kNoLineEnd;
            else
                ++m_nLine;
            return;
        case kAfterLf:  // LF CR ends; LF LF: one more line
            if (u == '\r')
                m_eLineEnd = kNoLineEnd;
            else
                ++m_nLine;
            return;
        case kNoLineEnd:
            ++m_nLine;
            m_eLineEnd = u == '\r' ? kAfterCr : kAfterLf;
            return;
        }
    }

    // A unit that is no line end: CR CR without its LF was two line ends.
    void PassLineEnd()
    {
        if (m_eLineEnd == kAfterCrCr)
            ++m_nLine;
        m_eLineEnd = kNoLineEnd;
    }

    uint32_t Line() const { return m_nLine <= 0xFFFFFFFFu ? static_cast<uint32_t>(m_nLine) : 0; }

    // Notes the line of an entry about to be appended at the list's end, paid from the store for
    // line lists (bCharged). False when the store cannot pay: the list is cut before the entry.
    template <typename List>
    bool NoteEntry(List& list, CEntries_& entries, bool bCharged)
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
            entries.Add(Entry_{static_cast<uint32_t>(list.strText.size()), Line()});
            list.nEndEntry = entries.Size();
        }
        return true;
    }


    // bInexact: the code page could not represent the name.
    void StartSection(const CSpan& name, bool bInexact)
    {
        m_bPrevKeyEmpty = false;
        FlushSection();
        m_nSection = kNoSection;
        if (name.n > 0 && NoteEntry(m_data.m_names, m_data.m_nameEntries, false)) {  // "[]" is not listed
            AppendLimited(m_data.m_names, name.p, name.n, name.bMore, false);
            AppendLimited(m_data.m_names, "", 1, false, false);
        }
        // A name beyond the kept length, or one the code page could not represent, can never be
        // asked for; only the first section of a name is ever read, later ones are skipped.
        if (name.bMore || bInexact || m_bFull)
            return;
        size_t nKey = name.n;
        const char* pKey = m_data.IndexName(name.p, nKey, m_strKey);
        const uint64_t nHash = m_data.m_index.Hash(pKey, nKey);
        if (m_data.m_index.Find(pKey, nKey, nHash, &m_data.m_nProbeSteps) != CIndex_::kNone)
            return;
        const size_t nCost = 2 * name.n + kSectionCost;
        if (nCost > m_nStoreLeft) {
            m_bFull = true;
            return;
        }
        m_nStoreLeft -= nCost;
        m_nSection = static_cast<uint32_t>(m_data.m_sections.size());
        m_data.m_sections.emplace_back();
        m_data.m_index.Add(pKey, nKey, nHash, m_nSection);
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
    inline void AppendLine(const CSpan& key, bool bEquals, const CSpan& value)
    {
        CurrentList_& list = m_current;
        const size_t nLine = key.n + (bEquals ? 1 + value.n : 0) + 1;
        if (!list.bCut && !key.bMore && !(bEquals && value.bMore) &&
            nLine <= kListLimit - list.strText.size() && nLine + kEntryCost <= m_nStoreLeft) {
            // All of it fits, with its entry: NoteEntry and the four appends below would each
            // take everything.
            if (m_bLineNumbers) {
                m_data.m_lineEntries.Add(Entry_{static_cast<uint32_t>(list.strText.size()), Line()});
                list.nEndEntry = m_data.m_lineEntries.Size();
            }
            if (bEquals && key.p[key.n] == '=' && value.p == key.p + key.n + 1) {
                list.strText.append(key.p, nLine - 1);  // "key=value" as it stands in the file
            } else {
                list.strText.append(key.p, key.n);
                if (bEquals) {
                    list.strText.push_back('=');
                    list.strText.append(value.p, value.n);
                }
            }
            list.strText.push_back('\0');
            m_nStoreLeft -= nLine + kEntryCost;
            return;
        }
        AppendLineLimited(key, bEquals, value);
    }

    // AppendLine for a line that may not fit: the list, or the store, takes what it can.
    void AppendLineLimited(const CSpan& key, bool bEquals, const CSpan& value)
    {
        CurrentList_& list = m_current;
        if (!NoteEntry(list, m_data.m_lineEntries, true))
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
    CTextDecoder m_decoder;
    std::string m_strKey;            // a section name's index key, where it differs from the name
    std::vector<Unit> m_units;       // a decoded piece (empty for 8-bit text but for its first bytes)
    CStreamedLine m_line;            // a line being streamed
    using CurrentList_ = ListOf_<CListText>;

    CurrentList_ m_current;          // the lines of the section being read, up to kListLimit
    size_t m_nStoreLeft = kStoreLimit;
    bool m_bFull = false;            // the store is used up: no further section is kept
    uint32_t m_nSection = 0;         // where the current section's lines go; 0: before any header
    bool m_bPrevKeyEmpty = false;    // the section's last line had an empty key
    uint64_t m_nLine = 1;            // the file line being read, 1-based
    enum { kNoLineEnd, kAfterCr, kAfterCrCr, kAfterLf } m_eLineEnd = kNoLineEnd;
};

CProfileData::CProfileData(const ISystemCodePage* pCodePage)
    : m_pCodePage(pCodePage), m_bMultiByte(pCodePage != nullptr && pCodePage->IsMultiByte())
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
    m_index.Add("", 0, m_index.Hash("", 0), 0);  // "" reads the lines before the first header
    m_nProbeSteps = 0;
    m_nameEntries = CEntries_();
    m_lineEntries = CEntries_();
}

void CProfileData::BeginParse(bool bLineNumbers)
{
    m_pParser.reset();
    Reset();
    m_pParser.reset(new CParser(*this, bLineNumbers));
}

void CProfileData::ParsePiece(const void* pData, size_t nSize)
{
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    for (size_t nDone = 0; p != nullptr && nDone < nSize; nDone += kReadChunk)
        m_pParser->Feed(p + nDone, std::min(kReadChunk, nSize - nDone));
}

void CProfileData::EndParse()
{
    m_pParser->Finish();
    m_pParser.reset();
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
        m_pParser.reset();
        return false;
    }
    size_t nRead;
    while ((nRead = std::fread(buffer.get(), 1, kReadChunk, file.get())) > 0)
        ParsePiece(buffer.get(), nRead);
    if (std::ferror(file.get()) != 0) {
        m_pParser.reset();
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
    size_t n = std::strlen(pszSection);
    std::string strRoom;
    const char* p = IndexName(pszSection, n, strRoom);
    const uint32_t nSection = m_index.Find(p, n, m_index.Hash(p, n));
    return nSection != CIndex_::kNone ? &m_sections[nSection] : nullptr;
}

// The system compares names as UTF-16 text with ASCII letters folded. In a multi-byte code page
// a two-byte character's second byte may be an ASCII letter ("\x83\x41" and "\x83\x61" are two
// characters): the key spells it as two bytes of 0x80 and above, which the index's folding leaves
// alone and which no one-byte character yields after a lead byte.
const char* CProfileData::IndexName(const char* p, size_t& n, std::string& strRoom) const
{
    if (!m_bMultiByte)
        return p;
    size_t i = 0;
    while (i < n && !m_pCodePage->IsLeadByte(static_cast<unsigned char>(p[i])))
        ++i;
    if (i == n)
        return p;  // no two-byte character: the name is its own key
    strRoom.assign(p, i);
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(p[i++]);
        strRoom.push_back(static_cast<char>(b));
        if (m_pCodePage->IsLeadByte(b) && i < n) {
            const unsigned char trail = static_cast<unsigned char>(p[i++]);
            strRoom.push_back(static_cast<char>(0x80 | (trail >> 4)));
            strRoom.push_back(static_cast<char>(0x80 | (trail & 0x0F)));
        }
    }
    n = strRoom.size();
    return strRoom.data();
}

namespace {

// Up to eight bytes of a name as one word, zeros for the bytes past its end, the first byte lowest
// (as SipHash reads its message on the little-endian processors the library runs on).
uint64_t NameWord(const char* p, size_t n)
{
    uint64_t nWord = 0;
    if (n >= 8) {
        std::memcpy(&nWord, p, 8);  // one load
        return nWord;
    }
    for (size_t i = 0; i < n; ++i)  // in registers: bytes stored and read back as a word would stall
        nWord |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return nWord;
}

// FoldAscii on each byte of a word at once: a byte below 0x80 that lies in 'A'..'Z' gets 0x20.
uint64_t FoldWord(uint64_t nWord)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t nLow = nWord & (0x7F * kOnes);
    const uint64_t nFromA = nLow + (0x80 - 'A') * kOnes;      // high bit: the byte is 'A' or more
    const uint64_t nPastZ = nLow + (0x80 - 'Z' - 1) * kOnes;  // high bit: the byte is past 'Z'
    const uint64_t nUpper = nFromA & ~nPastZ & ~nWord & (0x80 * kOnes);
    return nWord | (nUpper >> 2);
}

inline uint64_t Rotate(uint64_t n, int nBits)
{
    return (n << nBits) | (n >> (64 - nBits));
}

inline void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1;
    v1 = Rotate(v1, 13) ^ v0;
    v0 = Rotate(v0, 32);
    v2 += v3;
    v3 = Rotate(v3, 16) ^ v2;
    v0 += v3;
    v3 = Rotate(v3, 21) ^ v0;
    v2 += v1;
    v1 = Rotate(v1, 17) ^ v2;
    v2 = Rotate(v2, 32);
}

// The process's key: drawn by the first index that asks, then kept. No guard that a thread could
// be left holding: indexes that ask while the first draw is being stored use draws of their own.
std::atomic<int> s_nKeyState{0};  // 0: none yet; 1: being stored; 2: stored
std::atomic<uint64_t> s_anKey[2] = {{0}, {0}};

void DrawKey(uint64_t anKey[2])
{
    if (GetRandomBytes(anKey, 2 * sizeof(uint64_t)))
        return;
    // No source of randomness (none the platform offers could be read): what varies from process
    // to process, mixed. The probe bound holds without the key all the same.
    const uint64_t anMix[2] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull};
    const uint64_t anSeed[3] = {
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&anKey))};
    const char* pSeed = reinterpret_cast<const char*>(anSeed);
    anKey[0] = FoldedNameHash(anMix, pSeed, sizeof anSeed);
    anKey[1] = FoldedNameHash(anKey, pSeed, sizeof anSeed);
}

uint64_t (*s_pfnNameHashForTests)(const char* p, size_t n) = nullptr;

}  // namespace

uint64_t FoldedNameHash(const uint64_t anKey[2], const char* p, size_t n)
{
    uint64_t v0 = anKey[0] ^ 0x736F6D6570736575ull;
    uint64_t v1 = anKey[1] ^ 0x646F72616E646F6Dull;
    uint64_t v2 = anKey[0] ^ 0x6C7967656E657261ull;
    uint64_t v3 = anKey[1] ^ 0x7465646279746573ull;
    const size_t nWhole = n & ~static_cast<size_t>(7);
    for (size_t i = 0; i < nWhole; i += 8) {
        const uint64_t m = FoldWord(NameWord(p + i, 8));
        v3 ^= m;
        SipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    const uint64_t b = (static_cast<uint64_t>(n) << 56) | FoldWord(NameWord(p + nWhole, n - nWhole));
    v3 ^= b;
    SipRound(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xFF;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

void ProcessNameHashKey(uint64_t anKey[2])
{
    if (s_nKeyState.load(std::memory_order_acquire) == 2) {
        anKey[0] = s_anKey[0].load(std::memory_order_relaxed);
        anKey[1] = s_anKey[1].load(std::memory_order_relaxed);
        return;
    }
    DrawKey(anKey);
    int nState = 0;
    if (s_nKeyState.compare_exchange_strong(nState, 1)) {
        s_anKey[0].store(anKey[0], std::memory_order_relaxed);
        s_anKey[1].store(anKey[1], std::memory_order_relaxed);
        s_nKeyState.store(2, std::memory_order_release);
    } else if (nState == 2) {
        anKey[0] = s_anKey[0].load(std::memory_order_relaxed);
        anKey[1] = s_anKey[1].load(std::memory_order_relaxed);
    }
}

void CProfileData::SetNameHashForTests(uint64_t (*pfnHash)(const char* p, size_t n))
{
    s_pfnNameHashForTests = pfnHash;
}

void CProfileData::CIndex_::Clear()
{
    m_slots.clear();
    m_strNames.clear();
    m_nCount = 0;
    m_overflow.clear();
    ProcessNameHashKey(m_nKey);
}

uint64_t CProfileData::CIndex_::Hash(const char* p, size_t n) const
{
    if (s_pfnNameHashForTests != nullptr)
        return s_pfnNameHashForTests(p, n);
    return FoldedNameHash(m_nKey, p, n);
}

bool CProfileData::CIndex_::Equals(const Slot_& slot, const char* p, size_t n) const
{
    if (slot.nLength != n)
        return false;
    const char* pStored = m_strNames.data() + slot.nOffset;  // folded already
    for (size_t i = 0; i < n; i += 8)
        if (NameWord(pStored + i, n - i) != FoldWord(NameWord(p + i, n - i)))
            return false;
    return true;
}

// Byte-wise order (unsigned) of a folded name and one yet to be folded.
bool CProfileData::CIndex_::CFoldedLess_::operator()(const std::string& a, const CFoldedName_& b) const
{
    const size_t nCommon = std::min(a.size(), b.n);
    for (size_t i = 0; i < nCommon; ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(FoldAscii(b.p[i]));
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.n;
}

bool CProfileData::CIndex_::CFoldedLess_::operator()(const CFoldedName_& a, const std::string& b) const
{
    const size_t nCommon = std::min(a.n, b.size());
    for (size_t i = 0; i < nCommon; ++i) {
        const unsigned char ca = static_cast<unsigned char>(FoldAscii(a.p[i]));
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca != cb)
            return ca < cb;
    }
    return a.n < b.size();
}

bool CProfileData::CIndex_::Enter(std::vector<Slot_>& slots, const Slot_& slot)
{
    const size_t nMask = slots.size() - 1;
    size_t i = static_cast<size_t>(slot.nHash) & nMask;
    for (size_t nStep = 0; nStep < kMaxProbe; ++nStep, i = (i + 1) & nMask) {
        if (slots[i].nSection == kNone) {
            slots[i] = slot;
            return true;
        }
    }
    return false;
}

uint32_t CProfileData::CIndex_::Find(const char* p, size_t n, uint64_t nHash, size_t* pnSteps) const
{
    if (!m_slots.empty()) {
        const size_t nMask = m_slots.size() - 1;
        size_t i = static_cast<size_t>(nHash) & nMask;
        size_t nStep = 0;
        for (; nStep < kMaxProbe && m_slots[i].nSection != kNone; ++nStep, i = (i + 1) & nMask) {
            const Slot_& slot = m_slots[i];
            if (slot.nHash == nHash && Equals(slot, p, n)) {
                if (pnSteps != nullptr)
                    *pnSteps += nStep + 1;
                return slot.nSection;
            }
        }
        if (pnSteps != nullptr)
            *pnSteps += nStep;
    }
    if (m_overflow.empty())
        return kNone;
    const auto it = m_overflow.find(CFoldedName_{p, n});
    return it != m_overflow.end() ? it->second : kNone;
}

// Twice the slots. A name that finds no free slot near its own in the new ones goes to the map.
void CProfileData::CIndex_::Grow()
{
    std::vector<Slot_> slots(std::max<size_t>(16, m_slots.size() * 2), Slot_{0, 0, 0, kNone});
    std::vector<const Slot_*> vecLeft;
    for (const Slot_& slot : m_slots)
        if (slot.nSection != kNone && !Enter(slots, slot))
            vecLeft.push_back(&slot);
    // Entered into the map all or none: a name that cannot be entered takes back those before it.
    std::vector<Overflow_::iterator> vecEntered;
    vecEntered.reserve(vecLeft.size());
    try {
        for (const Slot_* pSlot : vecLeft)
            vecEntered.push_back(
                m_overflow.emplace(m_strNames.substr(pSlot->nOffset, pSlot->nLength), pSlot->nSection).first);
    } catch (...) {
        for (const Overflow_::iterator& it : vecEntered)
            m_overflow.erase(it);
        throw;
    }
    m_slots.swap(slots);
    m_nCount -= vecLeft.size();
}

void CProfileData::CIndex_::Add(const char* p, size_t n, uint64_t nHash, uint32_t nSection)
{
    if ((m_nCount + 1) * 2 > m_slots.size())
        Grow();
    const size_t nOffset = m_strNames.size();
    m_strNames.reserve(nOffset + n);
    if (Enter(m_slots, Slot_{nHash, nOffset, n, nSection})) {
        for (size_t i = 0; i < n; ++i)  // reserved: nothing left that can fail
            m_strNames.push_back(FoldAscii(p[i]));
        ++m_nCount;
        return;
    }
    std::string strFolded(p, n);
    for (char& ch : strFolded)
        ch = FoldAscii(ch);
    m_overflow.emplace(std::move(strFolded), nSection);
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

namespace {

// Writes the first nKeep bytes of a list and two NULs: the form of every cut list.
uint32_t WriteCut(const std::string& strText, char* pszBuffer, uint32_t nSize)
{
    if (nSize == 1) {
        pszBuffer[0] = '\0';
        return 0;
    }
    const uint32_t nKeep = nSize - 2;
    std::memcpy(pszBuffer, strText.data(), nKeep);
    pszBuffer[nKeep] = '\0';
    pszBuffer[nKeep + 1] = '\0';
    return nKeep;
}

// A list cut while reading has no bytes beyond its text: a larger buffer gets it cut right there.
uint32_t CutSize(const std::string& strText, uint32_t nSize)
{
    return static_cast<uint32_t>(std::min<size_t>(nSize, strText.size() + 2));
}

}  // namespace

uint32_t CProfileData::SectionNames(char* pszBuffer, uint32_t nSize) const
{
    if (pszBuffer == nullptr || nSize == 0)
        return 0;
    if (m_bMultiByte)
        return SectionNamesMultiByte(pszBuffer, nSize);
    const std::string& strText = m_names.strText;
    const size_t nList = strText.size() + 1;  // with the final NUL
    if (!m_names.bCut && nList <= nSize - 1) {
        std::memcpy(pszBuffer, strText.data(), strText.size());
        pszBuffer[strText.size()] = '\0';
        return static_cast<uint32_t>(strText.size());
    }
    // Cut (or filling the buffer exactly): unlike Wine, which writes one NUL at [n-2], the list
    // ends with NULs at [n-2] and [n-1] as on Windows, so a reader of the buffer finds its end.
    return WriteCut(strText, pszBuffer, m_names.bCut ? CutSize(strText, nSize) : nSize);
}

// In a multi-byte code page the system cuts the name list in characters, into nSize UTF-16 units
// (each name cut to the room left, less one for its NUL, then two NULs), and only then converts it
// into nSize - 1 bytes; a list whose bytes do not fit is delivered as far as whole characters fit,
// with a NUL at [nSize - 1], and answered nSize - 2.
uint32_t CProfileData::SectionNamesMultiByte(char* pszBuffer, uint32_t nSize) const
{
    if (nSize == 1) {
        pszBuffer[0] = '\0';
        return 0;
    }
    // The characters of the list as the system cuts it: [begin, end) byte ranges of the names'
    // text, each character whole, NULs as one-byte characters.
    const std::string& strText = m_names.strText;
    std::string strList;  // the cut list's bytes
    size_t nRoom = nSize - 1;  // UTF-16 units left
    bool bCut = false;
    for (size_t nPos = 0; nPos < strText.size();) {
        const size_t nEnd = std::min(strText.find('\0', nPos), strText.size());
        size_t nChars = 0;
        for (size_t i = nPos; i < nEnd; ++i, ++nChars)
            if (m_pCodePage->IsLeadByte(static_cast<unsigned char>(strText[i])) && i + 1 < nEnd)
                ++i;
        if (nChars + 1 >= nRoom || nEnd == strText.size()) {
            // The name does not fit (or is where a kept list was cut): its first nRoom - 1
            // characters, its NUL; the final NUL is not converted.
            if (nChars + 1 < nRoom && !m_names.bCut) {
                strList.append(strText, nPos, nEnd - nPos);
                strList.push_back('\0');
                nRoom -= nChars + 1;
                nPos = nEnd + 1;
                continue;
            }
            size_t i = nPos;
            for (size_t nTaken = 0; nRoom > 0 && nTaken + 1 < nRoom && i < nEnd; ++nTaken)
                i += (m_pCodePage->IsLeadByte(static_cast<unsigned char>(strText[i])) && i + 1 < nEnd) ? 2 : 1;
            strList.append(strText, nPos, i - nPos);
            strList.push_back('\0');
            bCut = true;
            break;
        }
        strList.append(strText, nPos, nEnd - nPos + 1);
        nRoom -= nChars + 1;
        nPos = nEnd + 1;
    }
    if (!bCut)
        strList.push_back('\0');  // the final NUL
    // Into nSize - 1 bytes, whole characters only.
    const size_t nBytes = nSize - 1;
    if (strList.size() <= nBytes && !bCut) {
        std::memcpy(pszBuffer, strList.data(), strList.size());
        return static_cast<uint32_t>(strList.size() - 1);
    }
    if (strList.size() <= nBytes) {  // cut, but its bytes fit
        std::memcpy(pszBuffer, strList.data(), strList.size());
        return nSize - 2;
    }
    size_t nTake = 0;
    while (nTake < nBytes) {
        const bool bLead = m_pCodePage->IsLeadByte(static_cast<unsigned char>(strList[nTake])) &&
                           nTake + 1 < strList.size() && strList[nTake + 1] != '\0';
        const size_t nChar = bLead ? 2 : 1;
        if (nTake + nChar > nBytes)
            break;
        nTake += nChar;
    }
    std::memcpy(pszBuffer, strList.data(), nTake);
    pszBuffer[nSize - 1] = '\0';
    return nSize - 2;
}

const char* CProfileData::SectionInPlace(const char* pszSection, uint32_t nSize, uint32_t* pnAnswer) const
{
    const List_* pList = Find(pszSection);
    if (pList == nullptr || pList->bCut || pList->strText.empty() || pList->strText.size() + 1 >= nSize)
        return nullptr;
    *pnAnswer = static_cast<uint32_t>(pList->strText.size());
    return pList->strText.c_str();  // the string's own NUL follows the last entry's
}

uint32_t CProfileData::Section(const char* pszSection, char* pszBuffer, uint32_t nSize) const
{
    if (pszBuffer == nullptr || nSize == 0)
        return 0;  // Wine answers (DWORD)-2 for no room; 0 cannot be mistaken for success
    const List_* pList = Find(pszSection);
    if (pList == nullptr || (pList->strText.empty() && !pList->bCut)) {
        // Absent or without lines: an empty list, "\0\0" (never past a 1-byte buffer).
        pszBuffer[0] = '\0';
        if (nSize > 1)
            pszBuffer[1] = '\0';
        return 0;
    }
    const std::string& strText = pList->strText;
    const size_t nList = strText.size() + 1;
    if (!pList->bCut && nList <= nSize) {
        std::memcpy(pszBuffer, strText.data(), strText.size());
        pszBuffer[strText.size()] = '\0';
        // A list that fills the buffer exactly is answered as cut.
        return nList == nSize ? nSize - 2 : static_cast<uint32_t>(strText.size());
    }
    return WriteCut(strText, pszBuffer, pList->bCut ? CutSize(strText, nSize) : nSize);
}

}  // namespace dip
