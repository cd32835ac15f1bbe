// The device table, its records and the process-wide state shared by every parser object.
#ifndef DEVICEINFOPARSER_DEVICETABLE_H
#define DEVICEINFOPARSER_DEVICETABLE_H

#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "platform/Platform.h"

namespace dip {

// ASCII a-z become A-Z; every other byte, 128 and above included, stays. Device ids, the table's
// keys, are upper case by this rule.
inline void UpperCaseAscii(std::string& str)
{
    for (char& c : str)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

// Byte-wise order of texts, each byte an unsigned value, a prefix first; no case folding.
struct ByteWiseLess
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        const size_t nCommon = a.size() < b.size() ? a.size() : b.size();
        const int nCmp = std::memcmp(a.data(), b.data(), nCommon);  // memcmp compares unsigned bytes
        return nCmp != 0 ? nCmp < 0 : a.size() < b.size();
    }
};

// The settings of one device: key to value. operator[] is the insert-on-miss lookup.
class DeviceRecord : public std::map<std::string, std::string, ByteWiseLess>
{
public:
    // Stores the pair unless the key is present; the first value stored for a key wins.
    // Looked up before a node is made, so a repeated key costs no allocation; a key past the
    // last one (the usual order of a file's lines) goes in at the end without a tree search.
    bool InsertIfAbsent(const std::string& strKey, const std::string& strValue)
    {
        iterator itPos = end();
        if (!empty() && !key_comp()(std::prev(end())->first, strKey)) {
            itPos = lower_bound(strKey);
            if (itPos != end() && !key_comp()(strKey, itPos->first))
                return false;
        }
        emplace_hint(itPos, strKey, strValue);
        return true;
    }
};

// All devices: upper-case device id to record, walked in ascending id order.
// operator[] is the insert-on-miss lookup, clear() empties it.
class DeviceTable : public std::map<std::string, DeviceRecord, ByteWiseLess>
{
};

// Process-wide state, created in this order at load. Static destruction leaves it alone: it is
// destroyed by CloseSharedState at unload, when no call is in progress.
extern CLock& g_mutexUpdate;            // the refresh lock; taken only by UpdateDeviceInfo
extern CLock& g_mutexTable;             // shields queries from refreshes and from each other
extern DeviceTable& g_mapDeviceInfo;    // the device table
extern std::string& g_strEncryptedPath; // DeviceInfo as chosen by the last refresh
extern std::string& g_strIniPath;       // the temporary DeviceInfo.ini of the last refresh
extern std::atomic<bool>& g_bParsed;    // set by the first successful refresh, never cleared

// Held by every call into the library (the plain exports and the class's operations) for its
// whole run; nested calls hold one each. A call that begins after CloseSharedState gets none
// (Held() false) and answers false at once, touching no shared state.
class CCallToken
{
public:
    CCallToken();
    ~CCallToken();
    CCallToken(const CCallToken&) = delete;
    CCallToken& operator=(const CCallToken&) = delete;
    bool Held() const { return m_bHeld; }

private:
    bool m_bHeld;
};

// The library is being unloaded: every later call answers false. With bRelease the shared state
// is destroyed now, unless a call is still in progress: then it stays, and is never destroyed.
// Only the first close counts.
void CloseSharedState(bool bRelease);

}  // namespace dip

#endif  // DEVICEINFOPARSER_DEVICETABLE_H
