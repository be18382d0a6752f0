#pragma once
// The parent's side of a forked test child: the child writes its report to a pipe and exits; the
// parent reads the report and reaps the child. A child that is still running after the time limit
// is killed and reported as such, so a child stuck after fork fails its test with a clear message
// instead of hanging the test program.
//
// A forked child only has the thread that forked. If another thread of the parent held a lock at
// that moment (the sanitizer's allocator, a queue's mutex), the lock stays held in the child for
// ever: fork while the parent's other threads are idle.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace vantrel::test {

struct ChildReport {
    bool timedOut = false;  // killed after the time limit
    int status = 0;         // as waitpid reports it
    std::string text;       // everything the child wrote to the pipe
};

inline constexpr std::chrono::seconds childTimeLimit{120};

// Writes all of `text`, retrying on EINTR; for the child, which has nowhere to report a failure.
void writeAll(int fd, std::string_view text);

// Reads `fd` to its end (closing it) and reaps `pid`; kills the child with SIGKILL once
// `childTimeLimit` has passed.
ChildReport collectChild(pid_t pid, int fd);

// "child exited with status 3: …", "child killed by signal 9: …", "child did not finish within 120 s: …".
std::string describeFailure(const ChildReport& report);

}  // namespace vantrel::test
