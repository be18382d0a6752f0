#include "platform/PeerVerifier.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace vantrel::PeerVerifier {

namespace {

// Variables that make the dynamic loader run code the executable does not hold.
constexpr const char* loaderVariables[] = {"LD_PRELOAD=", "LD_LIBRARY_PATH="};

// The first loader variable with a value in the environment the process was started with; none
// when there is none, or the environment cannot be read (the caller then refuses on its own).
// The environment is read in pieces: it may be large, and only the start of each entry matters.
std::optional<std::string> loaderVariable(int pid, bool& unreadable) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        unreadable = true;
        return std::nullopt;
    }
    std::string entryStart;  // the first bytes of the entry being read
    bool collecting = true;
    auto finish = [&]() -> std::optional<std::string> {
        for (const char* variable : loaderVariables) {
            const std::string prefix = variable;
            if (entryStart.size() > prefix.size() && entryStart.compare(0, prefix.size(), prefix) == 0) {
                return prefix.substr(0, prefix.size() - 1);
            }
        }
        return std::nullopt;
    };
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            unreadable = true;
            break;
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\0') {
                if (auto found = finish()) {
                    ::close(fd);
                    return found;
                }
                entryStart.clear();
                collecting = true;
            } else if (collecting) {
                entryStart += buffer[i];
                if (entryStart.size() > 32) collecting = false;
            }
        }
    }
    ::close(fd);
    if (!entryStart.empty()) return finish();
    return std::nullopt;
}

// The pid of the process tracing `pid` (0: none); none when the status cannot be read.
std::optional<long> tracer(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("TracerPid:", 0) == 0) {
            try {
                return std::stol(line.substr(10));
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> refusal(const HelperConnection& connection, const std::vector<std::string>& allowList) {
    const PeerIdentity& peer = connection.peer();
    if (peer.processID <= 0) return "the peer process is unknown";
    // stat() through the exe link reaches the file the process really runs, even when a file of
    // the same name has since replaced it on disk.
    const std::string exe = "/proc/" + std::to_string(peer.processID) + "/exe";
    struct stat running {};
    if (::stat(exe.c_str(), &running) != 0) return "the peer's executable cannot be read";
    if (!S_ISREG(running.st_mode)) return "the peer's executable is not a regular file";
    if (running.st_uid != 0) return "the peer's executable is not owned by root";
    if (running.st_mode & (S_IWGRP | S_IWOTH)) return "the peer's executable is writable by others";
    bool listed = false;
    for (const auto& allowed : allowList) {
        struct stat candidate {};
        if (::stat(allowed.c_str(), &candidate) == 0 && candidate.st_dev == running.st_dev &&
            candidate.st_ino == running.st_ino) {
            listed = true;
            break;
        }
    }
    if (!listed) return "the peer's executable is not on the allow-list";
    // The right executable can still be made to run other code: by a library the loader was told to
    // load when it started, or by a process that traces it.
    bool unreadable = false;
    if (auto variable = loaderVariable(peer.processID, unreadable)) return "the peer was started with " + *variable;
    if (unreadable) return "the peer's environment cannot be read";
    auto tracedBy = tracer(peer.processID);
    if (!tracedBy) return "the peer's status cannot be read";
    if (*tracedBy != 0) return "the peer is being traced";
    // All of the above was read by pid: it counts only if that pid is still the process that
    // connected (alive, same start time).
    if (!connection.peerIsStillAlive()) return "the peer process is gone";
    return std::nullopt;
}

}  // namespace vantrel::PeerVerifier
