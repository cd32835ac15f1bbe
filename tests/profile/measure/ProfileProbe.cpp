// Measures what the Windows profile functions deliver for one INI file, in the form of the corpus's
// .expect files. Built with mingw-w64 and run under Wine or Windows by measure_corpus.py.
//   ProfileProbe.exe <ini path> {N<size> | S<name in hex>:<size>}...
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kSlack = 16;  // bytes past the buffer, to see writes beyond it

// Bytes as the .expect files quote them: printable ASCII as is, everything else as \xNN.
std::string Quoted(const char* p, size_t n)
{
    std::string str = "\"";
    char szHex[8];
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(p[i]);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            str += static_cast<char>(b);
        } else {
            std::snprintf(szHex, sizeof(szHex), "\\x%02X", b);
            str += szHex;
        }
    }
    return str + "\"";
}

std::string FromHex(const char* psz)
{
    std::string str;
    for (; psz[0] != '\0' && psz[1] != '\0' && psz[0] != ':'; psz += 2) {
        const char szByte[3] = {psz[0], psz[1], 0};
        str += static_cast<char>(std::strtoul(szByte, nullptr, 16));
    }
    return str;
}

// Runs a read over two buffers pre-filled differently; the written bytes are where they agree.
template <typename Read>
std::string Measure(DWORD nSize, Read read)
{
    std::vector<char> a(nSize + kSlack, '\xCC'), b(nSize + kSlack, '\x33');
    const DWORD nRet = read(a.data(), nSize);
    read(b.data(), nSize);
    size_t nWritten = 0;
    while (nWritten < a.size() && a[nWritten] == b[nWritten])
        ++nWritten;
    return std::to_string(nSize) + " " + std::to_string(nRet) + " " + Quoted(a.data(), nWritten);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ProfileProbe <ini path> {N<size> | S<hex name>:<size>}...\n");
        return 2;
    }
    const char* pszPath = argv[1];
    for (int i = 2; i < argc; ++i) {
        const char* pszQuery = argv[i];
        if (pszQuery[0] == 'N') {
            const DWORD nSize = std::strtoul(pszQuery + 1, nullptr, 10);
            std::printf("names %s\n", Measure(nSize, [&](char* p, DWORD n) {
                return GetPrivateProfileSectionNamesA(p, n, pszPath);
            }).c_str());
        } else if (pszQuery[0] == 'S' && std::strchr(pszQuery, ':') != nullptr) {
            const std::string strName = FromHex(pszQuery + 1);
            const DWORD nSize = std::strtoul(std::strchr(pszQuery, ':') + 1, nullptr, 10);
            std::printf("section %s %s\n", Quoted(strName.data(), strName.size()).c_str(),
                        Measure(nSize, [&](char* p, DWORD n) {
                            return GetPrivateProfileSectionA(strName.c_str(), p, n, pszPath);
                        }).c_str());
        } else {
            std::fprintf(stderr, "bad query: %s\n", pszQuery);
            return 2;
        }
    }
    return 0;
}
