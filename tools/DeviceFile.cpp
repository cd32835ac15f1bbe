// A DeviceInfo file loaded by the library's decoder and loader.
#include "DeviceFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "ToolFiles.h"
#include "crypto/DeviceInfoDecoder.h"
#include "platform/Platform.h"
#include "table/UpperCase.h"

namespace tool {

namespace {

class CStringSink : public dip::IPlainTextSink
{
public:
    explicit CStringSink(std::string& str) : m_str(str) {}
    bool Write(const void* pData, size_t nSize) override
    {
        if (m_str.size() + nSize > kMaxInputSize + 16)
            return false;
        m_str.append(static_cast<const char*>(pData), nSize);
        return true;
    }
    bool Finish() override { return true; }

private:
    std::string& m_str;
};

// Keeps what the load tells of the text: its findings, its headers, its settings and the first
// line that stands before every header.
class CCollector : public dip::ILoadObserver
{
public:
    explicit CCollector(CDeviceFile& file) : m_file(file)
    {
        m_file.vecFindings.clear();
        m_file.vecSections.clear();
        m_file.vecSettings.clear();
        m_file.nFirstOutside = 0;
    }
    void OnFinding(const dip::LoadFindingInfo& finding) override { m_file.vecFindings.push_back(finding); }
    void OnSection(std::string_view strName, uint32_t nLine, bool bRead) override
    {
        m_file.vecSections.push_back({std::string(strName), nLine, bRead});
    }
    void OnSetting(std::string_view strSection, std::string_view strKey, std::string_view strValue,
                   bool bStored, bool bValueCut, uint32_t nLine) override
    {
        m_file.vecSettings.push_back({std::string(strSection), std::string(strKey), std::string(strValue),
                                      bStored, bValueCut, nLine});
    }
    void OnLineOutsideSection(std::string_view, uint32_t nLine) override
    {
        if (!m_bOutside)
            m_file.nFirstOutside = nLine;
        m_bOutside = true;
    }

private:
    CDeviceFile& m_file;
    bool m_bOutside = false;
};

}  // namespace

bool LoadDeviceImage(const std::string& strData, bool bIni, const CKey& key, CDeviceFile& file,
                     std::string& strError)
{
    file.bIni = bIni;
    file.nInputSize = strData.size();
    file.strPlain.clear();
    if (bIni) {
        file.strPlain = strData;
    } else if (!strData.empty()) {  // an empty file decrypts to an empty text
        // The decoder reads a file, which it checks for changes while it reads: the bytes read
        // once (from a pipe, perhaps) go into an anonymous memory file, which nothing can change.
        std::FILE* pIn = tool::MemoryFile(strData);
        if (pIn == nullptr) {
            strError = std::string("cannot be decrypted: ") + std::strerror(errno);
            return false;
        }
        CStringSink sink(file.strPlain);
        const int nCode = dip::DecryptDeviceInfo(pIn, key.strText.c_str(), sink);  // closes pIn
        if (nCode != dip::kDecodeOk) {
            strError = "cannot be decrypted (decoder code " + std::to_string(nCode) + ")";
            return false;
        }
    }
    file.bText = LooksLikeText(file.strPlain);
    file.bInputIsIni = false;
    if (!bIni && !file.bText && LooksLikeText(strData)) {
        dip::DeviceTable plain;
        dip::LoadDeviceTableFromText(strData.data(), strData.size(), plain);
        file.bInputIsIni = !plain.empty();
    }
    CCollector collector(file);
    file.bLoaded = dip::LoadDeviceTableFromText(file.strPlain.data(), file.strPlain.size(),
                                                file.table, &collector);
    return true;
}

bool OpenDeviceFile(const std::string& strName, bool bIni, const CKey& key, CDeviceFile& file,
                    std::string& strError)
{
    file.strName = strName;
    std::string strData;
    if (!ReadInput(strName, strData, strError))
        return false;
    return LoadDeviceImage(strData, bIni, key, file, strError);
}

uint32_t CDeviceFile::HeaderLine(const std::string& strId) const
{
    std::string strUpper;
    for (const CLoadedSection& section : vecSections) {
        strUpper = section.strName;
        dip::UpperCaseAscii(strUpper);
        if (strUpper == strId)
            return section.nLine;
    }
    return 0;
}

bool LooksLikeText(const std::string& strData)
{
    const size_t n = strData.size();
    if (n >= 2 && ((strData[0] == '\xFF' && strData[1] == '\xFE') ||
                   (strData[0] == '\xFE' && strData[1] == '\xFF'))) {
        // INI text in UTF-16 is mostly ASCII: about every other byte is zero.
        size_t nZero = 0;
        for (const char c : strData)
            nZero += c == '\0';
        return nZero * 4 >= n - 2;
    }
    size_t nControl = 0;
    for (const char c : strData) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == 0)
            return false;
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\v' && u != '\f' && u != '\r' && u != 0x1A) ||
            u == 0x7F)
            ++nControl;
    }
    return nControl * 64 <= n;  // a stray control byte is tolerated, noise is not
}

}  // namespace tool
