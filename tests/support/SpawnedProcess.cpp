/*
 * Starts a program with posix_spawn, with its standard input and output on two pipes whose far
 * ends the parent keeps. readSome appends output to pending_, and readLine cuts whole lines from
 * it. The destructor calls release before wait, so a program that waits for end of input can
 * finish instead of being killed.
 */
#include "support/SpawnedProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace vantrel::test {

// On any failure before the spawn, pid_ stays -1. Standard error is never redirected and goes
// wherever the test program's goes.
SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    if (argv.empty()) return;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    // The arguments are copied because posix_spawn takes char* arrays, and the strings must live
    // until the spawn.
    std::vector<std::string> args = argv;
    std::vector<char*> rawArgs;
    for (auto& a : args) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    std::vector<std::string> env;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // An inherited entry is dropped when any extra has the same name (the text before '=').
        // With HOME=/a inherited and extra HOME=/b, only HOME=/b remains, appended after the rest.
        for (const auto& extra : environment) replaced = replaced || nameOf(extra) == nameOf(entry);
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> rawEnv;
    for (auto& e : env) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // posix_spawn does no PATH search, so argv[0] must be a path. The dup2 actions give the child
    // descriptors 0 and 1 without O_CLOEXEC.
    const int rc = ::posix_spawn(&pid_, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent's copies of the child's pipe ends are closed above, so end of file on the output
    // arrives once the child exits.
    if (rc != 0) {
        pid_ = -1;
        ::close(in[1]);
        ::close(out[0]);
        return;
    }
    input_ = in[1];
    output_ = out[0];
}

SpawnedProcess::~SpawnedProcess() {
    release();
    if (pid_ > 0) wait();
    if (output_ >= 0) ::close(output_);
}

bool SpawnedProcess::readSome(int limitMilliseconds) {
    for (;;) {
        if (output_ < 0) return false;
        pollfd p{output_, POLLIN, 0};
        const int ready = ::poll(&p, 1, limitMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        // A timeout counts as still open: it returns true with nothing appended.
        if (ready <= 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(output_);
            output_ = -1;
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }
}

void SpawnedProcess::collectOutput() {
    for (;;) {
        const size_t before = pending_.size();
        // Stops at the first poll that finds nothing, or at the end of output.
        if (!readSome(0) || pending_.size() == before) return;
    }
}

std::optional<std::string> SpawnedProcess::readLine(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (size_t eol = pending_.find('\n'); eol != std::string::npos) {
            std::string line = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            return line;
        }
        // Text after the last line feed stays in pending_ and is never returned once the output
        // has ended.
        if (output_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        readSome(static_cast<int>(left));
    }
}

bool SpawnedProcess::writeLine(const std::string& line) {
    if (input_ < 0) return false;
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void SpawnedProcess::release() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

int SpawnedProcess::wait(std::chrono::seconds limit) {
    if (reaped_ || pid_ <= 0) return status_;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) return status_;
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
            status_ = -1;
            return status_;
        }
        // Waiting on the output rather than sleeping keeps a talkative program from blocking on a
        // full pipe while it is being waited for.
        if (!readSome(20)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reaped_ = true;
    // For example, a program killed by signal 15 gives 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

std::vector<std::string> asUser(uint32_t userID, uint32_t groupID, const std::vector<std::string>& argv) {
    // The "--" keeps setpriv from reading argv's own options as its own.
    std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=" + std::to_string(userID),
                                    "--regid=" + std::to_string(groupID), "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

}  // namespace vantrel::test
