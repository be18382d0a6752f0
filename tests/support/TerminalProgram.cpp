/*
 * Starts a program on a fresh pseudo-terminal, then lets a test read what it prints, type input
 * and collect its exit status. The constructor opens the master side, builds the environment and
 * argument vectors, and spawns the child with the slave side as its standard input, output and
 * error; on any failure pid_ stays -1, so started() is false. waitFor and wait both pull output
 * through readSome, which appends to output_ and sets closed_ once a read on the master fails.
 * wait takes closed_ as the sign the program has ended, reaps it once and caches status_; the
 * destructor kills and reaps a child that wait never reaped.
 */
#include "support/TerminalProgram.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vantrel::test {

TerminalProgram::TerminalProgram(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& environment) {
    if (argv.empty()) return;
    // O_NOCTTY keeps the master from becoming the test process's controlling terminal, and
    // O_CLOEXEC closes it in the spawned program, so the child holds only the slave side.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return;
    // The slave cannot be opened by name until both calls succeed; an early return here leaves
    // pid_ at -1, and the destructor still closes master_.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char slaveName[128];
    if (::ptsname_r(master_, slaveName, sizeof slaveName) != 0) return;
    // A wide terminal, so that progress lines are not wrapped by the terminal itself.
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 200;
    ::ioctl(master_, TIOCSWINSZ, &size);

    std::map<std::string, std::string> merged;
    // Copies the inherited environment into a map keyed by name; entries without '=' are skipped.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : environment) {
        // An empty value means removal, so this map cannot set a variable to the empty text.
        if (value.empty()) merged.erase(key);
        else merged[key] = value;
    }
    // emplace inserts only when TERM is absent, so an inherited or caller-given TERM is kept.
    merged.emplace("TERM", "xterm");
    std::vector<std::string> envText;
    for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
    std::vector<char*> envp;
    // These pointers point into envText's strings, so envText must not grow after this loop.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Copied because posix_spawn takes non-const char* arguments.
    std::vector<std::string> args = argv;
    std::vector<char*> rawArgs;
    for (auto& a : args) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);

    // A new session first, then the terminal opened as its first one: it becomes the program's
    // controlling terminal, and the program its foreground process group.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // All signals reset to their default action and none blocked, so an ignored or blocked SIGINT
    // in the test process does not stop Ctrl-C from interrupting the child.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, slaveName, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    const int rc = ::posix_spawn(&pid_, rawArgs[0], &actions, &attributes, rawArgs.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) pid_ = -1;
}

TerminalProgram::~TerminalProgram() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        // Retried on EINTR until the child is reaped.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) ::close(master_);
}

bool TerminalProgram::readSome(int milliseconds) {
    if (closed_ || master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds);
    // An interrupted poll counts as "still open, nothing read"; other poll errors return false
    // without setting closed_.
    if (ready < 0) return errno == EINTR;
    // A timeout is not an end: the terminal is still open.
    if (ready == 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && errno == EINTR) return true;
    // EIO: every process closed the terminal's other side.
    closed_ = true;
    return false;
}

bool TerminalProgram::waitFor(const std::string& text, std::chrono::seconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    size_t searchedUpTo = 0;
    for (;;) {
        // Rescans from text.size() bytes before the end of the previous search, so a match split
        // across two reads is found; with "[y/N] " (6 bytes) after 100 bytes were searched, the
        // next search starts at 94.
        const size_t from = searchedUpTo >= text.size() ? searchedUpTo - text.size() : 0;
        if (output_.find(text, from) != std::string::npos) return true;
        searchedUpTo = output_.size();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // On the deadline or a closed terminal, one last search covers what the final readSome
        // appended.
        if (left <= 0 || !readSome(static_cast<int>(left))) return output_.find(text, from) != std::string::npos;
    }
}

// Bytes written to the master arrive as typed input; partial writes continue from where they
// stopped, EINTR is retried, and an error or zero-byte write returns false.
bool TerminalProgram::type(const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

int TerminalProgram::wait(std::chrono::seconds limit) {
    // Never started: there is no exit status.
    if (pid_ <= 0) return -1;
    // A second call returns the cached status without waiting again.
    if (reaped_) return status_;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    // The terminal closes when the program (and anything it started) has ended.
    while (!closed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // The result is not needed here; the loop ends through closed_ or the deadline.
        readSome(static_cast<int>(left));
    }
    if (!closed_) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status_ = -1;
    }
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(wstatus)) status_ = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus)) status_ = 128 + WTERMSIG(wstatus);
    return status_;
}

}  // namespace vantrel::test
