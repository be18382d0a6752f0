/*
 * The parent's side of a forked test child: it reads everything the child wrote to a pipe, under
 * one deadline for the whole read, then reaps the child and turns its exit into a message. If the
 * time limit passes first, the child is killed.
 */
#include "support/ChildReport.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::test {

// Loops over short writes. Any error other than EINTR drops the rest of the text without notice.
void writeAll(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

ChildReport collectChild(pid_t pid, int fd) {
    using Clock = std::chrono::steady_clock;
    ChildReport report;
    // The deadline is fixed once, so the time limit covers all reads together rather than each
    // read.
    const auto deadline = Clock::now() + childTimeLimit;
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            report.timedOut = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            report.timedOut = true;
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means the child closed its end, usually by exiting. Other read errors also
        // end the loop.
        if (n <= 0) break;  // end of the report (or a broken pipe)
        report.text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // The child is killed only when the time ran out. waitpid then reaps it in every case, so no
    // zombie is left.
    if (report.timedOut) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &report.status, 0) < 0 && errno == EINTR) {
    }
    return report;
}

std::string describeFailure(const ChildReport& report) {
    // Timeout is checked first, because the status of a child that was killed would otherwise read
    // as signal 9.
    if (report.timedOut)
        return "child did not finish within " + std::to_string(childTimeLimit.count()) + " s: " + report.text;
    if (WIFSIGNALED(report.status))
        return "child killed by signal " + std::to_string(WTERMSIG(report.status)) + ": " + report.text;
    if (WIFEXITED(report.status))
        return "child exited with status " + std::to_string(WEXITSTATUS(report.status)) + ": " + report.text;
    return "child ended abnormally: " + report.text;
}

}  // namespace vantrel::test
