// A portable reader of profile (INI) files that delivers what GetPrivateProfileSectionNamesA and
// GetPrivateProfileSectionA deliver on Windows: the same lists, cut the same way, the same answers.
#ifndef DEVICEINFOPARSER_PROFILEREADER_H
#define DEVICEINFOPARSER_PROFILEREADER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "profile/ProfileEntries.h"
#include "profile/ProfileLists.h"
#include "profile/SectionIndex.h"

namespace dip {

// The reader: splits a profile file into lines and tells entries what each line is, by the rules
// of the format, as the text arrives in pieces of any size. The text is never held whole.
class CProfileReader
{
public:
    // pCodePage: how the text is decoded and names read. The system's ANSI code page by default
    // (on POSIX none: Windows-1252 rules, 8-bit text byte by byte).
    explicit CProfileReader(IProfileEntries& entries, const ISystemCodePage* pCodePage = SystemCodePage());
    ~CProfileReader();
    CProfileReader(const CProfileReader&) = delete;
    CProfileReader& operator=(const CProfileReader&) = delete;

    // The file's next nSize bytes.
    void Read(const void* pData, size_t nSize);
    // The end of the file: the last line is told, then OnEnd.
    void Finish();

private:
    class CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};

// One profile file, parsed once; any number of list reads afterwards.
class CProfileData
{
public:
    // pCodePage: how the text is decoded and names compared. The system's ANSI code page by
    // default (on POSIX none: Windows-1252 rules, 8-bit text byte by byte).
    explicit CProfileData(const ISystemCodePage* pCodePage = SystemCodePage());
    ~CProfileData();
    CProfileData(CProfileData&&) noexcept;  // not while a streaming parse runs
    CProfileData& operator=(CProfileData&&) noexcept;

    // Parses an INI image held in memory (replacing what was parsed before).
    void Parse(const char* pData, size_t nSize);
    // Reads and parses a file; false, and nothing parsed, when it cannot be read.
    bool ParseFile(const char* pszPath);

    // Streaming parse: BeginParse forgets what was parsed before, ParsePiece takes the file's
    // bytes in order in pieces of any size, EndParse completes the last line. The lists answer
    // only after EndParse. Without bLineNumbers, NameLine and SectionLine answer 0 (and the parse
    // notes no line per entry); the lists are the same.
    void BeginParse(bool bLineNumbers = true);
    void ParsePiece(const void* pData, size_t nSize);
    void EndParse();

    // The 1-based line of the file on which the entry that starts at byte nOffset of the name
    // list (as SectionNames delivers it) stands; 0 for an offset where no kept entry starts.
    // Lines end at CR LF, CR CR LF, LF CR, or a lone CR or LF; UTF-16 text counts decoded lines.
    uint32_t NameLine(uint32_t nOffset) const;
    // The same for the entry at byte nOffset of the line list that Section(pszSection) delivers.
    uint32_t SectionLine(const char* pszSection, uint32_t nOffset) const;

    // The section names in file order, each ended by NUL, one more NUL after the last, cut short
    // to nSize as GetPrivateProfileSectionNamesA cuts it on Windows (a cut list ends with two
    // NULs). Answers the characters copied.
    uint32_t SectionNames(char* pszBuffer, uint32_t nSize) const;
    // The lines of the first section whose name equals pszSection (ASCII case folded), listed and
    // cut as GetPrivateProfileSectionA does. 0 for an absent section or one without lines.
    uint32_t Section(const char* pszSection, char* pszBuffer, uint32_t nSize) const;
    // The list that Section(pszSection, buffer, nSize) would deliver, where this reader keeps it,
    // when it is whole and leaves room in nSize bytes for its final NUL: the text ends with the
    // last entry's NUL, and one more NUL follows. *pnAnswer: Section's answer. nullptr otherwise
    // (an absent or empty section, a list cut or too long for nSize).
    const char* SectionInPlace(const char* pszSection, uint32_t nSize, uint32_t* pnAnswer) const;

    // Slots that the section index visited while the last parse looked up the names of its
    // headers: at most kMaxIndexProbe for each header, whatever the names.
    static constexpr size_t kMaxIndexProbe = CSectionIndex::kMaxProbe;
    size_t IndexProbeSteps() const { return m_nProbeSteps; }

private:
    class CStore;  // the list store of a parse, in ProfileReader.cpp

    // Where a kept entry starts in its list and the file line it stands on (0: beyond 2^32-1).
    struct Entry_
    {
        uint32_t nOffset;
        uint32_t nLine;
    };

    // Entries in the order they are kept, in blocks of a fixed size: growing never moves them nor
    // holds much more room than they take, and costs one allocation per block.
    class CEntries_
    {
    public:
        void Add(const Entry_& entry)
        {
            if (m_nSize % kBlock == 0) {
                // Held before the list grows, so that a list that cannot grow frees it again.
                std::unique_ptr<Entry_[]> block(new Entry_[kBlock]);
                m_blocks.push_back(std::move(block));
            }
            m_blocks.back()[m_nSize % kBlock] = entry;
            ++m_nSize;
        }
        size_t Size() const { return m_nSize; }
        const Entry_& operator[](size_t n) const { return m_blocks[n / kBlock][n % kBlock]; }

    private:
        static constexpr size_t kBlock = 1024;
        std::vector<std::unique_ptr<Entry_[]>> m_blocks;
        size_t m_nSize = 0;
    };

    // A list as delivered: each string followed by its NUL, the list's final NUL not stored.
    // bCut: the file's list goes on beyond what is kept (see the bounds in ProfileReader.cpp).
    // Text: std::string for a kept list, a buffer of fixed room for the section being read.
    template <typename Text>
    struct ListOf_
    {
        Text strText;
        size_t nFirstEntry = 0;  // its entries, one per entry that starts in strText: [first, end)
        size_t nEndEntry = 0;    // of m_nameEntries for the name list, else of m_lineEntries
        bool bCut = false;
    };
    using List_ = ListOf_<std::string>;

    void Reset();
    const List_* Find(const char* pszSection) const;  // nullptr: no such section kept

    static KeptList Kept(const List_& list) { return KeptList{list.strText.data(), list.strText.size(), list.bCut}; }
    static uint32_t LineAt(const List_& list, const CEntries_& entries, uint32_t nOffset);

    const ISystemCodePage* m_pCodePage;
    std::unique_ptr<CStore> m_pStore;    // between BeginParse and EndParse
    std::unique_ptr<CProfileReader> m_pReader;

    List_ m_names;                 // every listed header, duplicates included, in file order
    std::vector<List_> m_sections;  // lines of the first section of each name; [0]: before any header
    CSectionIndex m_index;         // the name of each entry of m_sections
    CEntries_ m_nameEntries;
    CEntries_ m_lineEntries;       // of every kept line list, in file order
    size_t m_nProbeSteps = 0;      // see IndexProbeSteps
};

// The reader as the receiver of a load's decrypted text and the source of its lists: the text is
// parsed as it arrives, in pieces of kStreamPiece bytes, and never held whole.
class CProfileStream : public IPlainTextSink, public IProfileLists
{
public:
    static constexpr size_t kStreamPiece = 64 * 1024;

    // bLineNumbers: NameLine and SectionLine tell lines (see CProfileData::BeginParse).
    explicit CProfileStream(bool bLineNumbers = true, const ISystemCodePage* pCodePage = SystemCodePage())
        : m_data(pCodePage), m_bLineNumbers(bLineNumbers)
    {
    }

    bool Write(const void* pData, size_t nSize) override
    {
        Start();
        const char* p = static_cast<const char*>(pData);
        if (p == m_pPiece.get() + m_nPiece && nSize <= kStreamPiece - m_nPiece) {
            m_nPiece += nSize;  // written into Room() already
            ParseIfFull();
            return true;
        }
        while (nSize > 0) {
            const size_t nTake = std::min(nSize, kStreamPiece - m_nPiece);
            std::memcpy(m_pPiece.get() + m_nPiece, p, nTake);
            m_nPiece += nTake;
            p += nTake;
            nSize -= nTake;
            ParseIfFull();
        }
        return true;
    }
    void* Room(size_t nSize) override
    {
        Start();
        return nSize <= kStreamPiece - m_nPiece ? m_pPiece.get() + m_nPiece : nullptr;
    }
    bool Finish() override
    {
        Start();
        m_data.ParsePiece(m_pPiece.get(), m_nPiece);
        m_pPiece.reset();
        m_nPiece = 0;
        m_data.EndParse();
        m_bStarted = false;
        return true;
    }
    uint32_t SectionNames(char* pszBuffer, uint32_t nSize) override
    {
        return m_data.SectionNames(pszBuffer, nSize);
    }
    uint32_t Section(const char* pszSection, char* pszBuffer, uint32_t nSize) override
    {
        return m_data.Section(pszSection, pszBuffer, nSize);
    }
    uint32_t NameLine(uint32_t nOffset) override { return m_data.NameLine(nOffset); }
    uint32_t SectionLine(const char* pszSection, uint32_t nOffset) override
    {
        return m_data.SectionLine(pszSection, nOffset);
    }
    const char* SectionInPlace(const char* pszSection, uint32_t nSize, uint32_t* pnAnswer) override
    {
        return m_data.SectionInPlace(pszSection, nSize, pnAnswer);
    }

private:
    void Start()
    {
        if (!m_bStarted) {
            m_data.BeginParse(m_bLineNumbers);
            if (!m_pPiece)
                m_pPiece.reset(new char[kStreamPiece]);
            m_nPiece = 0;
        }
        m_bStarted = true;
    }
    void ParseIfFull()
    {
        if (m_nPiece == kStreamPiece) {
            m_data.ParsePiece(m_pPiece.get(), m_nPiece);
            m_nPiece = 0;
        }
    }

    CProfileData m_data;
    std::unique_ptr<char[]> m_pPiece;  // text not yet handed to the parser: m_nPiece bytes
    size_t m_nPiece = 0;
    bool m_bStarted = false;
    const bool m_bLineNumbers;
};

}  // namespace dip

#endif  // DEVICEINFOPARSER_PROFILEREADER_H
