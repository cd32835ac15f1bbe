// AES key setup and block decryption: the standard's examples, OpenSSL as a second opinion, flags.
#include "crypto/Aes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/AesHardware.h"
#include "support/EcbFixtures.h"

using namespace dip;  // the library's internals

namespace {

// Checks AES key setup and block decryption against published examples, against data encrypted by
// OpenSSL, and one code path against another. The tests prepare an AesContext with AesSetKey, then
// look at its fields or decrypt with it and compare the bytes. ScopedPath picks the code path
// through switches that lie outside the context, so it must be alive around the decryption calls
// it is meant for. Random input comes from generators with fixed seeds, so a failing key comes up
// again in the next run.
std::vector<uint8_t> FromHex(const char* pszHex)
{
    std::vector<uint8_t> bytes;
    // Both digits of a pair are tested before they are read, so a lone last digit is dropped:
    // "abc" gives the one byte AB.
    for (size_t i = 0; pszHex[i] != '\0' && pszHex[i + 1] != '\0'; i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(pszHex + i, 2), nullptr, 16)));
    return bytes;
}

std::vector<uint8_t> Counting(size_t nLength)  // 00 01 02 ...
{
    std::vector<uint8_t> bytes(nLength);
    for (size_t i = 0; i < nLength; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

bool SameContext(const AesContext& a, const AesContext& b)  // field by field: padding may differ
{
    // The key arrays are compared over their full size, including words that a short key does not
    // use. That works because the tests compare a context with an earlier copy of itself.
    return a.nKeyWords == b.nKeyWords && a.nRounds == b.nRounds && a.nFlags == b.nFlags &&
           std::memcmp(a.aEncKeys, b.aEncKeys, sizeof a.aEncKeys) == 0 &&
           std::memcmp(a.aDecKeys, b.aDecKeys, sizeof a.aDecKeys) == 0;
}

// Chooses the portable table code or the AES instructions (where the processor has them) for
// the object's lifetime; bNarrow keeps the instructions to 128 bits (no VAES).
class ScopedPath
{
public:
    // Sets both switches each time, so the path does not depend on what an earlier test chose.
    explicit ScopedPath(bool bPortable, bool bNarrow = false)
    {
        AesForcePortable(bPortable);
        AesHardwareNarrowOnly(bNarrow);
    }
    // Goes back to the default path, not to the one before it: the end of an inner object would
    // also undo the choice of an outer one, so these objects must not be nested.
    ~ScopedPath()
    {
        AesForcePortable(false);
        AesHardwareNarrowOnly(false);
    }
    // A copy's destructor would reset the path while the original is still in use.
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;
};

// The one plaintext that all three cases below decrypt to: 32 hex digits, one block of 16 bytes.
const char kFipsPlain[] = "00112233445566778899aabbccddeeff";

// The key length is in bytes. The rounds are the key's 32-bit words plus 6: 24 bytes are 6 words,
// so 12 rounds.
struct FipsCase { uint32_t nKeyLength; const char* pszCipher; uint32_t nRounds; };
const FipsCase kFipsCases[] = {  // FIPS-197 Appendix C.1 to C.3, keys 00 01 02 ...
    {16, "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
    {24, "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
    {32, "8ea2b7ca516745bfeafc49904b496089", 14},
};

TEST(Aes, DecryptsTheStandardsExamples)
{
    const std::vector<uint8_t> plain = FromHex(kFipsPlain);
    for (const FipsCase& c : kFipsCases) {
        SCOPED_TRACE(c.nKeyLength);
        const std::vector<uint8_t> key = Counting(c.nKeyLength);
        const std::vector<uint8_t> cipher = FromHex(c.pszCipher);
        AesContext context{};
        // Asserted rather than expected, since everything after it reads the prepared context.
        ASSERT_EQ(1, AesSetKey(key.data(), c.nKeyLength, kAesDecrypt, &context));
        EXPECT_EQ(c.nKeyLength / 4, context.nKeyWords);
        EXPECT_EQ(c.nRounds, context.nRounds);
        // The first Nk schedule words are the key as it stands, and so is the last decryption key.
        EXPECT_EQ(0, std::memcmp(context.aEncKeys, key.data(), c.nKeyLength));
        // A round key is four words, so with 10 rounds the last one starts at word 40. It is 16
        // bytes long for every key size, hence 16 here and not the key length.
        EXPECT_EQ(0, std::memcmp(context.aDecKeys + 4 * c.nRounds, key.data(), 16));

        // One setup serves both paths: the schedule must suit the instructions and the table code
        // alike.
        for (bool bPortable : {false, true}) {
            SCOPED_TRACE(bPortable ? "portable" : "default path");
            const ScopedPath path(bPortable);
            uint8_t aOut[16];
            std::memset(aOut, 0xCC, sizeof aOut);
            ASSERT_EQ(1, AesDecryptBlock(cipher.data(), aOut, &context));
            EXPECT_EQ(0, std::memcmp(aOut, plain.data(), 16));

            // Input and output are the same buffer here, which fails if a path writes output
            // before it has read the whole block.
            uint8_t aInPlace[16];
            std::memcpy(aInPlace, cipher.data(), 16);
            ASSERT_EQ(1, AesDecryptBlock(aInPlace, aInPlace, &context));
            EXPECT_EQ(0, std::memcmp(aInPlace, plain.data(), 16));
        }
    }
}

// Decryption undoes the rounds from the last to the first, so its schedule starts with the last
// encryption key. The first and last round keys are not transformed for the inverse cipher, so the
// bytes must match exactly; memcmp thereby also pins the byte order inside the words.
TEST(Aes, FirstDecryptionRoundKeyIsTheLastEncryptionRoundKey)
{
    // FIPS-197 C.1: round[10].k_sch, the inverse cipher's round[0].ik_sch.
    const std::vector<uint8_t> key = Counting(16);
    const std::vector<uint8_t> round10 = FromHex("13111d7fe3944a17f307a78b4d2b30c5");
    AesContext context{};
    ASSERT_EQ(1, AesSetKey(key.data(), 16, kAesDecrypt, &context));
    EXPECT_EQ(0, std::memcmp(context.aDecKeys, round10.data(), 16));
    // Word 40 is 10 rounds of 4 words, the start of the last round key for a 16-byte key.
    EXPECT_EQ(0, std::memcmp(context.aEncKeys + 40, round10.data(), 16));
}

#if !defined(_WIN32)
// Whole blocks encrypted by OpenSSL with a key of 16, 24 or 32 bytes; empty when it refuses.
std::vector<uint8_t> OpenSslEncrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain)
{
    try {
        const std::string strCipher = ecbfixtures::EncryptEcb(
            std::string(plain.begin(), plain.end()), std::string(key.begin(), key.end()), false);
        return std::vector<uint8_t>(strCipher.begin(), strCipher.end());
    } catch (const std::exception&) {
        // The callers compare the size with the plaintext's, so an empty answer ends in a failed
        // assertion there and not in an exception.
        return std::vector<uint8_t>();
    }
}

TEST(Aes, DecryptsWhatOpenSslEncrypts)
{
    // The standard fixes the sequence mt19937 gives for a seed, so a key number from a failure
    // message names the same key on every platform.
    std::mt19937 rng(20240611);
    constexpr size_t kBlocks = 8;
    for (uint32_t nKeyLength : {16u, 24u, 32u}) {
        for (int nKey = 0; nKey < 500; ++nKey) {
            std::vector<uint8_t> key(nKeyLength), plain(kBlocks * 16);
            for (uint8_t& b : key) b = static_cast<uint8_t>(rng());
            for (uint8_t& b : plain) b = static_cast<uint8_t>(rng());
            const std::vector<uint8_t> cipher = OpenSslEncrypt(key, plain);
            // Catches a refusal (0 bytes) as well as added padding: 8 blocks must stay 128 bytes.
            ASSERT_EQ(plain.size(), cipher.size());

            AesContext context{};
            ASSERT_EQ(1, AesSetKey(key.data(), nKeyLength, kAesDecrypt, &context));
            std::vector<uint8_t> out(cipher.size());
            // ECB does not chain its blocks, so each one can be decrypted alone at its own offset.
            for (size_t i = 0; i < kBlocks; ++i)
                ASSERT_EQ(1, AesDecryptBlock(cipher.data() + 16 * i, out.data() + 16 * i, &context));
            ASSERT_EQ(plain, out) << "key length " << nKeyLength << ", key " << nKey;
        }
    }
}
#endif

// The AES instructions, the portable tables and (on Linux) OpenSSL give the same bytes, for one
// block and for runs that fill the interleaved lanes and leave a rest, in place or not.
struct PathCase
{
    const char* pszName;
    uint32_t nKeyLength;
    size_t nBlocks;
    bool bInPlace;
};
// The block counts matter more than the key sizes: 16 fills one group exactly, 47 is two groups of
// 16 and 15 left over, 259 is sixteen groups and 3. Counts such as 3 and 7 stay below a group.
const PathCase kPathCases[] = {
    {"16-byte key, one block", 16, 1, false},
    {"16-byte key, one block in place", 16, 1, true},
    {"16-byte key, a decoder chunk", 16, 256, false},
    {"16-byte key, a decoder chunk in place", 16, 256, true},
    {"24-byte key, 3 blocks", 24, 3, false},
    {"24-byte key, 13 blocks in place", 24, 13, true},
    {"24-byte key, a decoder chunk", 24, 256, false},
    {"32-byte key, 9 blocks", 32, 9, false},
    {"32-byte key, 7 blocks in place", 32, 7, true},
    {"32-byte key, 259 blocks in place", 32, 259, true},
    {"16-byte key, 16 blocks: one group of 256-bit lanes", 16, 16, false},
    {"24-byte key, 47 blocks in place: groups and a rest", 24, 47, true},
};

TEST(Aes, HardwarePortableAndOpenSslAgree)
{
    // Clears a forced portable path first, so that the questions below are asked about the default
    // one.
    AesForcePortable(false);
    // A missing instruction set only prints a note. The comparisons still run, with fewer distinct
    // paths behind them.
    if (!AesUsesHardware())
        std::printf("No AES instructions here: the portable path is compared with itself.\n");
    else if (!AesHardwareWideInUse())
        std::printf("No VAES here: the default path is AES-NI's.\n");
    std::mt19937 rng(1197);
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(c.pszName);
        for (int nKey = 0; nKey < 16; ++nKey) {
            std::vector<uint8_t> key(c.nKeyLength), data(16 * c.nBlocks);
            for (uint8_t& b : key) b = static_cast<uint8_t>(rng());
            for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
            AesContext context{};
            ASSERT_EQ(1, AesSetKey(key.data(), c.nKeyLength, kAesDecrypt, &context));
#if !defined(_WIN32)
            // Here the random data is the plaintext, and OpenSSL supplies the ciphertext that must
            // lead back to it.
            const std::vector<uint8_t> cipher = OpenSslEncrypt(key, data);
            const std::vector<uint8_t>& expected = data;
            ASSERT_EQ(data.size(), cipher.size());
#else
            // Without OpenSSL the random data serves as ciphertext, which works because any 16
            // bytes are a valid AES block. The portable path then supplies the expected bytes.
            const std::vector<uint8_t>& cipher = data;
            std::vector<uint8_t> expected(cipher.size());
            {
                // The inner braces end the forced portable path before the loop below makes its
                // own choices.
                const ScopedPath path(true);
                ASSERT_EQ(1, AesDecryptBlocks(cipher.data(), expected.data(), c.nBlocks, &context));
            }
#endif
            // Three code choices times two entry points: nPath 4 gives code 1 (AES-NI only) and,
            // being at least 3, goes block by block.
            for (int nPath = 0; nPath < 6; ++nPath) {
                const int nCode = nPath % 3;  // portable, AES-NI alone, the default (VAES if any)
                const bool bPortable = nCode == 0, bNarrow = nCode == 1, bPerBlock = nPath >= 3;
                SCOPED_TRACE(std::string(bPortable ? "portable" : bNarrow ? "AES-NI only" : "default path") +
                             (bPerBlock ? ", AesDecryptBlock" : ", AesDecryptBlocks") +
                             ", key " + std::to_string(nKey));
                const ScopedPath path(bPortable, bNarrow);
                // One block more than asked for, filled: it must stay untouched.
                std::vector<uint8_t> buffer(cipher.size() + 16, 0xCC);
                if (c.bInPlace)
                    std::copy(cipher.begin(), cipher.end(), buffer.begin());
                // In place, the input is the front of the output buffer; the spare block behind it
                // keeps its filling either way.
                const uint8_t* pIn = c.bInPlace ? buffer.data() : cipher.data();
                if (bPerBlock) {
                    for (size_t i = 0; i < c.nBlocks; ++i)
                        ASSERT_EQ(1, AesDecryptBlock(pIn + 16 * i, buffer.data() + 16 * i, &context));
                } else {
                    ASSERT_EQ(1, AesDecryptBlocks(pIn, buffer.data(), c.nBlocks, &context));
                }
                // Runs over the length of expected, so the spare block is left to the next check.
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
                ASSERT_TRUE(std::all_of(buffer.end() - 16, buffer.end(), [](uint8_t b) { return b == 0xCC; }))
                    << "written past the last block";
            }
        }
    }
}

// What a setup answers, what it leaves in the flags, and whether the context can decrypt after it.
struct SetupCase
{
    const char* pszName;
    uint32_t nKeyLength;
    int nDirection;
    int nResult;
    uint8_t nDirectionBits;  // flag bits 0-1 afterwards
};
// Only the low two bits of the direction count: 254 ends in binary 10 and acts as 2, -1 ends in 11
// and acts as 3, while 4 ends in 00 and is refused like 0. Lengths are bytes, so 128 is refused
// too.
const SetupCase kSetups[] = {
    {"length 15", 15, 2, 0, 0},
    {"length 17", 17, 2, 0, 0},
    {"length 40", 40, 2, 0, 0},
    {"length in bits", 128, 2, 0, 0},
    {"direction 0", 16, 0, 0, 0},
    {"direction 4", 16, 4, 0, 0},
    {"encrypt only", 16, 1, 1, kAesEncrypt},
    {"decrypt", 16, 2, 1, kAesDecrypt},
    {"both", 32, 3, 1, kAesEncrypt | kAesDecrypt},
    {"254 counts as 2", 24, 254, 1, kAesDecrypt},
    {"-1 counts as 3", 16, -1, 1, kAesEncrypt | kAesDecrypt},
};

TEST(Aes, SetupAnswersAndFlags)
{
    // Forty bytes cover the longest length tried except 128, which is refused; the call relies on
    // that refusal coming before the key is read.
    const std::vector<uint8_t> key = Counting(40);
    const std::vector<uint8_t> cipher = FromHex(kFipsCases[0].pszCipher);
    for (const SetupCase& c : kSetups) {
        SCOPED_TRACE(c.pszName);
        // Start from a context prepared for both, with owner bits set, to see what a setup clears.
        AesContext context{};
        ASSERT_EQ(1, AesSetKey(key.data(), 16, 3, &context));
        // 0xA4 sets bits 2, 5 and 7 and leaves the two direction bits alone, so the owner's bits
        // and the setup's can be told apart afterwards.
        context.nFlags |= 0xA4;
        AesContext before = context;

        EXPECT_EQ(c.nResult, AesSetKey(key.data(), c.nKeyLength, c.nDirection, &context));
        // The old direction bits must go even on a refusal: that leaves 0xA4, while a setup for
        // both directions gives 0xA7.
        EXPECT_EQ(0xA4 | c.nDirectionBits, context.nFlags);
        if (c.nResult == 0) {
            // The flags were checked above and may differ, so they are evened out before the rest
            // is compared.
            before.nFlags = context.nFlags;
            EXPECT_TRUE(SameContext(before, context)) << "a refusal changed more than the flags";
        }

        // Room for one block from the single call and two from the run, filled so that any write
        // shows.
        uint8_t aOut[48];
        std::memset(aOut, 0xCC, sizeof aOut);
        const int nDecrypted = AesDecryptBlock(cipher.data(), aOut, &context);
        // The content does not matter: only the answer and whether output was written are looked
        // at.
        const uint8_t aZeros[32] = {};
        const int nDecryptedRun = AesDecryptBlocks(aZeros, aOut + 16, 2, &context);
        // After a refused setup the old decryption keys are still in the context, yet decryption
        // must refuse: the flag decides, not the keys.
        if (c.nDirectionBits & kAesDecrypt) {
            EXPECT_EQ(1, nDecrypted);
            EXPECT_EQ(1, nDecryptedRun);
        } else {
            EXPECT_EQ(0, nDecrypted);
            EXPECT_EQ(0, nDecryptedRun);
            for (uint8_t b : aOut)
                ASSERT_EQ(0xCC, b) << "a refused decryption wrote output";
        }
    }
}

TEST(Aes, DecryptionWithBothDirectionsMatchesDecryptionAlone)
{
    const std::vector<uint8_t> key = Counting(16);
    const std::vector<uint8_t> cipher = FromHex(kFipsCases[0].pszCipher);
    const std::vector<uint8_t> plain = FromHex(kFipsPlain);
    AesContext context{};
    // Direction 3 asks for both schedules; preparing the encryption side as well must not disturb
    // decryption.
    ASSERT_EQ(1, AesSetKey(key.data(), 16, 3, &context));
    uint8_t aOut[16];
    ASSERT_EQ(1, AesDecryptBlock(cipher.data(), aOut, &context));
    EXPECT_EQ(0, std::memcmp(aOut, plain.data(), 16));
}

// With length 0 AesSetKey is a question: it answers the context's key length in bytes, for
// directions 0 and 4 as well, which a real setup refuses.
TEST(Aes, LengthZeroAsksForTheKeyLength)
{
    const std::vector<uint8_t> key = Counting(32);
    for (uint32_t nKeyLength : {16u, 24u, 32u}) {
        SCOPED_TRACE(nKeyLength);
        AesContext context{};
        ASSERT_EQ(1, AesSetKey(key.data(), nKeyLength, kAesDecrypt, &context));
        // An owner's bit is set so that a question which cleared or rewrote the flags would show.
        context.nFlags |= 0x80;
        const AesContext before = context;
        for (int nDirection : {0, 1, 2, 3, 4}) {
            EXPECT_EQ(static_cast<int>(nKeyLength), AesSetKey(key.data(), 0, nDirection, &context));
            // The key is not needed for the question, so null must do.
            EXPECT_EQ(static_cast<int>(nKeyLength), AesSetKey(nullptr, 0, nDirection, &context));
        }
        // Compared once after all ten questions, since none of them may change the context.
        EXPECT_TRUE(SameContext(before, context));
    }
}

}  // namespace
