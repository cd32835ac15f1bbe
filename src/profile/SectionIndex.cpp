// The section index: a keyed hash over open addressing with a bound on every probe run, and an
// ordered map for the names that bound turns away.
#include "profile/SectionIndex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/Platform.h"

namespace dip {

namespace {

inline char FoldAscii(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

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

void SetNameHashForTests(uint64_t (*pfnHash)(const char* p, size_t n))
{
    s_pfnNameHashForTests = pfnHash;
}

CSectionIndex::CSectionIndex(const ISystemCodePage* pCodePage)
    : m_pMultiByte(pCodePage != nullptr && pCodePage->IsMultiByte() ? pCodePage : nullptr)
{
    Clear();
}

void CSectionIndex::Clear()
{
    m_slots.clear();
    m_strNames.clear();
    m_nCount = 0;
    m_overflow.clear();
    ProcessNameHashKey(m_nKey);
}

uint64_t CSectionIndex::Hash(const char* p, size_t n) const
{
    if (s_pfnNameHashForTests != nullptr)
        return s_pfnNameHashForTests(p, n);
    return FoldedNameHash(m_nKey, p, n);
}

bool CSectionIndex::Equals(const Slot_& slot, const char* p, size_t n) const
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
bool CSectionIndex::CFoldedLess_::operator()(const std::string& a, const CFoldedName_& b) const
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

bool CSectionIndex::CFoldedLess_::operator()(const CFoldedName_& a, const std::string& b) const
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

bool CSectionIndex::Enter(std::vector<Slot_>& slots, const Slot_& slot)
{
    const size_t nMask = slots.size() - 1;
    size_t i = static_cast<size_t>(slot.nHash) & nMask;
    for (size_t nStep = 0; nStep < kMaxProbe; ++nStep, i = (i + 1) & nMask) {
        if (slots[i].nValue == kNone) {
            slots[i] = slot;
            return true;
        }
    }
    return false;
}

uint32_t CSectionIndex::FindKey(const char* p, size_t n, uint64_t nHash, size_t* pnSteps) const
{
    if (!m_slots.empty()) {
        const size_t nMask = m_slots.size() - 1;
        size_t i = static_cast<size_t>(nHash) & nMask;
        size_t nStep = 0;
        for (; nStep < kMaxProbe && m_slots[i].nValue != kNone; ++nStep, i = (i + 1) & nMask) {
            const Slot_& slot = m_slots[i];
            if (slot.nHash == nHash && Equals(slot, p, n)) {
                if (pnSteps != nullptr)
                    *pnSteps += nStep + 1;
                return slot.nValue;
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
void CSectionIndex::Grow()
{
    std::vector<Slot_> slots(std::max<size_t>(16, m_slots.size() * 2), Slot_{0, 0, 0, kNone});
    std::vector<const Slot_*> vecLeft;
    for (const Slot_& slot : m_slots)
        if (slot.nValue != kNone && !Enter(slots, slot))
            vecLeft.push_back(&slot);
    // Entered into the map all or none: a name that cannot be entered takes back those before it.
    std::vector<Overflow_::iterator> vecEntered;
    vecEntered.reserve(vecLeft.size());
    try {
        for (const Slot_* pSlot : vecLeft)
            vecEntered.push_back(
                m_overflow.emplace(m_strNames.substr(pSlot->nOffset, pSlot->nLength), pSlot->nValue).first);
    } catch (...) {
        for (const Overflow_::iterator& it : vecEntered)
            m_overflow.erase(it);
        throw;
    }
    m_slots.swap(slots);
    m_nCount -= vecLeft.size();
}

uint32_t CSectionIndex::Find(const char* p, size_t n, size_t* pnSteps) const
{
    std::string strRoom;
    const char* pKey = Key(p, n, strRoom);
    return FindKey(pKey, n, Hash(pKey, n), pnSteps);
}

void CSectionIndex::Add(const char* pName, size_t n, uint32_t nValue)
{
    const char* p = Key(pName, n, m_strKey);
    const uint64_t nHash = Hash(p, n);
    if ((m_nCount + 1) * 2 > m_slots.size())
        Grow();
    const size_t nOffset = m_strNames.size();
    m_strNames.reserve(nOffset + n);
    if (Enter(m_slots, Slot_{nHash, nOffset, n, nValue})) {
        for (size_t i = 0; i < n; ++i)  // reserved: nothing left that can fail
            m_strNames.push_back(FoldAscii(p[i]));
        ++m_nCount;
        return;
    }
    std::string strFolded(p, n);
    for (char& ch : strFolded)
        ch = FoldAscii(ch);
    m_overflow.emplace(std::move(strFolded), nValue);
}

// The system compares names as UTF-16 text with ASCII letters folded. In a multi-byte code page
// a two-byte character's second byte may be an ASCII letter ("\x83\x41" and "\x83\x61" are two
// characters): the key spells it as two bytes of 0x80 and above, which the index's folding leaves
// alone and which no one-byte character yields after a lead byte.
const char* CSectionIndex::Key(const char* p, size_t& n, std::string& strRoom) const
{
    if (!m_pMultiByte)
        return p;
    size_t i = 0;
    while (i < n && !m_pMultiByte->IsLeadByte(static_cast<unsigned char>(p[i])))
        ++i;
    if (i == n)
        return p;  // no two-byte character: the name is its own key
    strRoom.assign(p, i);
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(p[i++]);
        strRoom.push_back(static_cast<char>(b));
        if (m_pMultiByte->IsLeadByte(b) && i < n) {
            const unsigned char trail = static_cast<unsigned char>(p[i++]);
            strRoom.push_back(static_cast<char>(0x80 | (trail >> 4)));
            strRoom.push_back(static_cast<char>(0x80 | (trail & 0x0F)));
        }
    }
    n = strRoom.size();
    return strRoom.data();
}

}  // namespace dip
