// The process-wide state, built at load in storage that static destruction never touches, and the
// count of calls in progress that decides when it may be destroyed.
#include "table/SharedState.h"

#include <new>

namespace {

// The shield is never destroyed: a question of the loaded table holds it and no call token, so
// it must stay valid for a question that begins after the close (which then finds the library
// closed under it). Built before the state.
alignas(dip::CLock) unsigned char s_shieldStorage[sizeof(dip::CLock)];
dip::CLock* const s_pShield = ::new (static_cast<void*>(s_shieldStorage)) dip::CLock;

// Members in their order of construction: refresh lock, table, paths; the flag false.
struct SharedState
{
    dip::CLock mutexUpdate;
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

// Counted before the flag is read, and the closing side sets the flag before it reads the count
// (all sequentially consistent): either the call sees the close, or the close sees the call.
bool EnterCall()
{
    s_nCallsInProgress.fetch_add(1);
    if (!s_bClosed.load())
        return true;
    s_nCallsInProgress.fetch_sub(1);
    return false;
}

void LeaveCall()
{
    s_nCallsInProgress.fetch_sub(1);
}

// In a child of fork(), the refresh lock was held by a thread that did not come along: its
// refresh may have been writing the two paths. Only a refresh reads them, after setting them
// itself, so they start empty; whatever they held is left unreleased.
void ForgetPathsAfterFork(size_t nLock)
{
    if (nLock == 0) {
        ::new (static_cast<void*>(&s_pState->strEncryptedPath)) std::string();
        ::new (static_cast<void*>(&s_pState->strIniPath)) std::string();
    }
}

// Once, at load (POSIX): the handlers hold a call token while they work, and do nothing once the
// library is closing (they stay registered until the C library drops them at dlclose). In a
// child, the count of calls in progress still holds the calls of threads that did not come along,
// if there were any: then the child's state is never destroyed, and lives until the child ends.
struct CForkProtectionAtLoad
{
    CForkProtectionAtLoad()
    {
        dip::ProtectLocksAcrossFork(
            {{&s_pState->mutexUpdate, s_pShield}, &EnterCall, &LeaveCall, &ForgetPathsAfterFork});
    }
} s_forkProtection;

}  // namespace

namespace dip {

// Bound after s_pState in this file, so after the state was built.
CLock& g_mutexUpdate = s_pState->mutexUpdate;
CLock& g_mutexTable = *s_pShield;
DeviceTable& g_mapDeviceInfo = s_pState->mapDeviceInfo;
std::string& g_strEncryptedPath = s_pState->strEncryptedPath;
std::string& g_strIniPath = s_pState->strIniPath;
std::atomic<bool>& g_bParsed = s_pState->bParsed;

CCallToken::CCallToken() : m_bHeld(EnterCall())
{
}

CCallToken::~CCallToken()
{
    if (m_bHeld)
        LeaveCall();
}

bool SharedStateClosed() noexcept
{
    return s_bClosed.load();
}

void CloseSharedState(bool bRelease)
{
    if (s_bClosed.exchange(true))
        return;  // closed once only: the state is never destroyed twice
    if (!bRelease)
        return;
    // A question of the loaded table holds the shield instead of a call token. While one does, the
    // state stays; once the shield is taken here, every question after it finds the close.
    if (!s_pShield->TryLock())
        return;
    if (s_nCallsInProgress.load() == 0)
        s_pState->~SharedState();  // in reverse order: paths, table, refresh lock
    s_pShield->Unlock();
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
