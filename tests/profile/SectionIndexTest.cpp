// The reader's section index under names made to collide: a keyed hash that the former hash's
// collisions do not carry over to, and a bound on every probe run that holds whatever the hash.
#include "profile/ProfileReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#if defined(DIP_TEST_OPENSSL)
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#endif

#include "support/CollidingNames.h"

using namespace dip;  // the library's internals

namespace {

// Replaces the index's hash for the lifetime of the object.
class ScopedNameHash
{
public:
    explicit ScopedNameHash(uint64_t (*pfnHash)(const char*, size_t))
    {
        SetNameHashForTests(pfnHash);
    }
    ~ScopedNameHash() { SetNameHashForTests(nullptr); }
    ScopedNameHash(const ScopedNameHash&) = delete;
    ScopedNameHash& operator=(const ScopedNameHash&) = delete;
};

uint64_t OneSlot(const char*, size_t)
{
    return 0x5A5A5A5A00000000ull;  // the same for every name: every lookup meets all names before it
}

uint64_t FewSlots(const char* p, size_t n)
{
    return floodnames::FormerNameHash(p, n) % 61;  // long runs that meet and grow into each other
}

// 192 slots, 65 apart: runs that lie apart in an index of 2,048 slots meet in one of 4,096, and
// entering 2,000 ordinary names again as it grows sends some of them to the map.
uint64_t SpreadSlots(const char* p, size_t n)
{
    const uint64_t nMixed = (floodnames::FormerNameHash(p, n) * 0x9E3779B97F4A7C15ull) >> 40;
    return (nMixed % 64) * 65 + (nMixed >> 20) % 3;
}

// What the reader delivers for each name asked for: its section's line list (as it stands, and
// asked for in upper case), and for every name once more with a letter that no section has.
std::vector<std::string> Answers(const CProfileData& profile, const std::vector<std::string>& vecNames)
{
    std::vector<std::string> vecAnswers;
    char szLines[256];
    for (std::string strName : vecNames) {
        for (int nForm = 0; nForm < 3; ++nForm) {
            if (nForm == 1)
                for (char& ch : strName)
                    ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
            if (nForm == 2)
                strName += '~';
            const uint32_t nAnswer = profile.Section(strName.c_str(), szLines, sizeof szLines);
            vecAnswers.push_back(std::to_string(nAnswer) + ":" + std::string(szLines, nAnswer));
        }
    }
    return vecAnswers;
}

// The answer to the section of the i-th name: "n=<i>" and its NUL.
std::string Expected(size_t i)
{
    const std::string strLine = "n=" + std::to_string(i);
    return std::to_string(strLine.size() + 1) + ":" + strLine + '\0';
}

// Parses the sections of vecNames, then each name again under a header of its own in upper case
// with another line, which the reader must skip: only the first section of a name is read.
CProfileData ParseTwice(const std::vector<std::string>& vecNames)
{
    std::string strText = floodnames::SectionsText(vecNames);
    for (size_t i = 0; i < vecNames.size(); i += 7) {
        std::string strUpper = vecNames[i];
        for (char& ch : strUpper)
            ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        strText += "[" + strUpper + "]\r\nlater=1\r\n";
    }
    CProfileData profile;
    profile.Parse(strText.data(), strText.size());
    return profile;
}

void ExpectEveryNameFound(const std::vector<std::string>& vecAnswers)
{
    for (size_t i = 0; i < vecAnswers.size() / 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(vecAnswers[3 * i], Expected(i));
        ASSERT_EQ(vecAnswers[3 * i + 1], Expected(i));  // case folded
        ASSERT_EQ(vecAnswers[3 * i + 2], "0:");          // absent
    }
}

}  // namespace

// The generator's names do collide under the former hash: one slot of every index of up to
// 2^18 slots. (Without that, the tests below would prove nothing.)
TEST(SectionIndex, GeneratedNamesCollideUnderTheFormerHash)
{
    const std::vector<std::string> vecNames = floodnames::CollidingNames(5000);
    ASSERT_EQ(vecNames.size(), 5000u);
    const uint64_t nMask = (uint64_t{1} << floodnames::kCollidingBits) - 1;
    const uint64_t nSlot = floodnames::FormerNameHash(vecNames[0].data(), vecNames[0].size()) & nMask;
    for (const std::string& strName : vecNames) {
        ASSERT_EQ(strName.size(), floodnames::kNameLength);
        ASSERT_EQ(floodnames::FormerNameHash(strName.data(), strName.size()) & nMask, nSlot) << strName;
        ASSERT_EQ(strName.find_first_not_of("abcdefghijklmnopqrstuvwxyz012345"), std::string::npos);
    }
    std::vector<std::string> vecSorted = vecNames;
    std::sort(vecSorted.begin(), vecSorted.end());
    EXPECT_EQ(std::adjacent_find(vecSorted.begin(), vecSorted.end()), vecSorted.end()) << "a name repeats";
}

// Under the keyed hash the colliding names cost what ordinary ones cost: about one or two slots a
// lookup, as for any names; the former hash walked the whole cluster, 10,000 slots on average.
TEST(SectionIndex, CollidingNamesCostWhatOrdinaryNamesCost)
{
    constexpr size_t kNames = 20000;
    for (const bool bFlood : {true, false}) {
        SCOPED_TRACE(bFlood ? "colliding names" : "ordinary names");
        const std::vector<std::string> vecNames =
            bFlood ? floodnames::CollidingNames(kNames) : floodnames::OrdinaryNames(kNames);
        const CProfileData profile = ParseTwice(vecNames);
        ExpectEveryNameFound(Answers(profile, vecNames));
        const size_t nLookups = kNames + kNames / 7;
        EXPECT_LT(profile.IndexProbeSteps(), 3 * nLookups);
    }
}

// Whatever the hash: with every name in one slot (and with the former hash, and with few slots
// for all), each lookup walks at most kMaxProbe slots and the rest of the names wait in the
// ordered map. The steps grow with the names, not with their square, and the lists are the same.
TEST(SectionIndex, ProbeRunsStayBoundedWhateverTheHash)
{
    struct Case
    {
        const char* pszName;
        uint64_t (*pfnHash)(const char*, size_t);
    };
    const Case kCases[] = {
        {"one slot for every name", OneSlot},
        {"the former hash", floodnames::FormerNameHash},
        {"61 slots for all names", FewSlots},
    };
    const std::vector<std::string> vecNames = floodnames::CollidingNames(16000);
    std::vector<std::string> vecKeyed;
    {
        const CProfileData profile = ParseTwice(vecNames);
        vecKeyed = Answers(profile, vecNames);
    }
    ExpectEveryNameFound(vecKeyed);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const ScopedNameHash hash(c.pfnHash);
        size_t anSteps[2] = {0, 0};
        const size_t anCounts[2] = {1000, 16000};
        for (int i = 0; i < 2; ++i) {
            const std::vector<std::string> vecSome(vecNames.begin(), vecNames.begin() + anCounts[i]);
            const CProfileData profile = ParseTwice(vecSome);
            anSteps[i] = profile.IndexProbeSteps();
            const size_t nLookups = anCounts[i] + (anCounts[i] + 6) / 7;
            EXPECT_LE(anSteps[i], CProfileData::kMaxIndexProbe * nLookups);
            if (i == 1) {
                EXPECT_EQ(Answers(profile, vecSome), vecKeyed);  // the lists do not depend on the hash
            }
        }
        // Sixteen times the names: about sixteen times the steps (some slack: with fewer names
        // fewer runs reach the bound), where a walk through all names before takes 256 times.
        EXPECT_LE(anSteps[1], 20 * anSteps[0]) << anSteps[0] << " then " << anSteps[1];
    }
}

// Names that an index, as it grows, finds no room for near their slot any more go to the map as
// well: the lists stay the same.
TEST(SectionIndex, NamesMovedToTheMapAsTheIndexGrowsAreFound)
{
    const std::vector<std::string> vecNames = floodnames::OrdinaryNames(2000);
    std::vector<std::string> vecKeyed;
    {
        const CProfileData profile = ParseTwice(vecNames);
        vecKeyed = Answers(profile, vecNames);
    }
    ExpectEveryNameFound(vecKeyed);
    const ScopedNameHash hash(SpreadSlots);
    const CProfileData profile = ParseTwice(vecNames);
    EXPECT_EQ(Answers(profile, vecNames), vecKeyed);
}

// The key is drawn once per process: asked again, the same; and no fixed key.
TEST(SectionIndex, KeyIsDrawnOncePerProcess)
{
    uint64_t anKey[2] = {0, 0}, anAgain[2] = {1, 1};
    ProcessNameHashKey(anKey);
    ProcessNameHashKey(anAgain);
    EXPECT_EQ(anKey[0], anAgain[0]);
    EXPECT_EQ(anKey[1], anAgain[1]);
    EXPECT_FALSE(anKey[0] == 0 && anKey[1] == 0);
#if defined(DIP_NAME_KEY_PRINTER)
    // Two other processes draw keys of their own.
    std::string astrKeys[2];
    for (std::string& strKey : astrKeys) {
        std::FILE* pPipe = popen(DIP_NAME_KEY_PRINTER, "r");
        ASSERT_NE(pPipe, nullptr);
        char szLine[64] = {};
        ASSERT_NE(std::fgets(szLine, sizeof szLine, pPipe), nullptr);
        ASSERT_EQ(pclose(pPipe), 0);
        strKey = szLine;
        ASSERT_EQ(strKey.size(), 33u) << strKey;  // 32 hex digits and a line end
    }
    EXPECT_NE(astrKeys[0], astrKeys[1]);
    char szOwn[64];
    std::snprintf(szOwn, sizeof szOwn, "%016llx%016llx\n", static_cast<unsigned long long>(anKey[0]),
                  static_cast<unsigned long long>(anKey[1]));
    EXPECT_NE(astrKeys[0], szOwn);
#endif
}

#if defined(DIP_TEST_OPENSSL)
namespace {

// OpenSSL's SipHash-1-3 of str under the 16-byte key, as a little-endian word.
uint64_t OpenSslSipHash13(const unsigned char* pKey, const std::string& str)
{
    EVP_MAC* pMac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_SIPHASH, nullptr);
    EVP_MAC_CTX* pContext = pMac != nullptr ? EVP_MAC_CTX_new(pMac) : nullptr;
    size_t nSize = 8;
    unsigned int nCompression = 1, nFinal = 3;
    OSSL_PARAM aParams[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &nSize),
                            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &nCompression),
                            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &nFinal),
                            OSSL_PARAM_construct_end()};
    unsigned char abOut[8] = {};
    size_t nOut = 0;
    const bool bOk = pContext != nullptr && EVP_MAC_init(pContext, pKey, 16, aParams) == 1 &&
                     EVP_MAC_update(pContext, reinterpret_cast<const unsigned char*>(str.data()),
                                    str.size()) == 1 &&
                     EVP_MAC_final(pContext, abOut, &nOut, sizeof abOut) == 1 && nOut == 8;
    EVP_MAC_CTX_free(pContext);
    EVP_MAC_free(pMac);
    EXPECT_TRUE(bOk) << "OpenSSL's SipHash failed";
    uint64_t nHash = 0;
    for (int i = 7; i >= 0; --i)
        nHash = (nHash << 8) | abOut[i];
    return nHash;
}

}  // namespace

// The index's hash is SipHash-1-3 of the folded name, as OpenSSL computes it, at every length
// around the word boundaries and for letters of both cases and high bytes.
TEST(SectionIndex, HashIsSipHash13OfTheFoldedName)
{
    const unsigned char kKeys[][16] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
        {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0},
    };
    const std::string strSource = "VID_ABCD&PID_1234&mi_00 Zz@[`{\xC4\xE4\x80\xFF" "0123456789abcdefXYZ";
    for (const auto& abKey : kKeys) {
        uint64_t anKey[2] = {0, 0};
        for (int i = 7; i >= 0; --i) {
            anKey[0] = (anKey[0] << 8) | abKey[i];
            anKey[1] = (anKey[1] << 8) | abKey[8 + i];
        }
        for (size_t n = 0; n <= strSource.size(); ++n) {
            const std::string strName = strSource.substr(0, n);
            std::string strFolded = strName;
            for (char& ch : strFolded)
                ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
            SCOPED_TRACE(strName);
            EXPECT_EQ(FoldedNameHash(anKey, strName.data(), n), OpenSslSipHash13(abKey, strFolded));
        }
    }
}
#endif
