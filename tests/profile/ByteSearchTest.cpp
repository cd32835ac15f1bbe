// The byte searches, whose wide steps (16 bytes where the processor has SSE2) and byte-wise rest
// must find the same first byte and read nothing outside the range.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "profile/ByteSearch.h"

using dip::FindEither;
using dip::FindFoldedLetter;

// Each letter in either case at every place of a range that spans two wide steps and a rest,
// after bytes that look alike (other letters, their neighbours in the code table, high bytes
// whose 0x20 bit also folds); the range is a buffer of its own, so the address sanitizer reports
// a read past it.
TEST(ByteSearch, FindsTheFirstFoldedLetterAtEveryPlace)
{
    const char kLookAlikes[] = {'u', 'w', 'o', 'q', 'r', 't', 'U', 'W', 'O', 'Q',
                                '\xd6', '\xf6', '\xd0', '\xf3', '6', '0', '\0', '_', '#'};
    constexpr size_t kLength = 41;
    for (const char cLetter : {'v', 'V', 'p', 'P', 's', 'S'}) {
        for (size_t nPlace = 0; nPlace <= kLength; ++nPlace) {
            std::unique_ptr<char[]> buffer(new char[kLength]);
            for (size_t n = 0; n < kLength; ++n)
                buffer[n] = kLookAlikes[(n * 7 + nPlace) % sizeof kLookAlikes];
            if (nPlace < kLength)
                buffer[nPlace] = cLetter;
            const char* const pEnd = buffer.get() + kLength;
            EXPECT_EQ(FindFoldedLetter(buffer.get(), pEnd, 'v', 'p', 's') - buffer.get(),
                      static_cast<long>(nPlace))
                << cLetter << " at " << nPlace;
            if (nPlace < kLength) {  // a second one later is not the first
                buffer[kLength - 1] = 'V';
                EXPECT_EQ(FindFoldedLetter(buffer.get(), pEnd, 'v', 'p', 's') - buffer.get(),
                          static_cast<long>(nPlace));
            }
        }
    }
    EXPECT_EQ(FindFoldedLetter(nullptr, nullptr, 'v', 'p', 's'), nullptr);  // an empty range
}

TEST(ByteSearch, FindsTheFirstOfTwoBytesAtEveryPlace)
{
    constexpr size_t kLength = 37;
    for (const char c : {'=', '\0'}) {
        for (size_t nPlace = 0; nPlace <= kLength; ++nPlace) {
            std::unique_ptr<char[]> buffer(new char[kLength]);
            for (size_t n = 0; n < kLength; ++n)
                buffer[n] = static_cast<char>('A' + n % 26);
            if (nPlace < kLength)
                buffer[nPlace] = c;
            EXPECT_EQ(FindEither(buffer.get(), buffer.get() + kLength, '=', '\0') - buffer.get(),
                      static_cast<long>(nPlace));
        }
    }
}
