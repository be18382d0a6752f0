/*
 * Forks one child per body and holds every child on a shared start pipe until all forks are done,
 * then releases them together. Each child writes its body's text to its own pipe and exits, and
 * the parent collects the children in order.
 */
#include "support/ParallelChildren.hpp"

#include "support/ChildReport.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace vantrel::test {

namespace {
// Exit status of a child whose body threw, so it is told apart from one that returned.
constexpr int kBodyThrew = 121;
}  // namespace

std::vector<ChildOutcome> runInParallelChildren(const std::vector<std::function<std::string()>>& bodies) {
    std::vector<ChildOutcome> outcomes(bodies.size());
    // Every child blocks reading the start pipe; closing its write end releases them all at once.
    int start[2];
    // Without the start pipe, no child is forked and every outcome carries the error.
    if (::pipe2(start, O_CLOEXEC) != 0) {
        for (auto& o : outcomes) o.output = std::string("pipe: ") + std::strerror(errno);
        return outcomes;
    }
    std::vector<pid_t> pids(bodies.size(), -1);
    std::vector<int> outputs(bodies.size(), -1);
    for (size_t i = 0; i < bodies.size(); ++i) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            outcomes[i].output = std::string("pipe: ") + std::strerror(errno);
            continue;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            outcomes[i].output = std::string("fork: ") + std::strerror(errno);
            ::close(out[0]);
            ::close(out[1]);
            continue;
        }
        if (pid == 0) {
            ::close(start[1]);
            ::close(out[0]);
            // This child closed its own copy of the write end, so the read returns end of file
            // once the parent closes its copy.
            char go;
            while (::read(start[0], &go, 1) < 0 && errno == EINTR) {
            }
            int status = 0;
            std::string text;
            try {
                text = bodies[i]();
            } catch (const std::exception& e) {
                text = std::string("exception: ") + e.what();
                status = kBodyThrew;
            } catch (...) {
                text = "exception of unknown type";
                status = kBodyThrew;
            }
            writeAll(out[1], text);
            ::_exit(status);
        }
        ::close(out[1]);
        // out[1] was closed before the next fork, so later children hold no copy of it and this
        // pipe reaches end of file when this child exits.
        pids[i] = pid;
        outputs[i] = out[0];
    }
    ::close(start[0]);
    ::close(start[1]);
    for (size_t i = 0; i < bodies.size(); ++i) {
        if (pids[i] < 0) continue;
        const ChildReport report = collectChild(pids[i], outputs[i]);
        // Only an exit status of 0 within the time limit counts as completed; a thrown body exits
        // 121 and gets describeFailure's text.
        if (!report.timedOut && WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0) {
            outcomes[i].completed = true;
            outcomes[i].output = report.text;
        } else {
            outcomes[i].output = describeFailure(report);
        }
    }
    return outcomes;
}

}  // namespace vantrel::test
