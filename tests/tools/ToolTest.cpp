// The deviceinfo tool run as a process: each command's output and exit code, check's findings,
// pack and unpack, bad input, and that no temporary file outlives a run or a signal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceInfoParser.h"
#include "crypto/DeviceInfoDecoder.h"
#include "support/TestSupport.h"
#include "table/SharedState.h"

using namespace dip;  // the library's internals

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Runs the deviceinfo command-line tool as a real child process and compares its exit code,
// standard output and standard error, often byte for byte, with written-out texts or with what the
// library answers for the same file. Spawn forks the child with pipes, Wait drains them and reaps
// it, and the fixture's Run joins the two and then checks that no temporary file remains. Tests
// that must act while the tool still runs, by a signal or a closed pipe, call Spawn themselves,
// and those that need a terminal use StartOnTerminal and CTerminalRun. Children inherit the
// environment and current directory of the test process, so SetUp has to prepare both before
// anything is started.
struct CRun
{
    int nExit = -1;    // exit code, or -1 when a signal ended the process
    // The signal that ended the process, or 0 when it exited by itself. Wait fills either this or
    // nExit: a tool ended by SIGTERM gives nSignal == SIGTERM while nExit keeps its -1.
    int nSignal = 0;
    std::string strOut;
    std::string strErr;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// How a child starts: its standard input (a pipe holding strStdin, else /dev/null), its umask.
struct CStart
{
    // Borrowed, so the string must live until Spawn returns. Null and empty differ: null gives the
    // child /dev/null, an empty string gives it a pipe that is at its end at once.
    const std::string* pStdin = nullptr;
    int nUmask = -1;  // -1: the parent's
};

// Starts the tool (or, when vecArgs[0] is "/bin/sh", a shell line); pipes for stdout and stderr.
pid_t Spawn(const std::vector<std::string>& vecArgs, const Env& env, int& fdOut, int& fdErr,
            const CStart& start = CStart())
{
    // In each pair index 0 is the read end and 1 the write end. The child keeps aOut[1], aErr[1]
    // and aIn[0], the parent keeps the opposite ends.
    int aOut[2], aErr[2], aIn[2];
    if (pipe(aOut) != 0 || pipe(aErr) != 0 || pipe(aIn) != 0)
        return -1;
    if (start.pStdin != nullptr) {
        // The input is written before the fork, when nobody reads the pipe yet, so it has to fit
        // the pipe's buffer whole or the write would block for ever. Linux gives a pipe 64 KiB by
        // default; this asks for 1 MiB.
        fcntl(aIn[1], F_SETPIPE_SZ, 1 << 20);
        if (write(aIn[1], start.pStdin->data(), start.pStdin->size()) !=
            static_cast<ssize_t>(start.pStdin->size()))
            return -1;
    }
    // Closed before the fork, so neither process holds a write end afterwards and the tool meets
    // the end of its input after the last byte. Were one left open, a tool reading standard input
    // would wait for ever.
    close(aIn[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        if (start.pStdin != nullptr) {
            dup2(aIn[0], 0);
        } else {
            // With no input given the child reads an immediate end of file instead of the terminal
            // the tests were started from, so a question the tool asks cannot hang the run.
            const int fdNull = open("/dev/null", O_RDONLY);
            dup2(fdNull, 0);
        }
        dup2(aOut[1], 1);
        dup2(aErr[1], 2);
        // The child must drop the read ends too. If it kept aOut[0], the pipe would still have a
        // reader after the parent closed its own, and the tool would block instead of getting
        // SIGPIPE in the closed-pipe test.
        close(aOut[0]);
        close(aErr[0]);
        close(aOut[1]);
        close(aErr[1]);
        close(aIn[0]);
        // Set in the child alone, so the files the test process itself creates keep their modes.
        // The marker for "leave it" is -1 because 0 is a valid umask.
        if (start.nUmask >= 0)
            umask(static_cast<mode_t>(start.nUmask));
        signal(SIGPIPE, SIG_IGN);  // as a careless parent leaves it: the tool must restore it
        // These are laid over the inherited environment and replace variables of the same name;
        // TMPDIR from SetUp stays unless a case names it.
        for (const auto& var : env)
            setenv(var.first.c_str(), var.second.c_str(), 1);
        // Shell lines find the tool through this variable. It is set after the case's own
        // variables, so a case cannot redirect it.
        setenv("DIP_TOOL", DIP_TOOL_PATH, 1);
        std::vector<char*> argv;
        static char szTool[] = DIP_TOOL_PATH;
        // A first argument starting with the five characters "/bin/" means the vector is a whole
        // command, such as /bin/bash -c LINE, and is run as it stands. Anything else is an
        // argument list for the tool, which gets the tool's path in front as argv[0]. An empty
        // vector is the tool without arguments.
        const bool bShell = !vecArgs.empty() && vecArgs[0].compare(0, 5, "/bin/") == 0;
        if (!bShell)
            argv.push_back(szTool);
        // The pointers borrow the strings of vecArgs; they need to last only until execv replaces
        // the process image.
        for (const std::string& strArg : vecArgs)
            argv.push_back(const_cast<char*>(strArg.c_str()));
        argv.push_back(nullptr);
        execv(bShell ? vecArgs[0].c_str() : szTool, argv.data());
        // Reached only when execv failed. _exit leaves without running the exit handlers and
        // buffer flushes copied from the test process, and 127 is the code a shell gives for a
        // command it cannot run.
        _exit(127);
    }
    // The parent gives up the child's ends. Wait reads until end of file, and that comes only when
    // the last write end is closed, the parent's copies included.
    close(aIn[0]);
    close(aOut[1]);
    close(aErr[1]);
    // Both read ends now belong to the caller: Wait closes them at end of file, and a test that
    // does not call Wait has to close them itself.
    fdOut = aOut[0];
    fdErr = aErr[0];
    return pid;
}

// Collects both streams at once and then reaps the child. Reading one stream to its end first
// could lock up: a child that fills the other pipe's buffer blocks, and never closes the one being
// read. The end of a stream comes when its last holder closes it, so a background process of a
// shell line that keeps it open delays the return as well.
CRun Wait(pid_t pid, int fdOut, int fdErr)
{
    CRun run;
    pollfd aPoll[2] = {{fdOut, POLLIN, 0}, {fdErr, POLLIN, 0}};
    std::string* apTarget[2] = {&run.strOut, &run.strErr};
    int nOpen = 2;
    while (nOpen > 0) {
        // There is no time limit here: the loop waits as long as the child keeps a stream open. A
        // failing poll ends the collecting, but the child is still waited for below.
        if (poll(aPoll, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // poll skips an entry whose descriptor is negative and reports 0 for it, so a finished
            // stream can stay in the array. Any event counts, not just POLLIN, since a closed pipe
            // may report POLLHUP alone.
            if (aPoll[i].fd < 0 || aPoll[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(aPoll[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                apTarget[i]->append(buffer, static_cast<size_t>(n));
            } else {
                // End of file and a read error are treated alike: the stream is finished, and the
                // loop ends once both are.
                close(aPoll[i].fd);
                aPoll[i].fd = -1;
                --nOpen;
            }
        }
    }
    int nStatus = 0;
    // Safe from a deadlock at this place because both pipes have been read out, so the child
    // cannot be stuck in a write.
    waitpid(pid, &nStatus, 0);
    if (WIFEXITED(nStatus))
        run.nExit = WEXITSTATUS(nStatus);
    else if (WIFSIGNALED(nStatus))
        run.nSignal = WTERMSIG(nStatus);
    return run;
}

// A process on a terminal of its own (a pseudo-terminal, 24x80): it is the session leader and in
// the terminal's foreground process group, as a command started by a shell is.
struct CTerminalRun
{
    pid_t pid = -1;
    // The terminal's controlling side. It turns -1 once the other side has closed or End has
    // finished; Read then just lets its time pass.
    int fdMaster = -1;
    std::string strScreen;  // everything it wrote to the terminal, "\r\n" made "\n"

    // Reads what the terminal shows for up to nMs milliseconds, or until strWanted has shown.
    bool Read(int nMs, const std::string& strWanted = std::string())
    {
        // A steady clock, so a change of the system time during the test neither cuts the wait
        // short nor stretches it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
        // The text is searched in everything gathered so far, not only in what this call reads,
        // because strScreen is never cleared. Waiting for a word the terminal showed earlier
        // therefore returns at once. With an empty strWanted the loop ends by time alone.
        while (strWanted.empty() || strScreen.find(strWanted) == std::string::npos) {
            const auto now = std::chrono::steady_clock::now();
            // Running out of time is success when nothing was asked for, and failure when
            // strWanted did not show.
            if (now >= end)
                return strWanted.empty();
            if (fdMaster < 0) {  // nothing more to read: only the time passes
                std::this_thread::sleep_for(end - now);
                return strWanted.empty();
            }
            pollfd p = {fdMaster, POLLIN, 0};
            // The cast cuts fractions off, so with 0.4 ms left it gives 0, and poll would return
            // at once and spin until the deadline; adding 1 makes that a wait of 1 ms. A timeout
            // or an interrupted poll goes back to the deadline test.
            if (poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fdMaster, buffer, sizeof(buffer));
            // Linux reports the closed other side of a pseudo-terminal as a read error (EIO)
            // rather than as 0 bytes, so both mean the end.
            if (n <= 0) {  // the other side is closed
                close(fdMaster);
                fdMaster = -1;
                continue;
            }
            // The terminal driver writes a line end as CR LF. The LF is compared with the last
            // byte of strScreen rather than of the buffer, so a pair split over two reads is
            // joined as well: "a\r" and then "\nb" gives "a\nb". A CR without LF stays, and
            // HasRawControl reports it.
            for (ssize_t i = 0; i < n; ++i)
                if (!(buffer[i] == '\n' && !strScreen.empty() && strScreen.back() == '\r'))
                    strScreen += buffer[i];
                else
                    strScreen.back() = '\n';
        }
        return true;
    }

    // Sends the bytes as if typed: "\r" is the Enter key, "\x1b" Escape. The descriptor must still
    // be open. A failed ASSERT leaves this helper only, and the calling test goes on.
    void Type(const std::string& strKeys)
    {
        ASSERT_EQ(write(fdMaster, strKeys.data(), strKeys.size()), static_cast<ssize_t>(strKeys.size()));
    }

    // Waits for the end, reading the terminal meanwhile; the wait status, or -1 after nMs.
    int End(int nMs, const std::string& strKeysMeanwhile = std::string())
    {
        // The time is counted in nominal steps of 100 ms, the length of the Read at the end of
        // each round, not by a clock; nMs is thus an approximate limit.
        for (int nWaited = 0; nWaited < nMs; nWaited += 100) {
            int nStatus = 0;
            // WNOHANG makes this a question rather than a wait. Once it answers with the pid the
            // process is reaped, and neither the pid nor a second waitpid may be used for it.
            if (waitpid(pid, &nStatus, WNOHANG) == pid) {
                // A last short read picks up what the process wrote just before it ended; without
                // it the closing message could be missing from strScreen.
                Read(50);
                if (fdMaster >= 0)
                    close(fdMaster);
                fdMaster = -1;
                return nStatus;
            }
            // The keys are sent at 0, 500, 1000 ms and so on, since an editor busy with a signal
            // may discard or not yet read the first ones.
            if (!strKeysMeanwhile.empty() && fdMaster >= 0 && nWaited % 500 == 0)
                Type(strKeysMeanwhile);
            // This paces the loop and also empties the terminal: a process whose output nobody
            // reads would block and never end.
            Read(100);
        }
        // The process still runs and has not been reaped, so the caller has to kill it and wait
        // for it.
        return -1;
    }
};

// Starts the tool on a terminal; env is set in the child, besides TERM=xterm.
CTerminalRun StartOnTerminal(const std::vector<std::string>& vecArgs, const Env& env)
{
    CTerminalRun run;
    winsize size = {24, 80, 0, 0};
    // forkpty makes the terminal and forks; the child has it as standard input, output and error,
    // so data and messages arrive mixed in strScreen. If it fails the pid is -1, which the tests
    // rule out before they go on.
    run.pid = forkpty(&run.fdMaster, nullptr, nullptr, &size);
    if (run.pid == 0) {
        // Set before the case's variables, so a case may still choose another terminal type.
        setenv("TERM", "xterm", 1);
        for (const auto& var : env)
            setenv(var.first.c_str(), var.second.c_str(), 1);
        std::vector<char*> argv;
        static char szTool[] = DIP_TOOL_PATH;
        argv.push_back(szTool);
        for (const std::string& strArg : vecArgs)
            argv.push_back(const_cast<char*>(strArg.c_str()));
        argv.push_back(nullptr);
        execv(szTool, argv.data());
        _exit(127);
    }
    return run;
}

// Whether str holds a control byte other than TAB and LF that a terminal would obey: C0, DEL,
// and C1, which is U+0080-U+009F for a UTF-8 terminal (bUtf8) and the bytes 0x80-0x9F for any
// other (the texts of the tests hold no other non-ASCII character).
bool HasRawControl(const std::string& str, bool bUtf8 = false)
{
    for (size_t i = 0; i < str.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(str[i]);
        // TAB and LF are ordinary in the tool's output and pass. A carriage return counts as a
        // control, because it would let text overwrite the start of its line.
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
            return true;
        // In UTF-8 the C1 controls are the byte C2 followed by 80-9F, that is by a byte whose top
        // three bits are 100. C2 9B is caught; C2 A0, a no-break space, is not, as A0 & E0 is A0.
        // For another terminal the single byte 9B is the control, and C2 before it is harmless.
        if (bUtf8 ? c == 0xC2 && i + 1 < str.size() && (static_cast<unsigned char>(str[i + 1]) & 0xE0) == 0x80
                  : c >= 0x80 && c <= 0x9F)
            return true;
    }
    return false;
}

std::string Fixture(const char* pszName)
{
    return ReadFile(std::string(DIP_TOOL_FIXTURES) + "/" + pszName);
}

// Gives bare names, hidden files included, without "." and "..". The order is whatever the file
// system yields, so a caller comparing more than one name has to sort first.
std::vector<std::string> Entries(const std::string& strDir)
{
    std::vector<std::string> vec;
    for (const auto& entry : fs::directory_iterator(strDir))
        vec.push_back(entry.path().filename().string());
    return vec;
}

// Every test works in a fresh directory holding DeviceInfo (the Devices.ini fixture, encrypted by
// OpenSSL with the default key) and gives the tool a private TMPDIR that must be empty after
// every run.
class ToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The private temporary directory lies inside the work directory, which is why listings of
        // the work directory in later tests expect an entry "tmp".
        m_strTmp = m_dir.File("tmp");
        fs::create_directory(m_strTmp);
        // Set in the test process itself, so children started by any helper inherit it, whether
        // through Spawn, a shell line or a terminal.
        setenv("TMPDIR", m_strTmp.c_str(), 1);
        // A key exported in the shell that runs the tests would otherwise replace the default key
        // and make the files unreadable to the tool.
        unsetenv("DEVICEINFO_KEY");
        WriteFile(m_dir.File("DeviceInfo"), testsupport::MakeDeviceInfo(Fixture("Devices.ini")));
    }

    // Starts the tool, waits for its end and then looks for leftovers; that order matters, as a
    // running tool may rightly hold temporary files. Use it for runs that need no interference,
    // and Spawn with Wait when something has to happen in between.
    CRun Run(const std::vector<std::string>& vecArgs, const Env& env = {}, const CStart& start = CStart())
    {
        int fdOut = -1, fdErr = -1;
        const pid_t pid = Spawn(vecArgs, env, fdOut, fdErr, start);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot stand in a function that returns a CRun.
        EXPECT_GT(pid, 0);
        CRun run = Wait(pid, fdOut, fdErr);
        ExpectNoLeftovers();
        return run;
    }

    // A bash line, with $DIP_TOOL the tool.
    CRun Shell(const std::string& strLine, const CStart& start = CStart())
    {
        // Bash by name and not sh, since the lines use process substitution, arrays and
        // PIPESTATUS. The leftover check of Run applies to everything the line started and waited
        // for.
        return Run({"/bin/bash", "-c", strLine}, {}, start);
    }

    // Looks at the private TMPDIR and also for a DeviceInfo.ini in the work directory. A test that
    // needs a file of that name must therefore put it into a subdirectory. Failures are not fatal,
    // so the test goes on and shows its other results too.
    void ExpectNoLeftovers()
    {
        EXPECT_TRUE(Entries(m_strTmp).empty()) << "temporary files left behind";
        EXPECT_FALSE(testsupport::FileExists(m_dir.File("DeviceInfo.ini")));
    }

    std::string File(const char* pszName) { return m_dir.File(pszName); }

    testsupport::ScopedWorkDir m_dir;
    std::string m_strTmp;
};

// --- list, get, audio, show -------------------------------------------------------------------

TEST_F(ToolTest, ListPrintsTheIdsInTableOrder)
{
    // Ids come sorted, not in file order: "VEN" is before "VID" as 'E' is less than 'I', and
    // VID_0BDA is before VID_ABCD as '0' is less than 'A'.
    const std::string strExpected =
        "VEN_1234&DEV_5678&SUBSYS_9ABC1234\nVID_0BDA&PID_58F4\nVID_ABCD&PID_1234\n";
    // Without a file argument the tool takes DeviceInfo in the current directory, so both forms
    // must print the same.
    for (const std::vector<std::string>& vecArgs :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"list", File("DeviceInfo")}}) {
        const CRun run = Run(vecArgs);
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        EXPECT_EQ(run.strOut, strExpected);
        EXPECT_EQ(run.strErr, "");
    }

    // The same ids, in the same order, as the library's own listing in this directory.
    CDeviceInfoParser parser;
    char szIds[1024] = {};
    ASSERT_TRUE(parser.GetAllDevicePnpId(szIds, sizeof(szIds)));
    // The library ends each id with a comma where the tool ends it with a newline, so turning each
    // newline into a comma, the last one too, gives the library's string.
    std::string strJoined = strExpected;
    for (char& c : strJoined)
        if (c == '\n')
            c = ',';
    EXPECT_EQ(szIds, strJoined);
}

// A query put both to the tool and to the library. Exit code 0 stands for the library's true; any
// other row has to print nothing on standard output while the library answers false.
struct QueryCase
{
    const char* pszCommand;
    const char* pszWhat;  // device path or endpoint name
    const char* pszKey;
    int nExit;
    const char* pszOut;
    const char* pszErr;  // expected in standard error; "" for none at all
};

// An id is found in any letter case and told in upper case, while a key must match exactly. A PCI
// path without its SUBSYS part yields no id, nor does a PID put before the VID. For audio the name
// is taken from the parentheses, without a leading "2- ", and compared without regard to case.
const QueryCase kQueries[] = {
    {"get", "\\\\?\\usb#vid_abcd&pid_1234&mi_00#6&1a2b3c4d&0&0000#{65e8773d}", "FriendlyName", 0,
     "Some Box\n", ""},
    {"get", "\\\\?\\pci#ven_1234&dev_5678&subsys_9abc1234&rev_01#4&1a2b&0&00e0", "FriendlyName", 0,
     "Some Card\n", ""},
    {"get", "VID_0BDA&PID_58F4", "CaptureFilterName", 0, "Other Grabber\n", ""},
    {"get", "vid_0bda&pid_58f4", "friendlyname", 1, "",
     "device VID_0BDA&PID_58F4 has no setting 'friendlyname' (keys are case-sensitive: it has "
     "'FriendlyName')"},
    {"get", "\\\\?\\usb#vid_ffff&pid_0001", "FriendlyName", 1, "", "no device VID_FFFF&PID_0001"},
    {"get", "\\\\?\\pci#ven_1234&dev_5678&rev_01", "FriendlyName", 1, "", "no device id in"},
    {"get", "pid_1234&vid_abcd", "FriendlyName", 1, "", "no device id in"},
    // The first record in id order whose filter name holds the name decides: the PCI card.
    {"audio", "Microphone (Some Capture Device)", "FriendlyName", 0, "Some Card\n", ""},
    {"audio", "Line (2- some capture device)", "Resolution", 1, "",
     "device VEN_1234&DEV_5678&SUBSYS_9ABC1234, the first whose CaptureFilterName contains 'some "
     "capture device', has no setting 'Resolution'"},
    {"audio", "Line (2- Other Grabber)", "FriendlyName", 0, "Other Stick\n", ""},
    {"audio", "Speakers (Nothing Here)", "FriendlyName", 1, "",
     "no device's CaptureFilterName contains 'Nothing Here'"},
    {"audio", "Line (X)", "FriendlyName", 1, "", "no device name in the endpoint name"},
    {"get", "VID_0BDA&PID_58F4", "", 1, "", "the key is empty, so GetDeviceInfo answers false"},
    {"audio", "Line (2- Other Grabber)", "", 1, "", "the key is empty, so GetAudioDeviceInfo answers false"},
};

TEST_F(ToolTest, GetAndAudioAnswerWhatTheLibraryAnswers)
{
    // One parser serves all rows, so the library's table is loaded from the same file the tool
    // reads anew in each run.
    CDeviceInfoParser parser;  // the library itself, on the same file in the same directory
    for (const QueryCase& c : kQueries) {
        SCOPED_TRACE(std::string(c.pszCommand) + " " + c.pszWhat + " " + c.pszKey);
        const CRun run = Run({c.pszCommand, c.pszWhat, c.pszKey});
        EXPECT_EQ(run.nExit, c.nExit) << run.strErr;
        EXPECT_EQ(run.strOut, c.pszOut);
        // An empty pszErr demands that standard error be empty; any other text is searched for
        // behind the file's prefix, so a row may give just the start of a message.
        if (*c.pszErr == '\0')
            EXPECT_EQ(run.strErr, "");
        else
            EXPECT_NE(run.strErr.find(std::string("deviceinfo: DeviceInfo: ") + c.pszErr),
                      std::string::npos)
                << run.strErr;

        // The library takes char* arguments, so the literals are copied into strings that can be
        // written to. For the empty key &strKey[0] points at the terminating zero, which makes it
        // a valid empty C string.
        std::string strWhat = c.pszWhat, strKey = c.pszKey;
        char szOut[256] = {};
        const bool bLibrary =
            std::string(c.pszCommand) == "get"
                ? parser.GetDeviceInfo(&strWhat[0], &strKey[0], szOut, sizeof(szOut))
                : parser.GetAudioDeviceInfo(&strWhat[0], &strKey[0], szOut, sizeof(szOut));
        // Ties the two together without regard to the table's expectation: success must agree, and
        // so must the value, to which the tool adds a newline.
        EXPECT_EQ(bLibrary, run.nExit == 0);
        EXPECT_EQ(bLibrary ? std::string(szOut) + "\n" : std::string(), run.strOut);
    }
}

// --explain tells what the query itself found: the id the path gave, or the device name cut from
// the endpoint name, the records whose CaptureFilterName the walk compared, in its order, and the
// one that matched; each record with the line of its section.
TEST_F(ToolTest, ExplainTellsTheIdAndTheMatchedRecordWithTheirLines)
{
    // Standard error is compared whole here, so the order of the explanations counts as well:
    // first what was cut from the argument, then the records compared, then the match or the
    // reason for none.
    const struct
    {
        std::vector<std::string> vecArgs;
        int nExit;
        const char* pszOut;
        const char* pszErr;  // exactly, "deviceinfo: DeviceInfo" written as "@"
    } kCases[] = {
        {{"get", "--explain", "\\\\?\\pci#ven_1234&dev_5678&subsys_9abc1234&rev_01", "FriendlyName"}, 0,
         "Some Card\n", "@:7: the path holds the device id VEN_1234&DEV_5678&SUBSYS_9ABC1234\n"},
        {{"get", "--explain", "\\\\?\\usb#vid_ffff&pid_0001", "FriendlyName"}, 1, "",
         "@: the path holds the device id VID_FFFF&PID_0001\n@: no device VID_FFFF&PID_0001 in the table\n"},
        {{"get", "--explain", "pid_1234&vid_abcd", "FriendlyName"}, 1, "",
         "@: the path holds no device id\n"
         "@: no device id in 'pid_1234&vid_abcd' (a path holds VID_vvvv&PID_pppp or "
         "VEN_vvvv&DEV_dddd&SUBSYS_ssssssss)\n"},
        {{"audio", "DeviceInfo", "Line (2- Other Grabber)", "FriendlyName", "--explain"}, 0, "Other Stick\n",
         "@: device name cut from the endpoint name: 'Other Grabber'\n"
         "@: compared the CaptureFilterName of 2 records in id order: VEN_1234&DEV_5678&SUBSYS_9ABC1234, "
         "VID_0BDA&PID_58F4\n"
         "@:11: matched record VID_0BDA&PID_58F4 (CaptureFilterName 'Other Grabber')\n"},
        // Both filter names hold it: the walk stops at the first id.
        {{"audio", "--explain", "Microphone (some capture device)", "FriendlyName"}, 0, "Some Card\n",
         "@: device name cut from the endpoint name: 'some capture device'\n"
         "@: compared the CaptureFilterName of 1 record in id order: VEN_1234&DEV_5678&SUBSYS_9ABC1234\n"
         "@:7: matched record VEN_1234&DEV_5678&SUBSYS_9ABC1234 (CaptureFilterName 'Some Capture Device Pro')\n"},
        {{"audio", "--explain", "Speakers (Nothing Here)", "FriendlyName"}, 1, "",
         "@: device name cut from the endpoint name: 'Nothing Here'\n"
         "@: compared the CaptureFilterName of 3 records in id order: VEN_1234&DEV_5678&SUBSYS_9ABC1234, "
         "VID_0BDA&PID_58F4, VID_ABCD&PID_1234\n"
         "@: no record's CaptureFilterName contains it\n"
         "@: no device's CaptureFilterName contains 'Nothing Here'\n"},
        {{"audio", "--explain", "Line (X)", "FriendlyName"}, 1, "",
         "@: the endpoint name holds no device name\n"
         "@: no device name in the endpoint name 'Line (X)'\n"},
    };
    for (const auto& c : kCases) {
        // The trace reads the third argument, so a new row needs at least three.
        SCOPED_TRACE(c.vecArgs[0] + " " + c.vecArgs[2]);
        const CRun run = Run(c.vecArgs);
        EXPECT_EQ(run.nExit, c.nExit);
        EXPECT_EQ(run.strOut, c.pszOut);
        std::string strErr = c.pszErr;
        // Each "@" is written out as the tool's prefix. The replacement holds no "@", so the loop
        // ends, but an expected message cannot contain a literal one.
        for (size_t nAt; (nAt = strErr.find('@')) != std::string::npos;)
            strErr.replace(nAt, 1, "deviceinfo: DeviceInfo");
        EXPECT_EQ(run.strErr, strErr);
    }
}

TEST_F(ToolTest, ShowPrintsSettingsAsIniAndAsJson)
{
    // The whole table as INI text: ids sorted, the keys of each sorted too, a blank line between
    // sections and none after the last.
    CRun run = Run({"show"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut,
              "[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\n"
              "CaptureFilterName=Some Capture Device Pro\n"
              "FriendlyName=Some Card\n"
              "\n"
              "[VID_0BDA&PID_58F4]\n"
              "CaptureFilterName=Other Grabber\n"
              "FriendlyName=Other Stick\n"
              "\n"
              "[VID_ABCD&PID_1234]\n"
              "CaptureFilterName=Some Capture Device\n"
              "FriendlyName=Some Box\n"
              "Resolution=1920x1080\n");

    // Ids given as ids or as device paths, in the order given; the file named first.
    run = Run({"show", "--json", File("DeviceInfo"), "vid_abcd&pid_1234", "\\\\?\\usb#vid_0bda&pid_58f4#x"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    // "file" repeats the argument as it was given, here a full path. The devices follow the order
    // of the arguments, not of the table, so VID_ABCD comes before VID_0BDA.
    EXPECT_EQ(run.strOut,
              "{\n"
              "  \"file\": \"" + File("DeviceInfo") + "\",\n"
              "  \"loadSucceeded\": true,\n"
              "  \"devices\": [\n"
              "    {\"id\": \"VID_ABCD&PID_1234\", \"settings\": {\"CaptureFilterName\": \"Some "
              "Capture Device\", \"FriendlyName\": \"Some Box\", \"Resolution\": \"1920x1080\"}},\n"
              "    {\"id\": \"VID_0BDA&PID_58F4\", \"settings\": {\"CaptureFilterName\": \"Other "
              "Grabber\", \"FriendlyName\": \"Other Stick\"}}\n"
              "  ]\n"
              "}\n");

    run = Run({"show", "VID_FFFF&PID_0001", "VID_ABCD&PID_1234"});
    // One unknown id is enough for exit code 1, yet the ids that exist are still printed. The
    // complaint goes to standard error, so standard output stays valid INI text.
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.strOut, "[VID_ABCD&PID_1234]\nCaptureFilterName=Some Capture Device\n"
                          "FriendlyName=Some Box\nResolution=1920x1080\n");
    EXPECT_EQ(run.strErr, "deviceinfo: DeviceInfo: no device VID_FFFF&PID_0001 in the table\n");
}

// Each value's JSON text written out: well-formed UTF-8 passes, quotes and backslashes are
// escaped, C0 controls, DEL and the C1 controls (U+0080-U+009F) become \u00XX, and every byte
// that is not part of well-formed UTF-8 (a Latin-1 byte, an overlong form, a surrogate, a code
// point past U+10FFFF, a cut sequence) is written as \u00XX, the byte read as Latin-1.
TEST_F(ToolTest, JsonEscapesQuotesControlsAndNonUtf8Bytes)
{
    const struct
    {
        const char* pszValue;  // the bytes in the INI text
        const char* pszJson;   // the JSON string show --json writes for them
    } kValues[] = {
        {"plain text", "\"plain text\""},
        {"a \"quoted\" \\ back\\slash", "\"a \\\"quoted\\\" \\\\ back\\\\slash\""},
        {"x\x01y\x1Bz\x7Fw\tv", "\"x\\u0001y\\u001bz\\u007fw\\u0009v\""},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"c1 \xC2\x80 \xC2\x9F nbsp \xC2\xA0.", "\"c1 \\u0080 \\u009f nbsp \xC2\xA0.\""},
        {"latin Caf\xE9", "\"latin Caf\\u00e9\""},
        {"overlong \xC0\xAF \xE0\x80\x80", "\"overlong \\u00c0\\u00af \\u00e0\\u0080\\u0080\""},
        {"surrogate \xED\xA0\x80 beyond \xF4\x90\x80\x80 \xF5",
         "\"surrogate \\u00ed\\u00a0\\u0080 beyond \\u00f4\\u0090\\u0080\\u0080 \\u00f5\""},
        {"cut \xE2\x82", "\"cut \\u00e2\\u0082\""},
    };
    // The settings are printed in key order. "CaptureFilterName" sorts before the K keys added
    // below, so the expected text can be built in the same pass as the input.
    std::string strIni = "[VID_ABCD&PID_1234]\nCaptureFilterName=Cam\n";
    std::string strSettings = "\"CaptureFilterName\": \"Cam\"";
    for (size_t i = 0; i < sizeof(kValues) / sizeof(kValues[0]); ++i) {
        // The keys are K01 to K09, which sort in the order of the rows. A tenth row would get
        // "K010", which sorts between K01 and K02 and no longer matches the order in strSettings.
        const std::string strKey = "K0" + std::to_string(i + 1);
        strIni += strKey + "=" + kValues[i].pszValue + "\n";
        strSettings += ", \"" + strKey + "\": " + kValues[i].pszJson;
    }
    WriteFile(File("DeviceInfo"), testsupport::MakeDeviceInfo(strIni));
    const CRun run = Run({"show", "--json"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut,
              "{\n"
              "  \"file\": \"DeviceInfo\",\n"
              "  \"loadSucceeded\": true,\n"
              "  \"devices\": [\n"
              "    {\"id\": \"VID_ABCD&PID_1234\", \"settings\": {" + strSettings + "}}\n"
              "  ]\n"
              "}\n");
}

TEST_F(ToolTest, KeyComesFromTheOptionThenTheSettingThenTheDefault)
{
    // A file that only the second key opens. Listing it without a key has to fail first, or the
    // successes that follow would prove nothing about where the key came from.
    WriteFile(File("Other"), testsupport::EncryptEcb(Fixture("Devices.ini"),
                                                     testsupport::KeyFromText("AnotherKeyText16")));
    CRun run = Run({"list", "Other"});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.strErr, "deviceinfo: Other: decrypts to binary data, not INI text: the wrong key (check "
                          "--key, --key-file, --key-hex or DEVICEINFO_KEY), or not a DeviceInfo file\n");

    run = Run({"list", "Other", "--key", "AnotherKeyText16"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    // 34 characters are the first id and its newline: 33 for VEN_1234&DEV_5678&SUBSYS_9ABC1234 and
    // one for the line end.
    EXPECT_EQ(run.strOut.substr(0, 34), "VEN_1234&DEV_5678&SUBSYS_9ABC1234\n");

    run = Run({"get", "Other", "VID_ABCD&PID_1234", "FriendlyName"},
              {{"DEVICEINFO_KEY", "AnotherKeyText16"}});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, "Some Box\n");

    // The option wins over the setting.
    run = Run({"get", "--key=" + testsupport::DefaultKeyText(), "VID_ABCD&PID_1234", "FriendlyName"},
              {{"DEVICEINFO_KEY", "AnotherKeyText16"}});
    // The environment names a key that does not fit this file, so the run can succeed only if the
    // option was preferred.
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, "Some Box\n");
}

TEST_F(ToolTest, AFileTheLoadRejectsIsStillAnsweredFromWhatLoaded)
{
    // "Broken=" has no value, which makes the load answer false although the line before it is
    // loaded.
    WriteFile(File("DeviceInfo"),
              testsupport::MakeDeviceInfo("[VID_ABCD&PID_1234]\nCaptureFilterName=Cam\nBroken=\n"));
    const CRun run = Run({"get", "VID_ABCD&PID_1234", "CaptureFilterName"});
    // The exit code tells whether the query found its value, not whether the load was faultless;
    // the failed load shows as a warning on standard error, apart from the value.
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.strOut, "Cam\n");
    EXPECT_NE(run.strErr.find("deviceinfo: DeviceInfo: warning: the load answers false"),
              std::string::npos)
        << run.strErr;
}

// --- check ------------------------------------------------------------------------------------

struct CheckCase
{
    const char* pszName;
    // A std::string rather than a C string, since the UTF-16 texts contain zero bytes.
    std::string strIni;
    int nExit;
    const char* pszSummary;               // "N errors, M warnings"
    std::vector<std::string> vecFindings;  // ":LINE: error: ..." as it follows the file name
};

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

// A section whose lines overflow its 2048-byte list: 26 bytes for line 2, 46 for each of
// K00..K49 (lines 3-52). The reader keeps 2046 bytes: K00..K42 whole, 42 characters of K43
// (line 46), nothing of K44..K49.
std::string LongSection()
{
    std::string str = "[VID_ABCD&PID_1234]\nCaptureFilterName=Capture\n";
    for (int i = 0; i < 50; ++i)
        str += "K" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "=" + Repeat('v', 41) + "\n";
    return str;
}

// 120 sections of 17-character names (18 bytes listed): the names list keeps 113 whole names,
// 12 characters of the 114th (line 227) and none of the six after it (lines 229-239).
std::string ManySections()
{
    std::string str;
    for (int i = 0; i < 120; ++i) {
        char szName[32];
        std::snprintf(szName, sizeof(szName), "[VID_%04d&PID_1234]\n", i);
        str += std::string(szName) + "CaptureFilterName=C\n";
    }
    return str;
}

const char kHead[] = "[VID_ABCD&PID_1234]\nCaptureFilterName=Cap\n";

// The text in UTF-16 with its byte order mark (ASCII only).
std::string Utf16(const std::string& strAscii, bool bBigEndian)
{
    std::string str = bBigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // Each character becomes two bytes, its own and a zero: 'A' is 41 00 in little-endian and 00
    // 41 in big-endian. That holds for ASCII alone; a higher byte would become some other
    // character or an invalid unit.
    for (const char c : strAscii) {
        str += bBigEndian ? '\0' : c;
        str += bBigEndian ? c : '\0';
    }
    return str;
}

// The texts given to check with what it must say. In these rows an error goes with exit code 1 and
// a load that answers false, while warnings alone leave the code at 0 and the load true. Findings
// are searched for as parts of the output, so a row can stop before the end of a message.
std::vector<CheckCase> CheckCases()
{
    // Limits are tried from both sides where there is one: "A=" with 253 letters is a line of 255
    // characters and passes, "B=" with 254 is one of 256 and is dropped. LF CR counts as a single
    // line end, so each line of that row adds one to the number.
    return {
        {"clean", std::string(kHead) + "Name=" + Repeat('x', 250) + "\n", 0, "0 errors, 0 warnings", {}},
        {"no value", std::string(kHead) + "Name=\n", 1, "1 error, 0 warnings",
         {":3: error: setting 'Name' has no value; the line is dropped and the load answers false"}},
        {"no equals sign", std::string(kHead) + "justaline\n", 1, "1 error, 0 warnings",
         {":3: error: no '=': 'justaline' is no key=value setting"}},
        {"no key", std::string(kHead) + "=Value\n", 1, "1 error, 0 warnings",
         {":3: error: no key before the '=': the loader takes 'Value' as the key"}},
        {"only equals signs", std::string(kHead) + "===\n", 1, "1 error, 0 warnings",
         {":3: error: no key: the line holds only '='"}},
        {"unclosed header", std::string(kHead) + "[VID_0BDA&PID_58F4\n", 1, "1 error, 0 warnings",
         {":3: error: no '=': '[VID_0BDA&PID_58F4' is no key=value setting (a section header needs "
          "its closing ']')"}},
        {"line of 256 characters", std::string(kHead) + "A=" + Repeat('x', 253) + "\nB=" +
                                       Repeat('x', 254) + "\n", 1, "1 error, 0 warnings",
         {":4: error: line of 256 characters: the loader takes at most 255 and drops it"}},
        {"section without lines", std::string(kHead) + "[VID_0BDA&PID_58F4]\n; a comment\n\n", 1,
         "1 error, 0 warnings",
         {":3: error: section [VID_0BDA&PID_58F4] has no lines (blank and ';' comment lines do not "
          "count), so its read answers 0 and the load answers false"}},
        {"repeated key", std::string(kHead) + "Name=First\n\nName = Second\n", 0, "0 errors, 1 warning",
         {":5: warning: key 'Name' repeats line 3: the first value wins ('First'), this one "
          "('Second') is dropped"}},
        {"names merging under upper-casing", "[vid_abcd&pid_1234]\nCaptureFilterName=Cap\n"
                                             "[VID_ABCD&PID_1234]\nOther=1\n", 0, "0 errors, 1 warning",
         {":3: warning: section [VID_ABCD&PID_1234] repeats [vid_abcd&pid_1234] of line 1 (names are "
          "compared upper-cased): only the lines under line 1 are read, the lines under this one are "
          "lost"}},
        {"repeat of an empty section", "[VID_ABCD&PID_1234]\n[VID_ABCD&PID_1234]\nCaptureFilterName=Cap\n",
         1, "2 errors, 0 warnings",
         {":1: error: section [VID_ABCD&PID_1234] has no lines",
          ":2: error: section [VID_ABCD&PID_1234] repeats [VID_ABCD&PID_1234] of line 1 (names are "
          "compared upper-cased): the reader finds that one, which has no lines"}},
        {"names no path produces", "[Some Device]\nCaptureFilterName=Cap\n\n[VID_ABCD&PID_1234&MI_00]\n"
                                   "CaptureFilterName=Cap\n", 0, "0 errors, 2 warnings",
         {":1: warning: section name [Some Device] is no device id (VID_vvvv&PID_pppp or "
          "VEN_vvvv&DEV_dddd&SUBSYS_ssssssss): no device path finds it",
          ":4: warning: section name [VID_ABCD&PID_1234&MI_00] is no device id (VID_vvvv&PID_pppp "
          "or VEN_vvvv&DEV_dddd&SUBSYS_ssssssss): no device path finds it; a path holding it gives "
          "the id VID_ABCD&PID_1234"}},
        {"no CaptureFilterName", "; a device\n[VID_ABCD&PID_1234]\ncapturefiltername=Cap\n", 0,
         "0 errors, 1 warning",
         {":2: warning: device VID_ABCD&PID_1234 has no CaptureFilterName: the audio lookup never "
          "matches it (it has 'capturefiltername'; keys are case-sensitive)"}},
        {"value cut at a second equals sign", std::string(kHead) + "Name=A=B\n", 0, "0 errors, 1 warning",
         {":3: warning: the value of 'Name' ends at the next '=': the loader stores 'A' and drops '=B'"}},
        // What a cut drops is the rest of the line after the value stored, whatever the key holds.
        {"values cut at further equals signs", std::string(kHead) + "=AB=B=C\nBB = B = C\nK==V==W\n", 0,
         "0 errors, 3 warnings",
         {":3: warning: the value of 'AB' ends at the next '=': the loader stores 'B' and drops '=C'",
          ":4: warning: the value of 'BB' ends at the next '=': the loader stores 'B ' and drops '= C'",
          ":5: warning: the value of 'K' ends at the next '=': the loader stores 'V' and drops '==W'"}},
        {"lines before the first header", "Stray=1\n" + std::string(kHead), 0, "0 errors, 1 warning",
         {":1: warning: this line comes before the first section header"}},
        // LF CR ends one line, as CR LF does: every finding has the reader's line number.
        {"LF CR line ends", "; c\n\rStray=1\n\r[VID_ABCD&PID_1234]\n\rCaptureFilterName=Cap\n\rName=A\n\r"
                            "Name=B\n\rBroken=\n\r[vid_abcd&pid_1234]\n\rX=1\n\r", 1, "1 error, 3 warnings",
         {":2: warning: this line comes before the first section header",
          ":6: warning: key 'Name' repeats line 5: the first value wins ('A'), this one ('B') is dropped",
          ":7: error: setting 'Broken' has no value",
          ":8: warning: section [vid_abcd&pid_1234] repeats [VID_ABCD&PID_1234] of line 3"}},
        {"no section at all", "; nothing but a comment\n", 1, "1 error, 0 warnings",
         {": error: no section header found, so the load answers false"}},
        // A cut list makes the load answer false: the host never sets its loaded flag.
        {"lines past a section's list", LongSection(), 1, "1 error, 0 warnings",
         {":46: error: the lines of section [VID_ABCD&PID_1234] do not fit the load's 2048-byte "
          "list: it ends in 'K43=" + Repeat('v', 38) + "' and the lines after it are lost; the load "
          "answers false (a file whose load answers false never sets the library's loaded flag: "
          "every query of the host loads it again) [line-list-cut]"}},
        {"sections past the names list", ManySections(), 1, "2 errors, 0 warnings",
         {":227: error: the load asks for section [VID_0113&PID], a name cut short by the list of "
          "names, finds no such section and answers false [section-empty]",
          ":227: error: the section names do not fit the load's 2048-byte list: it ends in "
          "[VID_0113&PID] (cut from [VID_0113&PID_1234]), and the 6 section(s) after it are never "
          "loaded; the load answers false (a file whose load answers false never sets the "
          "library's loaded flag: every query of the host loads it again) [name-list-cut]"}},
        // Byte order marks load as the library reads them; Windows reads two of them otherwise.
        {"UTF-8 mark before the first header", "\xEF\xBB\xBF" + std::string(kHead), 0,
         "0 errors, 1 warning",
         {":1: warning: the text starts with a UTF-8 byte order mark: this library reads it as "
          "UTF-8 on every platform, the Windows profile functions (which older builds of the DLL "
          "used) read the text as ANSI with the mark in the first line (save as ANSI or UTF-16 "
          "little-endian for them) [bom-utf8]"}},
        {"UTF-16 little-endian", Utf16(std::string(kHead) + "Name=x\n", false), 0,
         "0 errors, 0 warnings", {}},
        {"UTF-16 little-endian, no value", Utf16(std::string(kHead) + "Name=\n", false), 1,
         "1 error, 0 warnings", {":3: error: setting 'Name' has no value"}},
        {"UTF-16 big-endian", Utf16(std::string(kHead), true), 0, "0 errors, 1 warning",
         {":1: warning: the text is UTF-16 big-endian: this library reads it on every platform, "
          "the Windows profile functions (which older builds of the DLL used) do not read it the "
          "same (save as ANSI or UTF-16 little-endian for them) [bom-utf16be]"}},
    };
}

TEST_F(ToolTest, CheckTellsEachFindingWithItsLine)
{
    for (const CheckCase& c : CheckCases()) {
        SCOPED_TRACE(c.pszName);
        WriteFile(File("check.ini"), c.strIni);
        const CRun run = Run({"check", "--ini", "check.ini"});
        EXPECT_EQ(run.nExit, c.nExit) << run.strErr;
        // Without --json the findings and the summary all go to standard error, and standard
        // output stays empty even for a text full of errors.
        EXPECT_EQ(run.strOut, "");
        for (const std::string& strFinding : c.vecFindings)
            EXPECT_NE(run.strErr.find("deviceinfo: check.ini" + strFinding), std::string::npos)
                << strFinding << "\n" << run.strErr;
        // The summary must agree with the exit code: 0 goes with "the load answers true", 1 with
        // "false".
        EXPECT_NE(run.strErr.find(std::string("deviceinfo: check.ini: ") + c.pszSummary +
                                  "; the load answers " + (c.nExit == 0 ? "true" : "false") + "\n"),
                  std::string::npos)
            << run.strErr;
        // These runs use the built-in key, about whose length the tool should say nothing.
        EXPECT_EQ(run.strErr.find("note:"), std::string::npos) << run.strErr;

        // The encrypted file gives the same findings.
        WriteFile(File("check.enc"), testsupport::MakeDeviceInfo(c.strIni));
        const CRun runFile = Run({"check", "check.enc"});
        EXPECT_EQ(runFile.nExit, c.nExit);
        // The two reports may differ in the file's name alone, so the name is exchanged in the
        // first and the whole texts are compared. Line numbers must thus not depend on whether the
        // text came plain or decrypted.
        std::string strSame = run.strErr;
        // Both names have nine characters, and the new one does not contain the old, so the loop
        // comes to an end.
        for (size_t nPos; (nPos = strSame.find("check.ini")) != std::string::npos;)
            strSame.replace(nPos, 9, "check.enc");
        EXPECT_EQ(runFile.strErr, strSame);
    }
}

TEST_F(ToolTest, CheckNamesBinaryDataAndDamagedLengths)
{
    // The wrong key: told once, no findings of the garbage, unless --force.
    CRun run = Run({"check", "--key", "NotTheKeyOfThis!"});
    EXPECT_EQ(run.nExit, 1);
    // The comparison is exact, so it also shows that no finding about the garbage and no summary
    // line follows the one message.
    EXPECT_EQ(run.strErr, "deviceinfo: DeviceInfo: error: decrypts to binary data, not INI text: the wrong "
                          "key (check --key, --key-file, --key-hex or DEVICEINFO_KEY), or not a "
                          "DeviceInfo file; --force lists the findings anyway [not-text]\n");
    // --force lets check go on into the unreadable text; the cause then appears within an ordinary
    // finding and the exit code stays 1.
    run = Run({"check", "--key", "NotTheKeyOfThis!", "--force"});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_NE(run.strErr.find("deviceinfo: DeviceInfo: error: decrypts to binary data, not INI text "
                              "(most likely the wrong key, or not a DeviceInfo file), so the load answers "
                              "false [no-sections]"),
              std::string::npos)
        << run.strErr;

    std::string strDamaged = ReadFile(File("DeviceInfo"));
    // One more byte makes the length no multiple of the 16-byte cipher block, so the tool can name
    // the damaged length as the cause instead of guessing at the key.
    strDamaged += "x";
    WriteFile(File("Damaged"), strDamaged);
    run = Run({"check", "Damaged"});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.strErr, "deviceinfo: Damaged: error: decrypts to binary data, not INI text: not a "
                          "DeviceInfo file (its length, " + std::to_string(strDamaged.size()) +
                          " bytes, is not a multiple of 16); --force lists the findings anyway [not-text]\n");
    // Under --force the odd length is told as a warning of its own and the remaining findings may
    // follow, so only this message is searched for.
    run = Run({"check", "Damaged", "--force"});
    EXPECT_NE(run.strErr.find("deviceinfo: Damaged: warning: its length (" +
                              std::to_string(strDamaged.size()) + " bytes) is not a multiple of 16"),
              std::string::npos)
        << run.strErr;

    run = Run({"check"});  // ./DeviceInfo, clean
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strErr, "deviceinfo: DeviceInfo: 0 errors, 0 warnings; the load answers true\n");
}

// Random bytes of a given size: what a wrong key makes of any file, and files that are no
// DeviceInfo at all.
std::string RandomBytes(size_t nSize, unsigned nSeed)
{
    // The same seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937_64 rng(nSeed);
    std::string str(nSize, '\0');
    // A draw yields eight bytes and the last copy is cut to what is left: for a size of 10 the
    // second round copies two.
    for (size_t i = 0; i < nSize; i += 8) {
        const uint64_t u = rng();
        std::memcpy(&str[i], &u, std::min<size_t>(8, nSize - i));
    }
    return str;
}

// Whatever sections random bytes form, a text that is no INI text is told once, with its cause,
// and each command answers its "no".
TEST_F(ToolTest, NoIniTextIsToldOnceByEveryCommand)
{
    const std::string strWrongKey =
        "decrypts to binary data, not INI text: the wrong key (check --key, --key-file, --key-hex or "
        "DEVICEINFO_KEY), or not a DeviceInfo file";
    const std::string strPlain = "is plain INI text, not a packed file (it decrypts to binary data): pass it "
                                 "as '--ini plain'";
    struct FileCase
    {
        const char* pszName;
        std::string strData;
        std::string strCause;  // the message after "deviceinfo: NAME: "
        bool bAllCommands;     // else list and check only (a large file)
    };
    // 1000 is 62 blocks of 16 and 8 bytes over, so that file is explained by its length and not by
    // the key. The largest file stays below the 64 MiB the tool accepts, so it is read and judged
    // rather than refused.
    const FileCase kFiles[] = {
        {"r1k", RandomBytes(1024, 1), strWrongKey, true},
        {"r1000", RandomBytes(1000, 2),
         "decrypts to binary data, not INI text: not a DeviceInfo file (its length, 1000 bytes, is not a "
         "multiple of 16)", true},
        {"r100k", RandomBytes(100 * 1024, 3), strWrongKey, true},
        {"r2m", RandomBytes(2 << 20, 4), strWrongKey, true},
        {"r60m", RandomBytes(60 << 20, 5), strWrongKey, false},
        {"plain", Fixture("Devices.ini"), strPlain, true},
    };
    struct CommandCase
    {
        std::vector<std::string> vecArgs;  // "F" stands for the file
        int nExit;
        const char* pszAfter;  // what follows the cause on the line
        bool bJson;
    };
    // The commands that only read answer 1; unpack answers 2, as it refuses to write. check --json
    // has no text to follow the cause, since its message lies inside the JSON on standard output.
    const CommandCase kCommands[] = {
        {{"list", "F"}, 1, "", false},
        {{"check", "F"}, 1, "; --force lists the findings anyway [not-text]", false},
        {{"show", "F"}, 1, "", false},
        {{"show", "--json", "F"}, 1, "", false},
        {{"get", "F", "VID_ABCD&PID_1234", "FriendlyName"}, 1, "", false},
        {{"audio", "F", "Line (2- Other Grabber)", "FriendlyName"}, 1, "", false},
        {{"diff", "DeviceInfo", "F"}, 1, "", false},
        {{"check", "--json", "F"}, 1, nullptr, true},
        {{"unpack", "F"}, 2, "; --force writes it anyway", false},
    };
    for (const FileCase& f : kFiles) {
        WriteFile(File(f.pszName), f.strData);
        for (const CommandCase& c : kCommands) {
            std::vector<std::string> vecArgs = c.vecArgs;
            std::replace(vecArgs.begin(), vecArgs.end(), std::string("F"), std::string(f.pszName));
            // The large file goes through the plain list and check alone, which keeps the test's
            // running time in bounds.
            if (!f.bAllCommands && vecArgs != std::vector<std::string>{"list", f.pszName} &&
                vecArgs != std::vector<std::string>{"check", f.pszName})
                continue;
            SCOPED_TRACE(std::string(f.pszName) + ": " + vecArgs[0] + " " + vecArgs[1]);
            const CRun run = Run(vecArgs);
            std::string strCause = f.strCause;
            // The hint to use --ini would be wrong advice for unpack, which has no such option, so
            // the expected message ends before ": pass it".
            if (vecArgs[0] == "unpack" && f.strCause == strPlain)  // it takes no --ini
                strCause = strCause.substr(0, strCause.find(": pass it"));
            EXPECT_EQ(run.nExit, c.nExit);
            // The input is random bytes, so any part of it copied raw into a message would very
            // likely show up here.
            EXPECT_FALSE(HasRawControl(run.strOut)) << run.strOut;
            EXPECT_FALSE(HasRawControl(run.strErr)) << run.strErr;
            if (c.bJson) {
                EXPECT_EQ(run.strErr, "");
                // Exactly one error is counted, the unreadable text itself; errors that the
                // garbage would give are not added to it.
                EXPECT_NE(run.strOut.find("\"errors\": 1,\n  \"warnings\": 0,"), std::string::npos) << run.strOut;
                EXPECT_NE(run.strOut.find("\"code\": \"not-text\", \"message\": \"" + f.strCause), std::string::npos)
                    << run.strOut;
            } else {
                EXPECT_EQ(run.strOut, "");
                EXPECT_EQ(run.strErr, "deviceinfo: " + std::string(f.pszName) + ": " +
                                          (vecArgs[0] == "check" ? "error: " : "") + strCause + c.pszAfter + "\n");
            }
        }
        // Deleted at once, so the files, one of them 60 MiB, do not pile up in the work directory.
        fs::remove(File(f.pszName));
    }
}

// A file whose names, values and lines hold escape sequences, a bell, DEL and C1 controls (as a
// byte and as UTF-8), padded with plain settings so that it still looks like text.
std::string HostileText()
{
    std::string str = "[VID_ABCD&PID_1234]\n"
                      "CaptureFilterName=Cam\x1b[2K\x07 Grabber\n"
                      "FriendlyName=Box\xc2\x9b" "31m\x7f\n"
                      "[\x1b[1A\x1b[2KEVIL\x9b]\n"
                      "CaptureFilterName=x\n"
                      "Title=\x1b]2;owned\x07\n"
                      "Bad\x1b[1A\n";
    for (int i = 0; i < 12; ++i)
        str += "[VID_" + std::to_string(1000 + i) + "&PID_2222]\nCaptureFilterName=Plain " + std::to_string(i) +
               "\nFriendlyName=Nothing to see in this line at all\n";
    return str;
}

// No control byte from a file or an argument reaches a terminal raw: not through any command's
// output, nor through a message or a finding. To a pipe the data goes as it is.
TEST_F(ToolTest, ControlBytesReachNoTerminalRaw)
{
    WriteFile(File("evil.ini"), HostileText());
    WriteFile(File("Evil"), testsupport::MakeDeviceInfo(HostileText()));
    // Controls come from the file's names and values and also from the arguments: a key, an id and
    // a file name. Some of these commands are meant to fail; their exit codes are not compared,
    // only that they exit and what reaches the screen.
    const std::vector<std::vector<std::string>> kCommands = {
        {"list", "Evil"},
        {"show", "Evil"},
        {"show", "--json", "Evil"},
        {"get", "Evil", "VID_ABCD&PID_1234", "FriendlyName"},
        {"get", "Evil", "VID_ABCD&PID_1234", "Friendly\rName\x1b[5m"},
        {"audio", "Evil", "Microphone (Cam)", "FriendlyName"},
        {"diff", "DeviceInfo", "Evil"},
        {"diff", "--json", "DeviceInfo", "Evil"},
        {"check", "Evil"},
        {"check", "--ini", "evil.ini", "--json"},
        {"pack", "evil.ini", "-o", "out", "--force"},
        {"show", "Evil", "VID_FFFF&PID_0001\x1b[8m"},
        {"list", "Evil\x1b[31m"},
    };
    // Which bytes form a C1 control depends on the terminal's encoding, so each command runs in a
    // UTF-8 locale and in the plain C locale.
    for (const char* pszLocale : {"C.UTF-8", "C"}) {
        const bool bUtf8 = std::string(pszLocale) == "C.UTF-8";
        std::string strGet;  // get's value as the terminal shows it
        for (const std::vector<std::string>& vecArgs : kCommands) {
            SCOPED_TRACE(std::string(pszLocale) + ": " + vecArgs[0] + " " + vecArgs[1]);
            CTerminalRun run = StartOnTerminal(vecArgs, {{"LC_ALL", pszLocale}});
            ASSERT_GT(run.pid, 0);
            const int nStatus = run.End(10000);
            // Also fails when End gave up: its -1 is no status of a process that exited.
            ASSERT_TRUE(WIFEXITED(nStatus)) << run.strScreen;
            // An empty screen would pass the check for controls without having shown anything.
            EXPECT_NE(run.strScreen, "");
            EXPECT_FALSE(HasRawControl(run.strScreen, bUtf8)) << run.strScreen;
            // The fourth argument is read for get alone, whose rows here all have four. The other
            // get row asks for a different key and is not kept.
            if (vecArgs[0] == "get" && vecArgs[3] == "FriendlyName")
                strGet = run.strScreen;
            // StartOnTerminal does not go through Run, so the leftover check is made here.
            ExpectNoLeftovers();
        }
        // The form the manual names: \xHH for each byte of a control.
        const std::string strShown = bUtf8 ? "\nBox\\xc2\\x9b31m\\x7f\n" : "\nBox\xc2\\x9b31m\\x7f\n";
        // The screen also shows the warning about the failed load, so only its end is compared;
        // the leading newline makes sure the value has a line of its own. The minimum keeps the
        // subtraction from wrapping when the screen is shorter than expected.
        EXPECT_EQ(strGet.substr(strGet.size() - std::min(strGet.size(), strShown.size())), strShown) << strGet;
    }

    // To pipes the data goes as it is; messages stay escaped.
    CRun run = Run({"get", "Evil", "VID_ABCD&PID_1234", "FriendlyName"});
    EXPECT_EQ(run.nExit, 0);
    // The value is the same as on the terminal above but arrives unescaped, so a program reading
    // the pipe gets the file's own bytes.
    EXPECT_EQ(run.strOut, "Box\xc2\x9b" "31m\x7f\n");
    run = Run({"show", "Evil"}, {{"LC_ALL", "C"}});
    EXPECT_NE(run.strOut.find("[\x1b[1A\x1b[2KEVIL\x9b]\nCaptureFilterName=x\nTitle=\x1b]2;owned\x07\n"),
              std::string::npos)
        << run.strOut;
    EXPECT_FALSE(HasRawControl(run.strErr)) << run.strErr;
    // A redirection to a file is no terminal either, so the id is written with its escape
    // sequences as they are.
    run = Shell("\"$DIP_TOOL\" list Evil > ids");
    EXPECT_NE(ReadFile(File("ids")).find("\x1b[1A\x1b[2KEVIL\x9b\n"), std::string::npos);
    run = Run({"check", "Evil"}, {{"LC_ALL", "C"}});
    // Messages are escaped even though standard error is a pipe here, as they are meant for a
    // reader and may end up on a terminal later.
    EXPECT_NE(run.strErr.find("deviceinfo: Evil:7: error: no '=': 'Bad\\x1b[1A' is no key=value setting"),
              std::string::npos)
        << run.strErr;
    EXPECT_FALSE(HasRawControl(run.strErr)) << run.strErr;
}

// --- pack and unpack --------------------------------------------------------------------------

TEST_F(ToolTest, PackThenUnpackGivesTheInputBackByteForByte)
{
    // The byte E9 is not valid UTF-8 and the line ends are CR LF, so a conversion of text or line
    // ends on the way would show. The closing ';' starts a comment that can be filled to any
    // length without changing the settings.
    const std::string strBase = "[VID_ABCD&PID_1234]\r\nCaptureFilterName=Caf\xE9 Cam\r\n;";
    // The lengths lie around block borders: 64 and 4096 are exact multiples of 16, 65 is one past
    // a border and 79 one short of the next. The first is the shortest the base text allows, with
    // no filler at all.
    for (size_t nLength : {strBase.size() + 1, size_t{64}, size_t{65}, size_t{79}, size_t{4096}}) {
        SCOPED_TRACE(nLength);
        const std::string strIni = strBase + Repeat('c', nLength - strBase.size() - 1) + "\n";
        ASSERT_EQ(strIni.size(), nLength);
        WriteFile(File("in.ini"), strIni);
        // pack and unpack refuse to replace a file without --force, so the outputs of the round
        // before have to go.
        fs::remove(File("packed"));
        fs::remove(File("back.ini"));

        CRun run = Run({"pack", "in.ini", "-o", "packed"});
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        const std::string strPacked = ReadFile(File("packed"));
        // The padding adds 1 to 16 bytes: 64 becomes 80, and so do 65 and 79, while 4096 becomes
        // 4112.
        EXPECT_EQ(strPacked.size(), (nLength / 16 + 1) * 16);  // a whole pad block after 64, 4096
        // The expected bytes come from the test's own encryption, so an error made alike in the
        // tool's pack and unpack would still be noticed.
        EXPECT_EQ(strPacked, testsupport::MakeDeviceInfo(strIni));

        // The library's own decoder reads it back.
        ASSERT_EQ(DecryptDeviceInfoFile(File("packed").c_str(), File("lib.ini").c_str(),
                                        testsupport::DefaultKeyText().c_str()),
                  kDecodeOk);
        EXPECT_EQ(ReadFile(File("lib.ini")), strIni);
        fs::remove(File("lib.ini"));

        run = Run({"unpack", "packed", "-o", "back.ini"});
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        EXPECT_EQ(ReadFile(File("back.ini")), strIni);
        // Without -o the text goes to standard output, where it must be the same bytes with
        // nothing added.
        run = Run({"unpack", "packed"});
        EXPECT_EQ(run.nExit, 0);
        EXPECT_EQ(run.strOut, strIni);
    }
}

// What stands at an output path decides: only regular files are ever written, a symbolic link
// is replaced itself, a hard link's other names keep their content.
struct TargetCase
{
    const char* pszName;
    bool bRootOnly;    // a device node needs mknod
    int nExitPlain;    // without --force
    int nExitForced;   // with --force
    const char* pszErr;  // the message without --force
};

// The names choose what the test below puts at the output path. --force turns the refusal into
// success for a regular file and for links, and changes nothing for a FIFO, a device node or a
// directory.
const TargetCase kTargets[] = {
    {"regular", false, 2, 0, "exists already (--force replaces it)"},
    {"fifo", false, 2, 2, "is a FIFO: only a regular file is written (also with --force)"},
    {"device", true, 2, 2, "is a device node: only a regular file is written (also with --force)"},
    {"directory", false, 2, 2, "is a directory: only a regular file is written (also with --force)"},
    {"symlink", false, 2, 0, "is a symbolic link (--force replaces the link itself, never its target)"},
    {"hardlink", false, 2, 0,
     "exists already and has 2 hard links (--force writes a new file under this name; the other "
     "names keep the old content)"},
};

TEST_F(ToolTest, OutputsReplaceOnlyRegularFilesAndLinksThemselves)
{
    WriteFile(File("in.ini"), Fixture("Devices.ini"));
    const std::string strPacked = testsupport::MakeDeviceInfo(Fixture("Devices.ini"));
    for (const char* pszCommand : {"pack", "unpack"}) {
        for (const TargetCase& c : kTargets) {
            SCOPED_TRACE(std::string(pszCommand) + " to " + c.pszName);
            if (c.bRootOnly && geteuid() != 0)
                continue;  // mknod needs root; the other rows still run
            const std::string strOut = File("out");
            // remove_all, since the row before may have left a directory, a link or a FIFO here.
            fs::remove_all(strOut);
            fs::remove_all(File("other"));
            const std::string strOld = "old content";
            std::string strName = c.pszName;
            if (strName == "regular") {
                WriteFile(strOut, strOld);
            } else if (strName == "fifo") {
                ASSERT_EQ(mkfifo(strOut.c_str(), 0600), 0);
            } else if (strName == "device") {
                ASSERT_EQ(mknod(strOut.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);  // like /dev/null
            } else if (strName == "directory") {
                fs::create_directory(strOut);
            } else if (strName == "symlink") {
                WriteFile(File("other"), strOld);
                // The link's target is relative and is looked up from the link's own directory, so
                // it leads to the file made just before.
                fs::create_symlink("other", strOut);
            } else {
                WriteFile(File("other"), strOld);
                fs::create_hard_link(File("other"), strOut);
            }
            struct stat stBefore;
            // lstat looks at the name itself and does not follow a link, so the comparisons below
            // can tell the link from its target.
            ASSERT_EQ(lstat(strOut.c_str(), &stBefore), 0);

            const std::string strInput = std::string(pszCommand) == "pack" ? "in.ini" : "DeviceInfo";
            CRun run = Run({pszCommand, strInput, "-o", "out"});
            EXPECT_EQ(run.nExit, c.nExitPlain);
            EXPECT_EQ(run.strErr, std::string("deviceinfo: out: ") + c.pszErr + "\n");
            struct stat st;
            ASSERT_EQ(lstat(strOut.c_str(), &st), 0);
            // A refused run must leave the very same object in place: the type and the inode
            // number are unchanged.
            EXPECT_EQ(st.st_mode & S_IFMT, stBefore.st_mode & S_IFMT);
            EXPECT_EQ(st.st_ino, stBefore.st_ino);

            run = Run({pszCommand, strInput, "-o", "out", "--force"});
            EXPECT_EQ(run.nExit, c.nExitForced) << run.strErr;
            ASSERT_EQ(lstat(strOut.c_str(), &st), 0);
            if (c.nExitForced == 0) {
                // A new regular file under the name; whatever it was linked with is untouched.
                EXPECT_TRUE(S_ISREG(st.st_mode));
                // Another inode shows that a new file took over the name. Writing into the old one
                // would have kept the number and changed the content under the other hard link as
                // well.
                EXPECT_NE(st.st_ino, stBefore.st_ino);
                EXPECT_EQ(st.st_nlink, 1u);
                EXPECT_EQ(ReadFile(strOut), std::string(pszCommand) == "pack" ? strPacked : Fixture("Devices.ini"));
                // "other" exists for the two link rows alone. It must hold the old text: the
                // symbolic link was not followed, and the hard link's other name kept the old
                // file.
                if (testsupport::FileExists(File("other"))) {
                    EXPECT_EQ(ReadFile(File("other")), strOld);
                }
            } else {
                EXPECT_EQ(st.st_mode & S_IFMT, stBefore.st_mode & S_IFMT);
                EXPECT_EQ(st.st_ino, stBefore.st_ino);
                EXPECT_NE(run.strErr.find("only a regular file is written"), std::string::npos) << run.strErr;
            }
        }
    }
    // Nothing beside the outputs was left behind.
    fs::remove_all(File("out"));
    fs::remove_all(File("other"));
    std::vector<std::string> vecFiles = Entries(m_dir.Path());
    std::sort(vecFiles.begin(), vecFiles.end());
    // Exactly these three: a temporary file that the tool wrote beside its output and forgot would
    // appear as a fourth.
    EXPECT_EQ(vecFiles, (std::vector<std::string>{"DeviceInfo", "in.ini", "tmp"}));
}

// A packed file is to be shipped: its mode follows the umask. Plain text stays owner-only.
TEST_F(ToolTest, ModesFollowTheUmaskForPackedFilesOnly)
{
    WriteFile(File("in.ini"), Fixture("Devices.ini"));
    struct ModeCase
    {
        int nUmask;
        const char* pszCommand;
        const char* pszInput;
        bool bForce;  // over an existing file
        unsigned nMode;
    };
    // A packed file gets 0666 without the umask's bits: 022 gives 0644, 002 gives 0664 and 077
    // gives 0600. The unpacked text is 0600 whatever the umask is.
    const ModeCase kModes[] = {
        {022, "pack", "in.ini", false, 0644},  {077, "pack", "in.ini", false, 0600},
        {022, "pack", "in.ini", true, 0644},   {002, "pack", "in.ini", false, 0664},
        {022, "unpack", "DeviceInfo", false, 0600}, {077, "unpack", "DeviceInfo", false, 0600},
        {022, "unpack", "DeviceInfo", true, 0600},
    };
    for (const ModeCase& c : kModes) {
        // The trace prints the umask in decimal, so 022 appears as 18.
        SCOPED_TRACE(std::string(c.pszCommand) + " umask " + std::to_string(c.nUmask) +
                     (c.bForce ? " --force" : ""));
        fs::remove(File("out"));
        if (c.bForce) {
            WriteFile(File("out"), "old");
            // A mode that no row expects, so a forced run that took over the old file's mode would
            // fail. The edit command is different: it keeps the mode, as its own test shows.
            chmod(File("out").c_str(), 0640);
        }
        CStart start;
        start.nUmask = c.nUmask;
        std::vector<std::string> vecArgs = {c.pszCommand, c.pszInput, "-o", "out"};
        if (c.bForce)
            vecArgs.push_back("--force");
        const CRun run = Run(vecArgs, {}, start);
        ASSERT_EQ(run.nExit, 0) << run.strErr;
        struct stat st;
        ASSERT_EQ(stat(File("out").c_str(), &st), 0);
        // The mask removes the file type that st_mode holds beside the permission bits.
        EXPECT_EQ(st.st_mode & 0777, c.nMode);
    }
}

TEST_F(ToolTest, PackRefusesAnInputWithErrorsUnlessForced)
{
    WriteFile(File("bad.ini"), std::string(kHead) + "Broken=\n");
    CRun run = Run({"pack", "bad.ini", "-o", "out"});
    // Exit code 2 means that nothing was written, as opposed to the 1 check gives for the same
    // text.
    EXPECT_EQ(run.nExit, 2);
    EXPECT_EQ(run.strErr,
              "deviceinfo: bad.ini:3: error: setting 'Broken' has no value; the line is dropped and "
              "the load answers false [no-value]\n"
              "deviceinfo: bad.ini: not packed: 1 error ('deviceinfo check --ini bad.ini' tells "
              "more; --force packs it anyway)\n");
    EXPECT_FALSE(testsupport::FileExists(File("out")));

    run = Run({"pack", "bad.ini", "-o", "out", "--force"});
    EXPECT_EQ(run.nExit, 0);
    // With --force the text is packed as it is; the broken line is neither dropped nor repaired.
    EXPECT_EQ(ReadFile(File("out")), testsupport::MakeDeviceInfo(std::string(kHead) + "Broken=\n"));

    // Warnings alone are told and do not stop it, unless --strict.
    WriteFile(File("warn.ini"), std::string(kHead) + "Name=A=B\n");
    run = Run({"pack", "warn.ini", "-o", "warn"});
    // The cut value is told, yet the file is packed and the code is 0, so a script sees success
    // unless it asks for --strict.
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strErr, "deviceinfo: warn.ini:3: warning: the value of 'Name' ends at the next '=': the "
                          "loader stores 'A' and drops '=B' [value-cut]\n");
}

TEST_F(ToolTest, UnpackRefusesBinaryOutputUnlessForced)
{
    CRun run = Run({"unpack", "DeviceInfo", "--key", "WrongKeyText0000"});
    EXPECT_EQ(run.nExit, 2);
    // Nothing may reach standard output on a refusal, or the next program of a pipeline would take
    // garbage for a text.
    EXPECT_EQ(run.strOut, "");
    EXPECT_EQ(run.strErr, "deviceinfo: DeviceInfo: decrypts to binary data, not INI text: the wrong key "
                          "(check --key, --key-file, --key-hex or DEVICEINFO_KEY), or not a DeviceInfo "
                          "file; --force writes it anyway\n");
    run = Run({"unpack", "DeviceInfo", "--key", "WrongKeyText0000", "--force"});
    EXPECT_EQ(run.nExit, 0);
    // What the wrong key produces is not compared, only that something is written once it is asked
    // for.
    EXPECT_FALSE(run.strOut.empty());
}

// --- bad input, usage, help -------------------------------------------------------------------

TEST_F(ToolTest, BadInputGetsAMessageAndExitCodeTwo)
{
    fs::create_directory(File("dir"));
    // Longer than the 4096 bytes the tool allows for one argument.
    const std::string strLong(5000, 'a');

    struct BadCase
    {
        std::vector<std::string> vecArgs;
        const char* pszErr;
    };
    // Each row is refused before any data is printed. Some messages are followed by a hint at the
    // command's help, so the rows hold just the beginning of standard error.
    const BadCase kCases[] = {
        {{"list", "missing"}, "deviceinfo: missing: No such file or directory\n"},
        {{"list", "dir"}, "deviceinfo: dir: is a directory, not a file to read\n"},
        {{"get", "/dev/null", "VID_ABCD&PID_1234", "Name"},
         "deviceinfo: /dev/null: is a device node, not a file to read\n"},
        {{"pack", "missing.ini"}, "deviceinfo: missing.ini: No such file or directory\n"},
        {{"check", "--ini", "dir"}, "deviceinfo: dir: is a directory, not a file to read\n"},
        {{"pack", "in.ini", "--key-hex", "00112233"}, "deviceinfo: --key-hex takes 32 hexadecimal digits"},
        {{"list", "--key", "a", "--key-hex", "41414141414141414141414141414141"},
         "deviceinfo: give the key once: --key, --key-file or --key-hex\n"},
        {{"check", "--ignore", "no-such-code"}, "deviceinfo: unknown finding code 'no-such-code'"},
        {{"diff", "DeviceInfo"}, "deviceinfo: diff takes two files A and B\n"},
        {{"list", "-", "--key-file", "-"}, "deviceinfo: standard input cannot give both the key and a file\n"},
        {{"edit", "-"}, "deviceinfo: edit takes one FILE\n"},  // it replaces what it reads
        {{"completion", "zsh"}, "deviceinfo: completion takes 'bash'\n"},
        {{"get", strLong, "Name"}, "deviceinfo: argument 2 is too long (5000 bytes; at most 4096)\n"},
        {{"frobnicate"}, "deviceinfo: unknown command 'frobnicate'\n"},
        {{}, "deviceinfo: no command given\n"},
        {{"list", "--json"}, "deviceinfo: unknown option '--json' for list\n"},
        {{"get", "VID_ABCD&PID_1234"}, "deviceinfo: get takes [FILE] DEVICE-PATH KEY\n"},
        {{"unpack"}, "deviceinfo: unpack takes one FILE\n"},
        {{"check", "a", "--ini", "b"}, "deviceinfo: check takes one FILE or --ini INI\n"},
        {{"list", "--key"}, "deviceinfo: option --key needs a value\n"},
        {{"list", "--key="}, "deviceinfo: the key text must not be empty\n"},
        {{"list", "--help=yes"}, "deviceinfo: option --help takes no value\n"},
    };
    for (const BadCase& c : kCases) {
        SCOPED_TRACE(c.vecArgs.empty() ? std::string("(none)") : c.vecArgs[0] + " " + c.pszErr);
        const CRun run = Run(c.vecArgs);
        EXPECT_EQ(run.nExit, 2);
        EXPECT_EQ(run.strOut, "");
        // Compares as many characters as the row gives, from the first one on: standard error must
        // start with the text, not merely contain it.
        EXPECT_EQ(run.strErr.compare(0, std::strlen(c.pszErr), c.pszErr), 0) << run.strErr;
    }

    // Inputs from pipes keep the size limit.
    const CRun runBig = Shell("head -c 67108880 /dev/zero | \"$DIP_TOOL\" list -");
    // 67108880 bytes are 64 MiB, 67108864, and one more block of 16. The length stays a multiple
    // of 16, so the size alone can be the reason for the refusal.
    EXPECT_EQ(runBig.nExit, 2);
    EXPECT_EQ(runBig.strErr, "deviceinfo: (standard input): is larger than 64 MiB\n");

    // An empty file decrypts to an empty text: no device, which the library answers false.
    WriteFile(File("empty"), "");
    const CRun run = Run({"list", "empty"});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_NE(run.strErr.find("deviceinfo: empty: the table holds no device\n"), std::string::npos)
        << run.strErr;
}

TEST_F(ToolTest, HelpAndVersionAnywhereOnTheLine)
{
    // --version is honoured before the rest of the line is judged: after an unknown command,
    // between operands and behind a key option it still prints the version and exits with 0.
    for (const std::vector<std::string>& vecArgs :
         {std::vector<std::string>{"--version"}, {"list", "--version"}, {"get", "x", "--version", "y"},
          {"--key", "k", "--version"}, {"frobnicate", "--version"}}) {
        const CRun run = Run(vecArgs);
        EXPECT_EQ(run.nExit, 0);
        EXPECT_EQ(run.strOut, "deviceinfo " DIP_TOOL_VERSION "\n");
    }

    CRun run = Run({"--help"});
    EXPECT_EQ(run.nExit, 0);
    for (const char* pszCommand :
         {"list", "get", "audio", "show", "unpack", "pack", "check", "diff", "edit", "completion"}) {
        SCOPED_TRACE(pszCommand);
        // The newline and two spaces in front ask for a line of the command list, so a command's
        // name within a sentence does not count.
        EXPECT_NE(run.strOut.find(std::string("\n  ") + pszCommand + " "), std::string::npos);
        for (const std::vector<std::string>& vecArgs :
             {std::vector<std::string>{pszCommand, "--help"}, std::vector<std::string>{"help", pszCommand},
              std::vector<std::string>{"-h", pszCommand}, std::vector<std::string>{pszCommand, "a", "b", "-h"}}) {
            const CRun runCommand = Run(vecArgs);
            EXPECT_EQ(runCommand.nExit, 0);
            // rfind with position 0 tries the start alone and answers 0 only if the help begins
            // with this usage line. All four ways of asking must lead to the same command's help.
            EXPECT_EQ(runCommand.strOut.rfind(std::string("Usage: deviceinfo ") + pszCommand + " ", 0), 0u)
                << runCommand.strOut;
        }
    }
    // check's help lists every finding code.
    run = Run({"check", "--help"});
    for (const char* pszCode : {"line-list-cut", "name-list-cut", "repeated-key", "bom-utf8", "temporary-name"})
        EXPECT_NE(run.strOut.find(pszCode), std::string::npos) << pszCode;
}

// The option lists of the manual, from its roff source: for each command of COMMANDS the options
// in the indented block under it, and for "" the options of OPTIONS; each as its tag ("-o,
// --output OUT") and its text, with the roff escapes of the page resolved.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> ManualOptions(const std::string& strPage)
{
    auto plain = [](std::string str) {
        const std::pair<const char*, const char*> kEscapes[] = {
            {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""}, {"\\fP", ""}, {"\\-", "-"}, {"\\(aq", "'"}, {"\\&", ""}, {"\\e", "\\"}};
        // Each escape is replaced until none is left. "\\e" has to stay last: it yields a
        // backslash, which with the letters after it could otherwise be taken for another escape.
        for (const auto& escape : kEscapes)
            for (size_t nPos; (nPos = str.find(escape.first)) != std::string::npos;)
                str.replace(nPos, std::strlen(escape.first), escape.second);
        // roff puts quotes around an argument that holds spaces; they are no part of the tag.
        if (str.size() >= 2 && str.front() == '"' && str.back() == '"')
            str = str.substr(1, str.size() - 2);
        return str;
    };
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> mapOptions;
    std::vector<std::string> vecLines;
    std::istringstream in(strPage);
    // The lines are gathered first because the loop below looks ahead, at the tag after .TP and at
    // the text after the tag.
    for (std::string strLine; std::getline(in, strLine);)
        vecLines.push_back(strLine);
    std::string strSection, strCommand;
    // Counts how deep .RS and .RE blocks are nested. In COMMANDS depth 0 holds the commands and
    // depth 1 the options of the last command seen; in OPTIONS the options stand at depth 0.
    int nDepth = 0;
    for (size_t i = 0; i < vecLines.size(); ++i) {
        const std::string& strLine = vecLines[i];
        if (strLine.rfind(".SH ", 0) == 0) {
            strSection = strLine.substr(4);
            strCommand.clear();
            nDepth = 0;
        } else if (strLine == ".RS") {
            ++nDepth;
        } else if (strLine == ".RE") {
            --nDepth;
        } else if (strLine.rfind(".TP", 0) == 0 && i + 1 < vecLines.size()) {
            const std::string& strTag = vecLines[i + 1];
            const bool bOptionHere = (strSection == "COMMANDS" && nDepth == 1) || (strSection == "OPTIONS" && nDepth == 0);
            if (strSection == "COMMANDS" && nDepth == 0) {
                // Takes the second word of the tag line: from ".B list [FILE]" it cuts "list".
                // That name then owns the options of the indented block that follows.
                const size_t nStart = strTag.find(' ') + 1;
                strCommand = strTag.substr(nStart, strTag.find(' ', nStart) - nStart);
            } else if (bOptionHere && strTag.rfind(".B ", 0) == 0) {
                std::string strText;
                // The description is the run of lines up to the next one that starts with a dot,
                // joined by single spaces, so that its line breaks in the page do not matter for
                // the comparison.
                for (size_t k = i + 2; k < vecLines.size() && vecLines[k].rfind(".", 0) != 0; ++k)
                    strText += (strText.empty() ? "" : " ") + vecLines[k];
                // The options of the OPTIONS section are filed under the empty name. The 3 skips
                // ".B " in front of the tag.
                mapOptions[strSection == "OPTIONS" ? std::string() : strCommand].push_back(
                    {plain(strTag.substr(3)), plain(strText)});
            }
        }
    }
    return mapOptions;
}

// The option lines of a help text between strFrom and the next line that is no option line.
std::vector<std::pair<std::string, std::string>> HelpOptions(const std::string& strHelp, const std::string& strFrom)
{
    std::vector<std::pair<std::string, std::string>> vec;
    // The heading has to be a whole line, so "Options:" does not match "Options of every
    // command:".
    size_t nPos = strHelp.find("\n" + strFrom + "\n");
    // No such heading gives an empty list, which is the right answer for a command without options
    // of its own.
    if (nPos == std::string::npos)
        return vec;
    std::istringstream in(strHelp.substr(nPos + strFrom.size() + 2));
    // The list ends at the first line that is not indented by two spaces, a blank line included.
    for (std::string strLine; std::getline(in, strLine) && strLine.rfind("  ", 0) == 0;) {
        strLine = strLine.substr(strLine.find_first_not_of(' '));
        // Two spaces separate the option from its text. Single spaces inside the option belong to
        // it, so "-o, --output OUT" stays whole; the padding behind it may be of any width.
        const size_t nGap = strLine.find("  ");
        vec.push_back({strLine.substr(0, nGap), strLine.substr(strLine.find_first_not_of(' ', nGap))});
    }
    return vec;
}

// The manual's option lists say what --help says, both made from the tool's table: every
// command's own options with their texts, the key options and those of every command.
TEST_F(ToolTest, TheManualListsTheOptionsOfTheCommandTable)
{
    const auto mapManual = ManualOptions(ReadFile(DIP_TOOL_MANUAL));
    const CRun main = Run({"--help"});
    std::vector<std::pair<std::string, std::string>> vecCommon = HelpOptions(main.strOut, "Key options (every command but completion):");
    const auto vecEvery = HelpOptions(main.strOut, "Options of every command:");
    vecCommon.insert(vecCommon.end(), vecEvery.begin(), vecEvery.end());
    // Checked first, because a reworded heading would give empty lists, and the cause would be
    // harder to see from the comparison alone.
    ASSERT_EQ(vecCommon.size(), 5u) << main.strOut;
    // When the manual has no such section an empty list is compared instead, so the test fails
    // with both lists printed rather than with an exception from at().
    EXPECT_EQ(mapManual.count("") != 0 ? mapManual.at("") : decltype(vecCommon)(), vecCommon);

    size_t nCommands = 0;
    for (const char* pszCommand : {"list", "get", "audio", "show", "unpack", "pack", "check", "diff", "edit", "completion"}) {
        SCOPED_TRACE(pszCommand);
        const CRun help = Run({pszCommand, "--help"});
        const auto vecHelp = HelpOptions(help.strOut, "Options:");
        const auto it = mapManual.find(pszCommand);
        EXPECT_EQ(it != mapManual.end() ? it->second : decltype(vecHelp)(), vecHelp) << help.strOut;
        // Counts the commands that have options. The total is checked after the loop, so a heading
        // that HelpOptions no longer finds cannot let the test pass with nothing compared.
        nCommands += !vecHelp.empty();
        // Its help shows the key options only where it takes them, and no option of another.
        EXPECT_EQ(help.strOut.find("\nKey options:\n") == std::string::npos, std::string(pszCommand) == "completion");
        for (const auto& option : vecHelp) {
            // From "-o, --output OUT" this takes "--output OUT", and the next line cuts it at the
            // space to "--output".
            const std::string strLong = option.first.substr(option.first.find("--"));
            const std::string strName = strLong.substr(0, strLong.find(' '));
            std::vector<std::string> vecArgs = {pszCommand, strName};
            // These three need a value and get one. The run may still fail for other reasons, such
            // as a missing file; the test asks only that the option is known.
            if (strName == "--output" || strName == "--ini" || strName == "--ignore")
                vecArgs.push_back("x");
            EXPECT_EQ(Run(vecArgs).strErr.find("unknown option"), std::string::npos) << strName;
        }
    }
    EXPECT_EQ(nCommands, 9u);  // all but edit have options of their own
    // An option of another command is refused, and the key options by completion.
    for (const std::vector<std::string>& vecArgs :
         {std::vector<std::string>{"list", "--json"}, {"get", "x", "y", "--force"}, {"completion", "bash", "--key", "k"},
          {"edit", "DeviceInfo", "--force"}, {"unpack", "DeviceInfo", "--strict"}}) {
        const CRun run = Run(vecArgs);
        EXPECT_EQ(run.nExit, 2);
        EXPECT_NE(run.strErr.find("unknown option '"), std::string::npos) << run.strErr;
    }
}

// --- standard input and output ------------------------------------------------------------------

TEST_F(ToolTest, EveryFileArgumentReadsStandardInputAsDash)
{
    const std::string strIni = Fixture("Devices.ini");
    const std::string strPacked = ReadFile(File("DeviceInfo"));
    const std::string strIds = "VEN_1234&DEV_5678&SUBSYS_9ABC1234\nVID_0BDA&PID_58F4\nVID_ABCD&PID_1234\n";
    const std::string strBox =
        "[VID_ABCD&PID_1234]\nCaptureFilterName=Some Capture Device\nFriendlyName=Some Box\n"
        "Resolution=1920x1080\n";
    // The key is given with a newline, as echo would write it; the line end must not become part
    // of the key.
    const std::string strKey = testsupport::DefaultKeyText() + "\n";
    struct StdinCase
    {
        std::vector<std::string> vecArgs;
        const std::string* pStdin;
        int nExit;
        std::string strOut;
    };
    // The strings are borrowed by address and outlive the table. "/dev/stdin" leads to the pipe
    // and is accepted, unlike the device node refused among the bad inputs. In the last row
    // standard input gives the key, so the data comes from DeviceInfo in the current directory.
    const StdinCase kCases[] = {
        {{"list", "-"}, &strPacked, 0, strIds},
        {{"list", "/dev/stdin"}, &strPacked, 0, strIds},
        {{"list", "--ini", "-"}, &strIni, 0, strIds},
        {{"get", "-", "VID_ABCD&PID_1234", "FriendlyName"}, &strPacked, 0, "Some Box\n"},
        {{"audio", "-", "Line (2- Other Grabber)", "FriendlyName"}, &strPacked, 0, "Other Stick\n"},
        {{"show", "-", "VID_ABCD&PID_1234"}, &strPacked, 0, strBox},
        {{"show", "--ini", "-", "VID_ABCD&PID_1234"}, &strIni, 0, strBox},
        {{"unpack", "-"}, &strPacked, 0, strIni},
        {{"unpack", "-", "-o", "-"}, &strPacked, 0, strIni},
        {{"pack", "-", "-o", "-"}, &strIni, 0, strPacked},
        {{"check", "-"}, &strPacked, 0, ""},
        {{"check", "--ini", "-", "--json"}, &strIni, 0,
         "{\n  \"file\": \"-\",\n  \"loadSucceeded\": true,\n  \"errors\": 0,\n  \"warnings\": 0,\n"
         "  \"ignored\": 0,\n  \"findings\": []\n}\n"},
        {{"diff", "-", "DeviceInfo"}, &strPacked, 0, ""},
        {{"diff", "--ini", "-", "DeviceInfo"}, &strIni, 0, ""},
        {{"list", "--key-file", "-"}, &strKey, 0, strIds},
    };
    for (const StdinCase& c : kCases) {
        std::string strTrace;
        for (const std::string& strArg : c.vecArgs)
            strTrace += strArg + " ";
        SCOPED_TRACE(strTrace);
        CStart start;
        start.pStdin = c.pStdin;
        const CRun run = Run(c.vecArgs, {}, start);
        EXPECT_EQ(run.nExit, c.nExit) << run.strErr;
        EXPECT_EQ(run.strOut, c.strOut);
        // check writes its summary under this name, so the name alone is no failure; a warning
        // about the input would be.
        EXPECT_EQ(run.strErr.find("deviceinfo: (standard input): warning"), std::string::npos) << run.strErr;
    }

    // Process substitution and a named FIFO are pipes too.
    CRun run = Shell("\"$DIP_TOOL\" list <(cat DeviceInfo)");
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, strIds);
    // Opening a FIFO for writing blocks until a reader opens it, so cat runs in the background.
    // The tool's code is saved before rm, whose own code would otherwise become the shell's.
    run = Shell("mkfifo fifo && { cat DeviceInfo > fifo & } && \"$DIP_TOOL\" list fifo; rc=$?; rm -f fifo; exit $rc");
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, strIds);
    // A pipeline of the tool: unpacked, packed again, listed.
    run = Shell("\"$DIP_TOOL\" unpack DeviceInfo | \"$DIP_TOOL\" pack - -o - | \"$DIP_TOOL\" list -");
    // Bash reports the code of the last command of a pipeline; a failure of unpack or pack shows
    // as a wrong list instead.
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, strIds);
}

// --- keys -------------------------------------------------------------------------------------------

TEST_F(ToolTest, KeysComeAsTextFileOrHexWithANoteForOddLengths)
{
    const std::string strIni = Fixture("Devices.ini");
    WriteFile(File("Other"), testsupport::EncryptEcb(strIni, testsupport::KeyFromText("AnotherKeyText16")));
    WriteFile(File("Short"), testsupport::EncryptEcb(strIni, testsupport::KeyFromText("Short")));
    WriteFile(File("key-lf"), "AnotherKeyText16\nsecond line\n");
    WriteFile(File("key-crlf"), "AnotherKeyText16\r\n");
    WriteFile(File("key-bare"), "AnotherKeyText16");
    // A short key text is filled with zero bytes and a long one cut to 16. Both still work and are
    // told in a note that does not change the exit code.
    const char kShortNote[] = "deviceinfo: note: the key text has 5 bytes; the key is zero-filled to 16\n";
    const char kLongNote[] = "deviceinfo: note: the key text has 20 bytes; only its first 16 are the key\n";
    struct KeyCase
    {
        std::vector<std::string> vecArgs;
        Env env;
        int nExit;
        std::string strErr;  // exactly
    };
    // The key files differ in their line ends, and one has a second line that must be ignored. The
    // same short key given in hexadecimal brings no note, since its zeros are written out. A zero
    // byte followed by another value is refused, as a key text ends at its first zero.
    const KeyCase kCases[] = {
        {{"list", "Other", "--key", "AnotherKeyText16"}, {}, 0, ""},
        {{"list", "Other", "--key-file", "key-lf"}, {}, 0, ""},
        {{"list", "Other", "--key-file", "key-crlf"}, {}, 0, ""},
        {{"list", "Other", "--key-file=key-bare"}, {}, 0, ""},
        // "AnotherKeyText16" in hexadecimal, upper and lower case.
        {{"list", "Other", "--key-hex", "416E6F746865724B6579546578743136"}, {}, 0, ""},
        {{"list", "Other", "--key-hex", "416e6f746865724b6579546578743136"}, {}, 0, ""},
        {{"list", "Other"}, {{"DEVICEINFO_KEY", "AnotherKeyText16"}}, 0, ""},
        {{"list", "Short", "--key", "Short"}, {}, 0, kShortNote},
        {{"list", "Short", "--key-hex", "53686f72740000000000000000000000"}, {}, 0, ""},
        {{"list", "Short"}, {{"DEVICEINFO_KEY", "Short"}}, 0, kShortNote},
        {{"list", "Other", "--key", "AnotherKeyText16More"}, {}, 0, kLongNote},
        {{"list"}, {}, 0, ""},  // the built-in default: no note, whatever its length
        {{"pack", "in.ini", "-o", "-", "--key-hex", "41004100000000000000000000000000"}, {}, 2,
         "deviceinfo: the key of --key-hex has a non-zero byte after a zero byte: no key text can "
         "express it, so the library could never use it\ndeviceinfo: try 'deviceinfo pack --help'\n"},
        {{"list", "--key-hex", "4142zz"}, {}, 2,
         "deviceinfo: --key-hex takes 32 hexadecimal digits (16 key bytes), not 6 characters\n"
         "deviceinfo: try 'deviceinfo list --help'\n"},
        {{"list", "--key-file", "missing"}, {}, 2,
         "deviceinfo: missing: No such file or directory\ndeviceinfo: try 'deviceinfo list --help'\n"},
    };
    // Read by the pack row of the table, so it has to exist before the loop starts.
    WriteFile(File("in.ini"), strIni);
    for (const KeyCase& c : kCases) {
        std::string strTrace;
        for (const std::string& strArg : c.vecArgs)
            strTrace += strArg + " ";
        SCOPED_TRACE(strTrace);
        const CRun run = Run(c.vecArgs, c.env);
        EXPECT_EQ(run.nExit, c.nExit);
        // Exact, so an empty string demands silence: a note must not appear for a key of the right
        // length nor for the built-in one.
        EXPECT_EQ(run.strErr, c.strErr);
        if (c.nExit == 0) {
            EXPECT_EQ(run.strOut.substr(0, 34), "VEN_1234&DEV_5678&SUBSYS_9ABC1234\n");
        }
    }

    // pack with a hex key makes what openssl makes with that key.
    const CRun run = Run({"pack", "in.ini", "-o", "-", "--key-hex", "416E6F746865724B6579546578743136"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    // "Other" was encrypted by the test itself with the key given as text, so equal bytes show
    // that both ways of giving the key mean the same one.
    EXPECT_EQ(run.strOut, ReadFile(File("Other")));
}

// --- byte order marks -----------------------------------------------------------------------------

TEST_F(ToolTest, TextsWithByteOrderMarksWorkInEveryCommand)
{
    const std::string strIni = std::string(kHead) + "FriendlyName=Marked\n";
    const struct
    {
        const char* pszName;
        std::string strText;
    } kTexts[] = {
        {"UTF-8", "\xEF\xBB\xBF" + strIni},
        {"UTF-16 LE", Utf16(strIni, false)},
        {"UTF-16 BE", Utf16(strIni, true)},
    };
    for (const auto& c : kTexts) {
        SCOPED_TRACE(c.pszName);
        WriteFile(File("marked.ini"), c.strText);
        fs::remove(File("marked"));
        CRun run = Run({"pack", "marked.ini", "-o", "marked"});
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        // The mark is encrypted along with the text: pack neither removes it nor converts the
        // encoding.
        EXPECT_EQ(ReadFile(File("marked")), testsupport::MakeDeviceInfo(c.strText));
        run = Run({"list", "marked"});
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        EXPECT_EQ(run.strOut, "VID_ABCD&PID_1234\n");
        run = Run({"get", "marked", "VID_ABCD&PID_1234", "FriendlyName"});
        EXPECT_EQ(run.strOut, "Marked\n");
        run = Run({"show", "--ini", "marked.ini"});
        // show prints the loaded table, which has no mark, whereas unpack below must give back the
        // marked bytes.
        EXPECT_EQ(run.strOut, "[VID_ABCD&PID_1234]\nCaptureFilterName=Cap\nFriendlyName=Marked\n");
        run = Run({"unpack", "marked"});
        EXPECT_EQ(run.strOut, c.strText);
        run = Run({"check", "--ini", "marked.ini"});
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        // A mark taken for text would make the first line something that stands before any
        // section, and this is the code such a finding would carry.
        EXPECT_EQ(run.strErr.find("outside-section"), std::string::npos) << run.strErr;
    }
}

// pack tells what check tells: warnings on standard error, packed all the same unless --strict.
TEST_F(ToolTest, PackTellsTheWarningsOfCheck)
{
    fs::create_directory(File("sub"));
    fs::create_directory(File("elsewhere"));
    // Kept in a subdirectory because the leftover check refuses a DeviceInfo.ini in the work
    // directory itself.
    WriteFile(File("sub/DeviceInfo.ini"), Fixture("Devices.ini"));
    WriteFile(File("cut.ini"), std::string(kHead) + "Name=A=B\n");
    WriteFile(File("bom.ini"), "\xEF\xBB\xBF" + std::string(kHead));
    const std::string strTemporary =
        "deviceinfo: sub/DeviceInfo.ini: warning: a refresh of the Windows DLL deletes a DeviceInfo.ini "
        "beside DeviceInfo (older builds staged their plain text under that name): name this file "
        "otherwise, e.g. devices.ini [temporary-name]\n";
    const std::string strCut = "deviceinfo: cut.ini:3: warning: the value of 'Name' ends at the next '=': "
                               "the loader stores 'A' and drops '=B' [value-cut]\n";
    const std::string strBom =
        "deviceinfo: bom.ini:1: warning: the text starts with a UTF-8 byte order mark: this library reads it "
        "as UTF-8 on every platform, the Windows profile functions (which older builds of the DLL used) read "
        "the text as ANSI with the mark in the first line (save as ANSI or UTF-16 little-endian for them) "
        "[bom-utf8]\n";
    struct PackCase
    {
        std::vector<std::string> vecArgs;
        int nExit;
        std::string strErr;  // exactly
        const char* pszWritten;  // the output that exists afterwards, or nullptr for none
    };
    // The warning about the name depends on where the output goes: it comes when a DeviceInfo
    // arises beside the DeviceInfo.ini and not for another directory or standard output. With
    // --strict a warning gives 1 and nothing is written, unless its code is ignored.
    const PackCase kCases[] = {
        {{"pack", "cut.ini", "-o", "out"}, 0, strCut, "out"},
        {{"pack", "bom.ini", "-o", "out", "--force"}, 0, strBom, "out"},
        {{"pack", "cut.ini", "-o", "out", "--force", "--strict"}, 1,
         strCut + "deviceinfo: cut.ini: not packed: 1 warning (--strict)\n", nullptr},
        {{"pack", "cut.ini", "-o", "out", "--strict", "--ignore", "value-cut"}, 0, "", "out"},
        // The first pack beside it, as every later one, tells of the name.
        {{"pack", "sub/DeviceInfo.ini", "-o", "sub/DeviceInfo"}, 0, strTemporary, "sub/DeviceInfo"},
        {{"pack", "sub/DeviceInfo.ini", "-o", "sub/DeviceInfo", "--force"}, 0, strTemporary, "sub/DeviceInfo"},
        {{"pack", "sub/DeviceInfo.ini", "-o", "elsewhere/DeviceInfo"}, 0, "", "elsewhere/DeviceInfo"},
        {{"pack", "sub/DeviceInfo.ini", "-o", "-"}, 0, "", nullptr},
        {{"pack", "cut.ini", "--ignore", "no-such-code"}, 2,
         "deviceinfo: unknown finding code 'no-such-code' for --ignore\ndeviceinfo: try 'deviceinfo pack --help'\n",
         nullptr},
    };
    for (const PackCase& c : kCases) {
        std::string strTrace;
        for (const std::string& strArg : c.vecArgs)
            strTrace += strArg + " ";
        SCOPED_TRACE(strTrace);
        // No row may see the output of the one before, which it would refuse to replace.
        for (const char* pszOut : {"out", "sub/DeviceInfo", "elsewhere/DeviceInfo"})
            fs::remove(File(pszOut));
        // With --force there is something to replace.
        if (std::find(c.vecArgs.begin(), c.vecArgs.end(), "--force") != c.vecArgs.end())
            WriteFile(File(c.pszWritten != nullptr ? c.pszWritten : "out"), "old");
        const CRun run = Run(c.vecArgs);
        EXPECT_EQ(run.nExit, c.nExit);
        EXPECT_EQ(run.strErr, c.strErr);
        for (const char* pszOut : {"out", "sub/DeviceInfo", "elsewhere/DeviceInfo"}) {
            // A file that does not exist reads as an empty string here, so "empty" stands for "not
            // written" in the checks below. The three bytes of "old" fail the size test of a
            // packed file, which tells a replaced output from one left alone.
            const std::string strOut = ReadFile(File(pszOut));
            if (c.pszWritten != nullptr && std::string(pszOut) == c.pszWritten)
                EXPECT_TRUE(strOut.size() >= 16 && strOut.size() % 16 == 0) << pszOut;  // packed
            else
                EXPECT_TRUE(strOut.empty() || strOut == "old") << pszOut;  // left alone
        }
    }

    // check tells it once a DeviceInfo stands beside it.
    WriteFile(File("sub/DeviceInfo"), ReadFile(File("DeviceInfo")));
    CRun run = Run({"check", "--ini", "sub/DeviceInfo.ini", "--strict"});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_NE(run.strErr.find(strTemporary), std::string::npos) << run.strErr;
    run = Run({"check", "--ini", "sub/DeviceInfo.ini", "--strict", "--ignore", "temporary-name"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    // An ignored finding is still counted in parentheses but no longer makes --strict answer 1.
    EXPECT_EQ(run.strErr, "deviceinfo: sub/DeviceInfo.ini: 0 errors, 0 warnings (1 ignored); the load answers true\n");
    fs::remove(File("sub/DeviceInfo"));
    run = Run({"check", "--ini", "sub/DeviceInfo.ini", "--strict"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
}

// --- check --json, --strict, --ignore; diff ------------------------------------------------------

TEST_F(ToolTest, CheckJsonStrictAndIgnore)
{
    WriteFile(File("f.ini"), Fixture("Findings.ini"));
    CRun run = Run({"check", "--ini", "f.ini", "--json"});
    EXPECT_EQ(run.nExit, 1);
    // With --json the findings go to standard output alone, so the output can be read by a program
    // without sorting out messages.
    EXPECT_EQ(run.strErr, "");
    EXPECT_EQ(run.strOut,
              "{\n"
              "  \"file\": \"f.ini\",\n"
              "  \"loadSucceeded\": false,\n"
              "  \"errors\": 1,\n"
              "  \"warnings\": 2,\n"
              "  \"ignored\": 0,\n"
              "  \"findings\": [\n"
              "    {\"file\": \"f.ini\", \"line\": 3, \"severity\": \"warning\", \"code\": \"value-cut\", "
              "\"message\": \"the value of 'Name' ends at the next '=': the loader stores 'A' and drops '=B'\"},\n"
              "    {\"file\": \"f.ini\", \"line\": 4, \"severity\": \"warning\", \"code\": \"repeated-key\", "
              "\"message\": \"key 'Name' repeats line 3: the first value wins ('A'), this one ('C') is dropped\"},\n"
              "    {\"file\": \"f.ini\", \"line\": 5, \"severity\": \"error\", \"code\": \"no-value\", "
              "\"message\": \"setting 'Broken' has no value; the line is dropped and the load answers false\"}\n"
              "  ]\n"
              "}\n");

    // Ignoring an error hides it, but the load's answer still decides.
    run = Run({"check", "--ini", "f.ini", "--ignore", "no-value", "--ignore=value-cut"});
    // The ignored error is gone from the list and the count, which says 0 errors, yet the code is
    // still 1 because the load of this file answers false.
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.strErr,
              "deviceinfo: f.ini:4: warning: key 'Name' repeats line 3: the first value wins ('A'), "
              "this one ('C') is dropped [repeated-key]\n"
              "deviceinfo: f.ini: 0 errors, 1 warning (2 ignored); the load answers false\n");

    // Strict: warnings alone make it 1, unless ignored.
    const std::string strWarned = std::string(kHead) + "Name=A=B\n";
    WriteFile(File("w.ini"), strWarned);
    struct StrictCase
    {
        std::vector<std::string> vecArgs;
        int nExit;
    };
    // A text with one warning and a load that succeeds: 0 as it is, 1 with --strict, 0 again once
    // that code is ignored. The output format has no influence on the code.
    const StrictCase kStrict[] = {
        {{"check", "--ini", "w.ini"}, 0},
        {{"check", "--ini", "w.ini", "--strict"}, 1},
        {{"check", "--ini", "w.ini", "--strict", "--ignore", "value-cut"}, 0},
        {{"check", "--ini", "w.ini", "--strict", "--json"}, 1},
    };
    for (const StrictCase& c : kStrict) {
        SCOPED_TRACE(c.vecArgs.size());
        EXPECT_EQ(Run(c.vecArgs).nExit, c.nExit);
    }
}

TEST_F(ToolTest, DiffComparesTheLoadedTables)
{
    WriteFile(File("changed.ini"), Fixture("Changed.ini"));
    WriteFile(File("Changed"), testsupport::MakeDeviceInfo(Fixture("Changed.ini")));
    // "-" marks what A alone has, "+" what B alone has and "~" a changed value. The lines follow
    // the order of the ids, and within a device that of the keys. A device that is missing on one
    // side is a single line, without its settings.
    const std::string strText =
        "-[VID_0BDA&PID_58F4]\n"
        "+[VID_1111&PID_2222]\n"
        " [VID_ABCD&PID_1234] ~FriendlyName: Some Box -> New Box\n"
        " [VID_ABCD&PID_1234] +Gain=3\n"
        " [VID_ABCD&PID_1234] -Resolution=1920x1080\n";
    for (const std::vector<std::string>& vecArgs :
         {std::vector<std::string>{"diff", "DeviceInfo", "Changed"},
          std::vector<std::string>{"diff", "DeviceInfo", "--ini", "changed.ini"}}) {
        const CRun run = Run(vecArgs);
        // 1 means that the tables differ, as with the diff command of Unix; it is no failure, and
        // standard error stays empty.
        EXPECT_EQ(run.nExit, 1);
        EXPECT_EQ(run.strOut, strText);
        EXPECT_EQ(run.strErr, "");
    }
    CRun run = Run({"diff", "--json", "DeviceInfo", "Changed"});
    EXPECT_EQ(run.nExit, 1);
    // For a device added or removed the JSON lists all its settings, which the text form leaves
    // out.
    EXPECT_EQ(run.strOut,
              "{\n"
              "  \"a\": \"DeviceInfo\",\n"
              "  \"b\": \"Changed\",\n"
              "  \"equal\": false,\n"
              "  \"loadSucceeded\": {\"a\": true, \"b\": true},\n"
              "  \"changes\": [\n"
              "    {\"change\": \"device-removed\", \"id\": \"VID_0BDA&PID_58F4\", \"settings\": "
              "{\"CaptureFilterName\": \"Other Grabber\", \"FriendlyName\": \"Other Stick\"}},\n"
              "    {\"change\": \"device-added\", \"id\": \"VID_1111&PID_2222\", \"settings\": "
              "{\"CaptureFilterName\": \"Fresh Grabber\", \"FriendlyName\": \"Fresh Stick\"}},\n"
              "    {\"change\": \"setting-changed\", \"id\": \"VID_ABCD&PID_1234\", \"key\": "
              "\"FriendlyName\", \"old\": \"Some Box\", \"new\": \"New Box\"},\n"
              "    {\"change\": \"setting-added\", \"id\": \"VID_ABCD&PID_1234\", \"key\": \"Gain\", "
              "\"new\": \"3\"},\n"
              "    {\"change\": \"setting-removed\", \"id\": \"VID_ABCD&PID_1234\", \"key\": "
              "\"Resolution\", \"old\": \"1920x1080\"}\n"
              "  ]\n"
              "}\n");

    // The same table from differently written texts is equal; a load answering otherwise is not.
    WriteFile(File("same.ini"), "[vid_0bda&pid_58f4]\r\nFriendlyName = Other Stick\r\nCaptureFilterName=Other Grabber\r\n"
                                "[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\nFriendlyName=Some Card\nCaptureFilterName=Some Capture Device Pro\n"
                                "[VID_ABCD&PID_1234]\nResolution=1920x1080\nFriendlyName=Some Box\nCaptureFilterName=Some Capture Device\n");
    run = Run({"diff", "DeviceInfo", "--ini", "same.ini"});
    // The order of sections and keys, the case of an id, the line ends and the spaces around '='
    // all vanish in the load, so tables are compared and not texts.
    EXPECT_EQ(run.nExit, 0) << run.strOut;
    EXPECT_EQ(run.strOut, "");
    // The added line changes no setting, so the tables are equal; the load's differing answer
    // alone makes the result 1.
    WriteFile(File("broken.ini"), Fixture("Devices.ini") + "Broken=\n");
    run = Run({"diff", "DeviceInfo", "--ini", "broken.ini"});
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.strOut, "! the load answers true for A, false for B\n");
}

// --- edit ---------------------------------------------------------------------------------------------

TEST_F(ToolTest, EditUnpacksChecksAndPacksThroughTheEditor)
{
    // The editor records the mode of the text and of its directory, then runs its script.
    auto editor = [&](const std::string& strScript) {
        // The text is the last argument: an editor may be given with options of its own.
        WriteFile(File("editor.sh"), "#!/bin/sh\nfor f; do :; done\nset -- \"$f\"\n"
                                     "stat -c %a \"$1\" \"$(dirname \"$1\")\" > '" +
                                         File("modes") + "'\necho \"$1\" > '" + File("where") + "'\n" +
                                         strScript + "\n");
        // WriteFile creates a plain file, and the tool can start the script only if it is
        // executable.
        chmod(File("editor.sh").c_str(), 0755);
    };
    const std::string strOriginal = ReadFile(File("DeviceInfo"));
    const std::string strRenamed = [&] {
        std::string str = Fixture("Devices.ini");
        // 8 is the length of "Some Box". The result must equal byte for byte what the sed script
        // makes of the text.
        str.replace(str.find("Some Box"), 8, "New Box");
        return str;
    }();
    const std::string strBroken = Fixture("Devices.ini") + "Broken=\n";
    const std::string strYes = "y\n", strNo = "n\n";
    struct EditCase
    {
        const char* pszName;
        std::string strScript;
        const std::string* pStdin;  // the answer to the question, if asked
        int nExit;
        std::string strResult;  // the INI text DeviceInfo holds afterwards
        const char* pszErr;     // a part of standard error
    };
    const EditCase kCases[] = {
        {"a change", "sed -i 's/Some Box/New Box/' \"$1\"", nullptr, 0, strRenamed,
         "deviceinfo: DeviceInfo: packed\n"},
        {"no change", "true", nullptr, 0, Fixture("Devices.ini"), "no changes; left as it was"},
        {"an error, given up", "echo Broken= >> \"$1\"", &strNo, 1, Fixture("Devices.ini"),
         "deviceinfo: DeviceInfo:14: error: setting 'Broken' has no value"},
        {"an error, packed anyway", "echo Broken= >> \"$1\"", &strYes, 0, strBroken,
         "1 error: the load answers false. Pack anyway (y), edit again (e), or give up (N)? "},
        {"the editor fails", "exit 3", nullptr, 2, Fixture("Devices.ini"),
         "the editor (" },
        {"a backup left beside the text", "cp \"$1\" \"$1~\" && sed -i 's/Some Box/New Box/' \"$1\"", nullptr,
         0, strRenamed, "deviceinfo: DeviceInfo: packed\n"},
    };
    for (const EditCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        WriteFile(File("DeviceInfo"), strOriginal);
        // An unusual mode, so that the check below can tell a mode carried over to the new file
        // from a default one.
        chmod(File("DeviceInfo").c_str(), 0640);
        fs::remove(File("where"));
        editor(c.strScript);
        CStart start;
        start.pStdin = c.pStdin;
        const CRun run = Run({"edit", "DeviceInfo"}, {{"VISUAL", File("editor.sh")}}, start);
        EXPECT_EQ(run.nExit, c.nExit) << run.strErr;
        EXPECT_NE(run.strErr.find(c.pszErr), std::string::npos) << run.strErr;
        // The expected bytes are the encryption of the whole text. For the rows that change
        // nothing this equals the original file, so the line also shows that it was left alone.
        EXPECT_EQ(ReadFile(File("DeviceInfo")), testsupport::MakeDeviceInfo(c.strResult));
        struct stat st;
        ASSERT_EQ(stat(File("DeviceInfo").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        // The script's record of its surroundings: the plain text can be read by its owner alone,
        // and so can the directory around it.
        EXPECT_EQ(ReadFile(File("modes")), "600\n700\n");
        std::string strWhere = ReadFile(File("where"));
        // The text lay in the private TMPDIR, in a directory whose name starts with "deviceinfo.",
        // not beside the packed file.
        EXPECT_EQ(strWhere.rfind(m_strTmp + "/deviceinfo.", 0), 0u) << strWhere;
    }
    // An editor that returns at once without a change is told of its wait option; one that took
    // its time is not.
    for (const char* pszScript : {"true", "sleep 1.2"}) {
        editor(pszScript);
        const CRun run = Run({"edit", "DeviceInfo"}, {{"VISUAL", File("editor.sh")}});
        EXPECT_EQ(run.nExit, 0);
        EXPECT_EQ(run.strErr, std::string("deviceinfo: DeviceInfo: no changes; left as it was") +
                                  (std::string(pszScript) == "true"
                                       ? " (the editor returned within a second: an editor that opens a window "
                                         "and returns at once needs its wait option, such as 'code --wait', "
                                         "'gvim -f' or 'subl -w')"
                                       : "") +
                                  "\n");
    }
    // $EDITOR serves when $VISUAL is not set; an editor given with arguments works.
    editor("sed -i 's/Some Box/New Box/' \"$1\"");
    WriteFile(File("DeviceInfo"), strOriginal);
    // The extra argument reaches the script before the text's path, which is why the script takes
    // its last argument as the text.
    const CRun run = Run({"edit", "DeviceInfo"}, {{"EDITOR", File("editor.sh") + " --wait"}});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(ReadFile(File("DeviceInfo")), testsupport::MakeDeviceInfo(strRenamed));
}

TEST_F(ToolTest, CompletionComesFromTheTableOfCommands)
{
    struct CompletionCase
    {
        const char* pszWords;  // the words of the line, the last being completed
        const char* pszReply;
    };
    // An option's value must not be taken for the command: after "--key secret" the next word is
    // still completed as one. Options come from the command named on the line, so "--j" has no
    // completion for list.
    const CompletionCase kCases[] = {
        {"deviceinfo ch", "check"},
        {"deviceinfo d", "diff"},
        {"deviceinfo check --i", "--ini --ignore"},
        {"deviceinfo check --ignore bom", "bom-utf8 bom-utf16be"},
        {"deviceinfo --key secret pa", "pack"},
        {"deviceinfo pack x.ini --f", "--force"},
        {"deviceinfo list --j", ""},
        {"deviceinfo help ed", "edit"},
    };
    for (const CompletionCase& c : kCases) {
        SCOPED_TRACE(c.pszWords);
        // Does by hand what Bash does on a Tab: it loads the function, fills COMP_WORDS and sets
        // COMP_CWORD to the last index, 1 for "deviceinfo ch". The replies are printed on one line
        // with spaces between them.
        const CRun run = Shell(std::string("source <(\"$DIP_TOOL\" completion bash) && COMP_WORDS=(") + c.pszWords +
                               ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && { _deviceinfo; echo \"${COMPREPLY[*]}\"; }");
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        // Without a candidate echo still prints its newline, so an empty reply is an empty line.
        EXPECT_EQ(run.strOut, std::string(c.pszReply) + "\n");
    }
}

// --- the tool answers as the library ---------------------------------------------------------------

// What the exported UpdateDeviceInfo loads in strDir, run in a child process: its answer, then
// the table as show writes it to a file (a section a device, its settings as KEY=VALUE, the
// bytes as they are).
std::string LibraryDump(const std::string& strDir)
{
    int aPipe[2];
    if (pipe(aPipe) != 0)
        return "pipe failed";
    // A child is used because the library loads into global tables and looks in the current
    // directory. Neither the change of directory nor the loaded table reaches the test process,
    // and each text starts from the same state.
    const pid_t pid = fork();
    if (pid == 0) {
        close(aPipe[0]);
        if (chdir(strDir.c_str()) != 0)
            _exit(1);
        CDeviceInfoParser parser;
        const bool bLoaded = parser.UpdateDeviceInfo();
        const DeviceTable table = g_mapDeviceInfo;
        // The answer comes first, on a line of its own; the caller reads it from the first five
        // characters.
        std::string str = bLoaded ? "true\n" : "false\n";
        for (const auto& device : table) {
            // A blank line goes before each device but the first, recognised by its address, so
            // that the dump has the layout of show.
            str += std::string(&device == &*table.begin() ? "" : "\n") + "[" + std::string(device.first) + "]\n";
            for (const auto& setting : device.second)
                str += std::string(setting.first) + "=" + std::string(setting.second) + "\n";
        }
        const bool bWritten = write(aPipe[1], str.data(), str.size()) == static_cast<ssize_t>(str.size());
        // _exit ends the child without the exit handlers of the copied test process and without
        // writing its buffered output a second time.
        _exit(bWritten ? 0 : 1);
    }
    // With this end left open the loop below would never see the end of the file.
    close(aPipe[1]);
    std::string strOut;
    char buffer[4096];
    // Read before waiting: a dump larger than the pipe's buffer blocks the child until somebody
    // reads, and waiting first would then never end.
    for (ssize_t n; (n = read(aPipe[0], buffer, sizeof(buffer))) > 0;)
        strOut.append(buffer, static_cast<size_t>(n));
    close(aPipe[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    // Empty if the child could not enter the directory; a child that loaded anything, or nothing,
    // has at least written its answer. The caller asserts on that.
    return strOut;
}

// Texts of every kind the loader meets: marks, line ends, repeated and empty sections, malformed
// and long lines, high bytes, lists past their 2048 bytes.
std::string GeneratedText(std::mt19937& rng)
{
    // Gives a number from 0 to n - 1. pick(5) == 0 is thus true in about one case out of five,
    // which is how the rarer shapes below are weighted.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const int nEncoding = static_cast<int>(pick(6));  // 0-2 ANSI, 3 UTF-8 mark, 4 UTF-16 LE, 5 BE
    // Utf16 can widen ASCII characters only, so the high bytes of case 6 are left out for the two
    // UTF-16 encodings.
    const bool bAscii = nEncoding >= 4;
    const char* const apszEnds[] = {"\n", "\r\n", "\r"};
    const char* pszEnd = apszEnds[pick(3)];
    const char* const apszIds[] = {"VID_ABCD&PID_1234", "vid_abcd&pid_1234", "VEN_1234&DEV_5678&SUBSYS_9ABC1234",
                                   "VID_0BDA&PID_58F4", "Some Device", "VID_0001&PID_0002&MI_00", ""};
    const char* const apszKeys[] = {"CaptureFilterName", "capturefiltername", "FriendlyName", "Name", "K", ""};
    std::string str;
    // One text in ten has 130 sections. Their 17-character names take 18 bytes each, 2340 in all,
    // and so overflow the 2048-byte list of names. The others have 0 to 6 sections, and a text
    // without any is wanted too.
    const size_t nSections = pick(10) == 0 ? 130 : pick(7);
    if (pick(5) == 0)
        str += std::string("Stray=1") + pszEnd;
    for (size_t s = 0; s < nSections; ++s) {
        if (nSections > 100) {
            char sz[48];  // room for any size_t
            std::snprintf(sz, sizeof(sz), "[VID_%04zu&PID_1234]", s);
            str += std::string(sz) + pszEnd + "CaptureFilterName=C" + pszEnd;
            continue;
        }
        // One header in eight is indented and one in twelve lacks its bracket. The ids include two
        // that differ in case only, one with a part too many and an empty one, so repeated and
        // useless sections arise as well.
        str += std::string(pick(8) == 0 ? "  [" : "[") + apszIds[pick(7)] + (pick(12) == 0 ? "" : "]") + pszEnd;
        // One section in twelve gets 60 lines, which can run past the list of a single section;
        // the others get 0 to 5, and 0 makes an empty section.
        const size_t nLines = pick(12) == 0 ? 60 : pick(6);
        for (size_t l = 0; l < nLines; ++l) {
            // The values 0 to 6 each give a special line. 7, 8 and 9 fall to the default, so about
            // three lines in ten are ordinary settings.
            switch (pick(10)) {
            case 0:
                str += std::string("; comment") + pszEnd;
                break;
            case 1:
                str += pszEnd;
                break;
            case 2:
                // 300 letters exceed the 255 characters the loader takes in a line, 40 stay well
                // below.
                str += std::string(apszKeys[pick(6)]) + "=" + std::string(pick(2) ? 300 : 40, 'x') + pszEnd;
                break;
            case 3:
                str += std::string(apszKeys[pick(6)]) + (pick(2) ? "=" : "") + pszEnd;
                break;
            case 4:
                // Equals signs in front of the key and a second one in the value: the shapes for
                // which the loader shifts the key or cuts the value.
                str += std::string("==") + apszKeys[pick(6)] + "=a=b" + pszEnd;
                break;
            case 5:
                str += std::string("  ") + apszKeys[pick(6)] + " = spaced value  " + pszEnd;
                break;
            case 6:
                // A Latin-1 byte, a proper UTF-8 character and a stray continuation byte in one
                // value. The comparison below requires them unchanged from both the tool and the
                // library.
                str += std::string(apszKeys[pick(6)]) + (bAscii ? "=plain" : "=Caf\xE9 \xC3\xA9\x80") + pszEnd;
                break;
            default:
                str += std::string(apszKeys[pick(6)]) + "=" + std::to_string(pick(1000)) + pszEnd;
                break;
            }
        }
    }
    if (nEncoding == 3)
        return "\xEF\xBB\xBF" + str;
    // Encoding 4 is little-endian and 5 big-endian, as the flag given to Utf16 says. The encodings
    // 0 to 2 fall through and return the text without a mark.
    if (nEncoding >= 4)
        return Utf16(str, nEncoding == 5);
    return str;
}

TEST_F(ToolTest, ShowAndCheckAnswerExactlyAsTheLibraryLoads)
{
    std::vector<std::pair<std::string, std::string>> vecTexts;  // name, INI text
    for (const char* pszDir : {DIP_READER_CORPUS, DIP_FUZZ_CORPUS})
        for (const auto& entry : fs::directory_iterator(pszDir))
            if (entry.path().extension() == ".ini")
                vecTexts.push_back({entry.path().string(), ReadFile(entry.path().string())});
    // A wrong directory would otherwise leave just the generated texts and go unnoticed.
    ASSERT_GE(vecTexts.size(), 30u);
    // A fixed seed, so that "generated 17" in a failure names the same text when the test is run
    // again.
    std::mt19937 rng(20261224);
    for (int i = 0; i < 300; ++i)
        vecTexts.push_back({"generated " + std::to_string(i), GeneratedText(rng)});

    fs::create_directory(File("load"));
    const std::string strPacked = File("load/DeviceInfo");
    // The counters guard the test itself: they are compared after the loop, to show that the texts
    // reached both answers and that few were skipped.
    size_t nFalse = 0, nNotText = 0;
    for (const auto& text : vecTexts) {
        SCOPED_TRACE(text.first);
        WriteFile(strPacked, testsupport::MakeDeviceInfo(text.second));
        const std::string strLibrary = LibraryDump(File("load"));
        // Even a table without devices gives an answer line, so an empty string means that the
        // child failed and there is nothing to compare.
        ASSERT_FALSE(strLibrary.empty());
        const bool bLibraryLoads = strLibrary.compare(0, 5, "true\n") == 0;
        nFalse += !bLibraryLoads;

        const CRun show = Run({"show", strPacked});
        // All three conditions must hold for the exception, the exact message among them, so
        // another failure of show cannot hide behind it.
        if (show.nExit == 1 && show.strOut.empty() &&
            show.strErr == "deviceinfo: " + strPacked + ": decrypts to binary data, not INI text: the wrong "
                           "key (check --key, --key-file, --key-hex or DEVICEINFO_KEY), or not a DeviceInfo file\n") {
            ++nNotText;  // no table is shown of what is no INI text; check --force still tells
        } else {
            const bool bToolLoads =
                show.strErr.find("deviceinfo: " + strPacked + ": warning: the load answers false") == std::string::npos;
            // show tells a failed load by a warning and not on standard output. Its answer is put
            // in front of the table here, so that the two dumps can be compared as a whole.
            EXPECT_EQ((bToolLoads ? "true\n" : "false\n") + show.strOut, strLibrary) << show.strErr;
        }
        // --force makes check go through the few texts that it would otherwise turn away as
        // binary, so its verdict is compared for every text.
        const CRun check = Run({"check", "--force", strPacked});
        EXPECT_EQ(check.nExit, bLibraryLoads ? 0 : 1) << check.strErr;
        EXPECT_NE(check.strErr.find(std::string("; the load answers ") + (bLibraryLoads ? "true" : "false")),
                  std::string::npos)
            << check.strErr;
        // The errors are the reasons of a false answer: none for a true one, some for a false one.
        EXPECT_EQ(check.strErr.find(": error: ") == std::string::npos, bLibraryLoads) << check.strErr;
    }
    // The generated texts reach both answers; only a few of the reader's hostile texts (NUL bytes,
    // runs of control bytes) are no INI text to the tool.
    EXPECT_LE(nNotText, 8u);
    EXPECT_GT(nFalse, 20u);
    // More than 20 texts must answer false and more than 20 true; otherwise a tool that always
    // says the same could nearly pass.
    EXPECT_LT(nFalse, vecTexts.size() - 20);
}

// --- no temporary file outlives a signal or a closed pipe -------------------------------------

// The one private directory of a running edit, and what it holds.
std::vector<std::string> PrivateFiles(const std::string& strTmp)
{
    const std::vector<std::string> vecDirs = Entries(strTmp);
    // Anything but one directory is returned as a text in the list, so the caller's comparison
    // fails and prints the number it found.
    if (vecDirs.size() != 1)
        return {"(" + std::to_string(vecDirs.size()) + " private directories)"};
    std::vector<std::string> vecFiles = Entries(strTmp + "/" + vecDirs[0]);
    std::sort(vecFiles.begin(), vecFiles.end());
    return vecFiles;
}

// The children of a process.
std::vector<pid_t> Children(pid_t pid)
{
    std::vector<pid_t> vec;
    // Linux lists the children of a thread in this file, separated by spaces; the process's own id
    // names its main thread. If the file cannot be read the result is empty, and the caller's
    // check on the count fails.
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (long n; in >> n;)
        vec.push_back(static_cast<pid_t>(n));
    return vec;
}

// edit with a real Vim on a terminal, ended by the terminal's hang-up, by signals sent to the
// tool and by signals sent to the terminal's process group: the tool waits for Vim, removes its
// private directory whole and ends by the signal; Vim kept no swap, backup, undo or viminfo file.
TEST_F(ToolTest, EditWithVimEndsByTheSignalOnceVimHasEnded)
{
    if (access("/usr/bin/vim", X_OK) != 0)
        GTEST_SKIP() << "vim is not installed (.ci/run installs it)";
    // An empty home directory keeps the user's own Vim settings out of the test and would show a
    // viminfo file that Vim wrote.
    fs::create_directory(File("home"));
    const std::string strOriginal = ReadFile(File("DeviceInfo"));
    struct SignalCase
    {
        const char* pszName;
        int nSignal;
        char cHow;  // 'h' the terminal hangs up, 't' sent to the tool, 'g' sent to the process group
        const char* pszKeysAfter;  // typed until the end: Vim goes on after SIGINT
    };
    // Vim ends by itself on the hang-up, SIGTERM and SIGQUIT. SIGINT merely interrupts what it is
    // doing, so those two rows leave it with Escape, ":wq" and Enter; the tool must still end by
    // the signal afterwards.
    const SignalCase kCases[] = {
        {"hang-up", SIGHUP, 'h', ""},
        {"SIGTERM to the tool", SIGTERM, 't', ""},
        {"SIGHUP to the tool", SIGHUP, 't', ""},
        {"SIGINT to the group, then :wq", SIGINT, 'g', "\x1b:wq\r"},
        {"SIGINT to the tool, then :wq", SIGINT, 't', "\x1b:wq\r"},
        {"SIGQUIT to the group", SIGQUIT, 'g', ""},
    };
    for (const SignalCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        WriteFile(File("DeviceInfo"), strOriginal);
        CTerminalRun run = StartOnTerminal({"edit", "DeviceInfo"},
                                           {{"VISUAL", "vim"}, {"HOME", File("home")}, {"LC_ALL", "C.UTF-8"}});
        ASSERT_GT(run.pid, 0);
        // Vim names the file in its status line once it has loaded it. Keys sent before that could
        // be lost.
        ASSERT_TRUE(run.Read(10000, "DeviceInfo.ini\"")) << run.strScreen;
        // An edit, written: a backup or swap file would show now.
        run.Type("Go[VID_1111&PID_2222]\rCaptureFilterName=New\x1b:w\r");
        // "written" is Vim's message after :w. Waiting for it makes sure that the directory is
        // looked at after the save, when a backup or swap file would exist.
        ASSERT_TRUE(run.Read(10000, "written")) << run.strScreen;
        EXPECT_EQ(PrivateFiles(m_strTmp), std::vector<std::string>{"DeviceInfo.ini"});
        const std::vector<pid_t> vecEditor = Children(run.pid);
        // The editor has to be the tool's one child at this point; its pid is kept to check later
        // that it has gone.
        ASSERT_EQ(vecEditor.size(), 1u);

        if (c.cHow == 'h') {
            // Closing the controlling side hangs the terminal up, and the kernel then sends SIGHUP
            // to the processes on it. Setting fdMaster to -1 lets End go on without it.
            close(run.fdMaster);
            run.fdMaster = -1;
        } else {
            // A negative pid addresses a whole process group. The tool leads its group on this
            // terminal, so 'g' reaches Vim as well, as Ctrl-C would, while 't' reaches the tool
            // alone.
            ASSERT_EQ(kill(c.cHow == 'g' ? -run.pid : run.pid, c.nSignal), 0);
        }
        const int nStatus = run.End(15000, c.pszKeysAfter);
        if (nStatus == -1) {  // a fault: do not leave the processes behind
            kill(vecEditor[0], SIGKILL);
            kill(run.pid, SIGKILL);
            waitpid(run.pid, nullptr, 0);
        }
        // Asserted after the clean-up above, since an ASSERT leaves the test at once and would
        // strand both processes.
        ASSERT_NE(nStatus, -1) << "the tool did not end\n" << run.strScreen;
        // The tool must end by the signal itself and not by an exit code, so that the shell or
        // script that started it can see the interruption.
        EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == c.nSignal)
            << (WIFSIGNALED(nStatus) ? "signal " + std::to_string(WTERMSIG(nStatus))
                                     : "exit " + std::to_string(WEXITSTATUS(nStatus)));
        // Signal 0 is not delivered and only asks whether the process exists; -1 means that Vim
        // has ended and been reaped.
        EXPECT_EQ(kill(vecEditor[0], 0), -1) << "Vim outlived the tool";
        EXPECT_EQ(ReadFile(File("DeviceInfo")), strOriginal);  // nothing packed
        // This run did not go through Run, so the private directory is checked here, after the
        // tool has ended.
        ExpectNoLeftovers();
        EXPECT_TRUE(Entries(File("home")).empty()) << "a viminfo file was written";
        std::vector<std::string> vecHere = Entries(m_dir.Path());
        std::sort(vecHere.begin(), vecHere.end());
        EXPECT_EQ(vecHere, (std::vector<std::string>{"DeviceInfo", "home", "tmp"}));  // no core file
    }
}

// Vim is started without its swap, backup, undo and viminfo files, whether the command is run
// itself or by the shell; other editors get their command line as it is.
TEST_F(ToolTest, EditStartsVimWithoutItsFiles)
{
    // Stand-ins that record their arguments: a name starting "vim" is Vim's, found through PATH and
    // a symbolic link too.
    const std::string strRecorder = "#!/bin/sh\nfor a; do echo \"[$a]\"; done > '" + File("args") + "'\n";
    fs::create_directory(File("bin"));
    for (const char* pszName : {"bin/vim.real", "bin/nano"}) {
        WriteFile(File(pszName), strRecorder);
        chmod(File(pszName).c_str(), 0755);
    }
    // "vi" does not begin with "vim", so the tool can know it for Vim only by following the link
    // to vim.real.
    fs::create_symlink("vim.real", File("bin/vi"));
    const std::string strVimArgs = "[-n]\n[-i]\n[NONE]\n[-c]\n[set nobackup nowritebackup noundofile]\n";
    struct VimCase
    {
        std::string strVisual;
        std::string strArgs;  // before the text's path
    };
    // The options for Vim go before the user's own, which come later on the line. nano gets none
    // of them, and a command in quotes is passed on without additions even though it names
    // vim.real.
    const VimCase kCases[] = {
        {"vi", strVimArgs},
        {File("bin/vim.real"), strVimArgs},
        {"vi -c 'set tw=72'", strVimArgs + "[-c]\n[set tw=72]\n"},  // through the shell
        {"vi +3", strVimArgs + "[+3]\n"},
        {"nano -w", "[-w]\n"},
        {"'" + File("bin/vim.real") + "'", ""},  // a quoted command is taken as it stands
    };
    for (const VimCase& c : kCases) {
        SCOPED_TRACE(c.strVisual);
        fs::remove(File("args"));
        const CRun run = Run({"edit", "DeviceInfo"},
                             {{"VISUAL", c.strVisual}, {"PATH", File("bin") + ":/usr/bin:/bin"}});
        EXPECT_EQ(run.nExit, 0) << run.strErr;
        const std::string strArgs = ReadFile(File("args"));
        // The last "[" opens the line with the text's path, so what stands before it is the
        // options, one a line.
        EXPECT_EQ(strArgs.substr(0, strArgs.rfind("[")), c.strArgs);
        // The path must follow the options directly: it is found at the very position where they
        // end.
        EXPECT_EQ(strArgs.find("[" + m_strTmp + "/deviceinfo."), c.strArgs.size()) << strArgs;
    }
}

// The same with scripted editors: started directly and through the shell, catching the signal
// or ignoring it and writing the text afterwards, leaving files and a subdirectory beside it.
TEST_F(ToolTest, EditPassesSignalsToTheEditorAndEndsByThem)
{
    // The editor leaves a swap-like file and a subdirectory beside the text, then waits for "go"
    // or a signal; with IGNORE set it ignores the signals and, once told to go, edits the text.
    WriteFile(File("editor.sh"),
              "#!/bin/sh\nfor f; do :; done\nd=$(dirname \"$f\")\necho swap > \"$d/.DeviceInfo.ini.swp\"\n"
              "mkdir \"$d/sub\" && echo x > \"$d/sub/file\"\n"
              "for s in TERM HUP INT QUIT; do\n"
              "  if [ -n \"$IGNORE\" ]; then trap '' $s; else trap \"echo $s >> '" + File("got") + "'; exit 0\" $s; fi\n"
              "done\n"
              "echo ready > '" + File("ready") + "'\n"
              "while [ ! -e '" + File("go") + "' ]; do sleep 0.02; done\n"
              "sed -i 's/Some Box/New Box/' \"$f\"\n");
    chmod(File("editor.sh").c_str(), 0755);
    // Written back before each row and compared after it, so a row shows its own effect alone.
    const std::string strOriginal = ReadFile(File("DeviceInfo"));
    struct ScriptCase
    {
        const char* pszName;
        std::string strVisual;
        bool bIgnore;
        int nSignal;
        const char* pszGot;  // what the editor caught
    };
    // A quoted command has to go through a shell, so those rows have a shell between the tool and
    // the editor, and the signal must still arrive. The last row's editor ignores the signal,
    // catches nothing and edits the text later.
    const ScriptCase kCases[] = {
        {"SIGTERM, run directly", File("editor.sh"), false, SIGTERM, "TERM\n"},
        {"SIGHUP, through the shell", "'" + File("editor.sh") + "'", false, SIGHUP, "HUP\n"},
        {"SIGINT sent to the tool alone", File("editor.sh"), false, SIGINT, "INT\n"},
        {"SIGQUIT through the shell", "'" + File("editor.sh") + "' ", false, SIGQUIT, "QUIT\n"},
        {"SIGTERM ignored, the text written after it", File("editor.sh"), true, SIGTERM, ""},
    };
    for (const ScriptCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        WriteFile(File("DeviceInfo"), strOriginal);
        // These files are the signals between test and script; one left by the row before would
        // make the script or the test go on too early.
        for (const char* pszName : {"got", "ready", "go"})
            fs::remove(File(pszName));
        Env env = {{"VISUAL", c.strVisual}};
        if (c.bIgnore)
            env.push_back({"IGNORE", "1"});
        int fdOut = -1, fdErr = -1;
        // Spawn instead of Run, since the signal has to be sent while the editor is still open.
        const pid_t pid = Spawn({"edit", "DeviceInfo"}, env, fdOut, fdErr);
        ASSERT_GT(pid, 0);
        // Waits at most 2000 times 5 ms, about ten seconds. The script writes "ready" after it has
        // set its traps, so a signal sent from then on cannot find the editor unprepared.
        for (int i = 0; i < 2000 && !testsupport::FileExists(File("ready")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(testsupport::FileExists(File("ready")));
        ASSERT_EQ(kill(pid, c.nSignal), 0);
        if (c.bIgnore) {
            // Time in which a tool that does not wait for its editor would end; the next check
            // would notice it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            siginfo_t info{};
            // With WNOHANG waitid answers 0 whether or not a child has ended, so the difference
            // shows in si_pid alone, which must be 0 beforehand. WNOWAIT leaves an ended child in
            // place for Wait to reap.
            info.si_pid = 0;
            ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
            EXPECT_EQ(info.si_pid, 0) << "the tool ended before its editor";
            // Lets the script leave its loop; it then changes the text although the signal has
            // already come.
            WriteFile(File("go"), "");
        }
        const CRun run = Wait(pid, fdOut, fdErr);
        EXPECT_EQ(run.nSignal, c.nSignal) << run.strErr;
        const char* pszName = c.nSignal == SIGTERM ? "SIGTERM" : c.nSignal == SIGHUP ? "SIGHUP"
                              : c.nSignal == SIGINT  ? "SIGINT"
                                                     : "SIGQUIT";
        // The last line (the shell before the editor may have told of its end too).
        const std::string strLine = std::string("deviceinfo: DeviceInfo: ") + pszName +
                                    " while the editor ran: not packed, left as it was\n";
        // Only the end of standard error is compared, and the minimum protects substr when less
        // was written than expected.
        EXPECT_EQ(run.strErr.substr(run.strErr.size() - std::min(run.strErr.size(), strLine.size())), strLine)
            << run.strErr;
        // The editor got the same signal that was sent to the tool alone, which shows that it was
        // passed on. Where it was ignored the file does not exist and reads as empty.
        EXPECT_EQ(ReadFile(File("got")), c.pszGot);
        // Holds in the last row too, where the editor saved a change after the signal: an
        // interrupted edit is not packed.
        EXPECT_EQ(ReadFile(File("DeviceInfo")), strOriginal);
        ExpectNoLeftovers();
    }
}

// A signal while edit asks whether to pack a text with errors: the text, and what the editor
// left beside it, go too.
TEST_F(ToolTest, ASignalAtEditsQuestionLeavesNothing)
{
    WriteFile(File("editor.sh"), "#!/bin/sh\nfor f; do :; done\nd=$(dirname \"$f\")\n"
                                 "mkdir \"$d/sub\" && echo x > \"$d/sub/file\" && echo ~ > \"$f~\"\n"
                                 "echo Broken= >> \"$f\"\ntouch '" + File("edited") + "'\n");
    chmod(File("editor.sh").c_str(), 0755);
    const std::string strOriginal = ReadFile(File("DeviceInfo"));
    // A FIFO in place of the keyboard: it can stay open without an answer, so the tool remains at
    // its question.
    ASSERT_EQ(mkfifo(File("answer").c_str(), 0600), 0);
    for (const int nSignal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(nSignal);
        fs::remove(File("edited"));
        int fdOut = -1, fdErr = -1;
        // exec replaces the shell with the tool, so the pid returned is the tool's own and the
        // signal does not go to a shell in between.
        const pid_t pid = Spawn({"/bin/sh", "-c", "exec \"$DIP_TOOL\" edit DeviceInfo < answer"},
                                {{"VISUAL", File("editor.sh")}}, fdOut, fdErr);
        ASSERT_GT(pid, 0);
        // Opening for writing blocks until the tool's side opens the FIFO for reading, so the two
        // meet here. Closing it early would give the tool an end of file, which is an answer of a
        // kind.
        const int fdAnswer = open(File("answer").c_str(), O_WRONLY);  // kept open: no answer comes
        ASSERT_GE(fdAnswer, 0);
        for (int i = 0; i < 2000 && !testsupport::FileExists(File("edited")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // "edited" is the script's last step, and the tool still has to check the text before it
        // asks; this pause covers that time.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the question is asked
        ASSERT_EQ(kill(pid, nSignal), 0);
        const CRun run = Wait(pid, fdOut, fdErr);
        close(fdAnswer);
        EXPECT_EQ(run.nSignal, nSignal) << run.strErr;
        // Confirms that the tool had got as far as its question, so that the clean-up being tested
        // is the one at that place.
        EXPECT_NE(run.strErr.find("Pack anyway (y), edit again (e), or give up (N)? "), std::string::npos) << run.strErr;
        EXPECT_EQ(ReadFile(File("DeviceInfo")), strOriginal);
        ExpectNoLeftovers();
    }
}

// Another author replaced DeviceInfo while it was edited: nothing is replaced, the edit is kept
// packed beside it under a name the tool tells.
TEST_F(ToolTest, EditKeepsTheEditBesideAFileChangedMeanwhile)
{
    const std::string strOriginal = ReadFile(File("DeviceInfo"));
    std::string strEdited = Fixture("Devices.ini");
    strEdited.replace(strEdited.find("Some Box"), 8, "New Box");
    // The other author's version, a valid packed file, so that it is not refused for its content.
    const std::string strTheirs = testsupport::MakeDeviceInfo(Fixture("Changed.ini"));
    WriteFile(File("theirs"), strTheirs);
    struct AuthorCase
    {
        const char* pszName;
        const char* pszMeanwhile;  // what the other author does while the editor is open
        bool bReplaced;            // the edit replaced DeviceInfo after all
        bool bTheirs;              // DeviceInfo holds theirs afterwards, else the original bytes
    };
    // Both the content and the file itself count: the same bytes in a new file that was renamed
    // over the old one are a change, and so are other bytes written in place. A new time stamp
    // alone is none, and the edit goes through.
    const AuthorCase kCases[] = {
        {"a new file renamed over it", "cp theirs new && mv new DeviceInfo", false, true},
        {"rewritten in place", "cat theirs > DeviceInfo", false, true},
        {"the same bytes renamed over it", "cp DeviceInfo new && mv new DeviceInfo", false, false},
        {"only touched", "touch -d '2001-01-01' DeviceInfo", true, false},
    };
    for (const AuthorCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        WriteFile(File("DeviceInfo"), strOriginal);
        // The script edits the text first and then acts as the other author in the work directory,
        // all before it returns, so the tool finds the change when it comes to replace the file.
        WriteFile(File("editor.sh"), std::string("#!/bin/sh\nfor f; do :; done\nsed -i 's/Some Box/New Box/' \"$f\"\ncd '") +
                                         m_dir.Path() + "' && " + c.pszMeanwhile + "\n");
        chmod(File("editor.sh").c_str(), 0755);
        const CRun run = Run({"edit", "DeviceInfo"}, {{"VISUAL", File("editor.sh")}});
        std::vector<std::string> vecKept;
        // The kept edit is recognised by the start of its name, as the rest is chosen by the tool.
        for (const std::string& strName : Entries(m_dir.Path()))
            if (strName.rfind("DeviceInfo.edited.", 0) == 0)
                vecKept.push_back(strName);
        if (c.bReplaced) {
            EXPECT_EQ(run.nExit, 0) << run.strErr;
            EXPECT_EQ(ReadFile(File("DeviceInfo")), testsupport::MakeDeviceInfo(strEdited));
            EXPECT_TRUE(vecKept.empty());
            continue;
        }
        EXPECT_EQ(run.nExit, 1) << run.strErr;
        // For the renamed copy the bytes equal the original, so this line shows that the edit did
        // not get in, though not which file stands there.
        EXPECT_EQ(ReadFile(File("DeviceInfo")), c.bTheirs ? strTheirs : strOriginal);
        ASSERT_EQ(vecKept.size(), 1u);
        const std::string strKept = File(vecKept[0].c_str());
        // The refused edit is not lost: the kept file is the edited text packed with the same key.
        EXPECT_EQ(ReadFile(strKept), testsupport::MakeDeviceInfo(strEdited));
        EXPECT_EQ(run.strErr, "deviceinfo: DeviceInfo: was replaced or changed while it was edited: not replaced; "
                              "the edit is packed in " + strKept + " ('deviceinfo diff DeviceInfo " + strKept +
                                  "' compares them)\n");
        // Removed, so that the next row's count of one means its own file.
        fs::remove(strKept);
    }
}

// Enough devices that show's output overflows a pipe several times over.
std::string BigTable()
{
    std::string str;
    // A section prints as 1891 bytes: 20 for the header, 219 for the filter name and 7 times 236
    // for the keys. A hundred make 189100, nearly three times the 65536 bytes of a usual pipe. The
    // sizes also stay within the loader's limits: 1871 bytes a section, 1800 for the names and 235
    // characters a line.
    for (int i = 0; i < 100; ++i) {
        char szName[32];
        std::snprintf(szName, sizeof(szName), "[VID_%04d&PID_1234]\n", i);
        str += std::string(szName) + "CaptureFilterName=" + Repeat('c', 200) + "\n";
        for (int k = 0; k < 7; ++k)
            str += "Key" + std::to_string(k) + "=" + Repeat('v', 230) + "\n";
    }
    return str;
}

TEST_F(ToolTest, AClosedPipeEndsTheToolBySigpipeWithoutAMessage)
{
    WriteFile(File("DeviceInfo"), testsupport::MakeDeviceInfo(BigTable()));
    for (const std::vector<std::string>& vecArgs :
         {std::vector<std::string>{"show"}, {"unpack", "DeviceInfo"}, {"show", "--json"}}) {
        SCOPED_TRACE(vecArgs[0]);
        int fdOut = -1, fdErr = -1;
        const pid_t pid = Spawn(vecArgs, {}, fdOut, fdErr);  // SIGPIPE ignored by the parent
        ASSERT_GT(pid, 0);
        // The tool may already have begun to write, but its output does not fit the pipe's buffer,
        // so it meets the closed end in any case.
        close(fdOut);  // like `deviceinfo show | head -0`
        std::string strErr;
        char buffer[4096];
        // Reading to the end of standard error waits for the tool to finish and gathers any
        // message it should not have written.
        for (ssize_t n; (n = read(fdErr, buffer, sizeof(buffer))) > 0;)
            strErr.append(buffer, static_cast<size_t>(n));
        close(fdErr);
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        // Spawn started the tool with SIGPIPE ignored, and an ignored signal stays ignored through
        // execv. Ending by it therefore shows that the tool has restored the default itself.
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "exit code " << WEXITSTATUS(nStatus) << ": " << strErr;
        EXPECT_EQ(WTERMSIG(nStatus), SIGPIPE);
        EXPECT_EQ(strErr, "");
        ExpectNoLeftovers();
    }
    // As a shell sees it: status 141, and head's line.
    const CRun run = Shell("\"$DIP_TOOL\" show | head -1; echo \"status ${PIPESTATUS[0]}\"");
    // A shell reports a process ended by a signal as 128 plus its number; SIGPIPE is 13, so 141.
    // PIPESTATUS is needed because the pipeline's own code is that of head.
    EXPECT_EQ(run.strOut, "[VID_0000&PID_1234]\nstatus 141\n");
    EXPECT_EQ(run.strErr, "");
}

}  // namespace
