// AES-NI block decryption, compiled for those instructions function by function so that the rest
// of the library runs on any x86 processor; elsewhere only the answer "not available".
#include "crypto/AesHardware.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define DIP_AES_HARDWARE 1
#include <atomic>

#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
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

}  // namespace

bool AesHardwareAvailable()
{
    // Not a static with a guarded initialisation: in the DLL, the guard's lock is made by the
    // thread library on first use and stays behind at every FreeLibrary. Two threads that ask at
    // once both look, and find the same.
    static std::atomic<int> s_nAvailable{-1};  // -1: not looked yet
    int nAvailable = s_nAvailable.load(std::memory_order_relaxed);
    if (nAvailable < 0) {
        nAvailable = DetectAesInstructions() ? 1 : 0;
        s_nAvailable.store(nAvailable, std::memory_order_relaxed);
    }
    return nAvailable != 0;
}

AES_HW_ENTRY void AesHardwareDecryptBlocks(const uint8_t* pIn, uint8_t* pOut, size_t nBlocks,
                                           const uint32_t* pRoundKeys, uint32_t nRounds)
{
    // The context's round keys, in AESDEC's byte order already, copied once into aligned vectors.
    __m128i aKeys[kMaxRounds + 1];
    for (uint32_t r = 0; r <= nRounds; ++r)
        aKeys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pRoundKeys + 4 * r));

    const __m128i* pSrc = reinterpret_cast<const __m128i*>(pIn);
    __m128i* pDst = reinterpret_cast<__m128i*>(pOut);
    size_t nBlock = 0;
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

void AesHardwareDecryptBlocks(const uint8_t*, uint8_t*, size_t, const uint32_t*, uint32_t) {}

#endif

}  // namespace dip
