// The DEVICEINFO_DEBUG line of one question, from what the query found on its way.
#include <string>
#include <string_view>

#include "query/Queries.h"
#include "table/Diagnostics.h"

namespace {

// Texts of the host's longer than this are cut in the line.
constexpr size_t kMaxShown = 200;

// The limit counts the bytes of str before AppendPrintable handles them: a text of 200 bytes
// appears whole, one of 201 as its first 200 and the dots.
void AppendShown(std::string& strLine, std::string_view str)
{
    dip::AppendPrintable(strLine, str.substr(0, kMaxShown));
    if (str.size() > kMaxShown)
        strLine += "...";
}

// Every enumerator has its case and there is no default, so the return after the switch serves
// only a value outside the enumeration. A new reason needs its text here, or the line shows empty
// brackets.
const char* Reason(dip::QueryReason eReason)
{
    switch (eReason) {
    case dip::QueryReason::kAnswered:
        return "";
    case dip::QueryReason::kNoId:
        return "no device id in the device path";
    case dip::QueryReason::kNoKey:
        return "no key";
    case dip::QueryReason::kNoName:
        return "no device name in the endpoint name";
    case dip::QueryReason::kEmptyTable:
        return "the table holds no device";
    case dip::QueryReason::kNoMatch:
        return "no device's CaptureFilterName holds the name";
    case dip::QueryReason::kNoDevice:
        return "no such device";
    case dip::QueryReason::kNoDeviceAsked:
        return "no such device (only the empty entry an earlier question added)";
    case dip::QueryReason::kNoSetting:
        return "no such key";
    case dip::QueryReason::kNoSettingAsked:
        return "empty value: no such key (only the empty value an earlier question added)";
    case dip::QueryReason::kNoRoom:
        return "no room: pszOut is null or nOutSize below 1";
    case dip::QueryReason::kTooSmall:
        return "does not fit";
    }
    return "";
}

}  // namespace

// Builds the line in the order operation, subject, key, answer, reason. The text of pszOperation
// selects the shape, so the names compared here must stay equal to those the exported operations
// pass; an unknown name gets a key but no subject.
void dip::WriteQueryLine(const char* pszOperation, const QueryOutcome& outcome, const char* pszKey,
                         int nOutSize, bool bAnswer) noexcept
{
    // An exception leaving a noexcept function would end the process, so a line that cannot be
    // built is dropped instead.
    try {
        const std::string_view strOperation(pszOperation);
        std::string strLine(strOperation);
        if (strOperation == "GetDeviceInfo") {
            strLine += " id ";
            if (outcome.strId.empty())
                strLine += "(none)";
            else
                AppendShown(strLine, outcome.strId);
        } else if (strOperation == "GetAudioDeviceInfo") {
            strLine += " name \"";
            AppendShown(strLine, outcome.strName);
            strLine += "\"";
            // The audio query sets strId only when a filter matched, so a question without a match
            // shows the name alone.
            if (!outcome.strId.empty()) {
                strLine += " matched ";
                AppendShown(strLine, outcome.strId);
            }
        }
        if (strOperation != "GetAllDevicePnpId") {
            strLine += " key ";
            // A string_view must not be made from a null pointer, so a null key gets its own text.
            if (pszKey == nullptr)
                strLine += "(null)";
            else
                AppendShown(strLine, pszKey);
        }
        if (bAnswer) {
            strLine += ": true";
        } else {
            strLine += ": false (";
            // Reason gives an empty text for kAnswered, the value an outcome starts with, so a
            // false answer with no reason told gets words of its own.
            strLine += outcome.eReason == QueryReason::kAnswered ? "answered false" : Reason(outcome.eReason);
            // An answer of 300 bytes has nNeeded 301; with nOutSize 256 the line ends in "does not
            // fit: the answer needs 301 bytes with its NUL, nOutSize is 256)".
            if (outcome.eReason == QueryReason::kTooSmall)
                strLine += ": the answer needs " + std::to_string(outcome.nNeeded) +
                           " bytes with its NUL, nOutSize is " + std::to_string(nOutSize);
            strLine += ")";
        }
        WriteDebugLine(strLine);
    } catch (...) {
    }
}
