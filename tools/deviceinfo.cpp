// deviceinfo: lists, queries, checks, compares, edits, unpacks and packs DeviceInfo files with the
// library's own decoder, reader, loader and queries, on tables of its own.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeviceFile.h"
#include "Encryption.h"
#include "IniCheck.h"
#include "Json.h"
#include "TableDiff.h"
#include "TerminalText.h"
#include "ToolFiles.h"
#include "query/Queries.h"
#include "query/QueryText.h"
#include "table/KeySetting.h"

using namespace dip;  // the library's internals

#ifndef DEVICEINFO_VERSION
#error "DEVICEINFO_VERSION must be defined by the build"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFalse = 1;  // a clean "no": not found, the load answers false, differences
constexpr int kExitUsage = 2;  // usage or input error
// Run applies this limit to the raw arguments before anything is parsed. The test there is
// "greater than", so an argument of 4096 bytes passes and one of 4097 is refused.
constexpr size_t kMaxArgument = 4096;
// RunGet and RunAudio use this both as the size of their zero-filled buffer and as the capacity
// they pass to the query, so the two must stay equal.
constexpr int kAnswerSize = 4096;  // a value is at most 253 characters: a line holds at most 255
// A relative name, so the default is looked for in the current directory. It is also pack's
// default output and the name that NamedLikeTheTemporaryFile looks for.
const char kDefaultFile[] = "DeviceInfo";
const char kTemporaryName[] = "DeviceInfo.ini";  // deleted beside DeviceInfo by every refresh on Windows

// --- options and commands ------------------------------------------------------------------------

enum OptionBit : unsigned
{
    // A bit links a row of kOptions to the commands that take it. Several rows may share a bit, as
    // the three key options do, but an option listed in a command's aOptions needs a bit of its
    // own, because OptionOf answers with the first row that has it.
    kOptOutput = 1u << 0,
    kOptForce = 1u << 1,
    kOptJson = 1u << 2,
    kOptExplain = 1u << 3,
    kOptIni = 1u << 4,
    kOptStrict = 1u << 5,
    kOptIgnore = 1u << 6,
    kOptKey = 1u << 7,   // --key, --key-file, --key-hex: every command that reads or writes a packed file
    kOptEvery = 1u << 8,  // --help, --version
};

// One row of kOptions. The parser, the help and the completion script read the same rows, so
// spelling and value name are written once here.
struct COptionInfo
{
    const char* pszLong;
    const char* pszShort;  // or nullptr
    // More than a label for the help: ParseLine demands a value when this is set and refuses one
    // when it is nullptr, and RunCompletion offers file names for the values named FILE, INI and
    // OUT.
    const char* pszValue;  // the value's name, or nullptr for a flag
    unsigned nBit;
    // Rows with kOptKey or kOptEvery must have a text here, since CommonOptionLines hands it on to
    // be appended to a string, which a nullptr must not be. The other rows get their text from
    // CCommandOption.
    const char* pszHelp;   // for the key options and those of every command; a command's own
                           // options are told in its entry of kCommands
};

// The order of the rows is the order in the help and in the completion's word lists. ParseLine
// compares the long names with literals of its own, so a renamed or added option must be changed
// there as well.
const COptionInfo kOptions[] = {
    {"--output", "-o", "OUT", kOptOutput, nullptr},
    {"--force", nullptr, nullptr, kOptForce, nullptr},
    {"--json", nullptr, nullptr, kOptJson, nullptr},
    {"--explain", nullptr, nullptr, kOptExplain, nullptr},
    {"--ini", nullptr, "INI", kOptIni, nullptr},
    {"--strict", nullptr, nullptr, kOptStrict, nullptr},
    {"--ignore", nullptr, "CODE", kOptIgnore, nullptr},
    {"--key", nullptr, "TEXT", kOptKey, "the key text (default: $DEVICEINFO_KEY, else the built-in key)"},
    {"--key-file", nullptr, "FILE", kOptKey, "the key text: the first line of FILE ('-': standard input)"},
    {"--key-hex", nullptr, "HEX", kOptKey, "the 16 key bytes as 32 hexadecimal digits"},
    {"--help", "-h", nullptr, kOptEvery, "this help"},
    {"--version", nullptr, nullptr, kOptEvery, "the version"},
};

// One argument that is not an option, or the value of one --ini. Both kinds share a list so that
// their relative order survives.
struct COperand
{
    std::string strText;
    bool bIni = false;  // given with --ini
};

// What a handler gets to work with. ParseLine fills it from the command line, except for the key,
// which Run sets through SetKey once the options have been checked against the command.
struct COptions
{
    std::string strCommand;
    // diff depends on this order: in "diff --ini x.ini y" the INI file is A and y is B.
    std::vector<COperand> vecOperands;  // in the order given, --ini values included
    tool::CKey key;
    bool bExplain = false;
    bool bJson = false;
    bool bForce = false;
    bool bStrict = false;
    // A set, so giving the same code twice has no further effect. CheckIgnored tests the codes
    // against the known ones before pack or check opens its input.
    std::set<std::string> setIgnore;
    std::string strOutput;
    // Needed because the default differs by command: without --output, pack writes ./DeviceInfo
    // while unpack and completion write standard output. Run refuses an output that was given but
    // empty.
    bool bOutputGiven = false;
};

// An option a command takes, with what it does there.
struct CCommandOption
{
    unsigned nBit;  // 0 ends the list
    const char* pszHelp;
};

// One row of kCommands. Adding a command means adding a row and a handler; the parser's checks,
// the help, the manual and the completion script then pick it up from the table.
struct CCommand
{
    const char* pszName;
    const char* pszSynopsis;
    const char* pszSummary;
    // Adds the key options to what the command accepts and to its help. Without it, Run refuses
    // --key, --key-file and --key-hex for the command.
    bool bKey;  // takes the key options
    // Entries left out of an initializer are zero, and their bit 0 marks them as unused. check
    // fills five of the six; a row with more than six would not compile until the array grows.
    CCommandOption aOptions[6];
    const char* pszHelp;
    // Returns the exit code of the process. Run calls it last, with the options already checked
    // against the command and the key already set.
    int (*pHandler)(const COptions&);
};

// Declared ahead because kCommands takes the addresses of the handlers, while their bodies further
// down use helpers that in turn read kCommands.
int RunList(const COptions& options);
int RunGet(const COptions& options);
int RunAudio(const COptions& options);
int RunShow(const COptions& options);
int RunUnpack(const COptions& options);
int RunPack(const COptions& options);
int RunCheck(const COptions& options);
int RunDiff(const COptions& options);
int RunEdit(const COptions& options);
int RunCompletion(const COptions& options);

const char kIniHelp[] = "read the plain INI file INI instead of a packed file";

// The one source of the commands, their options and what each option does for each: the help,
// the completion and the parser's checks come from it, and the manual's option lists must agree
// with it (the tool's tests compare them).
const CCommand kCommands[] = {
    {"list", "[FILE]", "the device ids, one a line, in table order", true,
     {{kOptIni, kIniHelp}},
     "Prints the device ids of FILE (default ./DeviceInfo), one a line, in the order in which\n"
     "GetAllDevicePnpId lists them. Exit 1 when the table holds no device.\n",
     RunList},
    {"get", "[FILE] DEVICE-PATH KEY", "a device's setting, the device given by its path or id", true,
     {{kOptIni, kIniHelp},
      {kOptExplain, "also tell, on standard error, the id cut from the path and its section's line"}},
     "Prints the value that GetDeviceInfo answers for the device whose id is cut from\n"
     "DEVICE-PATH (a USB or PCI device interface path, or the id itself) and the setting KEY\n"
     "(matched exactly, letter case included). Exit 1 when it answers false.\n",
     RunGet},
    {"audio", "[FILE] ENDPOINT-NAME KEY", "the setting of the device behind an audio endpoint", true,
     {{kOptIni, kIniHelp},
      {kOptExplain, "also tell, on standard error, the device name cut, the records compared and the match"}},
     "Prints the value that GetAudioDeviceInfo answers for an audio endpoint's friendly name:\n"
     "the setting KEY of the first device (in id order) whose CaptureFilterName contains the\n"
     "device name cut from ENDPOINT-NAME, ignoring ASCII case. Exit 1 when it answers false.\n",
     RunAudio},
    {"show", "[FILE] [ID...]", "every setting of the given devices (all by default)", true,
     {{kOptIni, kIniHelp}, {kOptJson, "print JSON (see the manual for its shape)"}},
     "Prints every setting of the given devices (all by default) as INI text, one section a\n"
     "device, in table order. An ID may also be a device path. The first argument is taken as\n"
     "FILE unless it holds a device id and no file of that name exists. With --json:\n"
     "  {\"file\": PATH, \"loadSucceeded\": BOOL,\n"
     "   \"devices\": [{\"id\": ID, \"settings\": {KEY: VALUE, ...}}, ...]}\n"
     "devices in table order, keys in byte order; bytes that are not UTF-8 are written as\n"
     "\\u00XX (the byte read as Latin-1). Exit 1 when a given id is not in the table, or the\n"
     "table is empty.\n",
     RunShow},
    {"unpack", "FILE", "the decrypted INI text", true,
     {{kOptOutput, "write to OUT, created owner-only ('-': standard output, the default)"},
      {kOptForce, "write text that looks like binary data too; replace an existing OUT"}},
     "Writes the decrypted INI text of FILE to standard output, or to OUT (created owner-only).\n"
     "Text that looks like binary data (most likely the wrong key) is written only with --force\n"
     "(exit 2 without).\n",
     RunUnpack},
    {"pack", "INI", "encrypts an INI file into a DeviceInfo file", true,
     {{kOptOutput, "write to OUT (default ./DeviceInfo; '-': standard output)"},
      {kOptForce, "pack a text whose load answers false; replace an existing OUT"},
      {kOptStrict, "refuse (exit 1) a text with warnings that are not --ignore'd"},
      {kOptIgnore, "silence the warnings of CODE (may repeat)"}},
     "Encrypts the INI file into a DeviceInfo file (AES-128-ECB of the 16 key bytes, PKCS #7\n"
     "pad), by default ./DeviceInfo, its mode as the umask gives it. unpack gives the input back\n"
     "byte for byte. The findings of check are told on standard error: an input whose load\n"
     "answers false is refused (exit 2) unless --force; warnings do not stop it unless --strict.\n",
     RunPack},
    {"check", "[FILE]", "why a load would answer false or lose data", true,
     {{kOptIni, kIniHelp},
      {kOptJson, "print JSON (see the manual for its shape)"},
      {kOptStrict, "exit 1 also for warnings that are not --ignore'd"},
      {kOptIgnore, "silence the findings of CODE (may repeat)"},
      {kOptForce, "list the findings of a text that is no INI text (binary data) too"}},
     "Tells each reason for which the library's load of FILE (or of the INI file INI) answers\n"
     "false (errors), and what it loses or hides while answering true (warnings), each with its\n"
     "line in the INI text and a code. A text that is no INI text (the wrong key, or no\n"
     "DeviceInfo file) is told once, without findings, unless --force. Exit 0 when the load\n"
     "answers true (with --strict: and no warning is left), else 1.\n",
     RunCheck},
    {"diff", "A B", "compares two files by the tables they load", true,
     {{kOptIni, "read the file INI, given in the place of A or B, as a plain INI file"},
      {kOptJson, "print JSON (see the manual for its shape)"}},
     "Compares the tables that A and B load (each a packed file, or with --ini before it an INI\n"
     "file): devices removed (-) and added (+), settings removed, added and changed (~), in\n"
     "table order, and a difference of the load's answers (!). Exit 0 equal, 1 not.\n",
     RunDiff},
    {"edit", "FILE", "edits a packed file in $VISUAL or $EDITOR", true, {},
     "Unpacks FILE into a private directory, opens $VISUAL (else $EDITOR, else vi) on the text,\n"
     "checks the result, asks before packing a text whose load answers false, and replaces FILE\n"
     "at once (written beside it, renamed over it), keeping its mode, unless another author\n"
     "replaced or changed FILE meanwhile: then the edit is packed beside it under a new name\n"
     "(exit 1). The private directory goes whole on every way out; a signal ends the tool once\n"
     "the editor has ended. Exit 0 packed or unchanged, 1 given up or kept beside, 2 on errors.\n",
     RunEdit},
    {"completion", "bash", "prints the bash completion script", false,
     {{kOptOutput, "write to OUT ('-': standard output, the default)"},
      {kOptForce, "replace an existing OUT"}},
     "Prints the bash completion script for deviceinfo.\n", RunCompletion},
};

// The options a command takes, its own and the common ones.
unsigned TakenOptions(const CCommand& command)
{
    // The unused entries of aOptions add a bit of 0 and change nothing. For get this gives 256 |
    // 128 | 16 | 8 = 408: the common options, the key options, --ini and --explain.
    unsigned n = kOptEvery | (command.bKey ? kOptKey : 0u);
    for (const CCommandOption& option : command.aOptions)
        n |= option.nBit;
    return n;
}

// --- messages ------------------------------------------------------------------------------------

// How shown text is read, and whether standard output is a terminal: set by Run.
tool::TextEncoding g_eEncoding = tool::TextEncoding::kSingleByte;
// Stays false until Run asks the platform. Only ForOutput reads it; messages on standard error are
// escaped whatever this says.
bool g_bOutputIsTerminal = false;

// Text of a file on standard error: always with its control bytes escaped.
std::string ForErrors(const std::string& str)
{
    // Uses the encoding that Run stored in g_eEncoding, so Run sets that before the first message
    // it can print.
    return tool::EscapeControls(str, g_eEncoding);
}

// Text of a file on standard output: escaped on a terminal, the bytes themselves elsewhere.
std::string ForOutput(const std::string& str)
{
    // Redirected output must keep the file's exact bytes, so that a script can compare or reuse
    // them. Only on a terminal could control bytes act on the display, hence the escaping there.
    return g_bOutputIsTerminal ? tool::EscapeControls(str, g_eEncoding) : str;
}

// "deviceinfo: NAME:LINE: text", the LINE left out when 0 and NAME when empty; what comes from
// files or arguments is shown with its control bytes escaped.
void Message(const std::string& strName, size_t nLine, const std::string& strText)
{
    std::string strOut = "deviceinfo: ";
    if (!strName.empty()) {
        strOut += ForErrors(strName);
        if (nLine != 0)
            strOut += ":" + std::to_string(nLine);
        strOut += ": ";
    }
    // The line end is added after the escaping, so it reaches standard error as a real line break.
    strOut += ForErrors(strText) + "\n";
    tool::PutText(stderr, strOut);
}

// Prints the fault and a hint, and returns the exit code so that a caller can write "return
// UsageError(...)". With the command "get" the hint is "try 'deviceinfo get --help'"; without one
// it points to the main help.
int UsageError(const std::string& strText, const std::string& strCommand = std::string())
{
    Message(std::string(), 0, strText);
    Message(std::string(), 0,
            "try 'deviceinfo " + (strCommand.empty() ? std::string() : strCommand + " ") + "--help'");
    return kExitUsage;
}

// Matches the whole name with its letter case; there are no abbreviations. "help" has no row in
// kCommands, so it yields nullptr here and Run treats it apart. The pointer refers to the constant
// table and stays valid.
const CCommand* FindCommand(const std::string& strName)
{
    for (const CCommand& command : kCommands)
        if (strName == command.pszName)
            return &command;
    return nullptr;
}

// Compares the whole spelling, long or short. A short option joined to its value, as in "-oOUT",
// is therefore not found; the value has to be the next argument.
const COptionInfo* FindOption(const std::string& strName)
{
    for (const COptionInfo& option : kOptions)
        if (strName == option.pszLong || (option.pszShort != nullptr && strName == option.pszShort))
            return &option;
    return nullptr;
}

// Builds one help line with the description starting at column 24. "  -o, --output OUT" has 18
// characters and gets 6 blanks. Options without a short form get four blanks in its place, so that
// the long names line up.
std::string OptionLine(const COptionInfo& option, const char* pszHelp)
{
    std::string str = "  ";
    str += option.pszShort != nullptr ? std::string(option.pszShort) + ", " : std::string("    ");
    str += option.pszLong;
    if (option.pszValue != nullptr)
        str += std::string(" ") + option.pszValue;
    // A left part of 24 characters or more is not cut; two blanks then keep it apart from the
    // description, which moves to the right.
    if (str.size() < 24)
        str.resize(24, ' ');
    else
        str += "  ";
    return str + pszHelp + "\n";
}

// Finds the spelling that goes with a command's option bit. For a bit shared by several rows it
// gives the first one, so it suits only the bits that belong to a single option.
const COptionInfo& OptionOf(unsigned nBit)
{
    for (const COptionInfo& option : kOptions)
        if (option.nBit == nBit)
            return option;
    // Reached only when kCommands names a bit that kOptions lacks, which is a mistake in the
    // tables and not in the input. ToolMain reports it as an internal error with exit code 2.
    throw std::logic_error("no option of bit " + std::to_string(nBit));
}

// Takes the descriptions from kOptions itself, so nBits may only select rows that have one: the
// key options and those of every command.
std::string CommonOptionLines(unsigned nBits)
{
    std::string str;
    for (const COptionInfo& option : kOptions)
        if ((option.nBit & nBits) != 0)
            str += OptionLine(option, option.pszHelp);
    return str;
}

std::string MainHelp()
{
    std::string str =
        "Usage: deviceinfo COMMAND [OPTIONS] [ARGUMENTS]\n"
        "\n"
        "Reads, checks and makes DeviceInfo files, answering exactly as the DeviceInfoParser\n"
        "library does.\n"
        "\n"
        "Commands:\n";
    for (const CCommand& command : kCommands) {
        std::string strLine = std::string("  ") + command.pszName + " " + command.pszSynopsis;
        // Pads to column 34 and leaves at least two blanks. The line for audio is 32 characters
        // long and just fits; a longer synopsis would push its summary to the right. The template
        // argument is needed because 34 is an int and the size is a size_t.
        strLine.resize(std::max<size_t>(strLine.size() + 2, 34), ' ');
        str += strLine + command.pszSummary + "\n";
    }
    str += "\nFILE defaults to ./DeviceInfo; '-' is standard input or output.\n"
           "Key options (every command but completion):\n" +
           CommonOptionLines(kOptKey) + "Options of every command:\n" + CommonOptionLines(kOptEvery);
    str +=
        "\n"
        "Exit codes: 0 done; 1 a clean \"no\" (not found, the load answers false, differences,\n"
        "--strict warnings, the wrong key); 2 usage or input error. Messages go to standard error\n"
        "as 'deviceinfo: FILE:LINE: message'. 'deviceinfo help COMMAND' or 'deviceinfo COMMAND\n"
        "--help' tells more; man deviceinfo tells all.\n";
    return str;
}

// Joins the command's own text from kCommands with option lines from both tables. Manual reuses it
// for each command, so a change here shows in both places.
std::string CommandHelp(const CCommand& command)
{
    std::string str = std::string("Usage: deviceinfo ") + command.pszName + " " + command.pszSynopsis +
                      " [OPTIONS]\n\n" + command.pszHelp + "\n";
    bool bIgnore = false;
    for (const CCommandOption& option : command.aOptions)
        if (option.nBit != 0) {
            // The address test is true for the first entry only, so the heading appears once, and
            // not at all for a command without options of its own, such as edit.
            if (&option == command.aOptions)
                str += "Options:\n";
            str += OptionLine(OptionOf(option.nBit), option.pszHelp);
            bIgnore = bIgnore || option.nBit == kOptIgnore;
        }
    if (command.bKey)
        str += "Key options:\n" + CommonOptionLines(kOptKey);
    str += "Options of every command:\n" + CommonOptionLines(kOptEvery);
    // A command that takes --ignore needs the list of codes that may follow it. The list comes
    // from the same table that RunCompletion uses for its suggestions.
    if (bIgnore) {
        str += "\nFinding codes (E: error, W: warning):\n";
        for (size_t i = 0; i < tool::kFindingCodeCount; ++i) {
            const tool::CFindingCode& code = tool::kFindingCodes[i];
            std::string strLine = std::string("  ") + (code.bError ? "E " : "W ") + code.pszCode;
            strLine.resize(std::max<size_t>(strLine.size() + 2, 24), ' ');
            str += strLine + code.pszMeaning + "\n";
        }
    }
    return str;
}

// The whole manual as text, from the same table as the help ('deviceinfo help all'): the Windows
// build installs it beside deviceinfo.exe, where no man page is read.
std::string Manual()
{
    // The version macro is joined to its neighbours as adjacent string literals, so the build must
    // define it as a quoted string.
    std::string str = "deviceinfo " DEVICEINFO_VERSION "\n\n" + MainHelp();
    for (const CCommand& command : kCommands) {
        // The 11 is the length of "deviceinfo " with its blank, so the rule is as wide as the
        // title between the two rules: 15 signs for "deviceinfo list".
        const std::string strRule(std::strlen(command.pszName) + 11, '=');
        str += "\n" + strRule + "\ndeviceinfo " + command.pszName + "\n" + strRule + "\n\n" + CommandHelp(command);
    }
    const std::string strPlatform = tool::PlatformManual();
    if (!strPlatform.empty())
        str += "\n" + strPlatform;
    return str;
}

// Standard output's state at the end: a failed write is an error of its own (a closed pipe
// never gets here: SIGPIPE ends the process).
int Finish(int nExit)
{
    // Standard output is buffered, so a full disk may show only when the buffer is flushed.
    // Handlers return their code through this function so that lost output turns a 0 or a 1 into a
    // 2.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Message(std::string(), 0, std::string("cannot write to standard output: ") + std::strerror(errno));
        return kExitUsage;
    }
    return nExit;
}

// Does not look at the result of the write. The stream remembers an error, and Finish finds it at
// the end.
void Print(const std::string& str)
{
    tool::PutText(stdout, str);
}

// --- loading ---------------------------------------------------------------------------------------

// What a text that is no INI text is told, once: for a packed file, that it decrypts to binary
// data, with the likely cause.
std::string NotTextMessage(const COperand& operand, const tool::CDeviceFile& file, bool bTakesIni = true)
{
    // The texts begin with a verb because Message puts the file's name in front of them. The cases
    // go from the most certain cause to the least, and the first that fits is told.
    if (operand.bIni)
        return "is binary data, not INI text";
    // Tested before the length, because a plain INI file may have any length and would otherwise
    // be blamed for that. bTakesIni is false for unpack and edit, which accept no --ini and must
    // not suggest it.
    if (file.bInputIsIni)
        return "is plain INI text, not a packed file (it decrypts to binary data)" +
               (bTakesIni ? ": pass it as '--ini " + operand.strText + "'" : std::string());
    // AES encrypts blocks of 16 bytes, so a packed file's length is a multiple of 16. A file of
    // 1000 bytes leaves a remainder of 8 and cannot be one, whatever the key.
    if (file.nInputSize % 16 != 0)
        return "decrypts to binary data, not INI text: not a DeviceInfo file (its length, " +
               std::to_string(file.nInputSize) + " bytes, is not a multiple of 16)";
    // With a fitting length a wrong key and a foreign file look the same from here, so both are
    // named.
    return "decrypts to binary data, not INI text: the wrong key (check --key, --key-file, --key-hex or "
           "DEVICEINFO_KEY), or not a DeviceInfo file";
}

// Lies outside the exit codes 0 to 2, so one int can mean either "go on" or "end with this code".
// CheckIgnored uses it in the same way.
constexpr int kOpened = -1;

// Opens and loads a file operand for the reading commands; kOpened, or the exit code to end
// with after a message: 2 for input that cannot be read or decrypted, nNotText (each command's
// "no") for a text that is no INI text. bQuiet: none of these checks and no warning for a load
// that answers false (the caller tells more itself).
int Open(const COperand& operand, const COptions& options, tool::CDeviceFile& file, bool bQuiet = false,
         int nNotText = kExitFalse)
{
    std::string strError;
    // A failure here is told even with bQuiet, since the caller would have nothing to work on.
    // bQuiet silences only the judgements further down.
    if (!tool::OpenDeviceFile(operand.strText, operand.bIni, options.key, file, strError)) {
        Message(file.Shown(), 0, strError);
        return kExitUsage;
    }
    // pack, check and unpack leave here, because they judge the text themselves and may go on with
    // one that the other commands refuse.
    if (bQuiet)
        return kOpened;
    // Whatever sections random bytes happen to form: binary data is no table of settings.
    if (!file.bText) {
        Message(file.Shown(), 0, NotTextMessage(operand, file));
        return nNotText;
    }
    // The text may look right although the input was no whole number of blocks, so the length is
    // tested on its own. An INI operand is exempt, since plain text may have any length.
    if (!operand.bIni && file.nInputSize % 16 != 0) {
        Message(file.Shown(), 0,
                "is no DeviceInfo file: its length (" + std::to_string(file.nInputSize) +
                    " bytes) is not a multiple of 16");
        return kExitUsage;
    }
    // A warning only: the table holds what did load, and the command goes on to answer from it.
    if (!file.bLoaded)
        Message(file.Shown(), 0,
                "warning: the load answers false, so some sections or lines are not in the table "
                "('deviceinfo check " + std::string(operand.bIni ? "--ini " : "") + operand.strText +
                    "' tells which)");
    return kOpened;
}

// The file operand of list, show, get, audio and check: the --ini one, else the first of
// vecRest when more than nAfter operands are given, else ./DeviceInfo. vecRest gets the others.
bool SplitFile(const COptions& options, size_t nAfter, COperand& file, std::vector<std::string>& vecRest)
{
    // Example for get, where nAfter is 2: of three operands the first is the file and two remain,
    // while two operands leave the file at ./DeviceInfo. Callers still have to check how many are
    // left in vecRest. The result is false only for a second --ini.
    vecRest.clear();
    bool bHaveIni = false;
    for (const COperand& operand : options.vecOperands) {
        if (operand.bIni) {
            if (bHaveIni)
                return false;
            bHaveIni = true;
            file = operand;
        } else {
            vecRest.push_back(operand.strText);
        }
    }
    // With --ini the file is already known, so no operand is taken away. A surplus one stays in
    // vecRest, where the caller's count turns it into a usage error.
    if (!bHaveIni) {
        file = COperand{kDefaultFile, false};
        if (vecRest.size() > nAfter) {
            file.strText = vecRest.front();
            vecRest.erase(vecRest.begin());
        }
    }
    return true;
}

// The setting names of a record that equal strKey but for letter case.
std::string CaseHint(const dip::DeviceRecord& record, const std::string& strKey)
{
    // Compares upper-cased copies and returns the first match as text to append to a message, or
    // an empty string. A record with "CaptureFilterName" asked for "capturefiltername" gives the
    // hint with the real spelling.
    std::string strUpper = strKey;
    dip::UpperCaseAscii(strUpper);
    for (const auto& entry : record) {
        std::string strCandidate(entry.first);
        dip::UpperCaseAscii(strCandidate);
        // The exact spelling is skipped because suggesting what the user already typed would not
        // help. A setting with an empty value is skipped too, so that the hint names one that has
        // something to give.
        if (strCandidate == strUpper && std::string_view(entry.first) != strKey && !entry.second.empty())
            return " (keys are case-sensitive: it has '" + std::string(entry.first) + "')";
    }
    return std::string();
}

// Count(1, "error") gives "1 error", Count(0, "error") gives "0 errors". It only appends an "s",
// so the word must form its plural that way.
std::string Count(size_t n, const char* pszWhat)
{
    return std::to_string(n) + " " + pszWhat + (n == 1 ? "" : "s");
}

// Why a query answered false, from its own account; strAsked: the device path or endpoint name.
std::string WhyFalse(const tool::CDeviceFile& file, const dip::QueryOutcome& outcome, const char* pszQuery,
                     const std::string& strAsked)
{
    // The reason comes from the query that ran, so the message cannot disagree with its answer.
    // pszQuery is the name of the library call to show.
    switch (outcome.eReason) {
    case dip::QueryReason::kNoId:
        return "no device id in '" + strAsked +
               "' (a path holds VID_vvvv&PID_pppp or VEN_vvvv&DEV_dddd&SUBSYS_ssssssss)";
    case dip::QueryReason::kNoName:
        return "no device name in the endpoint name '" + strAsked + "'";
    case dip::QueryReason::kNoKey:
        return "the key is empty, so " + std::string(pszQuery) + " answers false";
    // An empty table and a table without a match read the same to the user: no record contains the
    // name.
    case dip::QueryReason::kEmptyTable:
    case dip::QueryReason::kNoMatch:
        return "no device's CaptureFilterName contains '" + outcome.strName + "'";
    case dip::QueryReason::kNoDevice:
    case dip::QueryReason::kNoDeviceAsked:
        return "no device " + outcome.strId + " in the table";
    case dip::QueryReason::kNoSetting:
    // The braces give the locals a scope of their own; without them the jump to default would
    // cross their initialization, which C++ forbids.
    case dip::QueryReason::kNoSettingAsked: {
        // The audio query names the device it matched by the name it cut.
        std::string strDevice = "device " + outcome.strId;
        if (!outcome.strName.empty())
            strDevice += ", the first whose CaptureFilterName contains '" + outcome.strName + "',";
        // Looks the id up instead of assuming that it is there; without a record the message
        // simply lacks the letter-case hint.
        const auto it = file.table.find(outcome.strId);
        return strDevice + " has no setting '" + outcome.strKey + "'" +
               (it != file.table.end() ? CaseHint(it->second, outcome.strKey) : std::string());
    }
    // Keeps a truthful, if general, message for a reason that has no case of its own here.
    default:
        return std::string(pszQuery) + " answers false";
    }
}

// --- list, get, audio, show --------------------------------------------------------------------------

int RunList(const COptions& options)
{
    COperand operand;
    std::vector<std::string> vecRest;
    if (!SplitFile(options, 0, operand, vecRest) || !vecRest.empty())
        return UsageError("list takes at most one FILE", "list");
    tool::CDeviceFile file;
    if (const int nExit = Open(operand, options, file); nExit != kOpened)
        return nExit;

    // Room for the ids with one separator each, plus the final zero byte. Two ids of 17 characters
    // give 1 + 18 + 18 = 37. An empty table leaves 1, so the buffer is never empty.
    size_t nSize = 1;
    for (const auto& entry : file.table)
        nSize += entry.first.size() + 1;
    std::vector<char> answer(nSize, '\0');
    // Called for its yes or no, so that list ends with the library's own verdict. The text in the
    // buffer is not printed.
    if (!dip::AnswerDeviceIds(file.table, nullptr, answer.data(), static_cast<int>(answer.size()))) {
        Message(file.Shown(), 0, "the table holds no device");
        return Finish(kExitFalse);
    }
    // One id a line, from the table the answer was built from: an id may hold a comma itself.
    std::string strOut;
    for (const auto& entry : file.table)
        strOut += ForOutput(std::string(entry.first)) + "\n";
    Print(strOut);
    return Finish(kExitOk);
}

int RunGet(const COptions& options)
{
    COperand operand;
    std::vector<std::string> vecRest;
    if (!SplitFile(options, 2, operand, vecRest) || vecRest.size() != 2)
        return UsageError("get takes [FILE] DEVICE-PATH KEY", "get");
    // The references point into vecRest, which must not change from here on.
    const std::string& strPath = vecRest[0];
    const std::string& strKey = vecRest[1];
    tool::CDeviceFile file;
    if (const int nExit = Open(operand, options, file); nExit != kOpened)
        return nExit;

    // The query tells its own account of what it looked up and found.
    dip::QueryOutcome outcome;
    std::vector<char> out(kAnswerSize, '\0');
    const bool bAnswer = dip::AnswerDeviceSetting(file.table, nullptr, dip::CutPnpId(strPath.c_str()),
                                                  strKey.c_str(), out.data(), kAnswerSize, &outcome);
    // Goes to standard error through Message, so standard output carries nothing but the value
    // even with --explain. The header line of the section becomes the line number of the message.
    if (options.bExplain) {
        if (outcome.strId.empty())
            Message(file.Shown(), 0, "the path holds no device id");
        else
            Message(file.Shown(), file.HeaderLine(outcome.strId), "the path holds the device id " + outcome.strId);
    }
    if (!bAnswer) {
        // strPath is shown as the user typed it, not as the id cut from it, because a path without
        // an id leaves nothing else to name.
        Message(file.Shown(), 0, WhyFalse(file, outcome, "GetDeviceInfo", strPath));
        return Finish(kExitFalse);
    }
    // The buffer turns into a string that ends at its first zero byte, so the unused rest is not
    // printed.
    Print(ForOutput(out.data()) + "\n");
    return Finish(kExitOk);
}

int RunAudio(const COptions& options)
{
    COperand operand;
    std::vector<std::string> vecRest;
    // Two operands must remain after the optional file. An endpoint name with blanks therefore has
    // to be quoted in the shell, or it counts as several.
    if (!SplitFile(options, 2, operand, vecRest) || vecRest.size() != 2)
        return UsageError("audio takes [FILE] ENDPOINT-NAME KEY", "audio");
    const std::string& strEndpoint = vecRest[0];
    const std::string& strKey = vecRest[1];
    tool::CDeviceFile file;
    if (const int nExit = Open(operand, options, file); nExit != kOpened)
        return nExit;

    // The library's walk, on the tool's table: its record tells what it compared and matched.
    dip::QueryOutcome outcome;
    std::vector<char> out(kAnswerSize, '\0');
    const bool bAnswer =
        dip::AnswerAudioSetting(file.table, nullptr, dip::CutAudioDeviceName(strEndpoint.c_str()),
                                strKey.c_str(), out.data(), kAnswerSize, &outcome);
    // Explains the steps in the order in which the query works: the name cut, the records
    // compared, the match. It comes before the check of the answer because it helps most when the
    // answer is false.
    if (options.bExplain) {
        if (outcome.strName.empty()) {
            Message(file.Shown(), 0, "the endpoint name holds no device name");
        } else {
            Message(file.Shown(), 0, "device name cut from the endpoint name: '" + outcome.strName + "'");
            // The list is left out when no record was compared, since it would then end in
            // nothing.
            if (!outcome.vecTried.empty()) {
                std::string strTried;
                for (const std::string& strTriedId : outcome.vecTried)
                    strTried += (strTried.empty() ? "" : ", ") + strTriedId;
                Message(file.Shown(), 0,
                        "compared the CaptureFilterName of " + Count(outcome.vecTried.size(), "record") +
                            " in id order: " + strTried);
            }
            // A match and the answer are separate things: a record may match the name and still
            // lack the setting, in which case this reports the match and WhyFalse tells what is
            // missing.
            if (outcome.strId.empty())
                Message(file.Shown(), 0, "no record's CaptureFilterName contains it");
            else
                Message(file.Shown(), file.HeaderLine(outcome.strId),
                        "matched record " + outcome.strId + " (CaptureFilterName '" + outcome.strFilter + "')");
        }
    }
    if (!bAnswer) {
        Message(file.Shown(), 0, WhyFalse(file, outcome, "GetAudioDeviceInfo", strEndpoint));
        return Finish(kExitFalse);
    }
    Print(ForOutput(out.data()) + "\n");
    return Finish(kExitOk);
}

// Sorts out its operands itself, because SplitFile needs a fixed number of arguments after the
// file and show takes any number of ids.
int RunShow(const COptions& options)
{
    COperand operand{kDefaultFile, false};
    std::vector<std::string> vecIds;
    bool bHaveIni = false;
    for (const COperand& given : options.vecOperands) {
        if (given.bIni) {
            if (bHaveIni)
                return UsageError("show takes one FILE", "show");
            bHaveIni = true;
            operand = given;
        } else {
            vecIds.push_back(given.strText);
        }
    }
    // Decides whether the first argument is the file. "devices" holds no id, so it is.
    // "VID_1234&PID_5678" is taken as an id unless a file of that name exists. "-" means standard
    // input. With --ini the file is known and the arguments are all ids.
    if (!bHaveIni && !vecIds.empty()) {
        const bool bIsId = !dip::CutPnpId(vecIds[0].c_str()).empty();
        if (!bIsId || vecIds[0] == "-" || tool::PathExists(vecIds[0])) {
            operand.strText = vecIds[0];
            vecIds.erase(vecIds.begin());
        }
    }
    tool::CDeviceFile file;
    if (const int nExit = Open(operand, options, file); nExit != kOpened)
        return nExit;

    // Separate from the nExit of the if above, whose scope has ended. A missing id sets it to 1
    // without stopping the loop, so the devices that do exist are still printed.
    int nExit = kExitOk;
    std::vector<std::string> vecShown;
    if (vecIds.empty()) {
        for (const auto& entry : file.table)
            vecShown.emplace_back(entry.first);
        // Ends with exit code 1 but still goes on to print, so --json gives its document for an
        // empty table too.
        if (vecShown.empty()) {
            Message(file.Shown(), 0, "the table holds no device");
            nExit = kExitFalse;
        }
    }
    for (const std::string& strArg : vecIds) {
        // Accepts a full device path as well as a bare id, as get does, since both go through the
        // same cut.
        std::string strId = dip::CutPnpId(strArg.c_str());
        if (strId.empty()) {  // a section name that is no id can still be shown
            strId = strArg;
            dip::UpperCaseAscii(strId);
        }
        // Keeps ids that are not in the table out of vecShown, on which the call of at() below
        // relies.
        if (file.table.count(strId) == 0) {
            Message(file.Shown(), 0, "no device " + strId + " in the table");
            nExit = kExitFalse;
            continue;
        }
        vecShown.push_back(strId);
    }

    std::string strOut;
    if (options.bJson) {
        // Gets the raw ids and the table, not text passed through ForOutput, because JSON has its
        // own way of writing such bytes.
        strOut = tool::ShowJson(operand.strText, file.bLoaded, file.table, vecShown);
    } else {
        for (size_t i = 0; i < vecShown.size(); ++i) {
            // The blank line goes before a section, not after it, so that the output neither
            // starts nor ends with one.
            strOut += std::string(i == 0 ? "" : "\n") + "[" + ForOutput(vecShown[i]) + "]\n";
            // at() throws for an unknown key, but the ids in vecShown come from the table or were
            // found in it above.
            for (const auto& entry : file.table.at(vecShown[i]))
                strOut += ForOutput(std::string(entry.first)) + "=" + ForOutput(std::string(entry.second)) + "\n";
        }
    }
    Print(strOut);
    return Finish(nExit);
}

// --- unpack, pack ----------------------------------------------------------------------------------

int RunUnpack(const COptions& options)
{
    if (options.vecOperands.size() != 1 || options.vecOperands[0].bIni)
        return UsageError("unpack takes one FILE", "unpack");
    tool::CDeviceFile file;
    // Opens quietly, because the message for binary data here must also mention --force and must
    // not suggest --ini.
    if (const int nExit = Open(options.vecOperands[0], options, file, true); nExit != kOpened)
        return nExit;
    if (!options.bForce && !file.bText) {
        Message(file.Shown(), 0, NotTextMessage(options.vecOperands[0], file, false) + "; --force writes it anyway");
        return kExitUsage;
    }
    std::string strError;
    // "-" stands for standard output, so that one call of WriteOutput serves both targets.
    const std::string strOut = options.bOutputGiven ? options.strOutput : "-";
    // Writes the decrypted bytes unchanged, without ForOutput, so that packing them again starts
    // from the same text. The private kind is used because this is the plain text of an encrypted
    // file.
    if (!tool::WriteOutput(strOut, file.strPlain, options.bForce, tool::OutputKind::kPrivate, strError)) {
        Message(strOut == "-" ? std::string() : strOut, 0, strError);
        return kExitUsage;
    }
    return Finish(kExitOk);
}

void PrintFinding(const std::string& strName, const tool::CFinding& finding)
{
    Message(strName, finding.nLine,
            std::string(finding.bError ? "error: " : "warning: ") + finding.strText + " [" +
                finding.strCode + "]");
}

// An INI file named DeviceInfo.ini beside a DeviceInfo, or beside the DeviceInfo that strOutput
// (pack's output) is about to make: a refresh of the Windows DLL there deletes it.
bool NamedLikeTheTemporaryFile(const std::string& strIniPath, const std::string& strOutput = std::string())
{
    // Standard input has no name that could clash. The comparison is exact, letter case included.
    if (strIniPath == "-" || tool::BaseName(strIniPath) != kTemporaryName)
        return false;
    if (tool::PathExists(tool::JoinPath(tool::DirName(strIniPath), kDefaultFile)))
        return true;
    // Covers the file that does not exist yet: "pack DeviceInfo.ini" with the default output
    // creates DeviceInfo in the same directory. Both paths may be spelled differently, so the
    // directories are compared and not their texts.
    return !strOutput.empty() && strOutput != "-" && tool::BaseName(strOutput) == kDefaultFile &&
           tool::SameDirectory(tool::DirName(strIniPath), tool::DirName(strOutput));
}

tool::CFinding TemporaryNameFinding()
{
    return {0, false, "temporary-name",
            std::string("a refresh of the Windows DLL deletes a ") + kTemporaryName + " beside " +
                kDefaultFile + " (older builds staged their plain text under that name): name this "
                "file otherwise, e.g. devices.ini"};
}

// The findings not silenced by --ignore, with their counts.
struct CShownFindings
{
    // Points into the vector that was passed to ShownFindings. That vector must outlive this
    // struct and must not grow or shrink meanwhile, or the pointers dangle.
    std::vector<const tool::CFinding*> vec;
    size_t nErrors = 0, nWarnings = 0, nIgnored = 0;
};

// Sorts the findings into shown and ignored while keeping their order. Ignoring one changes the
// counts and the messages, but not what the load answers; callers take that from bLoaded.
CShownFindings ShownFindings(const std::vector<tool::CFinding>& vecFindings, const std::set<std::string>& setIgnore)
{
    CShownFindings shown;
    for (const tool::CFinding& finding : vecFindings) {
        if (setIgnore.count(finding.strCode) != 0) {
            ++shown.nIgnored;
            continue;
        }
        // The conditional yields the counter itself and not a copy, so the increment reaches the
        // chosen member.
        ++(finding.bError ? shown.nErrors : shown.nWarnings);
        shown.vec.push_back(&finding);
    }
    return shown;
}

// Runs before the input is opened, so a mistyped code ends in a usage error instead of being
// accepted without effect.
int CheckIgnored(const COptions& options)
{
    for (const std::string& strCode : options.setIgnore)
        if (!tool::IsFindingCode(strCode))
            return UsageError("unknown finding code '" + strCode + "' for --ignore", options.strCommand);
    return kOpened;
}

int RunPack(const COptions& options)
{
    if (options.vecOperands.size() != 1 || options.vecOperands[0].bIni)
        return UsageError("pack takes one INI file", "pack");
    if (const int nExit = CheckIgnored(options); nExit != kOpened)
        return nExit;
    const std::string& strIniName = options.vecOperands[0].strText;
    const std::string strOut = options.bOutputGiven ? options.strOutput : kDefaultFile;
    tool::CDeviceFile file;
    // The operand is marked as INI although no --ini was given, because pack reads plain text by
    // definition. The quiet mode leaves the telling to the findings below.
    if (const int nExit = Open({strIniName, true}, options, file, true); nExit != kOpened)
        return nExit;
    const std::string strShown = file.Shown();

    // What check tells, told here: a text is packed to be shipped.
    std::vector<tool::CFinding> vecFindings = tool::CheckDeviceFile(file);
    // The insertion has to come before ShownFindings, which stores pointers to the elements. The
    // finding is put first because it concerns the file as a whole.
    if (NamedLikeTheTemporaryFile(strIniName, strOut))
        vecFindings.insert(vecFindings.begin(), TemporaryNameFinding());
    const CShownFindings shown = ShownFindings(vecFindings, options.setIgnore);
    for (const tool::CFinding* pFinding : shown.vec)
        PrintFinding(strShown, *pFinding);
    // Asks for the load's answer and not for the number of errors, so --ignore can hide an error's
    // message but cannot get the text packed. That takes --force.
    if (!file.bLoaded && !options.bForce) {
        Message(strShown, 0,
                "not packed: " + Count(shown.nErrors, "error") + " ('deviceinfo check --ini " + strIniName +
                    "' tells more; --force packs it anyway)");
        return kExitUsage;
    }
    // Counts only warnings that were not ignored. --force does not lift this: with both options a
    // warning still stops the packing, with exit code 1 and not 2.
    if (options.bStrict && shown.nWarnings != 0) {
        Message(strShown, 0, "not packed: " + Count(shown.nWarnings, "warning") + " (--strict)");
        return kExitFalse;
    }
    bool bOk = false;
    // Encrypts the text as it was read, not a new text made from the table, so comments and lines
    // that the load passes over are kept.
    const std::string strEncrypted = tool::Encrypt(file.strPlain, options.key, bOk);
    if (!bOk) {
        Message(strShown, 0, "encryption failed");
        return kExitUsage;
    }
    std::string strError;
    // Without --force an existing output is not replaced. That matters most for the default, where
    // pack would write over ./DeviceInfo.
    if (!tool::WriteOutput(strOut, strEncrypted, options.bForce, tool::OutputKind::kPublic, strError)) {
        Message(strOut == "-" ? std::string() : strOut, 0, strError);
        return kExitUsage;
    }
    return Finish(kExitOk);
}

// --- check -------------------------------------------------------------------------------------------

int RunCheck(const COptions& options)
{
    COperand operand;
    std::vector<std::string> vecRest;
    if (!SplitFile(options, 0, operand, vecRest) || !vecRest.empty())
        return UsageError("check takes one FILE or --ini INI", "check");
    if (const int nExit = CheckIgnored(options); nExit != kOpened)
        return nExit;
    tool::CDeviceFile file;
    // The quiet mode keeps Open from ending the command or warning on its own, since telling what
    // is wrong is check's result and may have to be JSON.
    if (const int nExit = Open(operand, options, file, true); nExit != kOpened)
        return nExit;
    const std::string strShown = file.Shown();

    // No findings for garbage: whatever it loads is noise.
    if (!file.bText && !options.bForce && options.setIgnore.count("not-text") == 0) {
        const tool::CFinding stop{0, true, "not-text",
                                  NotTextMessage(operand, file) + "; --force lists the findings anyway"};
        // The counts are given by hand: one error, no warning, none ignored. stop lives until the
        // end of the block, so its address is valid during the call.
        if (options.bJson)
            Print(tool::CheckJson(operand.strText, file.bLoaded, 1, 0, 0, {&stop}));
        else
            PrintFinding(strShown, stop);
        return Finish(kExitFalse);
    }

    std::vector<tool::CFinding> vecFindings = tool::CheckDeviceFile(file);
    // Tested for INI input only, since the name matters for a plain text file. No output path is
    // passed, so this looks just for a DeviceInfo that already exists beside it.
    if (operand.bIni && NamedLikeTheTemporaryFile(operand.strText))
        vecFindings.insert(vecFindings.begin(), TemporaryNameFinding());
    const CShownFindings shown = ShownFindings(vecFindings, options.setIgnore);
    // The library's own answer decides; the errors are its findings.
    int nExit = file.bLoaded ? kExitOk : kExitFalse;
    // --strict can only turn a 0 into a 1. It counts warnings left after --ignore, so silencing
    // them all gives 0 again when the load answers true.
    if (options.bStrict && shown.nWarnings != 0)
        nExit = kExitFalse;

    // JSON goes to standard output, and the findings and summary in plain form go to standard
    // error. The exit code is the same for both.
    if (options.bJson) {
        Print(tool::CheckJson(operand.strText, file.bLoaded, shown.nErrors, shown.nWarnings, shown.nIgnored,
                              shown.vec));
        return Finish(nExit);
    }
    for (const tool::CFinding* pFinding : shown.vec)
        PrintFinding(strShown, *pFinding);
    // Example: "2 errors, 1 warning (3 ignored); the load answers false". It is printed even
    // without findings, so that a good file gets a visible answer too.
    Message(strShown, 0,
            Count(shown.nErrors, "error") + ", " + Count(shown.nWarnings, "warning") +
                (shown.nIgnored != 0 ? " (" + std::to_string(shown.nIgnored) + " ignored)" : std::string()) +
                "; the load answers " + (file.bLoaded ? "true" : "false"));
    return Finish(nExit);
}

// --- diff --------------------------------------------------------------------------------------------

int RunDiff(const COptions& options)
{
    if (options.vecOperands.size() != 2)
        return UsageError("diff takes two files A and B", "diff");
    tool::CDeviceFile a, b;
    // Both files are read with the one key in options. The order of opening decides which problem
    // is reported first; after a failure of A, B is not opened.
    if (const int nExit = Open(options.vecOperands[0], options, a); nExit != kOpened)
        return nExit;
    if (const int nExit = Open(options.vecOperands[1], options, b); nExit != kOpened)
        return nExit;
    const std::vector<tool::CChange> vecChanges = tool::CompareTables(a.table, b.table);
    // Two files can load equal tables while only one load answers true. That counts as a
    // difference and gives exit code 1 even without a change in the tables.
    const bool bSameAnswer = a.bLoaded == b.bLoaded;
    const bool bEqual = vecChanges.empty() && bSameAnswer;

    std::string strOut;
    if (options.bJson) {
        strOut = tool::DiffJson(options.vecOperands[0].strText, a.bLoaded, options.vecOperands[1].strText,
                                b.bLoaded, vecChanges);
    } else {
        for (const tool::CChange& c : vecChanges) {
            // A device change prints as "-[ID]" or "+[ID]". Settings are indented by a blank: "
            // [ID] ~KEY: old -> new" for a change, " [ID] +KEY=value" for an added or removed one.
            if (c.bDevice)
                strOut += std::string(1, c.cKind) + "[" + ForOutput(c.strId) + "]\n";
            else if (c.cKind == '~')
                strOut += " [" + ForOutput(c.strId) + "] ~" + ForOutput(c.strKey) + ": " + ForOutput(c.strOld) +
                          " -> " + ForOutput(c.strNew) + "\n";
            else
                strOut += " [" + ForOutput(c.strId) + "] " + std::string(1, c.cKind) + ForOutput(c.strKey) + "=" +
                          ForOutput(c.cKind == '-' ? c.strOld : c.strNew) + "\n";
        }
        if (!bSameAnswer)
            strOut += std::string("! the load answers ") + (a.bLoaded ? "true" : "false") + " for A, " +
                      (b.bLoaded ? "true" : "false") + " for B\n";
    }
    Print(strOut);
    return Finish(bEqual ? kExitOk : kExitFalse);
}

// --- edit --------------------------------------------------------------------------------------------

// Asks on standard error, reads the answer from standard input; the first letter of the answer,
// lower-cased, or 0 at the end of the input.
char Ask(const std::string& strQuestion)
{
    // The question goes to standard error so that it does not mix with output that may be
    // redirected. It gets no line end, so the answer is typed behind it.
    const std::string strShown = "deviceinfo: " + ForErrors(strQuestion);
    tool::PutText(stderr, strShown);
    std::fflush(stderr);
    char szLine[64] = {};
    const bool bRead = std::fgets(szLine, sizeof(szLine), stdin) != nullptr;
    // When the answer comes from a pipe or a file, nothing echoes it. Writing it out completes the
    // line and leaves a log that shows what was answered.
    if (!tool::IsTerminal(0)) {  // what a terminal would have shown
        std::string strEcho = bRead ? szLine : "";
        // The line end is taken off before the escaping and a new one is added after it, so that
        // the break stays a real one.
        if (!strEcho.empty() && strEcho.back() == '\n')
            strEcho.pop_back();
        strEcho = ForErrors(strEcho) + "\n";
        tool::PutText(stderr, strEcho);
    }
    // An empty line gives the line end character and the end of the input gives 0. RunEdit treats
    // both like a no, because they are neither 'y' nor 'e'.
    const char c = bRead ? szLine[0] : '\0';
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int RunEdit(const COptions& options)
{
    // Standard input is refused because the result has to replace the file it came from.
    if (options.vecOperands.size() != 1 || options.vecOperands[0].bIni ||
        options.vecOperands[0].strText == "-")
        return UsageError("edit takes one FILE", "edit");
    const std::string& strName = options.vecOperands[0].strText;
    // Through a symbolic link the target is edited, as editors do.
    std::string strTarget, strError;
    // Work from here on uses strTarget, while the messages keep the name the user gave. Replacing
    // by rename through the link's own name would put a file in the place of the link.
    if (!tool::ResolvePath(strName, strTarget, strError)) {
        Message(strName, 0, strError);
        return kExitUsage;
    }
    // Taken before the contents are read, so that a file renamed into place between the two steps
    // no longer matches this identity at the end.
    tool::CFileIdentity identity;
    if (!tool::IdentifyFile(strTarget, identity, strError) || !identity.bRegular) {
        Message(strName, 0, "is not a regular file");
        return kExitUsage;
    }
    // The file as opened: its identity (st) and its bytes, to tell at the end whether it is
    // still the file the edit started from.
    std::string strOriginal;
    tool::CDeviceFile file;
    file.strName = strName;
    // Reads the packed bytes itself instead of calling Open, because strOriginal is needed again
    // for the comparison before the file is replaced.
    if (!tool::ReadInput(strTarget, strOriginal, strError) ||
        !tool::LoadDeviceImage(strOriginal, false, options.key, file, strError)) {
        Message(strName, 0, strError);
        return kExitUsage;
    }
    // Stops here without a way to force it: binary data in a text editor would not survive the
    // edit.
    if (!file.bText) {
        Message(strName, 0, NotTextMessage({strName, false}, file, false));
        return kExitUsage;
    }

    // Declared at function level so that it lasts through repeated edits and is cleaned up by the
    // returns below and by an exception.
    tool::CPrivateDir dir;
    if (!dir.Create(strError)) {
        Message(strName, 0, strError);
        return kExitUsage;
    }
    // Named after the target with .ini added, so that an editor can recognise the kind of text
    // from the name.
    const std::string strPlainName = tool::BaseName(strTarget) + ".ini";
    const std::string strPlainPath = dir.WriteFile(strPlainName, file.strPlain, strError);
    if (strPlainPath.empty()) {
        Message(strName, 0, strError);
        return kExitUsage;
    }
    std::string strEditor;
    // vecEditor is the command to run with the text's path, and strEditor is the form shown when
    // the editor fails.
    const std::vector<std::string> vecEditor = tool::EditorCommand(strPlainPath, strEditor);
    std::string strEdited;
    // One round is one run of the editor. The loop is left by break when the text is to be packed
    // and by return when it is not; the answer 'e' starts another round on the same file with the
    // last edit still in it.
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        tool::CChildEnd end;
        if (!tool::RunChild(vecEditor, end, strError)) {
            Message(strName, 0, strError + "; " + strName + " is left as it was");
            return kExitUsage;
        }
        // Measured with the steady clock, which changes of the system time do not affect. It
        // serves only the hint for editors that return before their window is closed.
        const bool bQuick = std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
        // Looked at before the editor's own exit code, because a signal that was held back
        // outranks whatever the editor reported or saved.
        if (end.nDeferred != 0) {
            // Ended from outside while the editor ran: nothing is packed, nothing is left.
            dir.Remove();
            Message(strName, 0, std::string(tool::EndingName(end.nDeferred)) +
                                    " while the editor ran: not packed, left as it was");
            tool::EndBySignal(end.nDeferred);
        }
        // Keeps just the text, which is read next and may be edited again. Backups and swap files
        // would otherwise hold further copies of the plain text.
        dir.RemoveAllBut(strPlainName);  // whatever the editor left beside the text goes at once
        // A failed editor means give up, even if it changed the text, since some editors offer a
        // failing exit as the way to cancel.
        if (!end.bExited || end.nExitCode != 0) {
            Message(strName, 0,
                    "the editor (" + strEditor + ") failed" +
                        (end.bExited ? " with exit code " + std::to_string(end.nExitCode) : " " + end.strHow) +
                        "; " + strName + " is left as it was");
            return kExitUsage;
        }
        if (!tool::ReadInput(strPlainPath, strEdited, strError)) {
            Message(strName, 0, "cannot read the edited text back: " + strError);
            return kExitUsage;
        }
        // Compares with the text as first unpacked, not with the previous round, so changes taken
        // back in a second edit also count as none. Nothing is then encrypted or written.
        if (strEdited == file.strPlain) {
            Message(strName, 0,
                    std::string("no changes; left as it was") +
                        (bQuick ? " (the editor returned within a second: an editor that opens a window "
                                  "and returns at once needs its wait option, such as 'code --wait', "
                                  "'gvim -f' or 'subl -w')"
                                : ""));
            return kExitOk;
        }
        tool::CDeviceFile edited;
        edited.strName = strName;
        // The edited text is loaded as plain INI into an object of its own, so file keeps the
        // original for the comparison in a later round.
        if (!tool::LoadDeviceImage(strEdited, true, options.key, edited, strError)) {
            Message(strName, 0, strError);
            return kExitUsage;
        }
        size_t nErrors = 0;
        for (const tool::CFinding& finding : tool::CheckDeviceFile(edited)) {
            PrintFinding(strName, finding);
            // The bool adds 1 for an error and 0 for a warning, since the question below counts
            // errors only.
            nErrors += finding.bError;
        }
        // Warnings do not stop the packing here; they have been printed, and the loop ends without
        // a question.
        if (edited.bLoaded)
            break;
        const char c = Ask(Count(nErrors, "error") +
                           ": the load answers false. Pack anyway (y), edit again (e), or give up (N)? ");
        if (c == 'y')
            break;
        // Whatever is not 'y' or 'e' gives up, including a bare Enter and the end of the input, so
        // a script without an answer cannot pack a broken text by accident.
        if (c != 'e') {
            Message(strName, 0, "not packed; left as it was");
            return kExitFalse;
        }
    }
    bool bOk = false;
    // strEdited holds the text read in the last round, which is the one that was checked or that
    // the user agreed to pack.
    const std::string strEncrypted = tool::Encrypt(strEdited, options.key, bOk);
    if (!bOk) {
        Message(strName, 0, "encryption failed");
        return kExitUsage;
    }
    // Another author may have renamed a new file over it, or rewritten it, meanwhile.
    const auto stillSame = [&]() {
        // Both tests are needed: the identity tells a file renamed into place, the bytes tell one
        // rewritten in place. A file that can no longer be read or identified counts as changed.
        // The error texts are dropped, as only the yes or no matters.
        tool::CFileIdentity now;
        std::string strNow, strIgnored;
        return tool::IdentifyFile(strTarget, now, strIgnored) && tool::SameFile(now, identity) &&
               tool::ReadInput(strTarget, strNow, strIgnored) && strNow == strOriginal;
    };
    std::string strKept;
    // The check is handed over as a function so that ReplaceFile can make it close to the
    // replacement instead of before the new file is written.
    if (!tool::ReplaceFile(strTarget, strEncrypted, identity, strError, stillSame, &strKept)) {
        // A false result means one of two things. With an error text the replacement failed; with
        // an empty one the file was no longer the same, and strKept names the file that holds the
        // edit.
        if (!strError.empty()) {
            Message(strName, 0, strError);
            return kExitUsage;
        }
        Message(strName, 0,
                "was replaced or changed while it was edited: not replaced; the edit is packed in " +
                    strKept + " ('deviceinfo diff " + strName + " " + strKept + "' compares them)");
        return kExitFalse;
    }
    Message(strName, 0, "packed");
    return Finish(kExitOk);
}

// --- completion --------------------------------------------------------------------------------------

std::string Words(unsigned nOptions)
{
    std::string str;
    for (const COptionInfo& option : kOptions)
        if ((option.nBit & nOptions) != 0) {
            str += std::string(str.empty() ? "" : " ") + option.pszLong;
            if (option.pszShort != nullptr)
                str += std::string(" ") + option.pszShort;
        }
    return str;
}

int RunCompletion(const COptions& options)
{
    if (options.vecOperands.size() != 1 || options.vecOperands[0].strText != "bash")
        return UsageError("completion takes 'bash'", "completion");
    // Put in by hand, because help is handled in Run and has no row in kCommands.
    std::string strCommands = "help";
    for (const CCommand& command : kCommands)
        strCommands += std::string(" ") + command.pszName;
    // Patterns for bash's case, parted by "|". From the present table strValued becomes
    // "--output|-o|--ini|--ignore|--key|--key-file|--key-hex" and strFiles
    // "--output|-o|--ini|--key-file".
    std::string strValued, strFiles;
    for (const COptionInfo& option : kOptions)
        if (option.pszValue != nullptr) {
            strValued += std::string(strValued.empty() ? "" : "|") + option.pszLong +
                         (option.pszShort != nullptr ? std::string("|") + option.pszShort : std::string());
            if (std::strcmp(option.pszValue, "FILE") == 0 || std::strcmp(option.pszValue, "INI") == 0 ||
                std::strcmp(option.pszValue, "OUT") == 0)
                strFiles += std::string(strFiles.empty() ? "" : "|") + option.pszLong +
                            (option.pszShort != nullptr ? std::string("|") + option.pszShort : std::string());
        }
    std::string strCodes;
    for (size_t i = 0; i < tool::kFindingCodeCount; ++i)
        strCodes += std::string(i == 0 ? "" : " ") + tool::kFindingCodes[i].pszCode;

    // The script's loop finds the command by skipping options together with their values, so
    // "--key get show" yields show. In the case on $prev the first match wins, so the file options
    // and --ignore must stand before the general list, which offers nothing.
    std::string str =
        "# bash completion for deviceinfo (made by 'deviceinfo completion bash')\n"
        "_deviceinfo()\n"
        "{\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd= i opts\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case ${COMP_WORDS[i]} in\n"
        "            " + strValued + ") ((i++)) ;;\n"
        "            -*) ;;\n"
        "            *) cmd=${COMP_WORDS[i]}; break ;;\n"
        "        esac\n"
        "    done\n"
        "    case $prev in\n"
        "        " + strFiles + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
        "        --ignore) COMPREPLY=($(compgen -W \"" + strCodes + "\" -- \"$cur\")); return ;;\n"
        "        " + strValued + ") return ;;\n"
        "    esac\n"
        "    case $cmd in\n"
        "        '') COMPREPLY=($(compgen -W \"" + strCommands + " " + Words(kOptKey | kOptEvery) +
        "\" -- \"$cur\")); return ;;\n"
        "        help) COMPREPLY=($(compgen -W \"" + strCommands + "\" -- \"$cur\")); return ;;\n";
    // Gives each command its own branch with exactly the options that Run would accept for it,
    // since both use TakenOptions.
    for (const CCommand& command : kCommands)
        str += std::string("        ") + command.pszName + ") opts=\"" + Words(TakenOptions(command)) + "\" ;;\n";
    str +=
        "    esac\n"
        "    if [[ $cur == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
        "    elif [[ $cmd == completion ]]; then\n"
        "        COMPREPLY=($(compgen -W bash -- \"$cur\"))\n"
        "    else\n"
        "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "    fi\n"
        "}\n"
        "complete -o filenames -F _deviceinfo deviceinfo\n";
    std::string strError;
    const std::string strOut = options.bOutputGiven ? options.strOutput : "-";
    if (!tool::WriteOutput(strOut, str, options.bForce, tool::OutputKind::kPublic, strError)) {
        Message(strOut == "-" ? std::string() : strOut, 0, strError);
        return kExitUsage;
    }
    return Finish(kExitOk);
}

// --- the command line --------------------------------------------------------------------------------

struct CParsed
{
    COptions options;
    bool bHelp = false;
    bool bVersion = false;
    // Empty means not given. ParseLine refuses empty values for these options, so SetKey can tell
    // which one was used.
    std::string strKeyText, strKeyFile, strKeyHex;
    // Counts uses, not kinds: "--key a --key b" gives 2 and is refused by SetKey just like two
    // different key options.
    int nKeyForms = 0;
    // Pairs the table row, for its bit, with the argument as typed, for the message. --help and
    // --version are not recorded, as every command takes them.
    std::vector<std::pair<const COptionInfo*, std::string>> vecGiven;  // command options, to check
};

// Parses the whole line: options may stand anywhere, before the command too; "--" ends them.
bool ParseLine(int argc, char** argv, CParsed& parsed, std::string& strError)
{
    COptions& options = parsed.options;
    bool bOptionsDone = false;
    bool bHaveCommand = false;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        // A lone "-" has fewer than two characters and so counts as an operand, which is how
        // standard input is named. An empty argument is an operand for the same reason.
        if (bOptionsDone || strArg.size() < 2 || strArg[0] != '-') {
            // The first argument that is no option is the command. "--json show a" and "show a
            // --json" therefore mean the same.
            if (!bHaveCommand) {
                options.strCommand = strArg;
                bHaveCommand = true;
            } else {
                options.vecOperands.push_back({strArg, false});
            }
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
        // Only long options are split, and at the first sign: "--ini=a=b" has the value "a=b".
        // bHasValue is kept apart from the text, because "--ini=" gives a value that is empty.
        if (strArg.compare(0, 2, "--") == 0 && nEquals != std::string::npos) {
            strName = strArg.substr(0, nEquals);
            strValue = strArg.substr(nEquals + 1);
            bHasValue = true;
        }
        const COptionInfo* pSpec = FindOption(strName);
        if (pSpec == nullptr) {
            strError = "unknown option '" + strArg + "'" +
                       (bHaveCommand ? " for " + options.strCommand : std::string());
            return false;
        }
        if (pSpec->pszValue == nullptr && bHasValue) {
            strError = "option " + strName + " takes no value";
            return false;
        }
        if (pSpec->pszValue != nullptr && !bHasValue) {
            if (i + 1 >= argc) {
                strError = "option " + strName + " needs a value";
                return false;
            }
            // Takes the next argument whatever it looks like and steps over it, so "--output -"
            // works and the value is not read as an operand again.
            strValue = argv[++i];
        }
        const std::string strLong = pSpec->pszLong;
        if (strLong == "--help")
            parsed.bHelp = true;
        else if (strLong == "--version")
            parsed.bVersion = true;
        else if (strLong == "--key" || strLong == "--key-file" || strLong == "--key-hex") {
            // Recorded here as well, so that Run can refuse the key options for a command that
            // does not take them.
            parsed.vecGiven.push_back({pSpec, strArg});
            ++parsed.nKeyForms;
            (strLong == "--key" ? parsed.strKeyText : strLong == "--key-file" ? parsed.strKeyFile
                                                                              : parsed.strKeyHex) = strValue;
            // An empty key would look to SetKey as if no option had been given, and the
            // environment's or the built-in key would silently be used instead.
            if (strValue.empty()) {
                strError = strLong == "--key" ? "the key text must not be empty"
                                              : "option " + strLong + " needs a value";
                return false;
            }
        } else {
            // Whether the command takes the option is not tested here, since the command may still
            // follow. Run does that afterwards.
            parsed.vecGiven.push_back({pSpec, strArg});
            if (strLong == "--output") {
                options.strOutput = strValue;
                options.bOutputGiven = true;
            } else if (strLong == "--force")
                options.bForce = true;
            else if (strLong == "--json")
                options.bJson = true;
            else if (strLong == "--explain")
                options.bExplain = true;
            else if (strLong == "--strict")
                options.bStrict = true;
            else if (strLong == "--ignore")
                options.setIgnore.insert(strValue);
            else if (strLong == "--ini")
                options.vecOperands.push_back({strValue, true});
        }
    }
    return true;
}

// Chooses the source of the key: one option from the command line, else the environment variable
// or the built-in key. With "--key-file -" it reads standard input, which is why Run calls it only
// after checking that no operand needs that too.
bool SetKey(const CParsed& parsed, tool::CKey& key, std::string& strError)
{
    if (parsed.nKeyForms > 1) {
        strError = "give the key once: --key, --key-file or --key-hex";
        return false;
    }
    if (!parsed.strKeyText.empty()) {
        key.strText = parsed.strKeyText;
        key.bFromUser = true;
        return true;
    }
    if (!parsed.strKeyFile.empty()) {
        std::string strContent;
        if (!tool::ReadInput(parsed.strKeyFile, strContent, strError)) {
            // The error text is extended in place with the file's name, since the caller shows it
            // without one.
            strError = parsed.strKeyFile + ": " + strError;
            return false;
        }
        if (!tool::KeyFromFileText(strContent, key, strError)) {
            strError = parsed.strKeyFile + ": " + strError;
            return false;
        }
        return true;
    }
    if (!parsed.strKeyHex.empty())
        return tool::KeyFromHex(parsed.strKeyHex, key, strError);
    const char* pszVariable = std::getenv(dip::kDeviceInfoKeyVariable);
    // A variable that is set but empty does not count as a key given by the user.
    key.bFromUser = pszVariable != nullptr && *pszVariable != '\0';
    key.strText = dip::GetDeviceInfoKey();  // as the library reads it
    return true;
}

int Run(int argc, char** argv)
{
    // Set first, because the messages below already use the encoding.
    g_eEncoding = tool::TerminalEncoding();
    g_bOutputIsTerminal = tool::IsTerminal(1);
    for (int i = 1; i < argc; ++i)
        if (std::strlen(argv[i]) > kMaxArgument)
            return UsageError("argument " + std::to_string(i) + " is too long (" +
                              std::to_string(std::strlen(argv[i])) + " bytes; at most " +
                              std::to_string(kMaxArgument) + ")");
    CParsed parsed;
    std::string strError;
    // The result is kept and not acted on yet, so that help and version can be answered before a
    // fault of the line is reported. What was parsed before the fault is in parsed.
    const bool bParsed = ParseLine(argc, argv, parsed, strError);
    COptions& options = parsed.options;
    // nullptr for an unknown command, an empty one and "help". Each of these is dealt with before
    // pCommand is used for good.
    const CCommand* pCommand = FindCommand(options.strCommand);
    if (options.strCommand == "help") {
        if (options.vecOperands.empty()) {
            Print(MainHelp());
            return Finish(kExitOk);
        }
        // "all" is tested before the lookup, as it is no command and would be answered with "no
        // help for".
        if (options.vecOperands.size() == 1 && options.vecOperands[0].strText == "all") {
            Print(Manual());
            return Finish(kExitOk);
        }
        const CCommand* pAbout = FindCommand(options.vecOperands[0].strText);
        if (pAbout == nullptr || options.vecOperands.size() > 1)
            return UsageError("no help for '" + options.vecOperands[0].strText + "'");
        Print(CommandHelp(*pAbout));
        return Finish(kExitOk);
    }
    // --help and --version win wherever they stand, over any other fault of the line.
    if (parsed.bHelp) {
        // With a known command its own help is shown, so "get --help" and "help get" print the
        // same text.
        Print(pCommand != nullptr ? CommandHelp(*pCommand) : MainHelp());
        return Finish(kExitOk);
    }
    if (parsed.bVersion) {
        Print("deviceinfo " DEVICEINFO_VERSION "\n");
        return Finish(kExitOk);
    }
    // The hint names the command only when it exists, so that the help it suggests can be shown.
    if (!bParsed)
        return UsageError(strError, pCommand != nullptr ? options.strCommand : std::string());
    if (options.strCommand.empty())
        return UsageError("no command given");
    if (pCommand == nullptr)
        return UsageError("unknown command '" + options.strCommand + "'");
    // Done after parsing because options may come before the command. The message repeats the
    // argument as it was typed.
    for (const auto& given : parsed.vecGiven)
        if ((given.first->nBit & TakenOptions(*pCommand)) == 0)
            return UsageError("unknown option '" + given.second + "' for " + options.strCommand,
                              options.strCommand);
    if (options.bOutputGiven && options.strOutput.empty())
        return UsageError("the output path must not be empty", options.strCommand);
    // Standard input can be read to its end just once, so the key and a file cannot both come from
    // it.
    if (parsed.strKeyFile == "-")
        for (const COperand& operand : options.vecOperands)
            if (operand.strText == "-")
                return UsageError("standard input cannot give both the key and a file", options.strCommand);
    if (!SetKey(parsed, options.key, strError))
        return UsageError(strError, options.strCommand);
    const std::string strNote = tool::KeyLengthNote(options.key);
    // The completion command takes no key, so a remark about one, perhaps from the environment,
    // would only confuse there.
    if (!strNote.empty() && options.strCommand != "completion")
        Message(std::string(), 0, strNote);
    return pCommand->pHandler(options);
}

}  // namespace

// The way in for the platform's own main function. It turns whatever is thrown below into a
// message and exit code 2, so an exception does not leave the tool.
int ToolMain(int argc, char** argv)
{
    // Comes before Run, so that the handlers are in place before a command can create a temporary
    // file.
    tool::InstallSignalHandlers();
    try {
        // Catching here also guarantees the unwinding: for an exception that nobody catches, C++
        // leaves open whether destructors run.
        return Run(argc, argv);
    } catch (const std::exception& e) {
        Message(std::string(), 0, std::string("internal error: ") + e.what());
    } catch (...) {
        Message(std::string(), 0, "internal error");
    }
    return kExitUsage;  // the temporary files went with the unwinding
}
