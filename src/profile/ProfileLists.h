// The profile functions' two lists as a load reads them, the decrypted text as it arrives, and the
// list delivery that every keeper of lists shares: what GetPrivateProfileSectionNamesA and
// GetPrivateProfileSectionA write into a buffer of a given size, and what they answer.
#ifndef DEVICEINFOPARSER_PROFILELISTS_H
#define DEVICEINFOPARSER_PROFILELISTS_H

#include <cstddef>
#include <cstdint>

namespace dip {

class ISystemCodePage;

// Receives decrypted text piece by piece, in file order.
class IPlainTextSink
{
public:
    // Stores nSize bytes; false when not all of them could be stored.
    virtual bool Write(const void* pData, size_t nSize) = 0;
    // Where the sink would store the next nSize bytes, if it keeps them in memory and has that
    // room: a writer may put them there and then Write from there, which stores them without a
    // copy. nullptr: write from a buffer of one's own. Valid until the next call.
    virtual void* Room(size_t /*nSize*/) { return nullptr; }
    // The text is complete; false when it could not be completed (a full disk, say).
    virtual bool Finish() = 0;

protected:
    ~IPlainTextSink() = default;
};

// The two list reads of a load, answered as GetPrivateProfileSectionNamesA and
// GetPrivateProfileSectionA answer them: each entry ended by NUL, one more NUL after the last,
// cut short to nSize, and the same return values.
class IProfileLists
{
public:
    virtual uint32_t SectionNames(char* pszBuffer, uint32_t nSize) = 0;
    // The lines of the first section called pszSection (ASCII case folded).
    virtual uint32_t Section(const char* pszSection, char* pszBuffer, uint32_t nSize) = 0;
    // The 1-based file line of the entry at byte nOffset of the name list, or of pszSection's line
    // list; 0 when the reader cannot tell (the Windows profile functions never can).
    virtual uint32_t NameLine(uint32_t /*nOffset*/) { return 0; }
    virtual uint32_t SectionLine(const char* /*pszSection*/, uint32_t /*nOffset*/) { return 0; }
    // What Section(pszSection, buffer, nSize) would write into a zero-filled buffer, read where
    // the reader keeps it, if it keeps it so: the list whole, its last entry's NUL and one more
    // NUL, *pnAnswer what Section would answer. nullptr: ask Section.
    virtual const char* SectionInPlace(const char* /*pszSection*/, uint32_t /*nSize*/,
                                       uint32_t* /*pnAnswer*/)
    {
        return nullptr;
    }

protected:
    ~IProfileLists() = default;
};

// A list as a reader keeps it: [pText, pText + nText) holds its entries, each followed by its NUL
// (the list's final NUL is not stored); bMore: the file's list goes on beyond the kept text, which
// is then delivered as if the list were cut right there.
struct KeptList
{
    const char* pText = "";
    size_t nText = 0;
    bool bMore = false;
};

// A section's line list into pszBuffer (nSize bytes) as GetPrivateProfileSectionA delivers it, and
// its answer. An empty list (absent section or one without lines) gives "\0\0" and 0; nothing is
// written for a null buffer or nSize 0 (answer 0).
uint32_t DeliverLineList(const KeptList& list, char* pszBuffer, uint32_t nSize);
// The line list where it is kept, when DeliverLineList would write it whole with room for its final
// NUL: pText, whose last entry's NUL must be followed by one more NUL; *pnAnswer its answer. nullptr
// for an empty or cut list or one that does not fit.
const char* LineListInPlace(const KeptList& list, uint32_t nSize, uint32_t* pnAnswer);
// The name list into pszBuffer as GetPrivateProfileSectionNamesA delivers it, and its answer; under
// a multi-byte code page (pCodePage) cut in characters as the system cuts it.
uint32_t DeliverNameList(const KeptList& list, const ISystemCodePage* pCodePage, char* pszBuffer, uint32_t nSize);

}  // namespace dip

#endif  // DEVICEINFOPARSER_PROFILELISTS_H
