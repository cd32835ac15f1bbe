// Block decryption on the AES instructions of x86 processors, beside the portable table code.
#ifndef DEVICEINFOPARSER_AESHARDWARE_H
#define DEVICEINFOPARSER_AESHARDWARE_H

#include <cstddef>
#include <cstdint>

namespace dip {

// True when this build has the instruction path and the processor has AES-NI and SSE2. The
// processor is asked once, on the first call.
bool AesHardwareAvailable();

// Whether AesHardwareDecryptBlocks runs groups of 16 blocks on VAES now: an x86-64 build, a
// processor with VAES and AVX2, a system that saves their registers, and not AesHardwareNarrowOnly.
bool AesHardwareWideInUse();
// For tests and benchmarks: true keeps AesHardwareDecryptBlocks on AES-NI, 128 bits at a time.
void AesHardwareNarrowOnly(bool bNarrow);

// Decrypts nBlocks 16-byte blocks with the equivalent inverse cipher's round keys pRoundKeys
// (nRounds + 1 keys of four words, each word's bytes in the standard's order). pIn may be pOut.
// Call only when AesHardwareAvailable() answers true.
void AesHardwareDecryptBlocks(const uint8_t* pIn, uint8_t* pOut, size_t nBlocks,
                              const uint32_t* pRoundKeys, uint32_t nRounds);

}  // namespace dip

#endif  // DEVICEINFOPARSER_AESHARDWARE_H
