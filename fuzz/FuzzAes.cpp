// Fuzz target: AesSetKey, AesDecryptBlock and AesDecryptBlocks with arbitrary key lengths,
// directions and flags, on the AES instructions and on the portable tables, checked against
// OpenSSL's decryption.
//
// Input: one byte of owner flags, then up to eight steps, each: direction (a signed byte), key
// length selector, the key bytes (as many as the length, at most 32), a block count (0 to 19) and
// the 16-byte blocks to decrypt.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "crypto/Aes.h"
#include "crypto/AesHardware.h"

using namespace dip;  // the library's internals

namespace {

constexpr int kMaxSteps = 8;
constexpr uint8_t kDirectionBits = kAesEncrypt | kAesDecrypt;

// Lengths beyond 127 that an implementation might take for valid ones: bits, truncations, huge.
const uint32_t kOddLengths[] = {128, 192, 256, 0xFFFFFFFFu, 0x80000010u, 0x00010010u, 0x10000018u,
                                16, 24, 32, 15, 17, 40};

class CReader
{
public:
    CReader(const uint8_t* pData, size_t nSize) : m_p(pData), m_pEnd(pData + nSize) {}
    bool Empty() const { return m_p == m_pEnd; }
    uint8_t Byte() { return m_p < m_pEnd ? *m_p++ : 0; }
    std::string Bytes(size_t n)  // missing bytes read as zero
    {
        std::string str(n, '\0');
        for (size_t i = 0; i < n && m_p < m_pEnd; ++i)
            str[i] = static_cast<char>(*m_p++);
        return str;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_pEnd;
};

uint32_t KeyLength(uint8_t nSelector)
{
    if (nSelector < 64)
        return nSelector;
    if (nSelector < 128)
        return nSelector * 4u;
    return kOddLengths[nSelector % (sizeof kOddLengths / sizeof kOddLengths[0])];
}

bool Accepted(uint32_t nLength, int nDirection)
{
    return (nLength == 16 || nLength == 24 || nLength == 32) && (nDirection & kDirectionBits) != 0;
}

// Every field but the flags, for the checks that a refused setup changes nothing else.
bool SameKeys(const AesContext& a, const AesContext& b)
{
    return a.nKeyWords == b.nKeyWords && a.nRounds == b.nRounds &&
           std::memcmp(a.aEncKeys, b.aEncKeys, sizeof a.aEncKeys) == 0 &&
           std::memcmp(a.aDecKeys, b.aDecKeys, sizeof a.aDecKeys) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CReader reader(pData, nSize);
    AesContext context;
    std::memset(&context, 0, sizeof context);
    context.nFlags = static_cast<uint8_t>(reader.Byte() & ~kDirectionBits);  // the owner's bits only
    const uint8_t nOwnerBits = context.nFlags;

    std::string strKey;  // the key of the last setup that prepared decryption
    for (int nStep = 0; nStep < kMaxSteps && !reader.Empty(); ++nStep) {
        const int nDirection = static_cast<int8_t>(reader.Byte());
        const uint32_t nLength = KeyLength(reader.Byte());
        // The key buffer holds only the bytes a valid length needs: a refused length of more than
        // 32 bytes must not be read, and the address sanitizer sees to it.
        const std::string strKeyBytes = reader.Bytes(nLength < 32 ? nLength : 32);
        const uint8_t* pKey = nLength == 0 ? nullptr : reinterpret_cast<const uint8_t*>(strKeyBytes.data());

        const AesContext before = context;
        const int nResult = AesSetKey(pKey, nLength, nDirection, &context);
        if (nLength == 0) {
            FUZZ_CHECK(nResult == static_cast<int>(4 * before.nKeyWords), "a length question answered wrong");
            FUZZ_CHECK(std::memcmp(&before, &context, sizeof context) == 0, "a length question changed the context");
        } else if (Accepted(nLength, nDirection)) {
            FUZZ_CHECK(nResult == 1, "a valid key was refused");
            FUZZ_CHECK(context.nFlags == (nOwnerBits | (nDirection & kDirectionBits)), "wrong flags after setup");
            FUZZ_CHECK(context.nKeyWords == nLength / 4 && context.nRounds == nLength / 4 + 6,
                       "wrong key or round count");
            FUZZ_CHECK(std::memcmp(context.aEncKeys, strKeyBytes.data(), nLength) == 0,
                       "the schedule does not start with the key's bytes");
            strKey = (nDirection & kAesDecrypt) != 0 ? strKeyBytes : std::string();
        } else {
            FUZZ_CHECK(nResult == 0, "an invalid key or direction was accepted");
            FUZZ_CHECK(context.nFlags == nOwnerBits, "a refusal kept a direction bit or lost an owner bit");
            FUZZ_CHECK(SameKeys(before, context), "a refusal changed the keys");
            strKey.clear();
        }

        const size_t nBlocks = reader.Byte() % 40;  // past a group of 16 for the 256-bit lanes
        const std::string strBlocks = reader.Bytes(nBlocks * kAesBlockSize);
        std::string strExpected;
        if (!strKey.empty())
            strExpected = fuzzsupport::DecryptEcbBlocks(reinterpret_cast<const uint8_t*>(strKey.data()),
                                                        strKey.size(), strBlocks);
        // Every path: the AES instructions where the processor has them (VAES too, and AES-NI
        // alone), and the portable tables.
        for (int nPath = 0; nPath < 3; ++nPath) {
            AesForcePortable(nPath == 2);
            AesHardwareNarrowOnly(nPath == 1);
            for (size_t nBlock = 0; nBlock < nBlocks; ++nBlock) {
                const uint8_t* pIn = reinterpret_cast<const uint8_t*>(strBlocks.data()) + nBlock * kAesBlockSize;
                uint8_t aOut[kAesBlockSize], aInPlace[kAesBlockSize];
                std::memset(aOut, 0xCC, sizeof aOut);
                std::memcpy(aInPlace, pIn, sizeof aInPlace);
                const int nOut = AesDecryptBlock(pIn, aOut, &context);
                const int nInPlace = AesDecryptBlock(aInPlace, aInPlace, &context);
                if (strKey.empty()) {
                    FUZZ_CHECK(nOut == 0 && nInPlace == 0, "decryption without decryption keys");
                    uint8_t aUntouched[kAesBlockSize];
                    std::memset(aUntouched, 0xCC, sizeof aUntouched);
                    FUZZ_CHECK(std::memcmp(aOut, aUntouched, sizeof aOut) == 0, "a refused decryption wrote");
                    FUZZ_CHECK(std::memcmp(aInPlace, pIn, sizeof aInPlace) == 0, "a refused decryption wrote");
                } else {
                    FUZZ_CHECK(nOut == 1 && nInPlace == 1, "a prepared context refused to decrypt");
                    FUZZ_CHECK(std::memcmp(aOut, strExpected.data() + nBlock * kAesBlockSize, sizeof aOut) == 0,
                               "the decryption differs from OpenSSL's");
                    FUZZ_CHECK(std::memcmp(aInPlace, aOut, sizeof aOut) == 0, "decrypting in place differs");
                }
            }
            // All blocks in one call: the same bytes, and nothing written past them.
            std::string strRun(strBlocks.size() + kAesBlockSize, '\xCC');
            uint8_t* pRun = reinterpret_cast<uint8_t*>(&strRun[0]);
            const int nRun = AesDecryptBlocks(reinterpret_cast<const uint8_t*>(strBlocks.data()), pRun,
                                              nBlocks, &context);
            if (strKey.empty()) {
                FUZZ_CHECK(nRun == 0, "decryption without decryption keys");
                FUZZ_CHECK(strRun == std::string(strRun.size(), '\xCC'), "a refused decryption wrote");
            } else {
                FUZZ_CHECK(nRun == 1, "a prepared context refused to decrypt");
                FUZZ_CHECK(strRun.compare(0, strExpected.size(), strExpected) == 0,
                           "decrypting the blocks at once differs from OpenSSL's");
                FUZZ_CHECK(strRun.compare(strExpected.size(), kAesBlockSize,
                                          std::string(kAesBlockSize, '\xCC')) == 0,
                           "decrypting the blocks at once wrote past them");
            }
        }
        AesForcePortable(false);
        AesHardwareNarrowOnly(false);
    }
    return 0;
}
