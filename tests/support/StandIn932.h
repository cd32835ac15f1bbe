// A stand-in for the ANSI code page 932 that converts the way Wine's conversion does, so that the
// multi-byte rules of the reader and the loader are tested on every platform.
#ifndef DEVICEINFOPARSER_TESTS_STANDIN932_H
#define DEVICEINFOPARSER_TESTS_STANDIN932_H

#include "platform/Platform.h"

namespace testsupport {

// Lead bytes 0x81-0x9F and 0xE0-0xFC; a lead byte takes any byte but NUL along. A few pairs are
// characters of their own, every other pair (and a lead byte without partner) is U+30FB, whose
// bytes are 81 45. Bytes A1-DF are one-byte characters; ASCII is itself.
const dip::ISystemCodePage& StandIn932();

}  // namespace testsupport

#endif  // DEVICEINFOPARSER_TESTS_STANDIN932_H
