// The portable profile reader: one streaming pass over the file keeps the name list and, for the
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

// What CText makes of the characters [p, pEnd), worked out on the range at once. Fills span in
// place: a span handed back by value costs the 8-bit path a stall per line.
inline void TextOf(const char* p, const char* pEnd, bool bMayHoldNul, ProfileText& span)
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

ProfileText SpanOf(const CText& text, size_t nLength, bool bMore)
{
    ProfileText span;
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
// paths fill it; CProfileReader::CImpl::Apply draws every consequence.
struct CLine
{
    Unit uFirst = 0;            // the line's first unit
    bool bBracket = false;      // it starts with '[' and a ']' follows
    ProfileText name;                 // bBracket: between the '[' and the last ']'
    bool bNameInexact = false;  // bBracket: the code page could not represent the name
    // Filled only where the line could be kept (not a header, a comment, or in a skipped section).
    ProfileText key;                  // before the first '=', or the whole line without one
    bool bEquals = false;       // an '=' splits the line
    ProfileText value;                // after the first '='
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

// Splits the file into lines and hands each line's record to Apply, which tells the entries what
// the line is. 8-bit text is read in place, a whole line at a time; decoded text, and a line that
// runs across the end of a piece, go through one unit at a time.
class CProfileReader::CImpl
{
public:
    CImpl(IProfileEntries& entries, const ISystemCodePage* pCodePage) : m_entries(entries), m_decoder(pCodePage) {}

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
        m_entries.OnEnd();
    }

private:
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
            Apply(ScanLine(p, pEol, nul.From(p) < pEol, m_bWanted));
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
                        m_line.Start(u, m_bWanted);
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
            // A name beyond the kept length, or one the code page could not represent, can never
            // be asked for.
            m_bPrevKeyEmpty = false;
            m_bWanted = m_entries.OnSection(line.name, !line.name.bMore && !line.bNameInexact, Line());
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
        if (!m_bWanted || (bKeyEmpty && !line.bEquals))
            return;  // not wanted, or a line of nothing but a NUL and what follows it
        m_entries.OnLine(line.key, line.bEquals, line.value, Line());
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

    IProfileEntries& m_entries;
    CTextDecoder m_decoder;
    std::vector<Unit> m_units;       // a decoded piece (empty for 8-bit text but for its first bytes)
    CStreamedLine m_line;            // a line being streamed
    bool m_bWanted = true;           // the entries want the lines of the current section
    bool m_bPrevKeyEmpty = false;    // the section's last line had an empty key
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
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    for (size_t nDone = 0; p != nullptr && nDone < nSize; nDone += kReadChunk)
        m_pImpl->Feed(p + nDone, std::min(kReadChunk, nSize - nDone));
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
