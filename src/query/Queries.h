// The three queries over a device table of the caller's: the exported operations answer from the
// process-wide table, the tool from tables of its own, by the same code.
#ifndef DEVICEINFOPARSER_QUERIES_H
#define DEVICEINFOPARSER_QUERIES_H

#include <string>
#include <vector>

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

// Where an entry a query looked up stood before the query (its insert-on-miss lookup may have
// added it since). Loads store no empty value: an entry holding only empty values was added by
// questions.
enum class QueryEntry
{
    kNotLookedUp,   // the query did not get that far
    kAbsent,        // not in the table: this query added it, empty
    kAddedEarlier,  // only the empty entry that an earlier question added
    kLoaded,        // from the load: a record holding a value, or a non-empty value
};

// What a query found on its way, filled when the query is handed one.
struct QueryOutcome
{
    QueryReason eReason = QueryReason::kAnswered;
    // The device path query: the id the path gave, upper-cased (empty: it gave none). The audio
    // query: the id of the device whose CaptureFilterName matched (empty: none did).
    std::string strId;
    std::string strName;  // the audio query: the device name cut from the endpoint name
    std::string strKey;   // the key looked up, as given (empty for a null key and for the listing)
    QueryEntry eRecord = QueryEntry::kNotLookedUp;  // the record of strId
    QueryEntry eValue = QueryEntry::kNotLookedUp;   // the value under strKey in that record
    // The audio query: the ids whose CaptureFilterName the walk compared, in its order (ascending
    // ids), the matching one last; and that one's CaptureFilterName as the table holds it.
    std::vector<std::string> vecTried;
    std::string strFilter;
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
// from an endpoint name), ASCII case ignored: the walk in ascending id order, which gives every
// record it visits an empty CaptureFilterName if it had none. Zero-fills pszOut first.
bool AnswerAudioSetting(DeviceTable& table, CLock* pShield, std::string strName,
                        const char* pszKey, char* pszOut, int nOutSize,
                        QueryOutcome* pOutcome = nullptr);

// All ids, each followed by a comma.
bool AnswerDeviceIds(DeviceTable& table, CLock* pShield, char* pszOut, int nOutSize,
                     QueryOutcome* pOutcome = nullptr);

}  // namespace dip

#endif  // DEVICEINFOPARSER_QUERIES_H
