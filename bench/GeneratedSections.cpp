// Generated device sections for the refresh benchmarks.
#include "GeneratedSections.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace benchsupport {

std::vector<CSection> MakeSections(int nSections)
{
    const size_t kBudget = kLineListSize - 8;  // a little room, so no list is ever cut
    const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.,:;-+";
    uint32_t nSeed = 0x2545F491u;
    auto Next = [&nSeed]() {
        nSeed = nSeed * 1664525u + 1013904223u;
        return nSeed >> 8;
    };

    std::vector<CSection> vecSections;
    for (int i = 0; i < nSections; ++i) {
        CSection section;
        char szId[32];
        std::snprintf(szId, sizeof(szId), "VID_%04X&PID_%04X", 0x1D60 + i % 7, 0x0100 + i);
        section.strId = szId;

        char szName[48];
        std::snprintf(szName, sizeof(szName), "USB Video Device %03d", i);
        section.vecLines.emplace_back("CaptureFilterName", szName);
        size_t nUsed = 1 + section.vecLines.back().first.size() + 1 +
                       section.vecLines.back().second.size() + 1;  // the final NUL, the line, its NUL
        for (int nLine = 0;; ++nLine) {
            char szKey[24];
            std::snprintf(szKey, sizeof(szKey), "Setting%02d", nLine);
            std::string strValue(16 + Next() % 105, ' ');
            for (char& c : strValue)
                c = kAlphabet[Next() % (sizeof(kAlphabet) - 1)];
            const size_t nLineBytes = std::strlen(szKey) + 1 + strValue.size() + 1;
            if (nUsed + nLineBytes > kBudget) {
                // Fill the rest with one shorter line, so every list ends within a few bytes.
                const size_t nRoom = kBudget - nUsed;
                if (nRoom > std::strlen(szKey) + 3)
                    section.vecLines.emplace_back(szKey, strValue.substr(0, nRoom - std::strlen(szKey) - 2));
                break;
            }
            nUsed += nLineBytes;
            section.vecLines.emplace_back(szKey, strValue);
        }
        vecSections.push_back(std::move(section));
    }
    return vecSections;
}

std::string RenderIni(const std::vector<CSection>& vecSections)
{
    std::string strIni;
    for (const CSection& section : vecSections) {
        strIni += "[" + section.strId + "]\r\n";
        for (const auto& line : section.vecLines)
            strIni += line.first + "=" + line.second + "\r\n";
        strIni += "\r\n";
    }
    return strIni;
}

}  // namespace benchsupport
