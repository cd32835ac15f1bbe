// The reader's index of section names: flood-safe whatever the names, keyed the way the system
// compares them (ASCII letters folded; under a multi-byte code page a two-byte character's second
// byte is never folded).
#ifndef DEVICEINFOPARSER_SECTIONINDEX_H
#define DEVICEINFOPARSER_SECTIONINDEX_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dip {

class ISystemCodePage;

// Section names to a value each: open addressing over a keyed hash of the names (SipHash-1-3 under
// a key drawn at random once per process), the folded names kept one after another, so that
// neither entering nor looking up a name allocates per name. No run of slots is ever walked further
// than kMaxProbe: a name that would lie further from its own slot goes to an ordered map instead (a
// node of its own). Whatever the names, entering or looking up one costs at most kMaxProbe slots
// and a search of that map, logarithmic in its size.
class CSectionIndex
{
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr size_t kMaxProbe = 32;

    // pCodePage: the code page names are read in (nullptr: a single-byte one).
    explicit CSectionIndex(const ISystemCodePage* pCodePage = nullptr);

    // Forgets every name; takes the process's key (drawn on first use).
    void Clear();
    // The value of the name [p, p + n), or kNone. The slots it visits are added to *pnSteps: at
    // most kMaxProbe, whatever the names entered.
    uint32_t Find(const char* p, size_t n, size_t* pnSteps = nullptr) const;
    // Enters a name that Find does not know; throws std::bad_alloc, the index unchanged.
    void Add(const char* p, size_t n, uint32_t nValue);

private:
    struct Slot_
    {
        uint64_t nHash;
        size_t nOffset;  // of the folded key in m_strNames
        size_t nLength;
        uint32_t nValue;  // kNone: an empty slot
    };
    // Orders the folded keys of the map; a CFoldedName_ is a key yet to be folded.
    struct CFoldedName_
    {
        const char* p;
        size_t n;
    };
    struct CFoldedLess_
    {
        using is_transparent = void;
        bool operator()(const std::string& a, const std::string& b) const { return a < b; }
        bool operator()(const std::string& a, const CFoldedName_& b) const;
        bool operator()(const CFoldedName_& a, const std::string& b) const;
    };
    using Overflow_ = std::map<std::string, uint32_t, CFoldedLess_>;

    // The key of a name: under a multi-byte code page a two-byte character spelt so that folding
    // leaves it alone (in strRoom, where it differs from the name); else the name itself.
    const char* Key(const char* p, size_t& n, std::string& strRoom) const;
    uint64_t Hash(const char* p, size_t n) const;
    uint32_t FindKey(const char* p, size_t n, uint64_t nHash, size_t* pnSteps) const;
    bool Equals(const Slot_& slot, const char* p, size_t n) const;
    // Puts slot into a free slot at most kMaxProbe - 1 steps past its own; false when there is
    // none (slots unchanged).
    static bool Enter(std::vector<Slot_>& slots, const Slot_& slot);
    void Grow();

    const ISystemCodePage* m_pMultiByte;  // the code page where it is a multi-byte one, else nullptr
    std::vector<Slot_> m_slots;  // a power of two of them, at most half used
    std::string m_strNames;
    std::string m_strKey;        // room for the key of a name being entered
    size_t m_nCount = 0;         // names in m_slots
    Overflow_ m_overflow;        // names whose run of slots was too long, folded
    uint64_t m_nKey[2] = {0, 0};
};

// The hash of the section index: SipHash-1-3 under the 128-bit key anKey (two little-endian
// words, as SipHash reads its key) of the name with ASCII letters folded to lower case.
uint64_t FoldedNameHash(const uint64_t anKey[2], const char* p, size_t n);
// The key the section indexes of this process use: drawn at random on first use, then kept.
void ProcessNameHashKey(uint64_t anKey[2]);
// For tests only: a hash of section keys that replaces the keyed one (null: the keyed one). Set it
// only while no index is in use.
void SetNameHashForTests(uint64_t (*pfnHash)(const char* p, size_t n));

}  // namespace dip

#endif  // DEVICEINFOPARSER_SECTIONINDEX_H
