// The byte searches the reader, the loader and the queries share: the first of two bytes in a
// range, or of three letters in either case, 16 bytes looked at a time where the processor has
// SSE2. Inline: the lines it scans are short, and a
// call would cost as much as the scan.
#ifndef DEVICEINFOPARSER_BYTESEARCH_H
#define DEVICEINFOPARSER_BYTESEARCH_H

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

namespace dip {

// The first a or b in [p, pEnd), or pEnd. Reads nothing outside the range.
inline const char* FindEither(const char* p, const char* pEnd, char a, char b) noexcept
{
#if defined(__SSE2__) && defined(__GNUC__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    for (; pEnd - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int nMask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
        if (nMask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(nMask));
    }
#endif
    for (; p < pEnd; ++p) {
        if (*p == a || *p == b)
            return p;
    }
    return pEnd;
}

// The first byte in [p, pEnd) that is a, b or c once its 0x20 bit is set, or pEnd: for letters
// given in lower case, the first of them in either case (the bit maps a letter's two cases, and
// nothing else, onto its lower case). Reads nothing outside the range.
inline const char* FindFoldedLetter(const char* p, const char* pEnd, char a, char b, char c) noexcept
{
#if defined(__SSE2__) && defined(__GNUC__)
    const __m128i vFold = _mm_set1_epi8(0x20);
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    for (; pEnd - p >= 16; p += 16) {
        const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), vFold);
        const __m128i vAny =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc));
        const int nMask = _mm_movemask_epi8(vAny);
        if (nMask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(nMask));
    }
#endif
    for (; p < pEnd; ++p) {
        const char cFolded = static_cast<char>(*p | 0x20);
        if (cFolded == a || cFolded == b || cFolded == c)
            return p;
    }
    return pEnd;
}

}  // namespace dip

#endif  // DEVICEINFOPARSER_BYTESEARCH_H
