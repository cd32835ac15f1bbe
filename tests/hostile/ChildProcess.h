// Runs a piece of a test in a child process: bounded in time, optionally as an unprivileged user,
// with its own resource limits, and with its output handed back to the test.
#ifndef DEVICEINFOPARSER_CHILDPROCESS_H
#define DEVICEINFOPARSER_CHILDPROCESS_H

#include <functional>
#include <string>

namespace hostile {

struct ChildOutcome
{
    bool bPassed = false;  // exited with 0: no expectation failed, nothing hung or crashed
    std::string strReport; // how it ended, then everything it printed
};

// Runs fnBody in a forked child that the alarm ends after nSeconds. With bUnprivileged, a child
// of root first becomes the user "nobody" (65534), since root reads and writes through any
// permission. The child's GoogleTest expectations decide its exit code.
ChildOutcome RunInChild(const std::function<void()>& fnBody, unsigned nSeconds,
                        bool bUnprivileged = false);

}  // namespace hostile

#endif  // DEVICEINFOPARSER_CHILDPROCESS_H
