// The process-wide state shared by every parser object, and the token every call holds.
#ifndef DEVICEINFOPARSER_SHAREDSTATE_H
#define DEVICEINFOPARSER_SHAREDSTATE_H

#include <atomic>
#include <string>

#include "platform/Platform.h"
#include "table/DeviceTable.h"

namespace dip {

// Process-wide state, created in this order at load. Static destruction leaves it alone: it is
// destroyed by CloseSharedState at unload, when no call is in progress.
extern CLock& g_mutexUpdate;            // the refresh lock; taken only by UpdateDeviceInfo
extern CLock& g_mutexTable;             // shields queries from refreshes and from each other;
                                        // never destroyed (see CloseSharedState)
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

// Whether the library has closed (CloseSharedState ran). Cheap, and valid at any time; a call
// that goes on to the shared state holds a call token instead, which also tells it.
bool SharedStateClosed() noexcept;

// The library is being unloaded: every later call answers false. With bRelease the shared state
// is destroyed now, unless a call is still in progress: then it stays, and is never destroyed.
// Only the first close counts. A question of the loaded table may run without a call token but
// holding g_mutexTable, and must then check SharedStateClosed under it: the state is destroyed
// only while the close holds g_mutexTable, which is never destroyed.
void CloseSharedState(bool bRelease);

}  // namespace dip

#endif  // DEVICEINFOPARSER_SHAREDSTATE_H
