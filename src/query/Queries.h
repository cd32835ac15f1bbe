// The three queries over a device table of the caller's: the exported operations answer from the
// process-wide table, the tool from tables of its own, by the same code.
#ifndef DEVICEINFOPARSER_QUERIES_H
#define DEVICEINFOPARSER_QUERIES_H

#include <string>

#include "platform/Platform.h"
#include "table/DeviceTable.h"

namespace dip {

// Why a question answered false, for the DEVICEINFO_DEBUG lines.
enum class QueryReason
{
    kAnswered,        // true
    kNoId,            // the device path holds no id
    kNoKey,           // no key, or an empty one
    kNoName,          // no device name in the endpoint name
    kEmptyTable,      // the table holds no device
    kNoMatch,         // no device's CaptureFilterName holds the name
    kNoDevice,        // no such device
    kNoDeviceAsked,   // only the empty entry that an earlier question added
    kNoSetting,       // the device has no such key
    kNoSettingAsked,  // only the empty value that an earlier question added
    kNoRoom,          // a null pszOut or an nOutSize below 1
    kTooSmall,        // the answer does not fit nOutSize
};

// What a query found on its way, filled when the query is handed one.
struct QueryOutcome
{
    QueryReason eReason = QueryReason::kAnswered;
    std::string strId;    // the id looked up, or the device the endpoint name matched
    std::string strName;  // the device name cut from the endpoint name
    size_t nNeeded = 0;   // kTooSmall: the answer's bytes, its NUL included
};

// Writes the DEVICEINFO_DEBUG line of one question: pszOperation, what it looked for, its answer
// and, for false, the reason. pszKey may be null; no value is ever written.
void WriteQueryLine(const char* pszOperation, const QueryOutcome& outcome, const char* pszKey,
                    int nOutSize, bool bAnswer) noexcept;

// pShield: the lock that guards table against other threads, or null for a table of one thread.
// Each may throw std::bad_alloc; each answers as the exported operation of the same name, and
// tells pOutcome, when there is one, why.

// Setting pszKey of the device whose id was cut from a device path (strPnpID, not yet
// upper-cased; empty when the path held none). Insert-on-miss at both levels.
bool AnswerDeviceSetting(DeviceTable& table, CLock* pShield, std::string strPnpID,
                         const char* pszKey, char* pszOut, int nOutSize,
                         QueryOutcome* pOutcome = nullptr);
// The same for an id already upper-cased: the nPnpID bytes at pszPnpID, a NUL after them.
bool AnswerDeviceSettingOfId(DeviceTable& table, CLock* pShield, const char* pszPnpID, size_t nPnpID,
                             const char* pszKey, char* pszOut, int nOutSize,
                             QueryOutcome* pOutcome = nullptr);

// Setting pszKey of the first device whose CaptureFilterName holds strName (the device name cut
// from an endpoint name), ASCII case ignored. Zero-fills pszOut first.
bool AnswerAudioSetting(DeviceTable& table, CLock* pShield, std::string strName,
                        const char* pszKey, char* pszOut, int nOutSize,
                        QueryOutcome* pOutcome = nullptr);

// All ids, each followed by a comma.
bool AnswerDeviceIds(DeviceTable& table, CLock* pShield, char* pszOut, int nOutSize,
                     QueryOutcome* pOutcome = nullptr);

}  // namespace dip

#endif  // DEVICEINFOPARSER_QUERIES_H
