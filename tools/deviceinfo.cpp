// deviceinfo: lists, queries, checks, unpacks and packs DeviceInfo files with the library's own
// decoder, reader, loader and queries.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceInfoParser.h"
#include "IniCheck.h"
#include "ToolFiles.h"
#include "crypto/DeviceInfoDecoder.h"
#include "query/QueryText.h"
#include "table/DeviceTable.h"
#include "table/KeySetting.h"

using namespace dip;  // the library's internals

#ifndef DEVICEINFO_VERSION
#error "DEVICEINFO_VERSION must be defined by the build"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFalse = 1;  // not found, or the library would answer false
constexpr int kExitUsage = 2;  // usage or input error
constexpr size_t kMaxArgument = 4096;
constexpr int kAnswerSize = 4096;  // a value is at most 253 characters: a line holds at most 255
const char kDefaultFile[] = "DeviceInfo";

const char kMainHelp[] =
    "Usage: deviceinfo COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "Reads, checks and makes DeviceInfo files, answering exactly as the DeviceInfoParser\n"
    "library does.\n"
    "\n"
    "Commands:\n"
    "  list [FILE]                        the device ids, one a line, in table order\n"
    "  get [FILE] DEVICE-PATH KEY         a device's setting, the device given by its path or id\n"
    "  audio [FILE] ENDPOINT-NAME KEY     the setting of the device behind an audio endpoint\n"
    "  show [FILE] [ID...]                every setting of the given devices (all by default)\n"
    "  unpack FILE [-o OUT]               the decrypted INI text\n"
    "  pack INI [-o OUT]                  encrypts an INI file into a DeviceInfo file\n"
    "  check [FILE | --ini INI]           why a load would answer false or lose data\n"
    "\n"
    "FILE defaults to ./DeviceInfo. Options of every command:\n"
    "  --key TEXT     the key text (default: $DEVICEINFO_KEY, else the built-in key)\n"
    "  -h, --help     help for the command\n"
    "      --version  the version\n"
    "\n"
    "Exit codes: 0 success; 1 not found, or the library would answer false; 2 usage or\n"
    "input error. Messages go to standard error as 'deviceinfo: FILE:LINE: message'.\n"
    "'deviceinfo help COMMAND' or 'deviceinfo COMMAND --help' tells more.\n";

struct CommandHelp
{
    const char* pszName;
    const char* pszText;
};

const CommandHelp kCommandHelp[] = {
    {"list",
     "Usage: deviceinfo list [FILE] [--key TEXT]\n"
     "\n"
     "Prints the device ids of FILE (default ./DeviceInfo), one a line, in the order in which\n"
     "GetAllDevicePnpId lists them. Exit 1 when the table holds no device.\n"},
    {"get",
     "Usage: deviceinfo get [FILE] DEVICE-PATH KEY [--explain] [--key TEXT]\n"
     "\n"
     "Prints the value that GetDeviceInfo answers for the device whose id is cut from\n"
     "DEVICE-PATH (a USB or PCI device interface path, or the id itself) and the setting KEY\n"
     "(matched exactly, letter case included). Exit 1 when it answers false.\n"
     "  --explain   also tell, on standard error, the id cut from the path\n"},
    {"audio",
     "Usage: deviceinfo audio [FILE] ENDPOINT-NAME KEY [--explain] [--key TEXT]\n"
     "\n"
     "Prints the value that GetAudioDeviceInfo answers for an audio endpoint's friendly name:\n"
     "the setting KEY of the first device (in id order) whose CaptureFilterName contains the\n"
     "device name cut from ENDPOINT-NAME, ignoring ASCII case. Exit 1 when it answers false.\n"
     "  --explain   also tell, on standard error, the device name and the record that matched\n"},
    {"show",
     "Usage: deviceinfo show [FILE] [ID...] [--json] [--key TEXT]\n"
     "\n"
     "Prints every setting of the given devices (all by default) as INI text, one section a\n"
     "device, in table order. An ID may also be a device path. The first argument is taken as\n"
     "FILE unless it holds a device id and no file of that name exists.\n"
     "  --json   print JSON instead:\n"
     "           {\"file\": PATH, \"loadSucceeded\": BOOL,\n"
     "            \"devices\": [{\"id\": ID, \"settings\": {KEY: VALUE, ...}}, ...]}\n"
     "           devices in table order, keys in byte order; bytes that are not UTF-8 are\n"
     "           written as \\u00XX (the byte read as Latin-1).\n"
     "Exit 1 when a given id is not in the table, or the table is empty.\n"},
    {"unpack",
     "Usage: deviceinfo unpack FILE [-o OUT] [--force] [--key TEXT]\n"
     "\n"
     "Writes the decrypted INI text of FILE to standard output, or to OUT (created owner-only).\n"
     "  -o, --output OUT   write to OUT; '-' is standard output\n"
     "  --force            replace an existing OUT; write even when FILE decrypts to binary\n"
     "                     data (most likely the wrong key)\n"},
    {"pack",
     "Usage: deviceinfo pack INI [-o OUT] [--force] [--key TEXT]\n"
     "\n"
     "Encrypts the INI file into a DeviceInfo file (AES-128-ECB of the first 16 bytes of the\n"
     "key text, PKCS #7 pad), by default ./DeviceInfo, created owner-only. unpack gives the\n"
     "input back byte for byte. An input in which check finds errors is refused (exit 2).\n"
     "  -o, --output OUT   write to OUT; '-' is standard output\n"
     "  --force            pack despite errors; replace an existing OUT\n"},
    {"check",
     "Usage: deviceinfo check [FILE | --ini INI] [--key TEXT]\n"
     "\n"
     "Tells why loading FILE (or the INI file INI) would answer false or lose data, each\n"
     "finding with its line number in the INI text. Errors make the load answer false:\n"
     "malformed lines (no key, no value, longer than 255 characters), sections without lines,\n"
     "section names the list of names cuts, binary data (most likely the wrong key).\n"
     "Warnings lose or hide data while the load goes on: lines past a section's 2048-byte\n"
     "list, sections past the 2048-byte list of names, repeated keys (the first value wins),\n"
     "section names that repeat under upper-casing, values cut at a second '=', names no\n"
     "device path can produce, devices without CaptureFilterName, lines outside any section.\n"
     "Exit 1 when the library's load answers false, else 0.\n"},
};

struct COptions
{
    std::string strCommand;
    std::vector<std::string> vecArgs;
    std::string strKey;
    bool bKeyGiven = false;
    bool bExplain = false;
    bool bJson = false;
    bool bForce = false;
    bool bHelp = false;
    std::string strOutput;
    bool bOutputGiven = false;
    std::string strIni;
    bool bIniGiven = false;
};

// "deviceinfo: NAME:LINE: text", the LINE left out when 0 and NAME when empty.
void Message(const std::string& strName, size_t nLine, const std::string& strText)
{
    std::string strOut = "deviceinfo: ";
    if (!strName.empty()) {
        strOut += strName;
        if (nLine != 0)
            strOut += ":" + std::to_string(nLine);
        strOut += ": ";
    }
    strOut += strText + "\n";
    std::fputs(strOut.c_str(), stderr);
}

int UsageError(const std::string& strText, const std::string& strCommand = std::string())
{
    Message(std::string(), 0, strText);
    Message(std::string(), 0,
            "try 'deviceinfo " + (strCommand.empty() ? std::string() : strCommand + " ") + "--help'");
    return kExitUsage;
}

const char* FindHelp(const std::string& strCommand)
{
    for (const CommandHelp& help : kCommandHelp)
        if (strCommand == help.pszName)
            return help.pszText;
    return nullptr;
}

// Standard output's state at the end: a failed write is an error of its own.
int Finish(int nExit)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Message(std::string(), 0, std::string("cannot write to standard output: ") + std::strerror(errno));
        return kExitUsage;
    }
    return nExit;
}

// The INI text of a DeviceInfo file, and the library's table loaded from it, all without writing
// into the user's directories: the file is copied into a private directory, decrypted there, and
// the library's refresh runs with that directory as the current one until the command ends.
class CDeviceFile
{
public:
    explicit CDeviceFile(std::string strName) : m_strName(std::move(strName)) {}

    const std::string& Name() const { return m_strName; }
    const std::string& Plain() const { return m_strPlain; }
    size_t EncryptedSize() const { return m_strEncrypted.size(); }

    // Reads and decrypts the file. On failure a message has been given.
    bool Open(const std::string& strKey)
    {
        std::string strError;
        if (!tool::ReadInputFile(m_strName, m_strEncrypted, strError)) {
            Message(m_strName, 0, strError);
            return false;
        }
        return Stage(m_strEncrypted, strKey);
    }

    // Places an encrypted image (made by pack) as the file to load.
    bool OpenImage(const std::string& strEncrypted, const std::string& strKey)
    {
        m_strEncrypted = strEncrypted;
        return Stage(m_strEncrypted, strKey);
    }

    // The library's refresh on the copy: its answer.
    bool Load()
    {
        std::string strError;
        if (!m_dir.Enter(strError)) {
            Message(m_strName, 0, strError);
            return false;
        }
        m_bLoaded = m_parser.UpdateDeviceInfo();
        return m_bLoaded;
    }

    CDeviceInfoParser& Parser() { return m_parser; }
    bool Loaded() const { return m_bLoaded; }

private:
    bool Stage(const std::string& strEncrypted, const std::string& strKey)
    {
        std::string strError;
        if (!m_dir.Create(strError)) {
            Message(m_strName, 0, strError);
            return false;
        }
        const std::string strCopy = m_dir.File(kDefaultFile);
        const std::string strPlainPath = m_dir.File("plain.ini");
        m_dir.File("DeviceInfo.ini");  // the library's own temporary file, should it stay behind
        if (!tool::WriteOutputFile(strCopy, strEncrypted, false, strError)) {
            Message(m_strName, 0, "cannot copy it into a private directory: " + strError);
            return false;
        }
        const int nCode = DecryptDeviceInfoFile(strCopy.c_str(), strPlainPath.c_str(), strKey.c_str());
        if (nCode != kDecodeOk) {
            Message(m_strName, 0, "cannot be decrypted (decoder code " + std::to_string(nCode) + ")");
            return false;
        }
        const bool bRead = tool::ReadInputFile(strPlainPath, m_strPlain, strError);
        unlink(strPlainPath.c_str());
        if (!bRead) {
            Message(m_strName, 0, "cannot read the decrypted text back: " + strError);
            return false;
        }
        return true;
    }

    std::string m_strName;
    std::string m_strEncrypted;
    std::string m_strPlain;
    tool::CPrivateDir m_dir;
    CDeviceInfoParser m_parser;
    bool m_bLoaded = false;
};

std::string KeyText(const COptions& options)
{
    return options.bKeyGiven ? options.strKey : GetDeviceInfoKey();
}

// Opens, decrypts and loads FILE for the reading commands; false (exit 2) on bad input.
bool OpenAndLoad(CDeviceFile& file, const COptions& options)
{
    if (!file.Open(KeyText(options)))
        return false;
    if (file.EncryptedSize() % 16 != 0) {
        Message(file.Name(), 0,
                "is no DeviceInfo file: its length (" + std::to_string(file.EncryptedSize()) +
                    " bytes) is not a multiple of 16");
        return false;
    }
    if (!tool::LooksLikeText(file.Plain())) {
        Message(file.Name(), 0,
                "decrypts to binary data, not INI text (most likely the wrong key, or not a "
                "DeviceInfo file)");
        return false;
    }
    if (!file.Load())
        Message(file.Name(), 0,
                "warning: the load answers false, so some sections or lines are not in the table "
                "('deviceinfo check " + file.Name() + "' tells which)");
    return true;
}

std::string Encrypt(const std::string& strPlain, const std::string& strKeyText, bool& bOk)
{
    unsigned char key[16] = {};
    for (size_t i = 0; i < 16 && i < strKeyText.size() && strKeyText[i] != '\0'; ++i)
        key[i] = static_cast<unsigned char>(strKeyText[i]);
    std::string strOut(strPlain.size() + 16, '\0');
    int nOut = 0;
    int nFinal = 0;
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
    // EVP's default padding is the PKCS #7 pad the decoder strips; ECB has no IV.
    bOk = pCtx != nullptr &&
          EVP_EncryptInit_ex(pCtx, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
          EVP_EncryptUpdate(pCtx, reinterpret_cast<unsigned char*>(&strOut[0]), &nOut,
                            reinterpret_cast<const unsigned char*>(strPlain.data()),
                            static_cast<int>(strPlain.size())) == 1 &&
          EVP_EncryptFinal_ex(pCtx, reinterpret_cast<unsigned char*>(&strOut[0]) + nOut, &nFinal) == 1;
    EVP_CIPHER_CTX_free(pCtx);
    OPENSSL_cleanse(key, sizeof(key));
    strOut.resize(bOk ? static_cast<size_t>(nOut + nFinal) : 0);
    return strOut;
}

// Splits the positionals of get and audio: [FILE] A B.
bool SplitFileAndTwo(const COptions& options, std::string& strFile, std::string& strA,
                     std::string& strB)
{
    const std::vector<std::string>& v = options.vecArgs;
    if (v.size() == 2) {
        strFile = kDefaultFile;
        strA = v[0];
        strB = v[1];
        return true;
    }
    if (v.size() == 3) {
        strFile = v[0];
        strA = v[1];
        strB = v[2];
        return true;
    }
    return false;
}

bool FileOrDefault(const COptions& options, std::string& strFile)
{
    if (options.vecArgs.size() > 1)
        return false;
    strFile = options.vecArgs.empty() ? kDefaultFile : options.vecArgs[0];
    return true;
}

int RunList(const COptions& options)
{
    std::string strFile;
    if (!FileOrDefault(options, strFile))
        return UsageError("list takes at most one FILE", "list");
    CDeviceFile file(strFile);
    if (!OpenAndLoad(file, options))
        return kExitUsage;

    std::vector<char> answer(kAnswerSize);
    bool bAnswer = false;
    for (;;) {
        bAnswer = file.Parser().GetAllDevicePnpId(answer.data(), static_cast<int>(answer.size()));
        if (bAnswer || answer.size() >= (64u << 20))
            break;
        dip::CLockGuard guard(g_mutexTable);
        if (g_mapDeviceInfo.empty())
            break;
        answer.resize(answer.size() * 2);  // the list did not fit
    }
    if (!bAnswer) {
        Message(strFile, 0, "the table holds no device");
        return Finish(kExitFalse);
    }
    // One id a line, from the table the answer was built from: an id may hold a comma itself.
    std::string strOut;
    {
        dip::CLockGuard guard(g_mutexTable);
        for (const auto& entry : g_mapDeviceInfo)
            strOut += entry.first + "\n";
    }
    std::fputs(strOut.c_str(), stdout);
    return Finish(kExitOk);
}

// The setting names of a record that equal strKey but for letter case.
std::string CaseHint(const DeviceRecord& record, const std::string& strKey)
{
    std::string strUpper = strKey;
    UpperCaseAscii(strUpper);
    for (const auto& entry : record) {
        std::string strCandidate = entry.first;
        UpperCaseAscii(strCandidate);
        if (strCandidate == strUpper && entry.first != strKey && !entry.second.empty())
            return " (keys are case-sensitive: it has '" + entry.first + "')";
    }
    return std::string();
}

int RunGet(const COptions& options)
{
    std::string strFile, strPath, strKey;
    if (!SplitFileAndTwo(options, strFile, strPath, strKey))
        return UsageError("get takes [FILE] DEVICE-PATH KEY", "get");
    CDeviceFile file(strFile);
    if (!OpenAndLoad(file, options))
        return kExitUsage;

    const std::string strId = CutPnpId(strPath.c_str());  // as the query cuts it
    const std::vector<tool::CScannedSection> vecScan = tool::ScanIni(file.Plain());
    if (options.bExplain) {
        if (strId.empty())
            Message(strFile, 0, "the path holds no device id");
        else
            Message(strFile, tool::FindSectionLine(vecScan, strId),
                    "the path holds the device id " + strId);
    }

    // Why a false answer is false, found before the query adds its insert-on-miss entries.
    std::string strWhy;
    if (strId.empty()) {
        strWhy = "no device id in '" + strPath +
                 "' (a path holds VID_vvvv&PID_pppp or VEN_vvvv&DEV_dddd&SUBSYS_ssssssss)";
    } else {
        dip::CLockGuard guard(g_mutexTable);
        const auto it = g_mapDeviceInfo.find(strId);
        if (it == g_mapDeviceInfo.end())
            strWhy = "no device " + strId + " in the table";
        else if (it->second.count(strKey) == 0 || it->second.at(strKey).empty())
            strWhy = "device " + strId + " has no setting '" + strKey + "'" + CaseHint(it->second, strKey);
    }

    std::vector<char> out(kAnswerSize, '\0');
    if (!file.Parser().GetDeviceInfo(&strPath[0], &strKey[0], out.data(), kAnswerSize)) {
        Message(strFile, 0, strWhy.empty() ? "GetDeviceInfo answers false" : strWhy);
        return Finish(kExitFalse);
    }
    std::fputs(out.data(), stdout);
    std::fputc('\n', stdout);
    return Finish(kExitOk);
}

int RunAudio(const COptions& options)
{
    std::string strFile, strEndpoint, strKey;
    if (!SplitFileAndTwo(options, strFile, strEndpoint, strKey))
        return UsageError("audio takes [FILE] ENDPOINT-NAME KEY", "audio");
    CDeviceFile file(strFile);
    if (!OpenAndLoad(file, options))
        return kExitUsage;

    const std::string strName = CutAudioDeviceName(strEndpoint.c_str());
    std::string strUpperName = strName;
    UpperCaseAscii(strUpperName);

    // The walk of the query, read-only: the first record whose filter name holds the name.
    std::string strMatch, strFilter, strWhy;
    {
        dip::CLockGuard guard(g_mutexTable);
        if (!strName.empty()) {
            for (const auto& entry : g_mapDeviceInfo) {
                const auto itFilter = entry.second.find("CaptureFilterName");
                std::string strUpperFilter =
                    itFilter != entry.second.end() ? itFilter->second : std::string();
                UpperCaseAscii(strUpperFilter);
                if (strUpperFilter.find(strUpperName) != std::string::npos) {
                    strMatch = entry.first;
                    strFilter = itFilter->second;
                    break;
                }
            }
        }
        if (strName.empty())
            strWhy = "no device name in the endpoint name '" + strEndpoint + "'";
        else if (strMatch.empty())
            strWhy = "no device's CaptureFilterName contains '" + strName + "'";
        else {
            const DeviceRecord& record = g_mapDeviceInfo.at(strMatch);
            const auto itValue = record.find(strKey);
            if (itValue == record.end() || itValue->second.empty())
                strWhy = "device " + strMatch + ", the first whose CaptureFilterName contains '" +
                         strName + "', has no setting '" + strKey + "'" + CaseHint(record, strKey);
        }
    }
    if (options.bExplain) {
        if (strName.empty()) {
            Message(strFile, 0, "the endpoint name holds no device name");
        } else {
            Message(strFile, 0, "device name cut from the endpoint name: '" + strName + "'");
            if (strMatch.empty())
                Message(strFile, 0, "no record's CaptureFilterName contains it");
            else
                Message(strFile, tool::FindSectionLine(tool::ScanIni(file.Plain()), strMatch),
                        "matched record " + strMatch + " (CaptureFilterName '" + strFilter + "')");
        }
    }

    std::vector<char> out(kAnswerSize, '\0');
    if (!file.Parser().GetAudioDeviceInfo(&strEndpoint[0], &strKey[0], out.data(), kAnswerSize)) {
        Message(strFile, 0, strWhy.empty() ? "GetAudioDeviceInfo answers false" : strWhy);
        return Finish(kExitFalse);
    }
    std::fputs(out.data(), stdout);
    std::fputc('\n', stdout);
    return Finish(kExitOk);
}

// A JSON string: valid UTF-8 passes, other bytes become \u00XX.
std::string JsonString(const std::string& str)
{
    std::string strOut = "\"";
    const size_t n = str.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(str[i]);
        if (c == '"' || c == '\\') {
            strOut += '\\';
            strOut += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            char szEscape[8];
            std::snprintf(szEscape, sizeof(szEscape), "\\u%04x", c);
            strOut += szEscape;
            ++i;
            continue;
        }
        if (c < 0x80) {
            strOut += static_cast<char>(c);
            ++i;
            continue;
        }
        // Length of a well-formed UTF-8 sequence at i, or 0.
        size_t nLen = 0;
        unsigned int nMin = 0;
        if (c >= 0xC2 && c <= 0xDF) { nLen = 2; nMin = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { nLen = 3; nMin = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { nLen = 4; nMin = 0x10000; }
        unsigned int nCode = nLen == 2 ? (c & 0x1Fu) : nLen == 3 ? (c & 0x0Fu) : (c & 0x07u);
        bool bValid = nLen != 0 && i + nLen <= n;
        for (size_t k = 1; bValid && k < nLen; ++k) {
            const unsigned char t = static_cast<unsigned char>(str[i + k]);
            bValid = (t & 0xC0u) == 0x80u;
            nCode = (nCode << 6) | (t & 0x3Fu);
        }
        bValid = bValid && nCode >= nMin && nCode <= 0x10FFFF && !(nCode >= 0xD800 && nCode <= 0xDFFF);
        if (bValid) {
            strOut.append(str, i, nLen);
            i += nLen;
        } else {
            char szEscape[8];
            std::snprintf(szEscape, sizeof(szEscape), "\\u%04x", c);
            strOut += szEscape;
            ++i;
        }
    }
    return strOut + "\"";
}

int RunShow(const COptions& options)
{
    std::vector<std::string> vecArgs = options.vecArgs;
    std::string strFile = kDefaultFile;
    if (!vecArgs.empty()) {
        struct stat st;
        const bool bIsId = !CutPnpId(vecArgs[0].c_str()).empty();
        if (!bIsId || stat(vecArgs[0].c_str(), &st) == 0) {
            strFile = vecArgs[0];
            vecArgs.erase(vecArgs.begin());
        }
    }
    CDeviceFile file(strFile);
    if (!OpenAndLoad(file, options))
        return kExitUsage;

    int nExit = kExitOk;
    std::vector<std::string> vecIds;
    {
        dip::CLockGuard guard(g_mutexTable);
        if (vecArgs.empty()) {
            for (const auto& entry : g_mapDeviceInfo)
                vecIds.push_back(entry.first);
            if (vecIds.empty()) {
                Message(strFile, 0, "the table holds no device");
                nExit = kExitFalse;
            }
        }
        for (const std::string& strArg : vecArgs) {
            std::string strId = CutPnpId(strArg.c_str());
            if (strId.empty()) {  // a section name that is no id can still be shown
                strId = strArg;
                UpperCaseAscii(strId);
            }
            if (g_mapDeviceInfo.count(strId) == 0) {
                Message(strFile, 0, "no device " + strId + " in the table");
                nExit = kExitFalse;
                continue;
            }
            vecIds.push_back(strId);
        }
    }

    std::string strOut;
    dip::CLockGuard guard(g_mutexTable);
    if (options.bJson) {
        strOut = "{\n  \"file\": " + JsonString(strFile) +
                 ",\n  \"loadSucceeded\": " + (file.Loaded() ? "true" : "false") +
                 ",\n  \"devices\": [";
        for (size_t i = 0; i < vecIds.size(); ++i) {
            const DeviceRecord& record = g_mapDeviceInfo.at(vecIds[i]);
            strOut += std::string(i == 0 ? "" : ",") + "\n    {\"id\": " + JsonString(vecIds[i]) +
                      ", \"settings\": {";
            size_t k = 0;
            for (const auto& entry : record)
                strOut += std::string(k++ == 0 ? "" : ", ") + JsonString(entry.first) + ": " +
                          JsonString(entry.second);
            strOut += "}}";
        }
        strOut += vecIds.empty() ? "]\n}\n" : "\n  ]\n}\n";
    } else {
        for (size_t i = 0; i < vecIds.size(); ++i) {
            strOut += std::string(i == 0 ? "" : "\n") + "[" + vecIds[i] + "]\n";
            for (const auto& entry : g_mapDeviceInfo.at(vecIds[i]))
                strOut += entry.first + "=" + entry.second + "\n";
        }
    }
    std::fwrite(strOut.data(), 1, strOut.size(), stdout);
    return Finish(nExit);
}

int RunUnpack(const COptions& options)
{
    if (options.vecArgs.size() != 1)
        return UsageError("unpack takes one FILE", "unpack");
    CDeviceFile file(options.vecArgs[0]);
    if (!file.Open(KeyText(options)))
        return kExitUsage;
    if (!options.bForce && !tool::LooksLikeText(file.Plain())) {
        Message(file.Name(), 0,
                "decrypts to binary data, not INI text (most likely the wrong key); --force "
                "writes it anyway");
        return kExitUsage;
    }
    std::string strError;
    const std::string strOut = options.bOutputGiven ? options.strOutput : "-";
    if (!tool::WriteOutputFile(strOut, file.Plain(), options.bForce, strError)) {
        Message(strOut == "-" ? std::string() : strOut, 0, strError);
        return kExitUsage;
    }
    return Finish(kExitOk);
}

void PrintFindings(const std::string& strName, const tool::CCheckResult& result, bool bErrorsOnly)
{
    for (const tool::CFinding& finding : result.vecFindings)
        if (finding.bError || !bErrorsOnly)
            Message(strName, finding.nLine,
                    std::string(finding.bError ? "error: " : "warning: ") + finding.strText);
}

std::string Count(size_t n, const char* pszWhat)
{
    return std::to_string(n) + " " + pszWhat + (n == 1 ? "" : "s");
}

int RunPack(const COptions& options)
{
    if (options.vecArgs.size() != 1)
        return UsageError("pack takes one INI file", "pack");
    const std::string& strIniName = options.vecArgs[0];
    std::string strIni, strError;
    if (!tool::ReadInputFile(strIniName, strIni, strError)) {
        Message(strIniName, 0, strError);
        return kExitUsage;
    }
    const tool::CCheckResult result = tool::CheckIni(strIni, false);
    if (result.nErrors != 0) {
        PrintFindings(strIniName, result, true);
        if (!options.bForce) {
            Message(strIniName, 0,
                    "not packed: " + Count(result.nErrors, "error") +
                        " ('deviceinfo check --ini " + strIniName +
                        "' tells more; --force packs it anyway)");
            return kExitUsage;
        }
    }
    bool bOk = false;
    const std::string strEncrypted = Encrypt(strIni, KeyText(options), bOk);
    if (!bOk) {
        Message(strIniName, 0, "encryption failed");
        return kExitUsage;
    }
    const std::string strOut = options.bOutputGiven ? options.strOutput : kDefaultFile;
    if (!tool::WriteOutputFile(strOut, strEncrypted, options.bForce, strError)) {
        Message(strOut == "-" ? std::string() : strOut, 0, strError);
        return kExitUsage;
    }
    return Finish(kExitOk);
}

int RunCheck(const COptions& options)
{
    const bool bIni = options.bIniGiven;
    if (options.vecArgs.size() > 1 || (bIni && !options.vecArgs.empty()))
        return UsageError("check takes one FILE or --ini INI", "check");
    const std::string strName =
        bIni ? options.strIni : options.vecArgs.empty() ? kDefaultFile : options.vecArgs[0];
    const std::string strKey = KeyText(options);

    CDeviceFile file(strName);
    tool::CCheckResult result;
    if (bIni) {
        std::string strIni, strError;
        if (!tool::ReadInputFile(strName, strIni, strError)) {
            Message(strName, 0, strError);
            return kExitUsage;
        }
        result = tool::CheckIni(strIni, false);
        bool bOk = false;
        const std::string strEncrypted = Encrypt(strIni, strKey, bOk);
        if (!bOk || !file.OpenImage(strEncrypted, strKey))
            return kExitUsage;
    } else {
        if (!file.Open(strKey))
            return kExitUsage;
        result = tool::CheckIni(file.Plain(), true);
        if (file.EncryptedSize() % 16 != 0) {
            result.vecFindings.insert(
                result.vecFindings.begin(),
                {0, true,
                 "its length (" + std::to_string(file.EncryptedSize()) +
                     " bytes) is not a multiple of 16: no DeviceInfo file, or a damaged one"});
            ++result.nErrors;
        }
    }

    const bool bLoad = file.Load();  // the library's own answer decides the exit code
    PrintFindings(strName, result, false);
    if (bLoad != result.bLoadSucceeds && tool::LooksLikeText(file.Plain()))
        Message(strName, 0,
                std::string("note: the library's load answers ") + (bLoad ? "true" : "false") +
                    " where the checks expected " + (result.bLoadSucceeds ? "true" : "false"));
    Message(strName, 0,
            Count(result.nErrors, "error") + ", " + Count(result.nWarnings, "warning") +
                "; the load answers " + (bLoad ? "true" : "false"));
    return Finish(bLoad ? kExitOk : kExitFalse);
}

// Parses the arguments after the command. Options may stand anywhere; "--" ends them.
bool ParseOptions(int argc, char** argv, int nFirst, COptions& options, std::string& strError)
{
    bool bOptionsDone = false;
    for (int i = nFirst; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (bOptionsDone || strArg.empty() || strArg[0] != '-' || strArg == "-") {
            options.vecArgs.push_back(strArg);
            continue;
        }
        if (strArg == "--") {
            bOptionsDone = true;
            continue;
        }
        std::string strName = strArg;
        std::string strValue;
        bool bHasValue = false;
        const size_t nEquals = strArg.find('=');
        if (strArg.compare(0, 2, "--") == 0 && nEquals != std::string::npos) {
            strName = strArg.substr(0, nEquals);
            strValue = strArg.substr(nEquals + 1);
            bHasValue = true;
        }
        auto takeValue = [&](std::string& strTarget, bool& bGiven) {
            if (!bHasValue) {
                if (i + 1 >= argc) {
                    strError = "option " + strName + " needs a value";
                    return false;
                }
                strValue = argv[++i];
            }
            strTarget = strValue;
            bGiven = true;
            return true;
        };
        auto flag = [&](bool& bFlag) {
            if (bHasValue) {
                strError = "option " + strName + " takes no value";
                return false;
            }
            bFlag = true;
            return true;
        };
        const std::string& c = options.strCommand;
        bool bOk = false;
        if (strName == "--key")
            bOk = takeValue(options.strKey, options.bKeyGiven);
        else if (strName == "-h" || strName == "--help")
            bOk = flag(options.bHelp);
        else if (strName == "--explain" && (c == "get" || c == "audio"))
            bOk = flag(options.bExplain);
        else if (strName == "--json" && c == "show")
            bOk = flag(options.bJson);
        else if (strName == "--force" && (c == "pack" || c == "unpack"))
            bOk = flag(options.bForce);
        else if ((strName == "-o" || strName == "--output") && (c == "pack" || c == "unpack"))
            bOk = takeValue(options.strOutput, options.bOutputGiven);
        else if (strName == "--ini" && c == "check")
            bOk = takeValue(options.strIni, options.bIniGiven);
        else
            strError = "unknown option '" + strArg + "' for " + c;
        if (!bOk)
            return false;
    }
    if (options.bKeyGiven && options.strKey.empty()) {
        strError = "the key text must not be empty";
        return false;
    }
    if (options.bOutputGiven && options.strOutput.empty()) {
        strError = "the output path must not be empty";
        return false;
    }
    return true;
}

int Run(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strlen(argv[i]) > kMaxArgument)
            return UsageError("argument " + std::to_string(i) + " is too long (" +
                              std::to_string(std::strlen(argv[i])) + " bytes; at most " +
                              std::to_string(kMaxArgument) + ")");
    if (argc < 2)
        return UsageError("no command given");
    const std::string strFirst = argv[1];
    if (strFirst == "-h" || strFirst == "--help") {
        std::fputs(kMainHelp, stdout);
        return Finish(kExitOk);
    }
    if (strFirst == "--version") {
        std::fputs("deviceinfo " DEVICEINFO_VERSION "\n", stdout);
        return Finish(kExitOk);
    }
    if (strFirst == "help") {
        if (argc == 2) {
            std::fputs(kMainHelp, stdout);
            return Finish(kExitOk);
        }
        const char* pszHelp = FindHelp(argv[2]);
        if (pszHelp == nullptr || argc > 3)
            return UsageError(std::string("no help for '") + argv[2] + "'");
        std::fputs(pszHelp, stdout);
        return Finish(kExitOk);
    }

    COptions options;
    options.strCommand = strFirst;
    const char* pszHelp = FindHelp(strFirst);
    if (pszHelp == nullptr)
        return UsageError("unknown command '" + strFirst + "'");
    std::string strError;
    if (!ParseOptions(argc, argv, 2, options, strError))
        return UsageError(strError, strFirst);
    if (options.bHelp) {
        std::fputs(pszHelp, stdout);
        return Finish(kExitOk);
    }
    if (options.bKeyGiven)  // the library's refresh reads the key from the setting
        setenv(kDeviceInfoKeyVariable, options.strKey.c_str(), 1);

    if (strFirst == "list")
        return RunList(options);
    if (strFirst == "get")
        return RunGet(options);
    if (strFirst == "audio")
        return RunAudio(options);
    if (strFirst == "show")
        return RunShow(options);
    if (strFirst == "unpack")
        return RunUnpack(options);
    if (strFirst == "pack")
        return RunPack(options);
    return RunCheck(options);
}

}  // namespace

int main(int argc, char** argv)
{
    tool::InstallCleanupHandlers();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        Message(std::string(), 0, std::string("internal error: ") + e.what());
    } catch (...) {
        Message(std::string(), 0, "internal error");
    }
    return kExitUsage;  // the temporary files went with the unwinding
}
