#include "platform/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vantrel {

namespace {

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Closes both ends of a pipe pair on every early return of spawn().
struct PipePair {
    int fds[2] = {-1, -1};
    ~PipePair() {
        closeQuietly(fds[0]);
        closeQuietly(fds[1]);
    }
    int releaseRead() {
        int fd = fds[0];
        fds[0] = -1;
        return fd;
    }
};

}  // namespace

PipeReadEnd::~PipeReadEnd() { closeQuietly(fd_); }

PipeReadEnd::Status PipeReadEnd::readAvailable(std::string& buffer, int timeoutMilliseconds) {
    if (fd_ < 0) return Status::failed;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMilliseconds < 0 ? 0 : timeoutMilliseconds);
    if (ready < 0) return errno == EINTR ? Status::idle : Status::failed;
    if (ready == 0) return Status::idle;

    // Drain what is there now; the descriptor is non-blocking, so this never waits.
    char chunk[65536];
    bool appended = false;
    for (;;) {
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, static_cast<size_t>(n));
            appended = true;
            if (static_cast<size_t>(n) < sizeof chunk) return Status::data;
            continue;
        }
        if (n == 0) return appended ? Status::data : Status::endOfStream;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return appended ? Status::data : Status::idle;
        return appended ? Status::data : Status::failed;
    }
}

ChildProcess::ChildProcess(int pid, int stdoutFd, int stderrFd)
    : pid_(pid), stdout_(std::make_unique<PipeReadEnd>(stdoutFd)), stderr_(std::make_unique<PipeReadEnd>(stderrFd)) {}

Expected<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::string& executablePath,
                                                            const std::vector<std::string>& arguments) {
    PipePair out, err;
    // Close-on-exec so that programs started concurrently by other threads never inherit them.
    if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0) return Error::posix(errno);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return Error::posix(rc);
    if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return Error::posix(rc);
    }
    struct Cleanup {
        posix_spawn_file_actions_t* a;
        posix_spawnattr_t* s;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(a);
            posix_spawnattr_destroy(s);
        }
    } cleanup{&actions, &attributes};

    int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);
    // A privileged caller (the helper daemon) must not hand its sockets or files to the tools it runs.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    if (rc != 0) return Error::posix(rc);

    // Ignored signals survive exec: a caller that ignores SIGPIPE (as the daemon does) must not pass
    // that on. The mask is cleared for the same reason.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
    rc = posix_spawnattr_setsigmask(&attributes, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) return Error::posix(rc);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executablePath.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // glibc reports a failed exec (missing file, no permission, bad format) as the return value.
    rc = ::posix_spawn(&pid, executablePath.c_str(), &actions, &attributes, argv.data(), environ);
    if (rc != 0) return Error::posix(rc);

    // Our copies of the write ends must go, or end of stream would never be seen.
    closeQuietly(out.fds[1]);
    out.fds[1] = -1;
    closeQuietly(err.fds[1]);
    err.fds[1] = -1;
    int outRead = out.releaseRead();
    int errRead = err.releaseRead();
    ::fcntl(outRead, F_SETFL, ::fcntl(outRead, F_GETFL) | O_NONBLOCK);
    ::fcntl(errRead, F_SETFL, ::fcntl(errRead, F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, outRead, errRead));
}

ChildProcess::~ChildProcess() {
    bool needsReap;
    {
        std::lock_guard guard(lock_);
        needsReap = !reaped_;
        if (needsReap) ::kill(pid_, SIGKILL);
    }
    if (needsReap) reap();
}

void ChildProcess::waitUntilExited() {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return;
        if (errno != EINTR) return;  // ECHILD: already reaped (or never ours); nothing to wait for
    }
}

bool ChildProcess::hasExited() {
    {
        std::lock_guard guard(lock_);
        if (reaped_) return true;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid != 0;
}

bool ChildProcess::signal(Signal which) {
    std::lock_guard guard(lock_);
    if (reaped_) return false;
    return ::kill(pid_, which == Signal::terminate ? SIGTERM : SIGKILL) == 0;
}

int ChildProcess::reap() {
    // Wait outside the lock so that signal() is never held up by a long-running child.
    waitUntilExited();
    std::lock_guard guard(lock_);
    if (reaped_) return status_;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    if (r < 0) {
        status_ = -1;
    } else if (WIFEXITED(status)) {
        status_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        status_ = WTERMSIG(status);
    } else {
        status_ = -1;
    }
    return status_;
}

}  // namespace vantrel
