// The device table, its records and the process-wide state shared by every parser object.
#ifndef DEVICEINFOPARSER_DEVICETABLE_H
#define DEVICEINFOPARSER_DEVICETABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/Platform.h"

namespace dip {

// ASCII a-z become A-Z; every other byte, 128 and above included, stays. Device ids, the table's
// keys, are upper case by this rule.
inline void UpperCaseAscii(std::string& str)
{
    for (char& c : str)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

// Byte-wise order of texts, each byte an unsigned value, a prefix first; no case folding.
struct ByteWiseLess
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        const size_t nCommon = a.size() < b.size() ? a.size() : b.size();
        const int nCmp = std::memcmp(a.data(), b.data(), nCommon);  // memcmp compares unsigned bytes
        return nCmp != 0 ? nCmp < 0 : a.size() < b.size();
    }
};

class DeviceRecord;
class DeviceTable;

// The memory of one table: its nodes and texts, handed out in order from a few large chunks and
// released all at once. Nothing in it has a destructor to run. Used by one thread at a time: the
// shared table's under g_mutexTable.
class CTableArena
{
public:
    CTableArena() noexcept = default;
    ~CTableArena() { Release(); }
    CTableArena(const CTableArena&) = delete;
    CTableArena& operator=(const CTableArena&) = delete;

    // nBytes rounded up to a multiple of 8, 8-aligned. Throws std::bad_alloc.
    void* Allocate(size_t nBytes)
    {
        nBytes = (nBytes + 7) & ~static_cast<size_t>(7);
        if (static_cast<size_t>(m_pEnd - m_pNext) < nBytes)
            return AllocateChunk(nBytes);
        void* p = m_pNext;
        m_pNext += nBytes;
        return p;
    }
    // A copy of str with a NUL after it, zero-filled to a multiple of 8 bytes so that texts can be
    // compared a word at a time.
    const char* StoreText(std::string_view str) { return PutText(Allocate(TextBytes(str.size())), str); }
    // The bytes that StoreText takes for a text of nSize bytes.
    static size_t TextBytes(size_t nSize) noexcept
    {
        return nSize == 0 ? 0 : (nSize + 8) & ~static_cast<size_t>(7);  // the NUL included
    }
    // Writes str as StoreText keeps it into the TextBytes(str.size()) bytes at pMemory.
    static const char* PutText(void* pMemory, std::string_view str) noexcept
    {
        if (str.empty())
            return kEmptyText;
        char* const psz = static_cast<char*>(pMemory);
        std::memset(psz + TextBytes(str.size()) - 8, 0, 8);  // the NUL and the fill: the last word
        std::memcpy(psz, str.data(), str.size());
        return psz;
    }
    // Frees every chunk; whatever was allocated is gone.
    void Release() noexcept;

    // Eight zero bytes: the storage of every empty text.
    alignas(8) static constexpr char kEmptyText[8] = {};

private:
    struct CChunk
    {
        CChunk* pNext;
        size_t nReserved;  // keeps what follows 16-aligned
    };

    void* AllocateChunk(size_t nBytes);

    CChunk* m_pChunks = nullptr;
    char* m_pNext = nullptr;
    char* m_pEnd = nullptr;
    size_t m_nChunkSize = 0;  // of the last chunk; each new one is twice as large, up to a bound
};

// A key or value as a table holds it: NUL-terminated bytes in the table's memory. Reads like a
// const std::string (and converts to one); it is never copied itself, since it lives only as
// long as its table: take a std::string to keep the text.
class CTableText
{
public:
    static constexpr size_t npos = std::string::npos;

    CTableText(const CTableText&) = delete;
    CTableText& operator=(const CTableText&) = delete;

    const char* data() const noexcept { return m_psz; }
    const char* c_str() const noexcept { return m_psz; }
    size_t size() const noexcept { return m_nSize; }
    size_t length() const noexcept { return m_nSize; }
    bool empty() const noexcept { return m_nSize == 0; }
    const char* begin() const noexcept { return m_psz; }
    const char* end() const noexcept { return m_psz + m_nSize; }
    char operator[](size_t nPos) const noexcept { return m_psz[nPos]; }
    std::string_view view() const noexcept { return std::string_view(m_psz, m_nSize); }
    std::string str() const { return std::string(m_psz, m_nSize); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    int compare(std::string_view str) const noexcept { return view().compare(str); }
    int compare(size_t nPos, size_t nCount, std::string_view str) const
    {
        return view().compare(nPos, nCount, str);
    }
    size_t find(std::string_view str, size_t nPos = 0) const noexcept { return view().find(str, nPos); }
    size_t find(char ch, size_t nPos = 0) const noexcept { return view().find(ch, nPos); }
    size_t rfind(std::string_view str, size_t nPos = npos) const noexcept
    {
        return view().rfind(str, nPos);
    }
    size_t rfind(char ch, size_t nPos = npos) const noexcept { return view().rfind(ch, nPos); }
    std::string substr(size_t nPos = 0, size_t nCount = npos) const
    {
        return std::string(view().substr(nPos, nCount));
    }

    friend bool operator==(const CTableText& a, const CTableText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const CTableText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(std::string_view a, const CTableText& b) noexcept { return a == b.view(); }
    friend bool operator!=(const CTableText& a, const CTableText& b) noexcept { return a.view() != b.view(); }
    friend bool operator!=(const CTableText& a, std::string_view b) noexcept { return a.view() != b; }
    friend bool operator!=(std::string_view a, const CTableText& b) noexcept { return a != b.view(); }
    friend bool operator<(const CTableText& a, const CTableText& b) noexcept { return a.view() < b.view(); }
    friend bool operator<(const CTableText& a, std::string_view b) noexcept { return a.view() < b; }
    friend bool operator<(std::string_view a, const CTableText& b) noexcept { return a < b.view(); }

    friend std::string operator+(const CTableText& a, const CTableText& b) { return Join(a.view(), b.view()); }
    friend std::string operator+(const CTableText& a, std::string_view b) { return Join(a.view(), b); }
    friend std::string operator+(std::string_view a, const CTableText& b) { return Join(a, b.view()); }
    template <typename Text, typename = std::enable_if_t<std::is_same_v<Text, std::string>>>
    friend std::string operator+(Text&& a, const CTableText& b)  // a temporary string grows in place
    {
        return std::move(a.append(b.view()));
    }
    friend std::string operator+(const CTableText& a, char b) { return Join(a.view(), std::string_view(&b, 1)); }
    friend std::string operator+(char a, const CTableText& b) { return Join(std::string_view(&a, 1), b.view()); }

    template <typename Stream, typename = decltype(std::declval<Stream&>().write("", 0))>
    friend Stream& operator<<(Stream& os, const CTableText& text)
    {
        os.write(text.data(), static_cast<long long>(text.size()));
        return os;
    }

protected:
    CTableText() noexcept = default;
    CTableText(const char* psz, size_t nSize) noexcept : m_psz(psz), m_nSize(nSize) {}

    const char* m_psz = CTableArena::kEmptyText;  // zero-filled to a multiple of 8 bytes past the NUL
    size_t m_nSize = 0;

private:
    friend class DeviceRecord;
    friend class DeviceTable;

    static std::string Join(std::string_view a, std::string_view b)
    {
        std::string str;
        str.reserve(a.size() + b.size());
        str.append(a).append(b);
        return str;
    }
};

// A value of a record: a text that can be assigned, the new text stored in the table's memory.
class CTableValue : public CTableText
{
public:
    CTableValue& operator=(std::string_view str)
    {
        const char* psz = m_pArena->StoreText(str);
        m_psz = psz;
        m_nSize = str.size();
        return *this;
    }
    CTableValue& operator=(const CTableText& text) { return *this = text.view(); }
    CTableValue& operator=(const CTableValue& value) { return *this = value.view(); }

private:
    friend class DeviceRecord;

    CTableValue(CTableArena* pArena, const char* psz, size_t nSize) noexcept
        : CTableText(psz, nSize), m_pArena(pArena)
    {
    }

    CTableArena* m_pArena;  // the memory of the table that holds the value
};

// The links of a red-black tree node, the payload following in the derived node.
struct CTreeNode
{
    CTreeNode* pParent;
    CTreeNode* pLeft;
    CTreeNode* pRight;
    bool bRed;
};

template <typename Entry>
struct CTreeNodeOf : CTreeNode
{
    Entry entry;
};

// A text looked for, read a word of 8 bytes at a time with the most significant byte first, so
// that comparing words compares bytes as unsigned values in order.
class CTextProbe
{
public:
    explicit CTextProbe(std::string_view str) noexcept
        : m_p(str.data()), m_nSize(str.size()), m_nWhole(str.size() & ~static_cast<size_t>(7))
    {
        const size_t nTail = m_nSize - m_nWhole;
        if (nTail != 0 && m_nSize >= 8) {
            // The last eight bytes, shifted so that the tail's come first and zeros follow.
            m_nTail = Word(m_p + m_nSize - 8) << (8 * (8 - nTail));
        } else {
            for (size_t i = m_nWhole; i < m_nSize; ++i)
                m_nTail |= static_cast<uint64_t>(static_cast<unsigned char>(m_p[i])) << (56 - 8 * (i - m_nWhole));
        }
    }

    static uint64_t Word(const char* p) noexcept
    {
        const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
        return static_cast<uint64_t>(q[0]) << 56 | static_cast<uint64_t>(q[1]) << 48 |
               static_cast<uint64_t>(q[2]) << 40 | static_cast<uint64_t>(q[3]) << 32 |
               static_cast<uint64_t>(q[4]) << 24 | static_cast<uint64_t>(q[5]) << 16 |
               static_cast<uint64_t>(q[6]) << 8 | static_cast<uint64_t>(q[7]);
    }

    // Negative, zero or positive as the stored text (zero-filled to a multiple of 8 bytes) sorts
    // before, with or after the probe.
    int CompareStored(const CTableText& stored) const noexcept
    {
        const size_t nStored = stored.size();
        const size_t nCommon = nStored < m_nSize ? nStored : m_nSize;
        for (size_t i = 0; i < nCommon; i += 8) {
            const uint64_t nA = Word(stored.data() + i);
            const uint64_t nB = i < m_nWhole ? Word(m_p + i) : m_nTail;
            if (nA != nB)
                return nA < nB ? -1 : 1;
        }
        return nStored < m_nSize ? -1 : (nStored > m_nSize ? 1 : 0);
    }

    bool Equals(const CTableText& stored) const noexcept
    {
        return stored.size() == m_nSize && CompareStored(stored) == 0;
    }

    // A hash of the text; the same for a probe of a stored text, whose words are read alike. It is
    // not keyed, so texts can be made to collide: what a table holds is bounded instead. A load
    // enters only what the loader's 2048-byte lists deliver, at most 1,023 ids (a name and its NUL
    // take two bytes at least, and the list one more) and 511 keys a record ("k=v" and its NUL),
    // so a flood of one slot costs a load at most about 520,000 steps and a query at most 1,534;
    // the rest are the ids and keys that the host's own queries ask for. Should a table ever hold what is not bounded so
    // (a whole file's names), this index needs a keyed hash like the profile reader's.
    uint64_t Hash() const noexcept
    {
        uint64_t nHash = 0x9E3779B97F4A7C15ull ^ m_nSize;
        for (size_t i = 0; i < m_nWhole; i += 8)
            nHash = Mix(nHash ^ Word(m_p + i));
        if (m_nWhole < m_nSize)
            nHash = Mix(nHash ^ m_nTail);
        return nHash ^ (nHash >> 29);
    }

    std::string_view Text() const noexcept { return std::string_view(m_p, m_nSize); }

private:
    static uint64_t Mix(uint64_t n) noexcept
    {
        n *= 0xBF58476D1CE4E5B9ull;
        return n ^ (n >> 31);
    }

    const char* m_p;
    size_t m_nSize;
    size_t m_nWhole;      // bytes in whole words
    uint64_t m_nTail = 0;  // the bytes after them, zero-filled
};

// An ordered tree of nodes that are only ever added, never removed one by one. Once it has a few
// entries, the first insert-on-miss lookup gives it a hash index of its nodes in the owner's memory,
// kept up as nodes are added; the index only finds nodes faster, the tree stays the authority.
class CTextTree
{
public:
    size_t size() const noexcept { return m_nSize; }
    bool empty() const noexcept { return m_nSize == 0; }

    static CTreeNode* Next(CTreeNode* p) noexcept;
    static CTreeNode* Previous(CTreeNode* p) noexcept;
    CTreeNode* Leftmost() const noexcept { return m_pLeftmost; }
    CTreeNode* Rightmost() const noexcept { return m_pRightmost; }

protected:
    // Where a key goes: the node that holds it (answered), or the parent and side of a new node.
    template <typename Entry>
    CTreeNodeOf<Entry>* Place(const CTextProbe& probe, CTreeNode*& pParent, bool& bLeft) const noexcept
    {
        pParent = nullptr;
        bLeft = true;
        for (CTreeNode* p = m_pRoot; p != nullptr;) {
            const int nCmp = probe.CompareStored(static_cast<CTreeNodeOf<Entry>*>(p)->entry.first);
            if (nCmp == 0)
                return static_cast<CTreeNodeOf<Entry>*>(p);
            pParent = p;
            bLeft = nCmp > 0;  // the stored key sorts after the probe
            p = bLeft ? p->pLeft : p->pRight;
        }
        return nullptr;
    }
    // The node of the key found through the index, or null.
    template <typename Entry>
    CTreeNodeOf<Entry>* Indexed(const CTextProbe& probe) const noexcept
    {
        for (size_t i = probe.Hash() & m_nSlotMask;; i = (i + 1) & m_nSlotMask) {
            CTreeNode* const p = m_ppSlots[i];
            if (p == nullptr)
                return nullptr;
            if (probe.Equals(static_cast<CTreeNodeOf<Entry>*>(p)->entry.first))
                return static_cast<CTreeNodeOf<Entry>*>(p);
        }
    }
    template <typename Entry>
    CTreeNodeOf<Entry>* Find(std::string_view str) const noexcept
    {
        const CTextProbe probe(str);
        if (m_ppSlots != nullptr)
            if (CTreeNodeOf<Entry>* pNode = Indexed<Entry>(probe))
                return pNode;
        CTreeNode* pParent;
        bool bLeft;
        return Place<Entry>(probe, pParent, bLeft);
    }
    // As Place, but through the index, which is made here once the tree has a few entries.
    template <typename Entry>
    CTreeNodeOf<Entry>* Look(const CTextProbe& probe, CTreeNode*& pParent, bool& bLeft,
                             CTableArena& arena)
    {
        if (m_ppSlots == nullptr && m_nSize >= kIndexFrom)
            TryMakeIndex<Entry>(arena, m_nSize * 4);
        if (m_ppSlots != nullptr)
            if (CTreeNodeOf<Entry>* pNode = Indexed<Entry>(probe))
                return pNode;
        return Place<Entry>(probe, pParent, bLeft);
    }
    // Links a new node in as the bLeft child of pParent (the root when pParent is null).
    void Link(CTreeNode* pNode, CTreeNode* pParent, bool bLeft) noexcept;
    // Enters a node just linked into the index, if there is one. Should memory for a larger index
    // run out, the node is only in the tree, where the lookups still find it.
    template <typename Entry>
    void EnterIndex(CTreeNodeOf<Entry>* pNode, CTableArena& arena)
    {
        if (m_ppSlots == nullptr)
            return;
        if (m_nSize * 2 > m_nSlotMask + 1) {
            TryMakeIndex<Entry>(arena, (m_nSlotMask + 1) * 2);  // the new node among the others
            return;
        }
        Enter(m_ppSlots, m_nSlotMask, pNode, CTextProbe(pNode->entry.first).Hash());
    }
    void Forget() noexcept { *this = CTextTree(); }
    void SwapTree(CTextTree& other) noexcept { std::swap(*this, other); }

private:
    static constexpr size_t kIndexFrom = 8;  // smaller trees are searched as fast

    static void Enter(CTreeNode** ppSlots, size_t nMask, CTreeNode* pNode, uint64_t nHash) noexcept
    {
        size_t i = nHash & nMask;
        while (ppSlots[i] != nullptr)
            i = (i + 1) & nMask;
        ppSlots[i] = pNode;
    }
    // An index of at least nSlots slots (a power of two) holding every node; the one it replaces
    // stays unused in the arena. Without memory for it the old index (or none) stays: lookups
    // that miss there search the tree, so nothing but speed is lost.
    template <typename Entry>
    void TryMakeIndex(CTableArena& arena, size_t nSlots) noexcept
    {
        try {
            MakeIndex<Entry>(arena, nSlots);
        } catch (const std::bad_alloc&) {
        }
    }
    template <typename Entry>
    void MakeIndex(CTableArena& arena, size_t nSlots)
    {
        size_t nPower = 16;
        while (nPower < nSlots)
            nPower *= 2;
        CTreeNode** const ppSlots =
            static_cast<CTreeNode**>(arena.Allocate(nPower * sizeof(CTreeNode*)));
        std::memset(ppSlots, 0, nPower * sizeof(CTreeNode*));
        for (CTreeNode* p = m_pLeftmost; p != nullptr; p = Next(p))
            Enter(ppSlots, nPower - 1, p,
                  CTextProbe(static_cast<CTreeNodeOf<Entry>*>(p)->entry.first).Hash());
        m_ppSlots = ppSlots;
        m_nSlotMask = nPower - 1;
    }

    CTreeNode* m_pRoot = nullptr;
    CTreeNode* m_pLeftmost = nullptr;
    CTreeNode* m_pRightmost = nullptr;
    size_t m_nSize = 0;
    CTreeNode** m_ppSlots = nullptr;  // the index: open addressing, at most half full
    size_t m_nSlotMask = 0;           // its size less one
};

// In-order iterator over a tree's entries; the end is a null node, stepped back from by way of
// the tree.
template <typename Entry, typename Ref>
class CTreeIterator
{
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = Ref*;
    using reference = Ref&;

    CTreeIterator() noexcept = default;
    CTreeIterator(CTreeNode* pNode, const CTextTree* pTree) noexcept : m_pNode(pNode), m_pTree(pTree) {}
    template <typename OtherRef,
              typename = std::enable_if_t<std::is_const_v<Ref> && !std::is_same_v<OtherRef, Ref>>>
    CTreeIterator(const CTreeIterator<Entry, OtherRef>& other) noexcept
        : m_pNode(other.Node()), m_pTree(other.Tree())
    {
    }

    reference operator*() const noexcept { return static_cast<CTreeNodeOf<Entry>*>(m_pNode)->entry; }
    pointer operator->() const noexcept { return &**this; }
    CTreeIterator& operator++() noexcept
    {
        m_pNode = CTextTree::Next(m_pNode);
        return *this;
    }
    CTreeIterator operator++(int) noexcept
    {
        CTreeIterator it = *this;
        ++*this;
        return it;
    }
    CTreeIterator& operator--() noexcept
    {
        m_pNode = m_pNode != nullptr ? CTextTree::Previous(m_pNode) : m_pTree->Rightmost();
        return *this;
    }
    CTreeIterator operator--(int) noexcept
    {
        CTreeIterator it = *this;
        --*this;
        return it;
    }

    CTreeNode* Node() const noexcept { return m_pNode; }
    const CTextTree* Tree() const noexcept { return m_pTree; }

private:
    CTreeNode* m_pNode = nullptr;
    const CTextTree* m_pTree = nullptr;
};

template <typename Entry, typename RefA, typename RefB>
bool operator==(const CTreeIterator<Entry, RefA>& a, const CTreeIterator<Entry, RefB>& b) noexcept
{
    return a.Node() == b.Node();
}
template <typename Entry, typename RefA, typename RefB>
bool operator!=(const CTreeIterator<Entry, RefA>& a, const CTreeIterator<Entry, RefB>& b) noexcept
{
    return a.Node() != b.Node();
}

// An entry of a record: key and value.
struct CRecordEntry
{
    const CTableText first;
    CTableValue second;
};


// The settings of one device: key to value, in byte-wise order of the keys. operator[] is the
// insert-on-miss lookup. A record of a table keeps its entries in the table's memory; a record of
// its own (made by a copy) in memory of its own.
class DeviceRecord : private dip::CTextTree
{
public:
    using key_type = dip::CTableText;
    using mapped_type = dip::CTableValue;
    using value_type = dip::CRecordEntry;
    using size_type = size_t;
    using iterator = dip::CTreeIterator<value_type, value_type>;
    using const_iterator = dip::CTreeIterator<value_type, const value_type>;

    DeviceRecord() noexcept = default;
    DeviceRecord(const DeviceRecord& other);
    DeviceRecord& operator=(const DeviceRecord& other);
    ~DeviceRecord();

    using dip::CTextTree::empty;
    using dip::CTextTree::size;

    iterator begin() noexcept { return iterator(Leftmost(), this); }
    iterator end() noexcept { return iterator(nullptr, this); }
    const_iterator begin() const noexcept { return const_iterator(Leftmost(), this); }
    const_iterator end() const noexcept { return const_iterator(nullptr, this); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    iterator find(std::string_view strKey) noexcept { return iterator(Find<value_type>(strKey), this); }
    const_iterator find(std::string_view strKey) const noexcept
    {
        return const_iterator(Find<value_type>(strKey), this);
    }
    size_t count(std::string_view strKey) const noexcept { return Find<value_type>(strKey) != nullptr; }
    // The value under the key; throws std::out_of_range when there is none.
    dip::CTableValue& at(std::string_view strKey);
    const dip::CTableValue& at(std::string_view strKey) const;

    // The value under the key; an absent key is first stored with an empty value.
    dip::CTableValue& operator[](std::string_view strKey)
    {
        const dip::CTextProbe probe(strKey);
        dip::CTreeNode* pParent;
        bool bLeft;
        if (Node* pNode = Look<value_type>(probe, pParent, bLeft, Arena()))
            return pNode->entry.second;
        return Add(strKey, std::string_view(), pParent, bLeft).second;
    }

    // Stores the pair unless the key is present; the first value stored for a key wins. A key
    // past the last one (the usual order of a file's lines) goes in at the end without a search.
    bool InsertIfAbsent(std::string_view strKey, std::string_view strValue)
    {
        const dip::CTextProbe probe(strKey);
        dip::CTreeNode* pParent = Rightmost();
        bool bLeft = false;
        if (pParent == nullptr ||
            probe.CompareStored(static_cast<Node*>(pParent)->entry.first) >= 0) {
            if (Place<value_type>(probe, pParent, bLeft) != nullptr)
                return false;
        }
        Add(strKey, strValue, pParent, bLeft);
        return true;
    }

    // Forgets every entry (their memory goes with the table's).
    void clear() noexcept;

    friend bool operator==(const DeviceRecord& a, const DeviceRecord& b) noexcept;
    friend bool operator!=(const DeviceRecord& a, const DeviceRecord& b) noexcept { return !(a == b); }

private:
    friend class DeviceTable;
    using Node = dip::CTreeNodeOf<value_type>;

    explicit DeviceRecord(dip::CTableArena* pArena) noexcept : m_pArena(pArena) {}
    dip::CTableArena& Arena();
    value_type& Add(std::string_view strKey, std::string_view strValue, dip::CTreeNode* pParent, bool bLeft);
    // Copies other's entries into this record's memory, replacing what it held.
    void Assign(const DeviceRecord& other);

    dip::CTableArena* m_pArena = nullptr;  // the table's, or the record's own
    bool m_bOwnArena = false;              // a record outside any table, once it holds an entry
};


// An entry of the table: device id and record.
struct CTableEntry
{
    const CTableText first;
    DeviceRecord second;
};


// All devices: upper-case device id to record, walked in ascending id order. operator[] is the
// insert-on-miss lookup, clear() empties it. Every entry, record and text of a table lives in the
// table's own memory, which goes with the table in a swap or move and is released at once when
// the table is cleared or destroyed. Entries never move while the table holds them.
class DeviceTable : private dip::CTextTree
{
public:
    using key_type = dip::CTableText;
    using mapped_type = DeviceRecord;
    using value_type = dip::CTableEntry;
    using size_type = size_t;
    using iterator = dip::CTreeIterator<value_type, value_type>;
    using const_iterator = dip::CTreeIterator<value_type, const value_type>;

    DeviceTable() noexcept = default;
    DeviceTable(const DeviceTable& other);
    DeviceTable(DeviceTable&& other) noexcept { swap(other); }
    DeviceTable& operator=(const DeviceTable& other);
    DeviceTable& operator=(DeviceTable&& other) noexcept;
    ~DeviceTable();

    using dip::CTextTree::empty;
    using dip::CTextTree::size;

    iterator begin() noexcept { return iterator(Leftmost(), this); }
    iterator end() noexcept { return iterator(nullptr, this); }
    const_iterator begin() const noexcept { return const_iterator(Leftmost(), this); }
    const_iterator end() const noexcept { return const_iterator(nullptr, this); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    iterator find(std::string_view strId) noexcept { return iterator(Find<value_type>(strId), this); }
    const_iterator find(std::string_view strId) const noexcept
    {
        return const_iterator(Find<value_type>(strId), this);
    }
    size_t count(std::string_view strId) const noexcept { return Find<value_type>(strId) != nullptr; }
    // The record under the id; throws std::out_of_range when there is none.
    DeviceRecord& at(std::string_view strId);
    const DeviceRecord& at(std::string_view strId) const;

    // The record under the id; an absent id is first stored with an empty record.
    DeviceRecord& operator[](std::string_view strId)
    {
        const dip::CTextProbe probe(strId);
        dip::CTreeNode* pParent;
        bool bLeft;
        if (Node* pNode = Look<value_type>(probe, pParent, bLeft, Arena()))
            return pNode->entry.second;
        return Add(strId, pParent, bLeft).second;
    }

    // Releases every entry with the table's memory.
    void clear() noexcept;
    // Exchanges the contents, memory included; nothing is copied.
    void swap(DeviceTable& other) noexcept
    {
        SwapTree(other);
        std::swap(m_pArena, other.m_pArena);
    }

    friend bool operator==(const DeviceTable& a, const DeviceTable& b) noexcept;
    friend bool operator!=(const DeviceTable& a, const DeviceTable& b) noexcept { return !(a == b); }

private:
    using Node = dip::CTreeNodeOf<value_type>;

    dip::CTableArena& Arena();
    value_type& Add(std::string_view strId, dip::CTreeNode* pParent, bool bLeft);

    dip::CTableArena* m_pArena = nullptr;  // made with the first entry
};

inline void swap(DeviceTable& a, DeviceTable& b) noexcept
{
    a.swap(b);
}

// Process-wide state, created in this order at load. Static destruction leaves it alone: it is
// destroyed by CloseSharedState at unload, when no call is in progress.
extern CLock& g_mutexUpdate;            // the refresh lock; taken only by UpdateDeviceInfo
extern CLock& g_mutexTable;             // shields queries from refreshes and from each other
extern DeviceTable& g_mapDeviceInfo;    // the device table
extern std::string& g_strEncryptedPath; // DeviceInfo as chosen by the last refresh
extern std::string& g_strIniPath;       // the temporary DeviceInfo.ini of the last refresh
extern std::atomic<bool>& g_bParsed;    // set by the first successful refresh, never cleared

// Held by every call into the library (the plain exports and the class's operations) for its
// whole run; nested calls hold one each. A call that begins after CloseSharedState gets none
// (Held() false) and answers false at once, touching no shared state.
class CCallToken
{
public:
    CCallToken();
    ~CCallToken();
    CCallToken(const CCallToken&) = delete;
    CCallToken& operator=(const CCallToken&) = delete;
    bool Held() const { return m_bHeld; }

private:
    bool m_bHeld;
};

// The library is being unloaded: every later call answers false. With bRelease the shared state
// is destroyed now, unless a call is still in progress: then it stays, and is never destroyed.
// Only the first close counts.
void CloseSharedState(bool bRelease);

}  // namespace dip

#endif  // DEVICEINFOPARSER_DEVICETABLE_H
