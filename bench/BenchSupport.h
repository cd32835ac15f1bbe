// Helpers of the refresh and query benchmarks: generated DeviceInfo files, a scratch directory and
// a run that checks the speed goals against the baselines measured in the same binary.
#ifndef DEVICEINFOPARSER_BENCHSUPPORT_H
#define DEVICEINFOPARSER_BENCHSUPPORT_H

#include <string>
#include <vector>

#include "GeneratedSections.h"

namespace benchsupport {

// AES-128-ECB with the trailing pad under the key text the library reads now (first 16 bytes,
// zero-filled), as the DeviceInfo file carries it. Encrypted by OpenSSL, not by the library.
std::string EncryptDeviceInfo(const std::string& strIni);

std::string ReadWholeFile(const std::string& strPath);  // empty when it cannot be read
void WriteWholeFile(const std::string& strPath, const std::string& strData);  // throws on failure

// A scratch directory under TMPDIR (or /tmp), removed with its content by the destructor.
class CScratchDir
{
public:
    CScratchDir();
    ~CScratchDir();
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;
    const std::string& Path() const { return m_strPath; }
    // A subdirectory, created on first use.
    std::string Sub(const std::string& strName) const;

private:
    std::string m_strPath;
};

// Makes the directory the current one and restores the previous one on destruction.
class CScopedCwd
{
public:
    explicit CScopedCwd(const std::string& strPath);
    ~CScopedCwd();
    CScopedCwd(const CScopedCwd&) = delete;
    CScopedCwd& operator=(const CScopedCwd&) = delete;
    bool Ok() const { return m_bOk; }

private:
    std::string m_strPrevious;
    bool m_bOk;
};

// A speed goal: the real time of strMeasured at most dMaxRatio times that of strBaseline.
// A dMaxRatio of 0 prints the ratio as a figure only; a stretch goal is told but never fails.
struct CGoal
{
    std::string strMeasured;
    std::string strBaseline;
    double dMaxRatio;
    std::string strWhat;
    bool bStretch = false;
};

// Runs the registered benchmarks (command-line flags honoured; by default five repetitions in
// random interleaving, aggregates only), then prints each goal's ratio of median real times. Answers the process exit code: 1 when a benchmark failed or
// a goal whose two runs both ran was missed, else 0.
int RunAndCheck(int argc, char** argv, const std::vector<CGoal>& vecGoals);

}  // namespace benchsupport

#endif  // DEVICEINFOPARSER_BENCHSUPPORT_H
