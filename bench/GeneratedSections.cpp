// Generated device sections for the refresh benchmarks.
#include "GeneratedSections.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace benchsupport {

namespace {

const size_t kBudget = kLineListSize - 8;  // a little room, so no list is ever cut

// A small linear congruential generator: the same text for the same count on every platform.
class CRandom
{
public:
    uint32_t Next()
    {
        m_nSeed = m_nSeed * 1664525u + 1013904223u;
        return m_nSeed >> 8;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint32_t m_nSeed = 0x2545F491u;
};

// A section's id and its first line, the capture filter name the audio query matches.
CSection StartSection(int i, size_t& nUsed)
{
    CSection section;
    char szId[32];
    std::snprintf(szId, sizeof(szId), "VID_%04X&PID_%04X", 0x1D60 + i % 7, 0x0100 + i);
    section.strId = szId;
    char szName[48];
    std::snprintf(szName, sizeof(szName), "USB Video Device %03d", i);
    section.vecLines.emplace_back("CaptureFilterName", szName);
    nUsed = 1 + section.vecLines.back().first.size() + 1 + section.vecLines.back().second.size() +
            1;  // the final NUL, the line, its NUL
    return section;
}

}  // namespace

std::vector<CSection> MakeSections(int nSections)
{
    const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.,:;-+";
    CRandom random;
    std::vector<CSection> vecSections;
    for (int i = 0; i < nSections; ++i) {
        size_t nUsed = 0;
        CSection section = StartSection(i, nUsed);
        for (int nLine = 0;; ++nLine) {
            char szKey[24];
            std::snprintf(szKey, sizeof(szKey), "Setting%02d", nLine);
            std::string strValue(16 + random.Next() % 105, ' ');
            for (char& c : strValue)
                c = kAlphabet[random.Next() % (sizeof(kAlphabet) - 1)];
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

std::vector<CSection> MakeShortLineSections(int nSections)
{
    // Keys are two words of 3 to 10 letters (6 to 20 bytes); values numbers, words, GUIDs and
    // short texts.
    static const char* const kFirst[] = {"Cap",    "Video",   "Audio",  "Frame",  "Still", "Gain",
                                         "Device", "Preview", "Stream", "Sensor", "Zoom",  "Colorspace"};
    static const char* const kSecond[] = {"Bus",   "Width",    "Height", "Rate",     "Format", "Flags",
                                          "Gamma", "Exposure", "Filter", "Priority", "Name",   "Conversion"};
    const size_t nFirst = sizeof(kFirst) / sizeof(kFirst[0]);
    const size_t nSecond = sizeof(kSecond) / sizeof(kSecond[0]);
    const char kWord[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const char kHex[] = "0123456789ABCDEF";
    CRandom random;
    std::vector<CSection> vecSections;
    for (int i = 0; i < nSections; ++i) {
        size_t nUsed = 0;
        CSection section = StartSection(i, nUsed);
        // Every pair of words once, from a start that differs from section to section.
        const size_t nStart = random.Below(static_cast<uint32_t>(nFirst * nSecond));
        for (size_t nPair = 0; nPair < nFirst * nSecond; ++nPair) {
            const size_t nIndex = (nStart + nPair * 7) % (nFirst * nSecond);  // 7 is prime to 144
            const std::string strKey = std::string(kFirst[nIndex / nSecond]) + kSecond[nIndex % nSecond];
            std::string strValue;
            switch (random.Below(4)) {
            case 0:  // a number
                strValue = std::to_string(random.Below(100000) >> random.Below(17));
                break;
            case 1:  // a GUID
                strValue = "{";
                for (int n = 0; n < 32; ++n) {
                    strValue += kHex[random.Below(16)];
                    if (n == 7 || n == 11 || n == 15 || n == 19)
                        strValue += '-';
                }
                strValue += '}';
                break;
            default:  // a word or a short text, 1 to 40 characters, no white space at its ends
                strValue.resize(1 + random.Below(40));
                for (char& c : strValue)
                    c = kWord[random.Below(sizeof(kWord) - 1)];
                for (size_t n = 4 + random.Below(8); n + 1 < strValue.size(); n += 4 + random.Below(8))
                    strValue[n] = ' ';
                break;
            }
            const size_t nLineBytes = strKey.size() + 1 + strValue.size() + 1;
            if (nUsed + nLineBytes > kBudget)
                break;
            nUsed += nLineBytes;
            section.vecLines.emplace_back(strKey, strValue);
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
