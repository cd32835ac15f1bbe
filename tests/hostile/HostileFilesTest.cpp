// Hostile files and environments: what stands at DeviceInfo or DeviceInfo.ini, the current
// directory, disk limits, keys and other processes. Each case ends with a clear false (or a load
// where the file is sound), nothing written, nothing left behind and no hang.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DeviceInfoParser.h"
#include "support/TestSupport.h"

using testsupport::MakeDeviceInfo;
using testsupport::ScopedWorkDir;
using testsupport::WriteFile;

namespace {

constexpr unsigned kChildSeconds = 60;  // far above what any case takes: only a hang gets there

const char kIniV1[] = "[vid_abcd&pid_1234]\r\nCaptureFilterName=Some Capture Device\r\nWidth=1920\r\n";
const char kListingV1[] = "VID_ABCD&PID_1234,";
const char kIniV2[] =
    "[VID_ABCD&PID_1234]\r\nWidth=1280\r\n[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\r\nWidth=720\r\n";
const char kListingV2[] = "VEN_1234&DEV_5678&SUBSYS_9ABC1234,VID_ABCD&PID_1234,";

bool Refresh()
{
    CDeviceInfoParser parser;
    return parser.UpdateDeviceInfo();
}

// The listing of the table as it stands; empty when the listing answers false.
std::string Listing()
{
    CDeviceInfoParser parser;
    char szOut[4096];
    return parser.GetAllDevicePnpId(szOut, sizeof szOut) ? std::string(szOut) : std::string();
}

std::set<std::string> Entries(const std::string& strDirectory = ".")
{
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(strDirectory))
        entries.insert(entry.path().filename().string());
    return entries;
}

bool Exists(const std::string& strPath)
{
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0;
}

// Loads version 1 from a sound DeviceInfo, so that a failed refresh can show it kept the table.
void LoadVersion1()
{
    WriteFile("DeviceInfo", MakeDeviceInfo(kIniV1));
    ASSERT_TRUE(Refresh());
    ASSERT_EQ(Listing(), kListingV1);
}

void ExpectPassesInChild(const std::function<void()>& fnBody, bool bUnprivileged = false)
{
    const hostile::ChildOutcome outcome = hostile::RunInChild(fnBody, kChildSeconds, bUnprivileged);
    EXPECT_TRUE(outcome.bPassed) << outcome.strReport;
}

long ReadStatusKiB(const char* pszField)  // a "VmRSS"-style line of /proc/self/status
{
    std::ifstream in("/proc/self/status");
    std::string strLine;
    const size_t nField = std::strlen(pszField);
    while (std::getline(in, strLine))
        if (strLine.compare(0, nField, pszField) == 0 && strLine[nField] == ':')
            return std::strtol(strLine.c_str() + nField + 1, nullptr, 10);
    return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers' allocators keep freed memory: RSS says little
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Runs a refresh in a child and reports how far its peak memory rose above what it had before.
void ExpectBoundedRefresh(const std::function<void()>& fnPrepare, long nBoundKiB, const char* pszWhat)
{
    const hostile::ChildOutcome outcome = hostile::RunInChild(
        [&] {
            ScopedWorkDir dir;
            fnPrepare();
            // The peak so far belongs to the preparation: start it afresh from what is resident.
            std::ofstream("/proc/self/clear_refs") << "5";
            const long nBaselineKiB = ReadStatusKiB("VmRSS");
            ASSERT_LE(ReadStatusKiB("VmHWM") - nBaselineKiB, 1024) << "the peak cannot be reset";
            const auto start = std::chrono::steady_clock::now();
            const bool bLoaded = Refresh();
            const double dSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const long nPeakKiB = ReadStatusKiB("VmHWM");
            std::printf("%s: refresh answered %s in %.1f s; peak RSS %ld KiB, %ld KiB above the "
                        "%ld KiB before it (bound %ld KiB%s)\n",
                        pszWhat, bLoaded ? "true" : "false", dSeconds, nPeakKiB,
                        nPeakKiB - nBaselineKiB, nBaselineKiB, nBoundKiB,
                        kSanitized ? ", not applied under a sanitizer" : "");
            if (!kSanitized) {
                EXPECT_LT(nPeakKiB - nBaselineKiB, nBoundKiB) << pszWhat;
            }
            EXPECT_FALSE(Exists("DeviceInfo.ini"));
            EXPECT_EQ(Entries(), std::set<std::string>{"DeviceInfo"});
        },
        240);
    std::printf("%s", outcome.strReport.c_str());
    EXPECT_TRUE(outcome.bPassed) << outcome.strReport;
}

}  // namespace

// DeviceInfo that is not a regular readable file: no read is tried, nothing blocks, and the
// table keeps what the last load gave it.
TEST(HostileFiles, DeviceInfoThatIsNoRegularFileIsRefused)
{
    struct Case
    {
        const char* pszName;
        std::function<void()> fnPlant;  // puts the hostile entry at DeviceInfo
        bool bUnprivileged;             // root would read the file regardless
    };
    const Case kCases[] = {
        {"directory", [] { ASSERT_EQ(mkdir("DeviceInfo", 0700), 0); }, false},
        {"FIFO", [] { ASSERT_EQ(mkfifo("DeviceInfo", 0600), 0); }, false},
        {"link to a FIFO",
         [] {
             ASSERT_EQ(mkfifo("fifo", 0600), 0);
             ASSERT_EQ(symlink("fifo", "DeviceInfo"), 0);
         },
         false},
        {"link to a device that never ends", [] { ASSERT_EQ(symlink("/dev/zero", "DeviceInfo"), 0); }, false},
        {"dangling link", [] { ASSERT_EQ(symlink("nowhere", "DeviceInfo"), 0); }, false},
        {"unreadable file",
         [] {
             WriteFile("DeviceInfo", MakeDeviceInfo(kIniV2));
             ASSERT_EQ(chmod("DeviceInfo", 0), 0);
         },
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        ExpectPassesInChild(
            [&] {
                ScopedWorkDir dir;
                LoadVersion1();
                ASSERT_EQ(std::remove("DeviceInfo"), 0);
                c.fnPlant();
                const std::set<std::string> before = Entries();
                EXPECT_FALSE(Refresh());
                EXPECT_EQ(Listing(), kListingV1);  // the failed load kept the table
                EXPECT_EQ(Entries(), before);      // nothing made, nothing left
            },
            c.bUnprivileged);
    }
}

// Files that decrypt to nothing usable: the refresh answers false and the table is emptied, as
// for any file that decrypts but holds no section.
TEST(HostileFiles, EmptyFileAndWrongKeyGiveFalse)
{
    ScopedWorkDir dir;
    LoadVersion1();

    WriteFile("DeviceInfo", "");
    EXPECT_FALSE(Refresh());
    EXPECT_EQ(Listing(), "");
    EXPECT_EQ(Entries(), std::set<std::string>{"DeviceInfo"});

    WriteFile("DeviceInfo", MakeDeviceInfo(kIniV2));
    ASSERT_EQ(setenv("DEVICEINFO_KEY", "NotTheKeyOfThisFileAtAll", 1), 0);
    EXPECT_FALSE(Refresh());
    EXPECT_EQ(Listing(), "");
    EXPECT_EQ(Entries(), std::set<std::string>{"DeviceInfo"});

    ASSERT_EQ(unsetenv("DEVICEINFO_KEY"), 0);
    EXPECT_TRUE(Refresh());
    EXPECT_EQ(Listing(), kListingV2);
}

// A 1 GiB sparse DeviceInfo decrypts to a 1 GiB line of noise: the refresh streams it through
// fixed buffers and the reader keeps a bounded part, so memory does not follow the file's size.
TEST(HostileFiles, HugeSparseFileKeepsMemoryBounded)
{
    if (std::getenv("DIP_SKIP_HUGE") != nullptr)
        GTEST_SKIP() << "DIP_SKIP_HUGE is set";
    if (kSanitized)
        GTEST_SKIP() << "belongs to unsanitized builds: under a sanitizer it takes minutes, and the "
                        "sanitizer's allocator makes its peak memory meaningless";
    ExpectBoundedRefresh(
        [] {
            const int fd = open("DeviceInfo", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_NE(fd, -1);
            ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
            close(fd);
        },
        64 * 1024, "1 GiB sparse DeviceInfo");
}

// A DeviceInfo that carries 48 MiB of small sections: the reader's lists are cut at its bounds.
TEST(HostileFiles, ManySectionsKeepMemoryBounded)
{
    if (std::getenv("DIP_SKIP_HUGE") != nullptr)
        GTEST_SKIP() << "DIP_SKIP_HUGE is set";
    ExpectBoundedRefresh(
        [] {
            std::string strIni;
            strIni.reserve(48u << 20);
            char szSection[64];
            for (unsigned n = 0; strIni.size() < (48u << 20); ++n) {
                std::snprintf(szSection, sizeof szSection, "[VID_%08X&PID_0000]\nWidth=%u\n", n, n);
                strIni += szSection;
            }
            WriteFile("DeviceInfo", MakeDeviceInfo(strIni));
        },
        64 * 1024, "48 MiB of sections");
}

// The file grows, is replaced or is rewritten while refreshes run: every refresh ends, a rename
// gives always one whole version, a rewrite in place one whole version or false.
TEST(HostileFiles, FileChangingDuringRefreshes)
{
    ExpectPassesInChild([] {
        ScopedWorkDir dir;
        const std::string strV1 = MakeDeviceInfo(kIniV1), strV2 = MakeDeviceInfo(kIniV2);
        const auto runWhile = [](const std::function<void()>& fnChange, const std::function<void()>& fnCheck) {
            std::atomic<bool> bStop{false};
            std::thread changer([&] {
                while (!bStop.load())
                    fnChange();
            });
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
            while (std::chrono::steady_clock::now() < end)
                fnCheck();
            bStop.store(true);
            changer.join();
        };

        // Growing: noise appended in 4 KiB steps, up to 8 MiB.
        WriteFile("DeviceInfo", strV1);
        size_t nGrown = 0;
        const std::string strNoise(4096, '\x5A');
        runWhile(
            [&] {
                if (nGrown >= (8u << 20))
                    return std::this_thread::yield();
                std::ofstream out("DeviceInfo", std::ios::binary | std::ios::app);
                out.write(strNoise.data(), static_cast<std::streamsize>(strNoise.size()));
                nGrown += strNoise.size();
            },
            [] {
                Refresh();
                EXPECT_FALSE(Exists("DeviceInfo.ini"));
            });

        // Replaced by rename: every refresh sees one whole version.
        WriteFile("DeviceInfo", strV1);
        int nNext = 0;
        runWhile(
            [&] {
                WriteFile("DeviceInfo.next", ++nNext % 2 != 0 ? strV2 : strV1);
                ASSERT_EQ(std::rename("DeviceInfo.next", "DeviceInfo"), 0);
            },
            [] {
                EXPECT_TRUE(Refresh());
                const std::string strListing = Listing();
                EXPECT_TRUE(strListing == kListingV1 || strListing == kListingV2) << strListing;
            });

        // Rewritten in place (cut, then written): a refresh that answers true has read one whole
        // version; one that saw the rewrite answers false.
        runWhile([&] { WriteFile("DeviceInfo", ++nNext % 2 != 0 ? strV2 : strV1); },
                 [] {
                     if (Refresh()) {
                         const std::string strListing = Listing();
                         EXPECT_TRUE(strListing == kListingV1 || strListing == kListingV2)
                             << strListing;
                     }
                 });

        WriteFile("DeviceInfo", strV2);
        EXPECT_TRUE(Refresh());
        EXPECT_EQ(Listing(), kListingV2);
        EXPECT_EQ(Entries(), std::set<std::string>{"DeviceInfo"});
    });
}

// Whatever stands at DeviceInfo.ini belongs to the user: a refresh writes nothing, so it neither
// reads, changes, follows nor removes it, and loads what DeviceInfo holds.
TEST(HostileFiles, WhateverStandsAtDeviceInfoIniIsLeftAlone)
{
    struct Case
    {
        const char* pszName;
        std::function<void()> fnPlant;  // runs in the current directory; the victim lies in ".."
    };
    const Case kCases[] = {
        {"a file of the user's own", [] { WriteFile("DeviceInfo.ini", kIniV1); }},
        {"link to a file outside", [] { ASSERT_EQ(symlink("../victim", "DeviceInfo.ini"), 0); }},
        {"dangling link to outside", [] { ASSERT_EQ(symlink("../created", "DeviceInfo.ini"), 0); }},
        {"hard link to a file outside", [] { ASSERT_EQ(link("../victim", "DeviceInfo.ini"), 0); }},
        {"FIFO", [] { ASSERT_EQ(mkfifo("DeviceInfo.ini", 0600), 0); }},
        {"empty directory", [] { ASSERT_EQ(mkdir("DeviceInfo.ini", 0700), 0); }},
        {"directory with a file",
         [] {
             ASSERT_EQ(mkdir("DeviceInfo.ini", 0700), 0);
             WriteFile("DeviceInfo.ini/kept", "kept");
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        ExpectPassesInChild([&] {
            ScopedWorkDir outside;
            WriteFile("victim", kIniV1);
            ASSERT_EQ(chmod("victim", 0644), 0);
            ASSERT_EQ(mkdir("work", 0700), 0);
            ASSERT_EQ(chdir("work"), 0);
            WriteFile("DeviceInfo", MakeDeviceInfo(kIniV2));
            c.fnPlant();
            struct stat before;
            ASSERT_EQ(lstat("DeviceInfo.ini", &before), 0);

            EXPECT_TRUE(Refresh());
            EXPECT_EQ(Listing(), kListingV2);  // never the planted settings of version 1
            EXPECT_EQ(Entries(), (std::set<std::string>{"DeviceInfo", "DeviceInfo.ini"}));
            struct stat after;
            ASSERT_EQ(lstat("DeviceInfo.ini", &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_size, before.st_size);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            if (S_ISREG(after.st_mode)) {
                EXPECT_EQ(testsupport::ReadFile("DeviceInfo.ini"), kIniV1);
            }
            if (S_ISDIR(after.st_mode) && Exists("DeviceInfo.ini/kept")) {
                EXPECT_EQ(testsupport::ReadFile("DeviceInfo.ini/kept"), "kept");
            }
            EXPECT_EQ(testsupport::ReadFile("../victim"), kIniV1);
            struct stat st;
            ASSERT_EQ(stat("../victim", &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_FALSE(Exists("../created"));
            ASSERT_EQ(chdir(outside.Path().c_str()), 0);
        });
    }
}

// Refreshes watched by inotify: the directory sees no file created, written, changed or removed,
// a user's DeviceInfo.ini beside DeviceInfo included.
TEST(HostileFiles, RefreshesTouchNothingOnDisk)
{
    ExpectPassesInChild([] {
        ScopedWorkDir dir;
        WriteFile("DeviceInfo", MakeDeviceInfo(kIniV2));
        WriteFile("DeviceInfo.ini", kIniV1);
        const int fdWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(fdWatch, 0);
        ASSERT_GE(inotify_add_watch(fdWatch, ".",
                                    IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF),
                  0);
        for (int n = 0; n < 20; ++n)
            EXPECT_TRUE(Refresh());
        std::remove("DeviceInfo");  // the failing refresh of a missing file writes nothing either
        EXPECT_FALSE(Refresh());
        WriteFile("x", "");  // a change of the test's own: proves the watch reports
        alignas(inotify_event) char aEvents[4096];
        std::vector<std::string> events;
        for (ssize_t n; (n = read(fdWatch, aEvents, sizeof aEvents)) > 0;)
            for (char* p = aEvents; p < aEvents + n;) {
                const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(p);
                events.push_back(std::string(pEvent->len != 0 ? pEvent->name : ".") + " mask " +
                                 std::to_string(pEvent->mask));
                p += sizeof(inotify_event) + pEvent->len;
            }
        close(fdWatch);
        // What the test did: removed DeviceInfo, then created and wrote x.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front().rfind("DeviceInfo mask", 0), 0u) << events.front();
        for (size_t i = 1; i < events.size(); ++i)
            EXPECT_EQ(events[i].rfind("x mask", 0), 0u) << events[i];
        EXPECT_EQ(testsupport::ReadFile("DeviceInfo.ini"), kIniV1);
    });
}

// Processes of their own, with one current directory, refreshing through the plain exports only:
// every refresh of the right key answers true with the whole table, and one with a wrong key
// never answers with the others' settings. Nothing is left in the directory.
TEST(HostileFiles, ProcessesSharingOneDirectory)
{
    ExpectPassesInChild([] {
        ScopedWorkDir dir;
        WriteFile("DeviceInfo", MakeDeviceInfo(kIniV2));
        struct Worker
        {
            const char* pszKey;  // DEVICEINFO_KEY of the process; null: the built-in key
            const char* pszExpect;
            pid_t pid;
        };
        Worker workers[] = {{nullptr, "load", 0}, {nullptr, "load", 0}, {nullptr, "load", 0},
                            {nullptr, "load", 0}, {"not the right key", "fail", 0}};
        for (Worker& w : workers) {
            w.pid = fork();
            ASSERT_GE(w.pid, 0);
            if (w.pid == 0) {
                if (w.pszKey != nullptr)
                    setenv("DEVICEINFO_KEY", w.pszKey, 1);
                else
                    unsetenv("DEVICEINFO_KEY");
                execl(DIP_REFRESH_WORKER, DIP_REFRESH_WORKER, w.pszExpect, "300", nullptr);
                _exit(127);
            }
        }
        for (const Worker& w : workers) {
            int nStatus = 0;
            ASSERT_EQ(waitpid(w.pid, &nStatus, 0), w.pid);
            EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
                << w.pszExpect << " worker: status " << nStatus;
        }
        EXPECT_EQ(Entries(), std::set<std::string>{"DeviceInfo"});
    });
}

// A current directory that was deleted: there is no directory to name, the relative fallback
// finds nothing, and nothing is written anywhere.
TEST(HostileFiles, DeletedCurrentDirectory)
{
    ExpectPassesInChild([] {
        ScopedWorkDir dir;
        ASSERT_EQ(mkdir("gone", 0700), 0);
        ASSERT_EQ(chdir("gone"), 0);
        LoadVersion1();
        ASSERT_EQ(std::remove("DeviceInfo"), 0);
        ASSERT_EQ(rmdir((dir.Path() + "/gone").c_str()), 0);

        EXPECT_FALSE(Refresh());
        EXPECT_EQ(Listing(), kListingV1);
        EXPECT_FALSE(Exists("/DeviceInfo.ini"));
        EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{});
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    });
}

// With the current directory deleted there is no directory text; the candidate path must not
// become one at the file system's root, where another DeviceInfo would be read and the plain
// text written. The child is chrooted into a scratch directory, so that root is the scratch one.
TEST(HostileFiles, DeletedCurrentDirectoryNeverReachesTheRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for chroot";
    ScopedWorkDir dir;
    WriteFile("DeviceInfo", MakeDeviceInfo(kIniV2));
    ASSERT_EQ(mkdir("gone", 0700), 0);
    WriteFile("gone/DeviceInfo", MakeDeviceInfo(kIniV1));
    const std::string strRoot = dir.Path();
    ExpectPassesInChild([&] {
        ASSERT_EQ(chroot(strRoot.c_str()), 0);
        ASSERT_EQ(chdir("/gone"), 0);
        ASSERT_TRUE(Refresh());
        ASSERT_EQ(Listing(), kListingV1);
        ASSERT_EQ(unlink("/gone/DeviceInfo"), 0);
        ASSERT_EQ(rmdir("/gone"), 0);

        EXPECT_FALSE(Refresh());
        EXPECT_EQ(Listing(), kListingV1);  // not the root's version 2
        EXPECT_EQ(Entries("/"), std::set<std::string>{"DeviceInfo"});
    });
}

// A full disk, as a file-size limit far below the decrypted text: the refresh writes nothing, so
// it loads all the same.
TEST(HostileFiles, FullDiskDoesNotStopTheRefresh)
{
    ExpectPassesInChild([] {
        ScopedWorkDir dir;
        LoadVersion1();
        std::string strIni;  // 64 KiB in 100 sections, each list well inside its 2048 bytes
        for (int n = 0; n < 100; ++n) {
            strIni += "[VID_ABCD&PID_" + std::to_string(1000 + n) + "]\r\n";
            for (int k = 0; k < 6; ++k)
                strIni += "Key" + std::to_string(k) + "=" + std::string(100, 'v') + "\r\n";
        }
        WriteFile("DeviceInfo", MakeDeviceInfo(strIni));

        signal(SIGXFSZ, SIG_IGN);  // a write past the limit would fail with EFBIG
        const rlimit limit = {16 * 1024, 16 * 1024};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_TRUE(Refresh());
        CDeviceInfoParser parser;
        char szKey[] = "Key5", szId[] = "VID_ABCD&PID_1099", szOut[128];
        EXPECT_TRUE(parser.GetDeviceInfo(szId, szKey, szOut, sizeof szOut));
        EXPECT_EQ(std::string(szOut), std::string(100, 'v'));
        EXPECT_EQ(Entries(), std::set<std::string>{"DeviceInfo"});
    });
}

// Current directories near and above the 259 characters that Windows allows, and above the
// system's own path limit: the absolute path is tried first and the relative fallback reaches
// the file at any depth, so every one loads and cleans up.
TEST(HostileFiles, LongCurrentDirectory)
{
    for (const size_t nLength : {258u, 259u, 260u, 300u, 4200u}) {
        SCOPED_TRACE(nLength);
        ExpectPassesInChild([nLength] {
            ScopedWorkDir dir;
            std::vector<std::string> components;
            size_t nHave = dir.Path().size();
            ASSERT_LT(nHave + 2, nLength);
            while (nHave < nLength) {
                const size_t nNeed = nLength - nHave;  // each step adds '/' and a name
                size_t nName = nNeed - 1 <= 200 ? nNeed - 1 : (nNeed - 201 < 2 ? 150 : 200);
                components.emplace_back(nName, static_cast<char>('a' + components.size() % 26));
                ASSERT_EQ(mkdir(components.back().c_str(), 0700), 0);
                ASSERT_EQ(chdir(components.back().c_str()), 0);
                nHave += 1 + nName;
            }
            if (nLength < 4096) {
                char szCwd[4096];
                ASSERT_NE(getcwd(szCwd, sizeof szCwd), nullptr);
                ASSERT_EQ(std::strlen(szCwd), nLength);
            }

            WriteFile("DeviceInfo", MakeDeviceInfo(kIniV2));
            EXPECT_TRUE(Refresh());
            EXPECT_EQ(Listing(), kListingV2);
            EXPECT_EQ(Entries(), std::set<std::string>{"DeviceInfo"});

            // Removed step by step: whole paths this long are refused by the system.
            ASSERT_EQ(unlink("DeviceInfo"), 0);
            for (auto it = components.rbegin(); it != components.rend(); ++it) {
                ASSERT_EQ(chdir(".."), 0);
                ASSERT_EQ(rmdir(it->c_str()), 0);
            }
        });
    }
}
