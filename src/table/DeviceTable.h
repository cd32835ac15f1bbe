// The device table: device ids to records, each record keys to values, all of a table's entries
// and texts in memory of its own.
#ifndef DEVICEINFOPARSER_DEVICETABLE_H
#define DEVICEINFOPARSER_DEVICETABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace dip {

// The memory of one table: handed out in order from a few blocks and released all at once, as a
// std::pmr::monotonic_buffer_resource does, but with blocks of at most 64 KiB, below the size at which
// the C library maps and unmaps each block by itself (which made every load fault its pages in and
// every free unmap them), and taking back the latest allocation, which a monotonic resource
// keeps. Used by one thread at a time: the shared table's under g_mutexTable.
class CTableMemory final : public std::pmr::memory_resource
{
public:
    CTableMemory() noexcept = default;
    ~CTableMemory() override { Release(); }
    CTableMemory(const CTableMemory&) = delete;
    CTableMemory& operator=(const CTableMemory&) = delete;

    // Frees every block; whatever was allocated is gone.
    void Release() noexcept;

private:
    // Ahead of each block's bytes, which start as aligned as operator new's own.
    struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) CBlock
    {
        CBlock* pNext;
    };

    static constexpr size_t kAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

    void* do_allocate(size_t nBytes, size_t nAlignment) override;
    void* Grow(size_t nBytes, size_t nAlignment);  // a new block, or one of its own for a long text
    // Takes back only the latest allocation (an entry made and dropped at once); the rest waits
    // for Release.
    void do_deallocate(void* p, size_t nBytes, size_t) noexcept override
    {
        if (static_cast<char*>(p) + nBytes == m_pNext)
            m_pNext = static_cast<char*>(p);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    CBlock* m_pBlocks = nullptr;
    char* m_pNext = nullptr;
    char* m_pEnd = nullptr;
    size_t m_nBlockSize = 0;  // of the last block; each new one is twice as large, up to the bound
};

// Byte-wise order of texts, each byte an unsigned value, a prefix first; no case folding: the
// order of std::string's own comparison. Compared eight bytes at a time as big-endian numbers,
// then byte by byte; the first eight bytes, which tell most of a file's keys apart, in line.
// std::string's comparison calls memcmp for every pair, which cost the table's searches more
// than the bytes compared.
struct ByteWiseLess
{
    using is_transparent = void;
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    __attribute__((always_inline)) bool operator()(std::string_view a, std::string_view b) const noexcept
    {
        if (a.size() >= 8 && b.size() >= 8) {
            uint64_t nA, nB;
            std::memcpy(&nA, a.data(), 8);
            std::memcpy(&nB, b.data(), 8);
            if (nA != nB)
                return __builtin_bswap64(nA) < __builtin_bswap64(nB);
        }
        return Less(a, b);
    }

private:
    __attribute__((noinline)) static bool Less(std::string_view a, std::string_view b) noexcept
    {
        const size_t nCommon = a.size() < b.size() ? a.size() : b.size();
        size_t i = 0;
        for (; i + 8 <= nCommon; i += 8) {
            uint64_t nA, nB;
            std::memcpy(&nA, a.data() + i, 8);
            std::memcpy(&nB, b.data() + i, 8);
            if (nA != nB)
                return __builtin_bswap64(nA) < __builtin_bswap64(nB);
        }
        for (; i < nCommon; ++i)
            if (a[i] != b[i])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        return a.size() < b.size();
    }
#else
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a < b; }
#endif
};

// Texts to Mapped in byte-wise order of the texts, found by any text (a std::string_view, a
// std::string, a char pointer). operator[] is the insert-on-miss lookup. The one definition of both
// levels of a table: ids to records and keys to values. An ordered map holds the entries, a hash
// index beside it finds them; the memory of both comes from the allocator: a table's, or the
// default one for a map of its own.
template <typename Mapped>
class CTextMap
{
    using Map = std::pmr::map<std::pmr::string, Mapped, ByteWiseLess>;

public:
    using allocator_type = typename Map::allocator_type;
    using key_type = typename Map::key_type;
    using mapped_type = Mapped;
    using value_type = typename Map::value_type;
    using size_type = typename Map::size_type;
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;

    CTextMap() = default;
    explicit CTextMap(const allocator_type& allocator) : m_map(allocator), m_index(allocator) {}
    CTextMap(const CTextMap& other) : CTextMap(other, allocator_type()) {}
    CTextMap(const CTextMap& other, const allocator_type& allocator)
        : m_map(other.m_map, allocator), m_index(allocator)
    {
    }
    // The nodes stay where they are, and so do the keys the index views; the map moved from is
    // left empty, without an index.
    CTextMap(CTextMap&& other) noexcept : m_map(std::move(other.m_map)), m_index(std::move(other.m_index))
    {
        other.m_map.clear();
        other.m_index.clear();
    }
    CTextMap& operator=(const CTextMap& other)
    {
        if (this != &other) {
            CTextMap copy(other, get_allocator());
            m_map.swap(copy.m_map);
            m_index.swap(copy.m_index);
        }
        return *this;
    }
    CTextMap& operator=(CTextMap&& other) = delete;  // a copy or a swap says which memory is used

    allocator_type get_allocator() const noexcept { return m_map.get_allocator(); }
    bool empty() const noexcept { return m_map.empty(); }
    size_type size() const noexcept { return m_map.size(); }
    iterator begin() noexcept { return m_map.begin(); }
    iterator end() noexcept { return m_map.end(); }
    const_iterator begin() const noexcept { return m_map.begin(); }
    const_iterator end() const noexcept { return m_map.end(); }
    const_iterator cbegin() const noexcept { return m_map.begin(); }
    const_iterator cend() const noexcept { return m_map.end(); }

    iterator find(std::string_view strKey)
    {
        if (m_index.empty())
            return m_map.find(strKey);
        const size_t nHash = CHash()(strKey);
        const size_t nMask = m_index.size() - 1;
        for (size_t n = nHash & nMask;; n = (n + 1) & nMask) {
            const CSlot& slot = m_index[n];
            if (slot.pKey == nullptr)
                return m_map.end();
            if (slot.nHash == nHash && CEqual()(std::string_view(slot.pKey, slot.nKeyLength), strKey))
                return slot.it;
        }
    }
    const_iterator find(std::string_view strKey) const { return const_cast<CTextMap*>(this)->find(strKey); }
    size_type count(std::string_view strKey) const { return find(strKey) != end() ? 1 : 0; }

    // The entry under strKey; throws std::out_of_range when there is none.
    Mapped& at(std::string_view strKey)
    {
        const auto it = find(strKey);
        if (it == end())
            throw std::out_of_range("no such key in the device table");
        return it->second;
    }
    const Mapped& at(std::string_view strKey) const { return const_cast<CTextMap*>(this)->at(strKey); }

    // The entry under strKey; an absent key is first stored with an empty Mapped. The questions
    // look up through here: a map of a few entries gets its index here, once.
    Mapped& operator[](std::string_view strKey)
    {
        if (m_index.empty() && m_map.size() >= kIndexFrom)
            TryMakeIndex();
        const iterator it = find(strKey);
        return it != end() ? it->second : Add(strKey)->second;
    }

    // Stores the pair unless the key is present; the first value stored for a key wins. A key past
    // the last one (the usual order of a file's lines) is known to be absent without a lookup and
    // goes in at the end. Any other key is made into an entry and placed by one search of the map;
    // one that is there already gives the entry's memory back to the table at once. Always in
    // line: a load stores each of its lines through here; as a call it cost a load of short lines 3 %.
    template <typename Value>
    [[gnu::always_inline]] bool InsertIfAbsent(std::string_view strKey, const Value& value)
    {
        if (m_map.empty() || m_map.key_comp()(std::prev(m_map.end())->first, strKey)) {
            AddAt(m_map.end(), strKey, value);
            return true;
        }
        const auto placed =
            m_map.emplace(std::piecewise_construct, std::forward_as_tuple(strKey), std::forward_as_tuple(value));
        if (placed.second)
            Indexed(placed.first);
        return placed.second;
    }

    // Forgets every entry.
    void clear() noexcept
    {
        DropIndex();
        m_map.clear();
    }

    friend bool operator==(const CTextMap& a, const CTextMap& b) { return a.m_map == b.m_map; }
    friend bool operator!=(const CTextMap& a, const CTextMap& b) { return !(a == b); }

private:
    // The hash of the index: a multiply and shift per 8 bytes of text (the last 8 read where they
    // end, so short texts cost a load or two), inline, since the questions hash each id and key
    // they are asked. Not keyed: a map holds at most 1,023 texts of 2,047 bytes in all (the
    // 2,048-byte lists), so even keys made to collide cost a bounded search.
    struct CHash
    {
        size_t operator()(std::string_view str) const noexcept
        {
            constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
            const char* p = str.data();
            const size_t nLength = str.size();
            uint64_t nHash = nLength * kMultiplier;
            const auto Mix = [&nHash](uint64_t nWord) {
                nHash = (nHash ^ nWord) * kMultiplier;
                nHash ^= nHash >> 29;
            };
            if (nLength >= 8) {
                for (size_t n = 0; n + 8 < nLength; n += 8)
                    Mix(Load(p + n, 8));
                Mix(Load(p + nLength - 8, 8));
            } else if (nLength >= 4) {
                Mix(Load(p, 4) << 32 | Load(p + nLength - 4, 4));
            } else if (nLength > 0) {
                Mix(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[nLength / 2]) << 8 |
                    static_cast<uint64_t>(static_cast<unsigned char>(p[nLength - 1])) << 16);
            }
            return static_cast<size_t>(nHash ^ nHash >> 32);
        }
        static uint64_t Load(const char* p, size_t nBytes) noexcept
        {
            uint64_t nWord = 0;
            if (nBytes == 8) {
                std::memcpy(&nWord, p, 8);
            } else {
                uint32_t nHalf;
                std::memcpy(&nHalf, p, 4);
                nWord = nHalf;
            }
            return nWord;
        }
    };

    // Equal texts, compared inline a word at a time (the last word read where the texts end),
    // since most ids and keys are a few words long.
    struct CEqual
    {
        bool operator()(std::string_view a, std::string_view b) const noexcept
        {
            const size_t nLength = a.size();
            if (nLength != b.size())
                return false;
            if (nLength < 8)
                return nLength == 0 || std::memcmp(a.data(), b.data(), nLength) == 0;
            for (size_t n = 0; n + 8 < nLength; n += 8)
                if (CHash::Load(a.data() + n, 8) != CHash::Load(b.data() + n, 8))
                    return false;
            return CHash::Load(a.data() + nLength - 8, 8) == CHash::Load(b.data() + nLength - 8, 8);
        }
    };

    // The index: a power of two of slots, at most half of them used, each entry in the first free
    // slot from its hash on (open addressing). A question's lookup is then a hash, a slot or two
    // and the entry, a chain of three or four loads; a std::unordered_map's bucket, node before,
    // node and entry, after a division, cost a question as much again (about 20 ns of 60 under
    // the shield). A slot views the entry's key, which stays where it is while the map holds it.
    struct CSlot
    {
        size_t nHash = 0;
        const char* pKey = nullptr;  // null: a free slot
        size_t nKeyLength = 0;
        iterator it{};
    };
    using Index = std::pmr::vector<CSlot>;

    static constexpr size_type kIndexFrom = 8;  // smaller maps are searched as fast
    static constexpr size_t kFirstSlots = 16;

    // Makes the index of every entry, with room for twice as many. Should memory run out, the map
    // goes on without one: its lookups find the same entries, only more slowly.
    void TryMakeIndex() noexcept
    {
        try {
            size_t nSlots = kFirstSlots;
            while (nSlots < 2 * (m_map.size() + 1))
                nSlots *= 2;
            Index index(nSlots, CSlot(), m_map.get_allocator());
            for (auto it = m_map.begin(); it != m_map.end(); ++it)
                Place(index, nSlots - 1, it);
            m_index.swap(index);
        } catch (const std::bad_alloc&) {
            DropIndex();
        }
    }

    void DropIndex() noexcept
    {
        m_index.clear();
        m_index.shrink_to_fit();  // in a table's memory, a no-op: it goes with the table
    }

    static void Place(Index& index, size_t nMask, iterator it) noexcept
    {
        const std::string_view strKey(it->first);
        const size_t nHash = CHash()(strKey);
        size_t n = nHash & nMask;
        while (index[n].pKey != nullptr)
            n = (n + 1) & nMask;
        index[n] = CSlot{nHash, strKey.data(), strKey.size(), it};
    }

    // Adds the absent key with a Mapped made of args: the entry and, when there is an index, its
    // slot in it, or (when memory runs out) neither. A key past the last one (the usual order of a
    // file's lines) goes in at the end without a search.
    template <typename... Args>
    iterator Add(std::string_view strKey, const Args&... args)
    {
        return AddAt(m_map.end(), strKey, args...);
    }
    // The same, placed before itHint: the entry that follows strKey, or end().
    template <typename... Args>
    iterator AddAt(iterator itHint, std::string_view strKey, const Args&... args)
    {
        const iterator it = m_map.emplace_hint(itHint, std::piecewise_construct,
                                               std::forward_as_tuple(strKey), std::forward_as_tuple(args...));
        Indexed(it);
        return it;
    }
    // Enters the new entry it, which the map holds already, in the index when there is one; when
    // the index would then be more than half full it is made anew, twice as large (or, should
    // memory run out, dropped).
    void Indexed(iterator it) noexcept
    {
        if (m_index.empty())
            return;
        if (2 * m_map.size() > m_index.size())
            TryMakeIndex();
        else
            Place(m_index, m_index.size() - 1, it);
    }

    Map m_map;
    // Every key of m_map, viewing the map's own text, once an insert-on-miss lookup has made it
    // (a load stores a record's settings through InsertIfAbsent, which makes none); empty while
    // there is no index.
    Index m_index;
};

// The settings of one device: key to value, in byte-wise order of the keys. A record of a table
// keeps its entries in the table's memory; a record made by a copy, in memory of its own.
class DeviceRecord : public CTextMap<std::pmr::string>
{
public:
    using CTextMap<std::pmr::string>::CTextMap;
};

// All devices: upper-case device id to record, walked in ascending id order. operator[] is the
// insert-on-miss lookup, clear() empties it. Every entry, record and text of a table lives in the
// table's own memory, which goes with the table in a swap or move and is released at once, a few
// blocks, when the table is cleared or destroyed. Entries never move while
// the table holds them.
class DeviceTable
{
public:
    using Map = CTextMap<DeviceRecord>;
    using key_type = Map::key_type;
    using mapped_type = DeviceRecord;
    using value_type = Map::value_type;
    using size_type = Map::size_type;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    DeviceTable() noexcept = default;
    DeviceTable(const DeviceTable& other);
    DeviceTable(DeviceTable&& other) noexcept = default;
    DeviceTable& operator=(const DeviceTable& other);
    DeviceTable& operator=(DeviceTable&& other) noexcept = default;
    ~DeviceTable() = default;

    // A table that never held an entry has no memory: its walk is the empty range of
    // value-initialised iterators.
    bool empty() const noexcept { return m_pStore == nullptr || m_pStore->map.empty(); }
    size_type size() const noexcept { return m_pStore == nullptr ? 0 : m_pStore->map.size(); }
    iterator begin() noexcept { return m_pStore == nullptr ? iterator() : m_pStore->map.begin(); }
    iterator end() noexcept { return m_pStore == nullptr ? iterator() : m_pStore->map.end(); }
    const_iterator begin() const noexcept
    {
        return m_pStore == nullptr ? const_iterator() : const_iterator(m_pStore->map.begin());
    }
    const_iterator end() const noexcept
    {
        return m_pStore == nullptr ? const_iterator() : const_iterator(m_pStore->map.end());
    }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    iterator find(std::string_view strId) { return m_pStore == nullptr ? end() : m_pStore->map.find(strId); }
    const_iterator find(std::string_view strId) const
    {
        return m_pStore == nullptr ? end() : const_iterator(m_pStore->map.find(strId));
    }
    size_type count(std::string_view strId) const { return find(strId) != end() ? 1 : 0; }
    // The record under the id; throws std::out_of_range when there is none.
    DeviceRecord& at(std::string_view strId);
    const DeviceRecord& at(std::string_view strId) const { return const_cast<DeviceTable*>(this)->at(strId); }

    // The record under the id; an absent id is first stored with an empty record.
    DeviceRecord& operator[](std::string_view strId) { return Store().map[strId]; }

    // Releases every entry with the table's memory.
    void clear() noexcept { m_pStore.reset(); }
    // Exchanges the contents, memory included; nothing is copied.
    void swap(DeviceTable& other) noexcept { m_pStore.swap(other.m_pStore); }

    friend bool operator==(const DeviceTable& a, const DeviceTable& b)
    {
        return a.size() == b.size() && (a.empty() || a.m_pStore->map == b.m_pStore->map);
    }
    friend bool operator!=(const DeviceTable& a, const DeviceTable& b) { return !(a == b); }

private:
    // The memory and the map in one block. The map is never destroyed: everything it holds, node
    // and text, lives in the resource (a text assigned or moved in is copied there), so releasing
    // the resource frees it all without a walk over the entries.
    struct CStore
    {
        CStore();
        explicit CStore(const Map& other);  // a copy of other in memory of its own
        ~CStore() {}
        CStore(const CStore&) = delete;
        CStore& operator=(const CStore&) = delete;

        CTableMemory resource;
        union {
            Map map;
        };
    };

    CStore& Store();

    std::unique_ptr<CStore> m_pStore;  // made with the first entry
};

inline void swap(DeviceTable& a, DeviceTable& b) noexcept
{
    a.swap(b);
}

}  // namespace dip

#endif  // DEVICEINFOPARSER_DEVICETABLE_H
