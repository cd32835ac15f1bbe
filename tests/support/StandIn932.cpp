/*
 * Converts between UTF-16 and a double-byte code page by a few range rules and one small fixed
 * table, so results don't depend on the system's own tables. Both directions search the same
 * table, one by character and the other by byte pair, and handle ASCII and the one-byte range by
 * arithmetic. The object holds no changing state, and callers share a single instance.
 */
#include "support/StandIn932.h"

#include <cstdint>
#include <vector>

namespace testsupport {

namespace {

class CStandIn932 final : public dip::ISystemCodePage
{
public:
    bool IsMultiByte() const override { return true; }
    bool IsLeadByte(unsigned char b) const override { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

    size_t FromUtf16(uint16_t wch, unsigned char pOut[2], bool& bExact) const override
    {
        bExact = true;
        if (wch < 0x80) {
            pOut[0] = static_cast<unsigned char>(wch);
            return 1;
        }
        // A linear shift that ToUtf16 undoes: 0xFF71 becomes byte 0xB1, and back.
        if (wch >= 0xFF61 && wch <= 0xFF9F) {
            pOut[0] = static_cast<unsigned char>(wch - 0xFF61 + 0xA1);
            return 1;
        }
        for (const Pair& pair : kPairs) {
            if (pair.wch == wch) {
                pOut[0] = static_cast<unsigned char>(pair.nBytes >> 8);
                pOut[1] = static_cast<unsigned char>(pair.nBytes & 0xFF);
                return 2;
            }
        }
        // A character outside the ranges and the table becomes one '?', and bExact tells the
        // caller of the loss.
        bExact = false;
        pOut[0] = '?';
        return 1;
    }

    void ToUtf16(const unsigned char* p, size_t n, std::vector<uint16_t>& out) const override
    {
        for (size_t i = 0; i < n; ++i) {
            if (!IsLeadByte(p[i])) {
                // 0xF8F0 is left for bytes that are neither lead bytes nor characters: 0x80, 0xA0
                // and 0xFD to 0xFF.
                out.push_back(p[i] < 0x80 ? p[i] : (p[i] >= 0xA1 && p[i] <= 0xDF) ? 0xFF61 + (p[i] - 0xA1) : 0xF8F0);
                continue;
            }
            // The next byte is not consumed here, so a NUL after a lead byte is still converted as
            // a NUL.
            if (i + 1 == n || p[i + 1] == 0) {
                out.push_back(0x30FB);
                continue;
            }
            const uint16_t nBytes = static_cast<uint16_t>((p[i] << 8) | p[i + 1]);
            ++i;
            uint16_t wch = 0x30FB;
            for (const Pair& pair : kPairs)
                if (pair.nBytes == nBytes)
                    wch = pair.wch;
            out.push_back(wch);
        }
    }

private:
    struct Pair
    {
        uint16_t nBytes;
        uint16_t wch;
    };
    static constexpr Pair kPairs[] = {{0x82A0, 0x3042}, {0x8341, 0x30A2}, {0x8361, 0x30E3},
                                      {0x835D, 0x30BD}, {0x8145, 0x30FB}, {0x816D, 0xFF3B}};
};

}  // namespace

const dip::ISystemCodePage& StandIn932()
{
    // Built at the first call and kept until the program ends, so the reference may be stored.
    static const CStandIn932 codePage;
    return codePage;
}

}  // namespace testsupport
