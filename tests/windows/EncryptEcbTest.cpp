// The Windows fixtures' encryption (the system's CryptoAPI) against answers of FIPS-197 and OpenSSL.
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace {

// Two digits make one byte, so "69c4" gives 0x69 0xC4; a last digit without a partner is dropped.
std::string FromHex(const char* pszHex)
{
    std::string strBytes;
    for (; pszHex[0] != '\0' && pszHex[1] != '\0'; pszHex += 2)
        strBytes += static_cast<char>(std::stoi(std::string(pszHex, 2), nullptr, 16));
    return strBytes;
}

struct EcbCase
{
    const char* pszName;
    std::string strKey;
    std::string strPlain;
    // True adds 1 to 16 bytes, so 16 bytes of plain text become 32 and an empty text becomes 16;
    // false needs whole 16-byte blocks.
    bool bPad;
    const char* pszCipherHex;
};

}  // namespace

TEST(EncryptEcb, MatchesFipsAndOpenSsl)
{
    const std::string strFipsKey = FromHex("000102030405060708090a0b0c0d0e0f");
    const std::string strFipsPlain = FromHex("00112233445566778899aabbccddeeff");
    // Rows after the first: `openssl enc -aes-128-ecb -K <key> -nosalt` on the build host.
    const EcbCase kCases[] = {
        {"FIPS-197 C.1", strFipsKey, strFipsPlain, false, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"whole block, padded", strFipsKey, strFipsPlain, true,
         "69c4e0d86a7b0430d8cdb78070b4c55a954f64f2e4e86e9eee82d20216684899"},
        {"empty, padded", strFipsKey, "", true, "954f64f2e4e86e9eee82d20216684899"},
        {"33 bytes, padded", strFipsKey, std::string(33, 'x'), true,
         "1a673a4e5454398684fba0ee90c574ce1a673a4e5454398684fba0ee90c574ce"
         "8cbd19e60f2300e08f7dff69db5f66d8"},
        {"default key text", testsupport::KeyFromText("QuorpLantisMybexZandowTruk"), "[A]\r\nk=v\r\n",
         true, "f35293b2747fc47e712641fca7be1eb3"},
    };
    for (const EcbCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // ECB encrypts each block on its own, so the answers share blocks: the empty text's one
        // padding block also ends the padded whole block, and the first two blocks of 33 equal
        // bytes come out alike.
        EXPECT_EQ(testsupport::EncryptEcb(c.strPlain, c.strKey, c.bPad), FromHex(c.pszCipherHex));
    }
    // The key is valid, so only the five-byte length, with no padding to fill the block, can cause
    // the throw.
    EXPECT_THROW(testsupport::EncryptEcb("short", strFipsKey, false), std::runtime_error);
}
