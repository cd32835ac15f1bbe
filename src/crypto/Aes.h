// AES block decryption (FIPS-197) with keys of 16, 24 or 32 bytes.
#ifndef DEVICEINFOPARSER_AES_H
#define DEVICEINFOPARSER_AES_H

#include <cstddef>
#include <cstdint>

namespace dip {

constexpr uint8_t kAesEncrypt = 1;  // flag and direction bit: encryption round keys valid
constexpr uint8_t kAesDecrypt = 2;  // flag and direction bit: decryption round keys valid
constexpr uint32_t kAesBlockSize = 16;

struct AesContext
{
    uint32_t nKeyWords;       // Nk: key length in 32-bit words, 4, 6 or 8
    uint32_t nRounds;         // Nr: Nk + 6
    uint32_t aEncKeys[64];    // KeyExpansion schedule, each word's bytes in the standard's order
    uint32_t aDecKeys[64];    // equivalent inverse cipher round keys, 4 words per round
    uint8_t nFlags;           // bit 0: encryption ready, bit 1: decryption ready; bits 2-7 the owner's
};

// Expands pKey (nKeyLength bytes: 16, 24 or 32) for the directions in bits 0 and 1 of nDirection.
// Answers 1 when done, 0 when refused (the context then loses both direction bits). A length of
// 0 asks for the byte length of the key the context holds and changes nothing.
int AesSetKey(const uint8_t* pKey, uint32_t nKeyLength, int nDirection, AesContext* pContext);

// Decrypts one 16-byte block; pIn and pOut may be the same block. Answers 1, or 0 without writing
// when the context is not prepared for decryption.
int AesDecryptBlock(const uint8_t* pIn, uint8_t* pOut, const AesContext* pContext);

// Internal: decrypts nBlocks independent 16-byte blocks (ECB) from pIn to pOut, several at a time
// on the AES instructions. pIn and pOut may be the same buffer. Answers as AesDecryptBlock does,
// writing nothing when it refuses.
int AesDecryptBlocks(const uint8_t* pIn, uint8_t* pOut, size_t nBlocks, const AesContext* pContext);

// Internal, for tests and benchmarks: true sends every decryption through the portable table
// code even where the processor has the AES instructions; false (the default) lets it use them.
void AesForcePortable(bool bPortable);

// Internal: whether decryption runs on the processor's AES instructions now (they exist, this
// build can use them and the portable code is not forced).
bool AesUsesHardware();

}  // namespace dip

#endif  // DEVICEINFOPARSER_AES_H
