// AES key expansion and table-driven block decryption (FIPS-197), tables built at compile time.
#include "crypto/Aes.h"

#include <atomic>
#include <cstring>

#include "crypto/AesHardware.h"

namespace dip {

namespace {

// Word layout: every word holds four bytes in the standard's memory order, so byte position 0 is
// the first byte in memory whatever the machine's byte order.
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr uint32_t Pack(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3)
{
    return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
}
#define AES_BYTE(w, n) (((w) >> (24 - 8 * (n))) & 0xFF)
#else
constexpr uint32_t Pack(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3)
{
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}
#define AES_BYTE(w, n) (((w) >> (8 * (n))) & 0xFF)
#endif


// A word with byte b at position n and zeros elsewhere.
constexpr uint32_t Place(uint32_t b, int n)
{
    return Pack(n == 0 ? b : 0, n == 1 ? b : 0, n == 2 ? b : 0, n == 3 ? b : 0);
}

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t GfMul(uint8_t a, uint8_t b)
{
    uint8_t nProduct = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1)
            nProduct = static_cast<uint8_t>(nProduct ^ a);
        const bool bCarry = (a & 0x80) != 0;
        a = static_cast<uint8_t>(a << 1);
        if (bCarry)
            a = static_cast<uint8_t>(a ^ 0x1B);
        b = static_cast<uint8_t>(b >> 1);
    }
    return nProduct;
}

// a^254, the multiplicative inverse (0 maps to 0).
constexpr uint8_t GfInverse(uint8_t a)
{
    uint8_t nResult = 1;
    uint8_t nSquare = a;
    for (int nExp = 254; nExp != 0; nExp >>= 1) {
        if (nExp & 1)
            nResult = GfMul(nResult, nSquare);
        nSquare = GfMul(nSquare, nSquare);
    }
    return nResult;
}

constexpr uint8_t Rotl8(uint8_t x, int n)
{
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

struct CByteTable
{
    uint8_t a[256];
};

struct CWordTable
{
    uint32_t a[256];
};

// Four tables, one per byte position of a column.
struct CTableSet
{
    uint32_t a[4][256];
};

constexpr CByteTable MakeSBox()
{
    CByteTable box{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t b = GfInverse(static_cast<uint8_t>(x));
        box.a[x] = static_cast<uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^
                                        0x63);
    }
    return box;
}

constexpr CByteTable kSBox = MakeSBox();

constexpr CByteTable MakeInvSBox()
{
    CByteTable box{};
    for (int x = 0; x < 256; ++x)
        box.a[kSBox.a[x]] = static_cast<uint8_t>(x);
    return box;
}

constexpr CByteTable kInvSBox = MakeInvSBox();

// InvMixColumns of a column that holds b at position n only: the matrix column (0e 09 0d 0b)
// turned down by n places.
constexpr uint32_t InvMixOne(uint8_t b, int n)
{
    const uint8_t aCoef[4] = {0x0E, 0x09, 0x0D, 0x0B};
    return Pack(GfMul(b, aCoef[(4 - n) & 3]), GfMul(b, aCoef[(5 - n) & 3]),
                GfMul(b, aCoef[(6 - n) & 3]), GfMul(b, aCoef[(7 - n) & 3]));
}

// The four rotations of one table set come from one generator and its position argument.
enum class ETableKind { InvRound, InvLast, SubKey, InvMix };

constexpr CTableSet MakeTableSet(ETableKind eKind)
{
    CTableSet set{};
    for (int n = 0; n < 4; ++n)
        for (int x = 0; x < 256; ++x) {
            const uint8_t b = static_cast<uint8_t>(x);
            uint32_t w = 0;
            switch (eKind) {
            case ETableKind::InvRound: w = InvMixOne(kInvSBox.a[x], n); break;
            case ETableKind::InvLast: w = Place(kInvSBox.a[x], n); break;
            case ETableKind::SubKey: w = Place(kSBox.a[x], n); break;
            case ETableKind::InvMix: w = InvMixOne(b, n); break;
            }
            set.a[n][x] = w;
        }
    return set;
}

constexpr CWordTable MakeRoundConstants()
{
    CWordTable rcon{};
    uint8_t c = 1;
    for (int i = 0; i < 10; ++i) {
        rcon.a[i] = Place(c, 0);
        c = GfMul(c, 2);
    }
    return rcon;
}

alignas(64) constexpr CTableSet kTd = MakeTableSet(ETableKind::InvRound);   // InvSubBytes+InvMixColumns
alignas(64) constexpr CTableSet kTd4 = MakeTableSet(ETableKind::InvLast);   // last round: inverse S-box
alignas(64) constexpr CTableSet kTe4 = MakeTableSet(ETableKind::SubKey);    // key expansion: S-box
alignas(64) constexpr CTableSet kTm = MakeTableSet(ETableKind::InvMix);     // decryption round keys
alignas(64) constexpr CWordTable kRcon = MakeRoundConstants();              // Rcon[1..10] as words

static_assert(kSBox.a[0x00] == 0x63 && kSBox.a[0x53] == 0xED && kSBox.a[0xFF] == 0x16,
              "S-box differs from the standard's");
static_assert(kInvSBox.a[0x63] == 0x00 && kInvSBox.a[0x00] == 0x52, "inverse S-box is wrong");
static_assert(kRcon.a[9] == Place(0x36, 0), "round constants are wrong");

inline uint32_t LoadWord(const uint8_t* p)
{
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void StoreWord(uint8_t* p, uint32_t w)
{
    std::memcpy(p, &w, sizeof w);
}

// SubWord(RotWord(w)) with the round constant, as KeyExpansion does every Nk words.
inline uint32_t SubRotWord(uint32_t w, uint32_t nRcon)
{
    return kTe4.a[0][AES_BYTE(w, 1)] ^ kTe4.a[1][AES_BYTE(w, 2)] ^ kTe4.a[2][AES_BYTE(w, 3)] ^
           kTe4.a[3][AES_BYTE(w, 0)] ^ nRcon;
}

inline uint32_t SubWord(uint32_t w)
{
    return kTe4.a[0][AES_BYTE(w, 0)] ^ kTe4.a[1][AES_BYTE(w, 1)] ^ kTe4.a[2][AES_BYTE(w, 2)] ^
           kTe4.a[3][AES_BYTE(w, 3)];
}

inline uint32_t InvMixColumn(uint32_t w)
{
    return kTm.a[0][AES_BYTE(w, 0)] ^ kTm.a[1][AES_BYTE(w, 1)] ^ kTm.a[2][AES_BYTE(w, 2)] ^
           kTm.a[3][AES_BYTE(w, 3)];
}

}  // namespace

int AesSetKey(const uint8_t* pKey, uint32_t nKeyLength, int nDirection, AesContext* pContext)
{
    if (pContext == nullptr)
        return 0;
    if (nKeyLength == 0)
        return static_cast<int>(4 * pContext->nKeyWords);  // a question: nothing changes
    const uint8_t nDir = static_cast<uint8_t>(nDirection & (kAesEncrypt | kAesDecrypt));
    if (pKey == nullptr || (nKeyLength != 16 && nKeyLength != 24 && nKeyLength != 32) || nDir == 0) {
        pContext->nFlags = static_cast<uint8_t>(pContext->nFlags & ~(kAesEncrypt | kAesDecrypt));
        return 0;
    }

    pContext->nFlags =
        static_cast<uint8_t>((pContext->nFlags & ~(kAesEncrypt | kAesDecrypt)) | nDir);
    const uint32_t nk = nKeyLength / 4;
    const uint32_t nr = nk + 6;
    pContext->nKeyWords = nk;
    pContext->nRounds = nr;

    uint32_t* w = pContext->aEncKeys;
    std::memcpy(w, pKey, nKeyLength);
    // Whole groups of Nk words: 44, 54 or 64 words for 4 * (Nr + 1) = 44, 52 or 60 needed.
    for (uint32_t i = nk, nGroup = 0; i < 4 * (nr + 1); i += nk, ++nGroup) {
        w[i] = w[i - nk] ^ SubRotWord(w[i - 1], kRcon.a[nGroup]);
        for (uint32_t j = 1; j < nk; ++j) {
            const uint32_t nTemp = (nk == 8 && j == 4) ? SubWord(w[i + j - 1]) : w[i + j - 1];
            w[i + j] = w[i + j - nk] ^ nTemp;
        }
    }

    if (!(nDir & kAesDecrypt))
        return 1;

    // Equivalent inverse cipher: round keys in reverse order, the inner ones through InvMixColumns.
    uint32_t* d = pContext->aDecKeys;
    for (uint32_t c = 0; c < 4; ++c) {
        d[c] = w[4 * nr + c];
        d[4 * nr + c] = w[c];
    }
    for (uint32_t r = 1; r < nr; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            d[4 * r + c] = InvMixColumn(w[4 * (nr - r) + c]);
    return 1;
}

// One inner round: column c takes row n from column c - n (InvShiftRows), then InvSubBytes and
// InvMixColumns through the tables, then the round key.
#define AES_INV_ROUND(o0, o1, o2, o3, i0, i1, i2, i3, k)                                        \
    do {                                                                                       \
        o0 = kTd.a[0][AES_BYTE(i0, 0)] ^ kTd.a[1][AES_BYTE(i3, 1)] ^ kTd.a[2][AES_BYTE(i2, 2)] ^ \
             kTd.a[3][AES_BYTE(i1, 3)] ^ (k)[0];                                               \
        o1 = kTd.a[0][AES_BYTE(i1, 0)] ^ kTd.a[1][AES_BYTE(i0, 1)] ^ kTd.a[2][AES_BYTE(i3, 2)] ^ \
             kTd.a[3][AES_BYTE(i2, 3)] ^ (k)[1];                                               \
        o2 = kTd.a[0][AES_BYTE(i2, 0)] ^ kTd.a[1][AES_BYTE(i1, 1)] ^ kTd.a[2][AES_BYTE(i0, 2)] ^ \
             kTd.a[3][AES_BYTE(i3, 3)] ^ (k)[2];                                               \
        o3 = kTd.a[0][AES_BYTE(i3, 0)] ^ kTd.a[1][AES_BYTE(i2, 1)] ^ kTd.a[2][AES_BYTE(i1, 2)] ^ \
             kTd.a[3][AES_BYTE(i0, 3)] ^ (k)[3];                                               \
    } while (0)

#define AES_INV_LAST(i0, i1, i2, i3, c, k)                                                      \
    (kTd4.a[0][AES_BYTE(i0, 0)] ^ kTd4.a[1][AES_BYTE(i3, 1)] ^ kTd4.a[2][AES_BYTE(i2, 2)] ^       \
     kTd4.a[3][AES_BYTE(i1, 3)] ^ (k)[c])

namespace {

std::atomic<bool> g_bForcePortable{false};

// Whether a decryption may go ahead: both blocks given and a context that AesSetKey prepared.
bool CanDecrypt(const uint8_t* pIn, uint8_t* pOut, const AesContext* pContext)
{
    if (pIn == nullptr || pOut == nullptr || pContext == nullptr || !(pContext->nFlags & kAesDecrypt))
        return false;
    const uint32_t nr = pContext->nRounds;
    return nr == 10 || nr == 12 || nr == 14;  // else not a schedule that AesSetKey makes
}

// The portable path: one block through the tables, for a context that CanDecrypt accepted.
void DecryptBlockPortable(const uint8_t* pIn, uint8_t* pOut, const AesContext* pContext)
{
    const uint32_t nr = pContext->nRounds;
    // Rounds are numbered as for 14; k points at the last round key, so round N uses k - 4 * (14 - N).
    const uint32_t* k = pContext->aDecKeys + 4 * nr;
    const uint32_t* k0 = pContext->aDecKeys;
    uint32_t s0 = LoadWord(pIn) ^ k0[0];
    uint32_t s1 = LoadWord(pIn + 4) ^ k0[1];
    uint32_t s2 = LoadWord(pIn + 8) ^ k0[2];
    uint32_t s3 = LoadWord(pIn + 12) ^ k0[3];
    uint32_t t0, t1, t2, t3;

    switch (nr) {
    case 14:
        /* round 1 */
        AES_INV_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, k - 52);
        /* round 2 */
        AES_INV_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, k - 48);
        // fall through: the 12-round schedule starts here
        [[fallthrough]];
    case 12:
        /* round 3 */
        AES_INV_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, k - 44);
        /* round 4 */
        AES_INV_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, k - 40);
        // fall through: the 10-round schedule starts here
        [[fallthrough]];
    default:  // 10 rounds
        /* round 5 */
        AES_INV_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, k - 36);
        /* round 6 */
        AES_INV_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, k - 32);
        /* round 7 */
        AES_INV_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, k - 28);
        /* round 8 */
        AES_INV_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, k - 24);
        /* round 9 */
        AES_INV_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, k - 20);
        /* round 10 */
        AES_INV_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, k - 16);
        /* round 11 */
        AES_INV_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, k - 12);
        /* round 12 */
        AES_INV_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, k - 8);
        /* round 13 */
        AES_INV_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, k - 4);
        break;
    }

    /* round 14: no InvMixColumns */
    s0 = AES_INV_LAST(t0, t1, t2, t3, 0, k);
    s1 = AES_INV_LAST(t1, t2, t3, t0, 1, k);
    s2 = AES_INV_LAST(t2, t3, t0, t1, 2, k);
    s3 = AES_INV_LAST(t3, t0, t1, t2, 3, k);
    StoreWord(pOut, s0);  // the input was read in full above, so pOut may be pIn
    StoreWord(pOut + 4, s1);
    StoreWord(pOut + 8, s2);
    StoreWord(pOut + 12, s3);
}

}  // namespace

void AesForcePortable(bool bPortable)
{
    g_bForcePortable.store(bPortable, std::memory_order_relaxed);
}

bool AesUsesHardware()
{
    return !g_bForcePortable.load(std::memory_order_relaxed) && AesHardwareAvailable();
}

int AesDecryptBlock(const uint8_t* pIn, uint8_t* pOut, const AesContext* pContext)
{
    if (!CanDecrypt(pIn, pOut, pContext))
        return 0;
    if (AesUsesHardware())
        AesHardwareDecryptBlocks(pIn, pOut, 1, pContext->aDecKeys, pContext->nRounds);
    else
        DecryptBlockPortable(pIn, pOut, pContext);
    return 1;
}

int AesDecryptBlocks(const uint8_t* pIn, uint8_t* pOut, size_t nBlocks, const AesContext* pContext)
{
    if (!CanDecrypt(pIn, pOut, pContext))
        return 0;
    if (AesUsesHardware()) {
        AesHardwareDecryptBlocks(pIn, pOut, nBlocks, pContext->aDecKeys, pContext->nRounds);
        return 1;
    }
    for (size_t i = 0; i < nBlocks; ++i)
        DecryptBlockPortable(pIn + i * kAesBlockSize, pOut + i * kAesBlockSize, pContext);
    return 1;
}

}  // namespace dip
