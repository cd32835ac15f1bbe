// Helpers of the refresh and query benchmarks.
#include "BenchSupport.h"

#include "support/EcbFixtures.h"

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

#include "table/KeySetting.h"

using namespace dip;  // the library's internals

namespace fs = std::filesystem;

namespace benchsupport {

// Prepares the encrypted input files and temporary directories of the benchmarks, then runs them
// and judges their speed. The two directory classes tie cleanup to scope: one removes its tree,
// the other moves the process back to where it was. RunAndCheck passes its reporter to the
// benchmark library, which feeds it results during the run; only afterwards are the recorded times
// looked up by name and divided. A goal's names must therefore match the reporter's keys exactly,
// such as "BM_OpenSslEcb/4096".
std::string EncryptDeviceInfo(const std::string& strIni)
{
    return ecbfixtures::EncryptEcb(strIni, ecbfixtures::KeyFromText(GetDeviceInfoKey().c_str()));
}

std::string ReadWholeFile(const std::string& strPath)
{
    std::string strData;
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr)
        return strData;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pFile)) > 0)
        strData.append(buffer, n);
    std::fclose(pFile);
    return strData;
}

void WriteWholeFile(const std::string& strPath, const std::string& strData)
{
    std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (pFile == nullptr)
        throw std::runtime_error("cannot create " + strPath);
    const bool bOk = std::fwrite(strData.data(), 1, strData.size(), pFile) == strData.size();
    // The close comes first in the condition, so the file is closed even after a short write. It
    // also flushes buffered bytes, so a full disk may show only here.
    if (std::fclose(pFile) != 0 || !bOk)
        throw std::runtime_error("cannot write " + strPath);
}

CScratchDir::CScratchDir()
{
    const char* pszTmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the template would start at the root directory.
    std::string strTemplate = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") +
                              "/dip-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real
    // directory name afterwards.
    if (mkdtemp(&strTemplate[0]) == nullptr)
        throw std::runtime_error("cannot create a scratch directory");
    m_strPath = strTemplate;
}

CScratchDir::~CScratchDir()
{
    std::error_code ec;
    // The error_code overload reports file system errors through ec instead of throwing, which
    // would end the program in a destructor.
    fs::remove_all(m_strPath, ec);
}

std::string CScratchDir::Sub(const std::string& strName) const
{
    const std::string strPath = m_strPath + "/" + strName;
    fs::create_directories(strPath);
    return strPath;
}

CScopedCwd::CScopedCwd(const std::string& strPath)
{
    std::error_code ec;
    m_strPrevious = fs::current_path(ec).string();
    // Without a known previous directory the chdir is not tried, since there would be no way back.
    // Callers learn of either failure through Ok().
    m_bOk = !ec && chdir(strPath.c_str()) == 0;
}

CScopedCwd::~CScopedCwd()
{
    if (m_bOk && chdir(m_strPrevious.c_str()) != 0)
        std::perror("chdir back");
}

namespace {

// Console output as usual, plus each run's real time per iteration in nanoseconds: the median of
// repetitions where there are some, else the single run.
class CRecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& vecRuns) override
    {
        ConsoleReporter::ReportRuns(vecRuns);
        for (const Run& run : vecRuns) {
            // The name without suffixes such as "/real_time": "BM_Refresh/100".
            std::string strName = run.run_name.function_name;
            // Arguments are part of the key, so each size of a benchmark keeps its own time.
            if (!run.run_name.args.empty())
                strName += "/" + run.run_name.args;
            if (run.error_occurred) {
                m_bFailed = true;
                continue;
            }
            // Dividing by the unit's multiplier gives seconds, and 1e9 turns them into
            // nanoseconds: 2.5 ms is 2.5 / 1e3 * 1e9 = 2,500,000. Benchmarks shown in different
            // units thus stay comparable.
            const double dNs = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    m_mapNs[strName] = dNs;
                    // From here on single runs of this name no longer overwrite the median. Other
                    // aggregates, such as the mean, are ignored.
                    m_setMedian[strName] = true;
                }
            } else if (!m_setMedian[strName]) {
                m_mapNs[strName] = dNs;
            }
        }
    }

    bool Find(const std::string& strName, double& dNs) const
    {
        const auto it = m_mapNs.find(strName);
        if (it == m_mapNs.end())
            return false;
        dNs = it->second;
        return true;
    }
    bool Failed() const { return m_bFailed; }

private:
    std::map<std::string, double> m_mapNs;
    std::map<std::string, bool> m_setMedian;
    bool m_bFailed = false;
};

}  // namespace

int RunAndCheck(int argc, char** argv, const std::vector<CGoal>& vecGoals)
{
    // Medians of repetitions spread over the run, so a burst of load elsewhere on the machine
    // does not fall on one side of a ratio only. Flags given on the command line come later and win.
    std::vector<char*> vecArgs(argv, argv + argc);
    static char szRepetitions[] = "--benchmark_repetitions=5";
    static char szInterleave[] = "--benchmark_enable_random_interleaving=true";
    static char szAggregates[] = "--benchmark_report_aggregates_only=true";
    vecArgs.insert(vecArgs.begin() + (argc > 0 ? 1 : 0), {szRepetitions, szInterleave, szAggregates});
    int nArgs = static_cast<int>(vecArgs.size());
    vecArgs.push_back(nullptr);
    benchmark::Initialize(&nArgs, vecArgs.data());
    // Initialize has taken out the flags it knows, so whatever remains besides the program name is
    // an error, answered with 2 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(nArgs, vecArgs.data()))
        return 2;
    CRecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int nExit = reporter.Failed() ? 1 : 0;
    if (reporter.Failed())
        std::printf("\nA benchmark reported an error: its figures are not valid.\n");
    std::printf("\n%-58s %10s %8s  %s\n", "goal", "ratio", "limit", "verdict");
    for (const CGoal& goal : vecGoals) {
        double dMeasured = 0, dBaseline = 0;
        const std::string strLabel = goal.strMeasured + " / " + goal.strBaseline;
        // A filter on the command line can leave out either side; such a goal is listed but does
        // not change the exit code. The check on the baseline also keeps the division below valid.
        if (!reporter.Find(goal.strMeasured, dMeasured) || !reporter.Find(goal.strBaseline, dBaseline) ||
            dBaseline <= 0) {
            std::printf("%-58s %10s %8s  not run (%s)\n", strLabel.c_str(), "-", "-",
                        goal.strWhat.c_str());
            continue;
        }
        const double dRatio = dMeasured / dBaseline;
        if (goal.dMaxRatio <= 0) {
            std::printf("%-58s %10.3f %8s  figure only (%s)\n", strLabel.c_str(), dRatio, "-",
                        goal.strWhat.c_str());
            continue;
        }
        // Ratios are of times, so smaller is faster: 120 ns against 100 ns gives 1.2, which meets
        // a limit of 1.25.
        const bool bMet = dRatio <= goal.dMaxRatio;
        if (!bMet && !goal.bStretch)
            nExit = 1;
        std::printf("%-58s %10.3f %8.2f  %s (%s)\n", strLabel.c_str(), dRatio, goal.dMaxRatio,
                    bMet ? "met" : (goal.bStretch ? "not reached" : "MISSED"), goal.strWhat.c_str());
    }
    std::fflush(stdout);
    return nExit;
}

}  // namespace benchsupport
