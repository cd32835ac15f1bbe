// The upper-casing of device ids.
#ifndef DEVICEINFOPARSER_UPPERCASE_H
#define DEVICEINFOPARSER_UPPERCASE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace dip {

// Copies nLength bytes from p to pOut (which may be p itself) with ASCII a-z made A-Z; every other
// byte, 128 and above included, stays. Device ids, the table's keys, are upper case by this rule.
// Eight bytes at a time, then the rest byte by byte: a byte is a-z when its low seven bits lie in 'a'..'z' and its high bit
// is clear; its 0x20 bit is then cleared.
inline void CopyUpperCaseAscii(const char* p, size_t nLength, char* pOut)
{
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    const auto Upper = [](uint64_t x) {
        const uint64_t nLow = x & ~kHigh;                   // no carry leaves a byte below
        const uint64_t nFromA = nLow + (0x80 - 'a') * kOnes;  // high bit: at least 'a'
        const uint64_t nPastZ = nLow + (0x7f - 'z') * kOnes;  // high bit: past 'z'
        return x ^ ((nFromA & ~nPastZ & ~x & kHigh) >> 2);
    };
    size_t n = 0;
    for (; n + 8 <= nLength; n += 8) {
        uint64_t x;
        std::memcpy(&x, p + n, 8);
        x = Upper(x);
        std::memcpy(pOut + n, &x, 8);
    }
    for (; n < nLength; ++n)  // the rest, a byte at a time
        pOut[n] = static_cast<char>(p[n] >= 'a' && p[n] <= 'z' ? p[n] - 'a' + 'A' : p[n]);
}

inline void UpperCaseAscii(std::string& str)
{
    CopyUpperCaseAscii(str.data(), str.size(), str.data());
}

}  // namespace dip

#endif  // DEVICEINFOPARSER_UPPERCASE_H
