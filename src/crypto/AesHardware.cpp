// AES-NI block decryption (and on x86-64 VAES, two blocks an instruction, where the processor has
// it), compiled for those instructions function by function so that the rest of the library runs
// on any x86 processor; elsewhere only the answer "not available".
#include "crypto/AesHardware.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define DIP_AES_HARDWARE 1
#include <atomic>

#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#if defined(__x86_64__)
#define DIP_AES_WIDE 1
#include <immintrin.h>
#endif
#endif

namespace dip {

#if defined(DIP_AES_HARDWARE)

// Hosts built by Microsoft's compiler call 32-bit code with the stack aligned to 4 bytes only,
// while GCC keeps 16-byte vectors on the stack as if it were aligned to 16: the entry point
// realigns it.
#if defined(__i386__)
#define AES_HW_ENTRY __attribute__((target("aes,sse2"), force_align_arg_pointer))
#else
#define AES_HW_ENTRY __attribute__((target("aes,sse2")))
#endif

namespace {

// Independent blocks in flight, enough to hide AESDEC's latency: x86-64 has 16 vector registers
// for them, i386 only 8.
constexpr size_t kLanes = sizeof(void*) == 8 ? 8 : 4;
constexpr uint32_t kMaxRounds = 14;

bool DetectAesInstructions()
{
    unsigned int nEax = 0, nEbx = 0, nEcx = 0, nEdx = 0;
    if (__get_cpuid(1, &nEax, &nEbx, &nEcx, &nEdx) == 0)
        return false;
    return (nEcx & bit_AES) != 0 && (nEdx & bit_SSE2) != 0;
}

// Asked once, on the first call; two threads that ask at once both look, and find the same. Not
// a static with a guarded initialisation: in the DLL, the guard's lock is made by the thread
// library on first use and stays behind at every FreeLibrary.
template <bool (*Detect)()>
bool AskedOnce()
{
    static std::atomic<int> s_nAnswer{-1};  // -1: not looked yet
    int nAnswer = s_nAnswer.load(std::memory_order_relaxed);
    if (nAnswer < 0) {
        nAnswer = Detect() ? 1 : 0;
        s_nAnswer.store(nAnswer, std::memory_order_relaxed);
    }
    return nAnswer != 0;
}

#if defined(DIP_AES_WIDE)
// VAES on 256-bit registers (two blocks an instruction): the processor has it, AVX2 and AES-NI,
// and the system saves the registers' upper halves.
bool DetectWideInstructions()
{
    unsigned int nEax = 0, nEbx = 0, nEcx = 0, nEdx = 0;
    if (__get_cpuid(1, &nEax, &nEbx, &nEcx, &nEdx) == 0 || (nEcx & bit_OSXSAVE) == 0 ||
        (nEcx & bit_AVX) == 0 || (nEcx & bit_AES) == 0)
        return false;
    unsigned int nXcr0 = 0, nXcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(nXcr0), "=d"(nXcr0High) : "c"(0));
    if ((nXcr0 & 0x6) != 0x6)  // the SSE and AVX state
        return false;
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, nEax, nEbx, nEcx, nEdx);
    return (nEbx & bit_AVX2) != 0 && (nEcx & bit_VAES) != 0;
}

std::atomic<bool> g_bNarrowOnly{false};  // see AesHardwareNarrowOnly

constexpr size_t kWideLanes = 8;                  // 256-bit registers in flight
constexpr size_t kWideGroup = 2 * kWideLanes;     // blocks they hold

// Decrypts nGroups groups of kWideGroup blocks; each group is read whole before it is written.
__attribute__((target("vaes,avx2,aes,sse2"))) void DecryptWide(const uint8_t* pIn, uint8_t* pOut,
                                                              size_t nGroups,
                                                              const uint32_t* pRoundKeys,
                                                              uint32_t nRounds)
{
    __m256i aKeys[kMaxRounds + 1];
    for (uint32_t r = 0; r <= nRounds; ++r)
        aKeys[r] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pRoundKeys + 4 * r)));
    for (size_t g = 0; g < nGroups; ++g) {
        const __m256i* pSrc = reinterpret_cast<const __m256i*>(pIn + g * kWideGroup * 16);
        __m256i* pDst = reinterpret_cast<__m256i*>(pOut + g * kWideGroup * 16);
        __m256i s[kWideLanes];
#pragma GCC unroll 8
        for (size_t i = 0; i < kWideLanes; ++i)
            s[i] = _mm256_xor_si256(_mm256_loadu_si256(pSrc + i), aKeys[0]);
        for (uint32_t r = 1; r < nRounds; ++r) {
            const __m256i k = aKeys[r];
#pragma GCC unroll 8
            for (size_t i = 0; i < kWideLanes; ++i)
                s[i] = _mm256_aesdec_epi128(s[i], k);
        }
        const __m256i kLast = aKeys[nRounds];
#pragma GCC unroll 8
        for (size_t i = 0; i < kWideLanes; ++i)
            _mm256_storeu_si256(pDst + i, _mm256_aesdeclast_epi128(s[i], kLast));
    }
}
#endif

}  // namespace

bool AesHardwareAvailable()
{
    return AskedOnce<DetectAesInstructions>();
}

bool AesHardwareWideInUse()
{
#if defined(DIP_AES_WIDE)
    return !g_bNarrowOnly.load(std::memory_order_relaxed) && AskedOnce<DetectWideInstructions>();
#else
    return false;
#endif
}

void AesHardwareNarrowOnly(bool bNarrow)
{
#if defined(DIP_AES_WIDE)
    g_bNarrowOnly.store(bNarrow, std::memory_order_relaxed);
#else
    (void)bNarrow;
#endif
}

AES_HW_ENTRY void AesHardwareDecryptBlocks(const uint8_t* pIn, uint8_t* pOut, size_t nBlocks,
                                           const uint32_t* pRoundKeys, uint32_t nRounds)
{
    size_t nBlock = 0;
#if defined(DIP_AES_WIDE)
    if (nBlocks >= kWideGroup && AesHardwareWideInUse()) {
        const size_t nGroups = nBlocks / kWideGroup;
        DecryptWide(pIn, pOut, nGroups, pRoundKeys, nRounds);
        nBlock = nGroups * kWideGroup;  // the rest as below
    }
#endif
    // The context's round keys, in AESDEC's byte order already, copied once into aligned vectors.
    __m128i aKeys[kMaxRounds + 1];
    for (uint32_t r = 0; r <= nRounds; ++r)
        aKeys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pRoundKeys + 4 * r));

    const __m128i* pSrc = reinterpret_cast<const __m128i*>(pIn);
    __m128i* pDst = reinterpret_cast<__m128i*>(pOut);
    // Every block of a group is read before any is written, so pOut may be pIn.
    for (; nBlocks - nBlock >= kLanes; nBlock += kLanes) {
        __m128i s[kLanes];
#pragma GCC unroll 8
        for (size_t i = 0; i < kLanes; ++i)
            s[i] = _mm_xor_si128(_mm_loadu_si128(pSrc + nBlock + i), aKeys[0]);
        for (uint32_t r = 1; r < nRounds; ++r) {
            const __m128i k = aKeys[r];
#pragma GCC unroll 8
            for (size_t i = 0; i < kLanes; ++i)
                s[i] = _mm_aesdec_si128(s[i], k);
        }
        const __m128i kLast = aKeys[nRounds];
#pragma GCC unroll 8
        for (size_t i = 0; i < kLanes; ++i)
            _mm_storeu_si128(pDst + nBlock + i, _mm_aesdeclast_si128(s[i], kLast));
    }
    for (; nBlock < nBlocks; ++nBlock) {
        __m128i s = _mm_xor_si128(_mm_loadu_si128(pSrc + nBlock), aKeys[0]);
        for (uint32_t r = 1; r < nRounds; ++r)
            s = _mm_aesdec_si128(s, aKeys[r]);
        _mm_storeu_si128(pDst + nBlock, _mm_aesdeclast_si128(s, aKeys[nRounds]));
    }
}

#else  // no instruction path in this build

bool AesHardwareAvailable()
{
    return false;
}

bool AesHardwareWideInUse()
{
    return false;
}

void AesHardwareNarrowOnly(bool) {}

void AesHardwareDecryptBlocks(const uint8_t*, uint8_t*, size_t, const uint32_t*, uint32_t) {}

#endif

}  // namespace dip
