// The diagnostics a host developer switches on with DEVICEINFO_DEBUG: one line per refresh (1),
// and one more per question (2), on why an answer was false. They tell paths, device ids, setting
// names, section names, line numbers and the codes of `deviceinfo check`; never a setting's value,
// a line's text or the key.
#ifndef DEVICEINFOPARSER_DIAGNOSTICS_H
#define DEVICEINFOPARSER_DIAGNOSTICS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "table/DeviceLoader.h"

namespace dip {

// The environment variable, read at every refresh with the key. Unset, empty or 0: nothing is
// written. 1: a line per refresh. 2 (or more): also a line per question.
constexpr const char* kDebugVariable = "DEVICEINFO_DEBUG";
constexpr int kDebugRefreshes = 1;
constexpr int kDebugQueries = 2;

// The level of the last refresh (0 before the first): the questions write at that level.
inline std::atomic<int> g_nDebugLevel{0};
inline int DebugLevel()
{
    return g_nDebugLevel.load(std::memory_order_relaxed);
}

// The level that DEVICEINFO_DEBUG asks for now.
int ReadDebugLevel();

// Writes "DeviceInfoParser: " strText and a line end in one piece; never throws.
void WriteDebugLine(std::string_view strText) noexcept;

// Appends str to strOut with bytes below 32 and 127 written as \xNN escapes, so that a name from a
// file or a host can put nothing on a terminal but text.
void AppendPrintable(std::string& strOut, std::string_view str);

// What one refresh did, gathered while it runs and written as one line when it ends. Made by
// UpdateDeviceInfo under the refresh lock at the start of each refresh; it reads the level then.
// At level 0 every member does nothing.
class CRefreshReport : public ILoadObserver
{
public:
    CRefreshReport();
    ~CRefreshReport();
    CRefreshReport(const CRefreshReport&) = delete;
    CRefreshReport& operator=(const CRefreshReport&) = delete;

    // The report of the refresh in progress (under the refresh lock), or null when none is
    // written: the loader's observer.
    static CRefreshReport* Active();

    // A path looked at for DeviceInfo; bOpened false when it could not be opened there.
    void Tried(const std::string& strPath, bool bOpened);
    // The current directory could not be had: only the relative fallback is tried.
    void NoDirectory();
    // The load's outcome: the decoder's code and, on kDecodeOk, the number of devices loaded.
    void Loaded(int nDecodeResult, size_t nDevices);
    // Memory ran out.
    void OutOfMemory();
    // Writes the line: the refresh answered bResult; nTableDevices are in the table now.
    void Finish(bool bResult, size_t nTableDevices) noexcept;

    void OnFinding(const LoadFindingInfo& finding) override;

private:
    static constexpr size_t kMaxFindings = 8;  // told one by one; the rest are counted
    static constexpr int kNotLoaded = 1;       // no decoder code: the load was not reached

    bool m_bOn = false;
    std::string m_strTried;
    std::string m_strFindings;
    size_t m_nFindings = 0;
    int m_nDecodeResult = kNotLoaded;
    size_t m_nLoaded = 0;
    bool m_bOutOfMemory = false;
};

}  // namespace dip

#endif  // DEVICEINFOPARSER_DIAGNOSTICS_H
