// The DeviceInfo texts the refresh benchmarks time, on Linux and under Wine alike: generated
// device sections whose line lists nearly fill the loader's buffer, with long values or with short
// lines like real settings. Nothing but the standard library, so that the Windows timer builds it
// too.
#ifndef DEVICEINFOPARSER_GENERATEDSECTIONS_H
#define DEVICEINFOPARSER_GENERATEDSECTIONS_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

// One generated device section: its id and its key=value lines in file order.
struct CSection
{
    std::string strId;
    std::vector<std::pair<std::string, std::string>> vecLines;
};

// Size of the line-list buffer the loader hands the reader for one section.
constexpr size_t kLineListSize = 2048;

// nSections USB device sections, each with as many lines as its line list holds without going past
// kLineListSize - 8 bytes (lines and NULs plus the final NUL). Deterministic for a given count.
// The values are 16 to 120 characters long.
std::vector<CSection> MakeSections(int nSections);

// The same number of sections and the same budget, filled with short lines as real settings
// files have them: keys of 6 to 20 bytes, values of 1 to 40 (about 55 lines a section).
std::vector<CSection> MakeShortLineSections(int nSections);

// The INI text of the sections: "[id]" and "key=value" lines, CRLF line ends.
std::string RenderIni(const std::vector<CSection>& vecSections);

}  // namespace benchsupport

#endif  // DEVICEINFOPARSER_GENERATEDSECTIONS_H
