// The process-wide state, built at load in storage that static destruction never touches, and the
// count of calls in progress that decides when it may be destroyed.
#include "table/DeviceTable.h"

#include <new>

namespace {

// Members in their order of construction: refresh lock, shield, table, paths; the flag false.
struct SharedState
{
    dip::CLock mutexUpdate;
    dip::CLock mutexTable;
    dip::DeviceTable mapDeviceInfo;
    std::string strEncryptedPath;
    std::string strIniPath;
    std::atomic<bool> bParsed{false};
};

// Never destroyed by static destruction: a host may end with exit() while its other threads are
// still inside a call. Only CloseSharedState destroys the state, and only when no call runs.
alignas(SharedState) unsigned char s_storage[sizeof(SharedState)];
SharedState* const s_pState = ::new (static_cast<void*>(s_storage)) SharedState;

// Both are constant-initialised and trivially destructible: valid from the first call to the last.
std::atomic<long> s_nCallsInProgress{0};
std::atomic<bool> s_bClosed{false};

}  // namespace

namespace dip {

// Bound after s_pState in this file, so after the state was built.
CLock& g_mutexUpdate = s_pState->mutexUpdate;
CLock& g_mutexTable = s_pState->mutexTable;
DeviceTable& g_mapDeviceInfo = s_pState->mapDeviceInfo;
std::string& g_strEncryptedPath = s_pState->strEncryptedPath;
std::string& g_strIniPath = s_pState->strIniPath;
std::atomic<bool>& g_bParsed = s_pState->bParsed;

// Counted before the flag is read, and the closing side sets the flag before it reads the count
// (all sequentially consistent): either the call sees the close, or the close sees the call.
CCallToken::CCallToken()
{
    s_nCallsInProgress.fetch_add(1);
    m_bHeld = !s_bClosed.load();
    if (!m_bHeld)
        s_nCallsInProgress.fetch_sub(1);
}

CCallToken::~CCallToken()
{
    if (m_bHeld)
        s_nCallsInProgress.fetch_sub(1);
}

void CloseSharedState(bool bRelease)
{
    if (s_bClosed.exchange(true))
        return;  // closed once only: the state is never destroyed twice
    if (bRelease && s_nCallsInProgress.load() == 0)
        s_pState->~SharedState();  // in reverse order: paths, table, shield, refresh lock
}

}  // namespace dip

namespace {

// Runs at dlclose and at exit(), which a library cannot tell apart: the state goes only when no
// call is in progress. Where the platform closes elsewhere (the Windows DLL, from DllMain, where
// the two can be told apart), it does nothing.
struct CCloseAtUnload
{
    ~CCloseAtUnload()
    {
        if (dip::kCloseAtStaticDestruction)
            dip::CloseSharedState(true);
    }
} s_closeAtUnload;

}  // namespace
