// Conversion of UTF-16 code units to the ANSI code page (Windows-1252) as the Windows text
// conversion does it by default: exact mapping, else best fit, else '?'.
#ifndef DEVICEINFOPARSER_ANSICODEPAGE_H
#define DEVICEINFOPARSER_ANSICODEPAGE_H

#include <cstdint>

namespace dip {

// The 1252 byte for one UTF-16 code unit (a surrogate half converts on its own, to '?').
// bExact tells whether the byte converts back to the same code unit; a best-fit letter or the
// default '?' does not.
unsigned char AnsiFromUtf16(uint16_t wch, bool& bExact);

}  // namespace dip

#endif  // DEVICEINFOPARSER_ANSICODEPAGE_H
