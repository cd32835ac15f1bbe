// Throughput of the portable AesDecryptBlock and of AesDecryptBlocks on the AES instructions over
// a decoder chunk and over 200 KB, beside OpenSSL's AES-128 ECB and CBC decryption of the same
// bytes in the same binary.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "support/EcbFixtures.h"
#include "crypto/Aes.h"
#include "crypto/AesHardware.h"

using namespace dip;  // the library's internals

using namespace benchsupport;

namespace {

constexpr size_t kChunkBytes = 4096;         // one decoder chunk
constexpr size_t kLargeBytes = 200 * 1024;   // a large DeviceInfo file

alignas(64) uint8_t g_aKey[16];
alignas(64) uint8_t g_aIv[16];
alignas(64) uint8_t g_aPlain[kLargeBytes];
alignas(64) uint8_t g_aCipher[kLargeBytes];  // g_aPlain encrypted by OpenSSL, AES-128-ECB
alignas(64) uint8_t g_aOut[kLargeBytes];

// The portable table code, block by block, with the AES instructions forced off.
void BM_AesDecryptBlock(benchmark::State& state)
{
    const size_t nBytes = static_cast<size_t>(state.range(0));
    AesContext context{};
    AesSetKey(g_aKey, 16, kAesDecrypt, &context);
    std::memset(g_aOut, 0, nBytes);
    AesForcePortable(true);
    for (auto _ : state) {
        for (size_t nOffset = 0; nOffset < nBytes; nOffset += 16)
            AesDecryptBlock(g_aCipher + nOffset, g_aOut + nOffset, &context);
        benchmark::DoNotOptimize(g_aOut);
        benchmark::ClobberMemory();
    }
    AesForcePortable(false);
    if (std::memcmp(g_aOut, g_aPlain, nBytes) != 0)
        state.SkipWithError("decryption gave wrong bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nBytes));
}

// The AES instructions, the whole buffer in one call as the decoder passes a chunk: the default
// path (VAES where the processor has it), or AES-NI alone (bNarrow). Registered only where the
// processor has them.
void BM_AesDecryptBlocksHardware(benchmark::State& state, bool bNarrow)
{
    const size_t nBytes = static_cast<size_t>(state.range(0));
    AesContext context{};
    AesSetKey(g_aKey, 16, kAesDecrypt, &context);
    std::memset(g_aOut, 0, nBytes);
    AesForcePortable(false);
    AesHardwareNarrowOnly(bNarrow);
    for (auto _ : state) {
        AesDecryptBlocks(g_aCipher, g_aOut, nBytes / 16, &context);
        benchmark::DoNotOptimize(g_aOut);
        benchmark::ClobberMemory();
    }
    AesHardwareNarrowOnly(false);
    if (std::memcmp(g_aOut, g_aPlain, nBytes) != 0)
        state.SkipWithError("decryption gave wrong bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nBytes));
}

void OpenSslDecrypt(benchmark::State& state, const EVP_CIPHER* pCipher)
{
    const size_t nBytes = static_cast<size_t>(state.range(0));
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
    if (pCtx == nullptr || EVP_DecryptInit_ex(pCtx, pCipher, nullptr, g_aKey, g_aIv) != 1 ||
        EVP_CIPHER_CTX_set_padding(pCtx, 0) != 1) {
        EVP_CIPHER_CTX_free(pCtx);
        state.SkipWithError("OpenSSL setup failed");
        return;
    }
    bool bOk = true;
    for (auto _ : state) {
        int nOut = 0;
        bOk &= EVP_DecryptUpdate(pCtx, g_aOut, &nOut, g_aCipher, static_cast<int>(nBytes)) == 1 &&
               nOut == static_cast<int>(nBytes);
        benchmark::DoNotOptimize(g_aOut);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(pCtx);
    if (!bOk)
        state.SkipWithError("OpenSSL decryption failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nBytes));
}

void BM_OpenSslEcb(benchmark::State& state)
{
    OpenSslDecrypt(state, EVP_aes_128_ecb());
}

void BM_OpenSslCbc(benchmark::State& state)
{
    OpenSslDecrypt(state, EVP_aes_128_cbc());
}

BENCHMARK(BM_AesDecryptBlock)->Arg(kChunkBytes)->Arg(kLargeBytes);
BENCHMARK(BM_OpenSslEcb)->Arg(kChunkBytes)->Arg(kLargeBytes);
BENCHMARK(BM_OpenSslCbc)->Arg(kChunkBytes)->Arg(kLargeBytes);

bool MakeData()
{
    std::mt19937 rng(4096);
    for (uint8_t& b : g_aKey) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : g_aIv) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : g_aPlain) b = static_cast<uint8_t>(rng());
    try {
        const std::string strCipher = ecbfixtures::EncryptEcb(
            std::string(reinterpret_cast<const char*>(g_aPlain), kLargeBytes),
            std::string(reinterpret_cast<const char*>(g_aKey), sizeof g_aKey), false);
        std::memcpy(g_aCipher, strCipher.data(), kLargeBytes);
        return strCipher.size() == kLargeBytes;
    } catch (const std::exception&) {
        return false;
    }
}

// The portable code's goals are measured against OpenSSL's table code, so they apply only with its
// AES-NI (and, for ECB, SSSE3) paths masked through OPENSSL_ia32cap, as the README shows; the
// instruction path's goal applies without a mask, against OpenSSL's AES-NI ECB.
std::vector<CGoal> GoalsForCapabilities(bool bHardware, bool bWide)
{
    const char* pszCap = std::getenv("OPENSSL_ia32cap");
    const std::string strCap = pszCap != nullptr ? pszCap : "";
    std::vector<CGoal> vecGoals;
    if (strCap.empty() && !bHardware) {
        std::printf("No AES instructions here: no goal without a mask.\n");
    } else if (strCap.empty()) {
        for (const char* pszSize : {"4096", "204800"}) {
            vecGoals.push_back({std::string("BM_AesDecryptBlocksHardware/") + pszSize,
                                std::string("BM_OpenSslEcb/") + pszSize, 1 / 0.8,
                                "at least 0.8x OpenSSL's AES-NI ECB"});
            if (bWide)
                vecGoals.push_back({std::string("BM_AesDecryptBlocksAesNi/") + pszSize,
                                    std::string("BM_OpenSslEcb/") + pszSize, 1 / 0.8,
                                    "AES-NI alone: at least 0.8x OpenSSL's AES-NI ECB"});
        }
    } else if (strCap == "~0x200020000000000") {
        for (const char* pszSize : {"4096", "204800"})
            vecGoals.push_back({std::string("BM_AesDecryptBlock/") + pszSize,
                                std::string("BM_OpenSslEcb/") + pszSize, 1 / 2.2,
                                "at least 2.2x OpenSSL's compact-table ECB"});
    } else if (strCap == "~0x200020010000000") {
        for (const char* pszSize : {"4096", "204800"})
            vecGoals.push_back({std::string("BM_AesDecryptBlock/") + pszSize,
                                std::string("BM_OpenSslCbc/") + pszSize, 1 / 0.9,
                                "at least 0.9x OpenSSL's T-table CBC"});
    } else {
        std::printf("OPENSSL_ia32cap selects no OpenSSL table code: figures only, no goals.\n");
    }
    return vecGoals;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!MakeData()) {
        std::fprintf(stderr, "aes_bench: OpenSSL could not make the cipher text\n");
        return 2;
    }
    // Goals compare medians of five runs unless the command line says otherwise (later flags win).
    std::vector<char*> vecArgs(argv, argv + argc);
    char szRepetitions[] = "--benchmark_repetitions=5";
    char szAggregates[] = "--benchmark_report_aggregates_only=true";
    vecArgs.insert(vecArgs.begin() + 1, {szRepetitions, szAggregates});
    vecArgs.push_back(nullptr);
    AesForcePortable(false);
    const bool bHardware = AesUsesHardware();
    if (bHardware)
        benchmark::RegisterBenchmark("BM_AesDecryptBlocksHardware", BM_AesDecryptBlocksHardware, false)
            ->Arg(kChunkBytes)
            ->Arg(kLargeBytes);
    const bool bWide = bHardware && AesHardwareWideInUse();
    if (bWide)
        benchmark::RegisterBenchmark("BM_AesDecryptBlocksAesNi", BM_AesDecryptBlocksHardware, true)
            ->Arg(kChunkBytes)
            ->Arg(kLargeBytes);
    return RunAndCheck(static_cast<int>(vecArgs.size() - 1), vecArgs.data(),
                       GoalsForCapabilities(bHardware, bWide));
}
