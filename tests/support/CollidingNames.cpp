// Names that collide under the profile reader's former section hash, and ordinary ones.
//
// The former hash: h = 0x9E3779B97F4A7C15 ^ length; for each 8-byte word w (little-endian, folded):
// h = Mix(h ^ w) with Mix(x) = y ^ (y >> 31), y = x * 0xBF58476D1CE4E5B9. Its low b bits are
// y[0, b) ^ y[31, 31 + b), so they depend only on the low 31 + b bits of y, and those only on the
// low 31 + b bits of the last word's x = h ^ w (a product's low bits depend only on its factors'
// low bits). One name found by trial whose low b bits are 0 therefore gives a collision for every
// change of its last word's top 33 - b bits: with b = 18, the name's last two bytes (the top seven
// bits of the first of them) can be anything of the alphabet, a few hundred names per trial hit.
#include "CollidingNames.h"

#include <set>
#include <stdexcept>

namespace floodnames {

namespace {

constexpr uint64_t kMultiplier = 0xBF58476D1CE4E5B9ull;
constexpr uint64_t kLowMask = (uint64_t{1} << kCollidingBits) - 1;
// 32 characters: five bits of a random word pick one. No upper case: folding leaves them alone.
const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz012345";

uint64_t Mix(uint64_t x)
{
    x *= kMultiplier;
    return x ^ (x >> 31);
}

uint64_t FoldWord(uint64_t nWord)
{
    for (int i = 0; i < 64; i += 8) {
        const uint64_t nByte = (nWord >> i) & 0xFF;
        if (nByte >= 'A' && nByte <= 'Z')
            nWord |= uint64_t{0x20} << i;
    }
    return nWord;
}

uint64_t Word(const char* p, size_t n)
{
    uint64_t nWord = 0;
    for (size_t i = 0; i < n && i < 8; ++i)
        nWord |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return nWord;
}

// splitmix64: a fixed sequence of well-mixed words.
class CRandom
{
public:
    explicit CRandom(uint64_t nSeed) : m_nState(nSeed) {}
    uint64_t Next()
    {
        uint64_t z = (m_nState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Eight characters of the alphabet as a little-endian word.
    uint64_t Chars()
    {
        const uint64_t nBits = Next();
        uint64_t nWord = 0;
        for (int i = 0; i < 8; ++i)
            nWord |= static_cast<uint64_t>(static_cast<unsigned char>(kAlphabet[(nBits >> (5 * i)) & 31]))
                     << (8 * i);
        return nWord;
    }

private:
    uint64_t m_nState;
};

std::string Text(uint64_t nFirst, uint64_t nSecond)
{
    std::string str(kNameLength, '\0');
    for (size_t i = 0; i < 8; ++i) {
        str[i] = static_cast<char>((nFirst >> (8 * i)) & 0xFF);
        str[8 + i] = static_cast<char>((nSecond >> (8 * i)) & 0xFF);
    }
    return str;
}

}  // namespace

uint64_t FormerNameHash(const char* p, size_t n)
{
    uint64_t nHash = 0x9E3779B97F4A7C15ull ^ n;
    for (size_t i = 0; i < n; i += 8)
        nHash = Mix(nHash ^ FoldWord(Word(p + i, n - i)));
    return nHash;
}

std::vector<std::string> CollidingNames(size_t nNames)
{
    static_assert(kNameLength == 16, "two words: the first picked at random, the second solved");
    static_assert(kCollidingBits <= 32, "the top 33 - b bits of the second word are free");
    constexpr unsigned kFixedBits = 31 + kCollidingBits;  // of the second word
    constexpr uint64_t kFixedMask = (uint64_t{1} << kFixedBits) - 1;
    CRandom random(0x5EED0F10u);
    std::vector<std::string> vecNames;
    vecNames.reserve(nNames);
    const uint64_t nStart = 0x9E3779B97F4A7C15ull ^ kNameLength;
    std::set<uint64_t> setFirst;  // names of one first word differ in the second: all distinct
    while (vecNames.size() < nNames) {
        const uint64_t nFirst = random.Chars();
        if (!setFirst.insert(nFirst).second)
            continue;
        const uint64_t nState = Mix(nStart ^ nFirst);
        uint64_t nSecond = 0;
        for (bool bHit = false; !bHit;) {
            nSecond = random.Chars();
            bHit = (Mix(nState ^ nSecond) & kLowMask) == 0;
        }
        // Every alphabet character in the bytes above the fixed bits, the fixed ones kept.
        const unsigned nFreeInByte6 = 8 - (kFixedBits - 48);  // top bits of byte 6 that may change
        const uint64_t nByte6Keep = ((nSecond >> 48) & 0xFF) & ((1u << (8 - nFreeInByte6)) - 1);
        for (const char* p6 = kAlphabet; *p6 != '\0' && vecNames.size() < nNames; ++p6) {
            const uint64_t nByte6 = static_cast<unsigned char>(*p6);
            if ((nByte6 & ((1u << (8 - nFreeInByte6)) - 1)) != nByte6Keep)
                continue;
            for (const char* p7 = kAlphabet; *p7 != '\0' && vecNames.size() < nNames; ++p7) {
                const uint64_t nWord = (nSecond & 0x0000FFFFFFFFFFFFull) | (nByte6 << 48) |
                                       (static_cast<uint64_t>(static_cast<unsigned char>(*p7)) << 56);
                if ((nWord & kFixedMask) != (nSecond & kFixedMask))
                    throw std::logic_error("a fixed bit of the second word changed");
                vecNames.push_back(Text(nFirst, nWord));
            }
        }
    }
    return vecNames;
}

std::vector<std::string> OrdinaryNames(size_t nNames)
{
    CRandom random(0x0DD17A3Eu);
    std::set<std::string> setSeen;
    std::vector<std::string> vecNames;
    vecNames.reserve(nNames);
    while (vecNames.size() < nNames) {
        std::string str = Text(random.Chars(), random.Chars());
        if (setSeen.insert(str).second)
            vecNames.push_back(std::move(str));
    }
    return vecNames;
}

std::string SectionsText(const std::vector<std::string>& vecNames)
{
    std::string strText;
    strText.reserve(vecNames.size() * (kNameLength + 16));
    for (size_t i = 0; i < vecNames.size(); ++i) {
        strText += '[';
        strText += vecNames[i];
        strText += "]\r\nn=";
        strText += std::to_string(i);
        strText += "\r\n";
    }
    return strText;
}

}  // namespace floodnames
