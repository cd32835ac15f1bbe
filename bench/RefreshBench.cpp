// Cost of a full UpdateDeviceInfo against its floor (one read of DeviceInfo in 64 KiB pieces and
// OpenSSL's AES-NI ECB decryption of it), the same read with the library's own AES, a bare read of
// the file and a reader that re-reads the plain file once per section, at 10, 50 and 100 nearly
// full sections of two files: long generated values, and short lines like real settings. And the
// parts a refresh is made of.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(DIP_BENCH_INIH)
#include <ini.h>
#endif

#include "BenchSupport.h"
#include "support/EcbFixtures.h"
#include "DeviceInfoParser.h"
#include "crypto/Aes.h"
#include "profile/ProfileReader.h"
#include "crypto/DeviceInfoDecoder.h"
#include "platform/Platform.h"
#include "table/DeviceLoader.h"
#include "table/DeviceTable.h"
#include "table/KeySetting.h"

using namespace dip;  // the library's internals

using namespace benchsupport;

namespace {

const int kSectionCounts[] = {10, 50, 100};
constexpr size_t kChunkSize = 4096;    // as the decoder decrypts
constexpr size_t kPieceSize = 65536;  // as a refresh reads DeviceInfo

// The two generated files: values of 16 to 120 characters (MakeSections), and short lines
// (MakeShortLineSections). Each benchmark of the second is named with the suffix "ShortLines".
enum EFile { kGeneratedFile, kShortLineFile };

// One generated file set: DeviceInfo and its plain text DeviceInfo.plain, in a directory of its own.
struct CFixture
{
    std::string strDir;
    std::vector<CSection> vecSections;
    size_t nPlainSize = 0;
    size_t nEncryptedSize = 0;
};

std::map<std::pair<EFile, int>, CFixture> g_mapFixtures;

const CFixture* FixtureFor(benchmark::State& state, EFile file)
{
    const auto it = g_mapFixtures.find({file, static_cast<int>(state.range(0))});
    if (it == g_mapFixtures.end()) {
        state.SkipWithError("no fixture for this section count");
        return nullptr;
    }
    return &it->second;
}

// The number of ids the table lists, or -1 when the listing fails.
int CountIds(CDeviceInfoParser* pParser)
{
    std::vector<char> buffer(1 << 16);
    if (!GetAllDevicePnpId(pParser, buffer.data(), static_cast<int>(buffer.size())))
        return -1;
    int nIds = 0;
    for (const char* p = buffer.data(); *p != '\0'; ++p)
        nIds += *p == ',';
    return nIds;
}

// One refresh of the fixture, checked: true, every section a record, a value found.
bool CheckRefresh(CDeviceInfoParser* pParser, const CFixture& fixture, std::string& strWhy)
{
    if (!UpdateDeviceInfo(pParser)) {
        strWhy = "UpdateDeviceInfo answered false";
        return false;
    }
    const int nIds = CountIds(pParser);
    if (nIds != static_cast<int>(fixture.vecSections.size())) {
        strWhy = "the table holds " + std::to_string(nIds) + " ids";
        return false;
    }
    const CSection& last = fixture.vecSections.back();
    std::string strPath = "\\\\?\\usb#" + last.strId + "&mi_00#6&1a2b3c4d&0&0000#{0}";
    std::string strKey = last.vecLines.back().first;
    char szOut[256] = {};
    if (!GetDeviceInfo(pParser, &strPath[0], &strKey[0], szOut, sizeof(szOut)) ||
        last.vecLines.back().second != szOut) {
        strWhy = "the last line of the last section was not loaded";
        return false;
    }
    return true;
}

// A full refresh in a directory holding DeviceInfo: decrypt, load every section, delete the copy.
void BM_Refresh(benchmark::State& state, EFile file)
{
    const CFixture* pFixture = FixtureFor(state, file);
    if (pFixture == nullptr)
        return;
    CScopedCwd cwd(pFixture->strDir);
    std::unique_ptr<CDeviceInfoParser, void (*)(CDeviceInfoParser*)> parser(CreateInstance(),
                                                                          DisposeInstance);
    std::string strWhy;
    if (!cwd.Ok() || !parser || !CheckRefresh(parser.get(), *pFixture, strWhy)) {
        state.SkipWithError(strWhy.empty() ? "setup failed" : strWhy.c_str());
        return;
    }
    bool bAll = true;
    for (auto _ : state)
        bAll &= UpdateDeviceInfo(parser.get());
    if (!bAll)
        state.SkipWithError("a refresh answered false");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nEncryptedSize));
    state.counters["sections"] = static_cast<double>(pFixture->vecSections.size());
    state.counters["file_KB"] = static_cast<double>(pFixture->nEncryptedSize) / 1024.0;
}

// The floor of a refresh: one read of DeviceInfo in 64 KiB pieces, as a refresh reads it, each
// piece decrypted by OpenSSL's AES-128-ECB (AES-NI where the processor has it and OPENSSL_ia32cap
// does not mask it), or by the library's own AES on its default path (AES-NI or VAES). Nothing
// else: no pad rule, no reader, no table. pPlain, when given, receives the plain text.
enum EFloorAes { kOpenSslAes, kLibraryAes };

class CFloorRead
{
public:
    CFloorRead() : m_pContext(EVP_CIPHER_CTX_new()), m_vecIn(kPieceSize), m_vecOut(kPieceSize + kAesBlockSize)
    {
        const std::string strKey = ecbfixtures::KeyFromText(GetDeviceInfoKey().c_str());
        std::memcpy(m_aKey, strKey.data(), sizeof(m_aKey));
    }
    ~CFloorRead() { EVP_CIPHER_CTX_free(m_pContext); }
    CFloorRead(const CFloorRead&) = delete;
    CFloorRead& operator=(const CFloorRead&) = delete;

    bool Run(const std::string& strPath, EFloorAes aes, std::string* pPlain = nullptr)
    {
        if (m_pContext == nullptr)
            return false;
        std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
        if (pFile == nullptr)
            return false;
        std::setvbuf(pFile, nullptr, _IONBF, 0);
        bool bOk = true;
        AesContext context{};
        if (aes == kOpenSslAes)
            bOk = EVP_DecryptInit_ex(m_pContext, EVP_aes_128_ecb(), nullptr, m_aKey, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(m_pContext, 0) == 1;
        else
            bOk = AesSetKey(m_aKey, sizeof(m_aKey), kAesDecrypt, &context) == 1;
        size_t n;
        while (bOk && (n = std::fread(m_vecIn.data(), 1, m_vecIn.size(), pFile)) > 0) {
            const size_t nWhole = n - n % kAesBlockSize;
            int nOut = static_cast<int>(nWhole);
            if (aes == kOpenSslAes)
                bOk = EVP_DecryptUpdate(m_pContext, m_vecOut.data(), &nOut, m_vecIn.data(),
                                        static_cast<int>(nWhole)) == 1;
            else
                bOk = AesDecryptBlocks(m_vecIn.data(), m_vecOut.data(), nWhole / kAesBlockSize,
                                       &context) == 1;
            if (pPlain != nullptr)
                pPlain->append(reinterpret_cast<const char*>(m_vecOut.data()), static_cast<size_t>(nOut));
            benchmark::DoNotOptimize(m_vecOut.data());
        }
        bOk &= std::ferror(pFile) == 0;
        std::fclose(pFile);
        return bOk;
    }

private:
    EVP_CIPHER_CTX* m_pContext;
    std::vector<uint8_t> m_vecIn;
    std::vector<uint8_t> m_vecOut;
    uint8_t m_aKey[16];
};

void FloorRead(benchmark::State& state, EFile file, EFloorAes aes)
{
    const CFixture* pFixture = FixtureFor(state, file);
    if (pFixture == nullptr)
        return;
    const std::string strIn = pFixture->strDir + "/DeviceInfo";
    CFloorRead floor;
    std::string strPlain;
    if (!floor.Run(strIn, aes, &strPlain) ||
        strPlain.compare(0, pFixture->nPlainSize,
                         ReadWholeFile(pFixture->strDir + "/DeviceInfo.plain")) != 0) {
        state.SkipWithError("the floor's read did not give the plain text back");
        return;
    }
    bool bAll = true;
    for (auto _ : state)
        bAll &= floor.Run(strIn, aes);
    if (!bAll)
        state.SkipWithError("a read failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nEncryptedSize));
}

void BM_FloorOpenSsl(benchmark::State& state, EFile file)
{
    FloorRead(state, file, kOpenSslAes);
}

void BM_FloorLibraryAes(benchmark::State& state, EFile file)
{
    FloorRead(state, file, kLibraryAes);
}

// The I/O of a refresh and nothing else: read DeviceInfo in chunks, write them to a temporary file,
// read that file back whole, remove it. Same buffered calls, same sizes, no decryption or parsing.
void BM_IoFloor(benchmark::State& state, EFile file)
{
    const CFixture* pFixture = FixtureFor(state, file);
    if (pFixture == nullptr)
        return;
    const std::string strIn = pFixture->strDir + "/DeviceInfo";
    const std::string strTemp = pFixture->strDir + "/DeviceInfo.floor";
    std::vector<char> vecReadBack(pFixture->nEncryptedSize + 1);
    char chunk[kChunkSize];
    bool bAll = true;
    for (auto _ : state) {
        std::FILE* pIn = std::fopen(strIn.c_str(), "rb");
        std::FILE* pOut = std::fopen(strTemp.c_str(), "wb");
        if (pIn == nullptr || pOut == nullptr) {
            bAll = false;
            if (pIn != nullptr)
                std::fclose(pIn);
            if (pOut != nullptr)
                std::fclose(pOut);
            break;
        }
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), pIn)) > 0)
            bAll &= std::fwrite(chunk, 1, n, pOut) == n;
        std::fclose(pIn);
        bAll &= std::fclose(pOut) == 0;

        std::FILE* pBack = std::fopen(strTemp.c_str(), "rb");
        if (pBack == nullptr) {
            bAll = false;
            break;
        }
        bAll &= std::fread(vecReadBack.data(), 1, vecReadBack.size(), pBack) == pFixture->nEncryptedSize;
        std::fclose(pBack);
        bAll &= std::remove(strTemp.c_str()) == 0;
        benchmark::DoNotOptimize(vecReadBack.data());
    }
    if (!bAll)
        state.SkipWithError("an I/O step failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nEncryptedSize));
}

// A bare read of DeviceInfo in chunks of the decoder's size: the least any refresh reads.
void BM_ReadFile(benchmark::State& state, EFile file)
{
    const CFixture* pFixture = FixtureFor(state, file);
    if (pFixture == nullptr)
        return;
    const std::string strIn = pFixture->strDir + "/DeviceInfo";
    char chunk[kChunkSize];
    size_t nTotal = 0;
    for (auto _ : state) {
        std::FILE* pIn = std::fopen(strIn.c_str(), "rb");
        if (pIn == nullptr)
            break;
        nTotal = 0;
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), pIn)) > 0)
            nTotal += n;
        std::fclose(pIn);
        benchmark::DoNotOptimize(chunk);
    }
    if (nTotal != pFixture->nEncryptedSize)
        state.SkipWithError("DeviceInfo could not be read");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nEncryptedSize));
}

// The table built from the plain text in memory: the reader's parse and lists, the loader's walk
// and the table's entries. The table it makes is freed outside the timing.
void BM_LoadText(benchmark::State& state, EFile file)
{
    const CFixture* pFixture = FixtureFor(state, file);
    if (pFixture == nullptr)
        return;
    const std::string strPlain = ReadWholeFile(pFixture->strDir + "/DeviceInfo.plain");
    bool bAll = true;
    size_t nDevices = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        DeviceTable table;
        bAll &= dip::LoadDeviceTableFromText(strPlain.data(), strPlain.size(), table);
        const auto stop = std::chrono::steady_clock::now();
        nDevices = table.size();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    if (!bAll || nDevices != pFixture->vecSections.size())
        state.SkipWithError("the text did not load whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nPlainSize));
}

// Freeing a loaded table, as a refresh frees the one it replaced.
void BM_TableFree(benchmark::State& state, EFile file)
{
    const CFixture* pFixture = FixtureFor(state, file);
    if (pFixture == nullptr)
        return;
    const std::string strPlain = ReadWholeFile(pFixture->strDir + "/DeviceInfo.plain");
    for (auto _ : state) {
        std::unique_ptr<DeviceTable> pTable(new DeviceTable);
        dip::LoadDeviceTableFromText(strPlain.data(), strPlain.size(), *pTable);
        const auto start = std::chrono::steady_clock::now();
        pTable.reset();
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

// What a reader costs that opens and reads the whole plain file again for every section.
void BM_ReadPerSection(benchmark::State& state, EFile file)
{
    const CFixture* pFixture = FixtureFor(state, file);
    if (pFixture == nullptr)
        return;
    const std::string strPlain = pFixture->strDir + "/DeviceInfo.plain";
    const size_t nSections = pFixture->vecSections.size();
    std::vector<char> vecData(pFixture->nPlainSize + 1);
    bool bAll = true;
    for (auto _ : state) {
        for (size_t i = 0; i < nSections; ++i) {
            std::FILE* pFile = std::fopen(strPlain.c_str(), "rb");
            if (pFile == nullptr) {
                bAll = false;
                break;
            }
            bAll &= std::fread(vecData.data(), 1, vecData.size(), pFile) == pFixture->nPlainSize;
            std::fclose(pFile);
            benchmark::DoNotOptimize(vecData.data());
        }
    }
    if (!bAll)
        state.SkipWithError("reading the plain file failed");
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * nSections * pFixture->nPlainSize));
}

// The decoder alone (decrypt to the temporary file, remove it): the refresh less the loading.
void BM_Decode(benchmark::State& state, EFile file)
{
    const CFixture* pFixture = FixtureFor(state, file);
    if (pFixture == nullptr)
        return;
    const std::string strIn = pFixture->strDir + "/DeviceInfo";
    const std::string strTemp = pFixture->strDir + "/DeviceInfo.ini";
    const std::string strKeyText = GetDeviceInfoKey();
    bool bAll = true;
    for (auto _ : state) {
        bAll &= DecryptDeviceInfoFile(strIn.c_str(), strTemp.c_str(), strKeyText.c_str()) == kDecodeOk;
        std::remove(strTemp.c_str());
    }
    if (!bAll)
        state.SkipWithError("the decoder failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nEncryptedSize));
}

// AES alone: every block of the file decrypted in memory, as the decoder calls it. No I/O.
void BM_AesOnly(benchmark::State& state, EFile file)
{
    const CFixture* pFixture = FixtureFor(state, file);
    if (pFixture == nullptr)
        return;
    const std::string strKey = ecbfixtures::KeyFromText(GetDeviceInfoKey().c_str());
    AesContext context{};
    AesSetKey(reinterpret_cast<const uint8_t*>(strKey.data()), 16, kAesDecrypt, &context);
    const std::string strCipher = ReadWholeFile(pFixture->strDir + "/DeviceInfo");
    std::vector<uint8_t> vecPlain(strCipher.size());
    const uint8_t* pCipher = reinterpret_cast<const uint8_t*>(strCipher.data());
    for (auto _ : state) {
        for (size_t n = 0; n + kAesBlockSize <= strCipher.size(); n += kAesBlockSize)
            AesDecryptBlock(pCipher + n, vecPlain.data() + n, &context);
        benchmark::DoNotOptimize(vecPlain.data());
    }
    if (std::memcmp(vecPlain.data(), ReadWholeFile(pFixture->strDir + "/DeviceInfo.plain").data(),
                    pFixture->nPlainSize) != 0)
        state.SkipWithError("AES did not give the plain text back");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nEncryptedSize));
}

// The profile reader alone on the plain file: parse it, then deliver the name list and every
// section's line list into the loader's 2048-byte buffers.
void BM_ReaderOnly(benchmark::State& state, EFile file)
{
    const CFixture* pFixture = FixtureFor(state, file);
    if (pFixture == nullptr)
        return;
    const std::string strPlain = pFixture->strDir + "/DeviceInfo.plain";
    char szNames[benchsupport::kLineListSize];
    char szLines[benchsupport::kLineListSize];
    size_t nSections = 0;
    for (auto _ : state) {
        dip::CProfileData profile;
        profile.ParseFile(strPlain.c_str());
        nSections = 0;
        profile.SectionNames(szNames, sizeof(szNames));
        for (const char* p = szNames; *p != '\0'; p += std::strlen(p) + 1)
            nSections += profile.Section(p, szLines, sizeof(szLines)) != 0;
        benchmark::DoNotOptimize(szLines);
    }
    if (nSections != pFixture->vecSections.size())
        state.SkipWithError("the reader did not deliver every section");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nPlainSize));
}

#if defined(DIP_BENCH_INIH)
// inih's parser on the same plain file: a handler that keeps nothing, and one that fills a map
// of maps as a table would be filled (the first value of a key wins, as in the loader).
int CountPair(void* pUser, const char* /*pszSection*/, const char* /*pszName*/, const char* /*pszValue*/)
{
    ++*static_cast<size_t*>(pUser);
    return 1;
}

int StorePair(void* pUser, const char* pszSection, const char* pszName, const char* pszValue)
{
    auto& map = *static_cast<std::map<std::string, std::map<std::string, std::string>>*>(pUser);
    map[pszSection].emplace(pszName, pszValue);
    return 1;
}

void BM_InihParse(benchmark::State& state, EFile file)
{
    const CFixture* pFixture = FixtureFor(state, file);
    if (pFixture == nullptr)
        return;
    const std::string strPlain = pFixture->strDir + "/DeviceInfo.plain";
    size_t nPairs = 0;
    int nResult = 0;
    for (auto _ : state) {
        nPairs = 0;
        nResult = ini_parse(strPlain.c_str(), CountPair, &nPairs);
        benchmark::DoNotOptimize(nPairs);
    }
    size_t nLines = 0;
    for (const CSection& section : pFixture->vecSections)
        nLines += section.vecLines.size();
    if (nResult != 0 || nPairs != nLines)
        state.SkipWithError("inih did not read every line");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nPlainSize));
}

void BM_InihParseToMap(benchmark::State& state, EFile file)
{
    const CFixture* pFixture = FixtureFor(state, file);
    if (pFixture == nullptr)
        return;
    const std::string strPlain = pFixture->strDir + "/DeviceInfo.plain";
    size_t nSections = 0;
    int nResult = 0;
    for (auto _ : state) {
        std::map<std::string, std::map<std::string, std::string>> map;
        nResult = ini_parse(strPlain.c_str(), StorePair, &map);
        nSections = map.size();
    }
    if (nResult != 0 || nSections != pFixture->vecSections.size())
        state.SkipWithError("inih did not read every section");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pFixture->nPlainSize));
}
#endif

// Registers pfnBench as strName on the generated file, and as strName + "ShortLines" on the short-
// line file too when bShortLines.
void Register(const char* pszName, void (*pfnBench)(benchmark::State&, EFile), bool bShortLines,
              bool bTimedByHand = false, int nIterations = 0)
{
    for (EFile file : {kGeneratedFile, kShortLineFile}) {
        if (file == kShortLineFile && !bShortLines)
            break;
        const std::string strName = std::string(pszName) + (file == kShortLineFile ? "ShortLines" : "");
        benchmark::internal::Benchmark* pBench =
            benchmark::RegisterBenchmark(strName.c_str(), pfnBench, file);
        for (int n : kSectionCounts)
            pBench->Arg(n);
        pBench->Unit(benchmark::kMicrosecond);
        if (bTimedByHand)
            pBench->UseManualTime();
        else
            pBench->UseRealTime();
        if (nIterations > 0)
            pBench->Iterations(nIterations);
    }
}

void RegisterAll()
{
    Register("BM_Refresh", BM_Refresh, true);
    Register("BM_FloorOpenSsl", BM_FloorOpenSsl, true);
    Register("BM_FloorLibraryAes", BM_FloorLibraryAes, true);
    Register("BM_IoFloor", BM_IoFloor, false);
    Register("BM_ReadFile", BM_ReadFile, false);
    Register("BM_LoadText", BM_LoadText, true, true);
    Register("BM_TableFree", BM_TableFree, false, true, 300);  // each one loads a table first
    Register("BM_ReadPerSection", BM_ReadPerSection, false);
    Register("BM_Decode", BM_Decode, false);
    Register("BM_AesOnly", BM_AesOnly, false);
    Register("BM_ReaderOnly", BM_ReaderOnly, true);
#if defined(DIP_BENCH_INIH)
    Register("BM_InihParse", BM_InihParse, true);
    Register("BM_InihParseToMap", BM_InihParseToMap, false);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        CScratchDir scratch;
        for (EFile file : {kGeneratedFile, kShortLineFile}) {
            for (int n : kSectionCounts) {
                CFixture& fixture = g_mapFixtures[{file, n}];
                fixture.strDir = scratch.Sub((file == kShortLineFile ? "short-" : "") + std::to_string(n));
                fixture.vecSections = file == kShortLineFile ? MakeShortLineSections(n) : MakeSections(n);
                const std::string strIni = RenderIni(fixture.vecSections);
                const std::string strEncrypted = EncryptDeviceInfo(strIni);
                WriteWholeFile(fixture.strDir + "/DeviceInfo", strEncrypted);
                WriteWholeFile(fixture.strDir + "/DeviceInfo.plain", strIni);
                fixture.nPlainSize = strIni.size();
                fixture.nEncryptedSize = strEncrypted.size();
            }
        }
        const CFixture& small = g_mapFixtures[{kGeneratedFile, kSectionCounts[0]}];
        const CFixture& large = g_mapFixtures[{kGeneratedFile, 100}];
        for (EFile file : {kGeneratedFile, kShortLineFile}) {
            const CFixture& fixture = g_mapFixtures[{file, 100}];
            size_t nLines = 0;
            for (const CSection& section : fixture.vecSections)
                nLines += section.vecLines.size();
            std::printf("DeviceInfo%s: %zu sections, %zu setting lines, %zu bytes encrypted, "
                        "%zu bytes plain\n",
                        file == kShortLineFile ? " of short lines" : "", fixture.vecSections.size(), nLines,
                        fixture.nEncryptedSize, fixture.nPlainSize);
        }
        const char* pszCap = std::getenv("OPENSSL_ia32cap");
        if (pszCap != nullptr)
            std::printf("OPENSSL_ia32cap=%s: OpenSSL's floor may not run on AES-NI\n", pszCap);
        if (!AesUsesHardware())
            std::printf("The library's AES runs on its portable code here: "
                        "BM_FloorLibraryAes is no hardware floor\n");
        RegisterAll();

        // Linear growth: ten times the file may cost at most twice ten times as much.
        const double dSizeRatio =
            static_cast<double>(large.nEncryptedSize) / static_cast<double>(small.nEncryptedSize);
        std::vector<CGoal> vecGoals = {
            {"BM_Refresh/100", "BM_FloorOpenSsl/100", 7.0,
             "refresh at most 7x one read and OpenSSL's AES-NI ECB decryption"},
            {"BM_Refresh/100", "BM_FloorOpenSsl/100", 5.0, "stretch: at most 5x that floor", true},
            {"BM_RefreshShortLines/100", "BM_FloorOpenSslShortLines/100", 0,
             "the same on short lines like real settings"},
            {"BM_Refresh/100", "BM_FloorLibraryAes/100", 0, "against the same read with the library's AES"},
            {"BM_RefreshShortLines/100", "BM_FloorLibraryAesShortLines/100", 0,
             "the same on short lines"},
            {"BM_FloorLibraryAes/100", "BM_FloorOpenSsl/100", 0, "the library's floor against OpenSSL's"},
            {"BM_RefreshShortLines/100", "BM_Refresh/100", 0, "short lines against today's file"},
            {"BM_LoadTextShortLines/100", "BM_FloorOpenSslShortLines/100", 0,
             "reader, loader and table on short lines"},
            {"BM_Refresh/100", "BM_IoFloor/100", 1.0, "refresh at most its I/O floor"},
            {"BM_Refresh/100", "BM_IoFloor/100", 0.7, "stretch: refresh at most 0.7x its I/O floor", true},
            {"BM_Refresh/100", "BM_ReadPerSection/100", 0.3,
             "refresh at most 0.3x one file read per section"},
            {"BM_Refresh/100", "BM_Refresh/10", 2.0 * dSizeRatio,
             "cost grows with the file, not sections x file"},
            // Where the time goes (figures only).
            {"BM_Refresh/100", "BM_ReadFile/100", 0, "refresh against a bare read of DeviceInfo"},
            {"BM_IoFloor/100", "BM_ReadFile/100", 0, "the I/O floor against a bare read"},
            {"BM_AesOnly/100", "BM_IoFloor/100", 0, "AES alone, in memory"},
            {"BM_Decode/100", "BM_IoFloor/100", 0, "decoder: AES and its file I/O"},
            {"BM_ReaderOnly/100", "BM_IoFloor/100", 0, "profile reader alone"},
            {"BM_LoadText/100", "BM_IoFloor/100", 0, "reader, loader walk and table build"},
            {"BM_TableFree/100", "BM_IoFloor/100", 0, "freeing the table a refresh replaces"},
            {"BM_Refresh/50", "BM_Refresh/10", 0, "growth from 10 to 50 sections"},
        };
#if defined(DIP_BENCH_INIH)
        vecGoals.push_back({"BM_ReaderOnly/100", "BM_InihParse/100", 0.25,
                            "reader at least 4x as fast as inih's parser"});
        vecGoals.push_back({"BM_ReaderOnly/100", "BM_InihParseToMap/100", 0,
                            "reader against inih filling a map of maps"});
        vecGoals.push_back({"BM_ReaderOnlyShortLines/100", "BM_InihParseShortLines/100", 0,
                            "reader against inih on short lines"});
#else
        std::printf("inih was not found at build time: no comparison with its parser\n");
#endif
        return RunAndCheck(argc, argv, vecGoals);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "refresh_bench: %s\n", e.what());
        return 2;
    }
}
