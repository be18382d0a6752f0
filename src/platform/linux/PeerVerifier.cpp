#include "platform/PeerVerifier.hpp"

#include <sys/stat.h>

#include <string>

namespace vantrel::PeerVerifier {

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
    // All of the above was read by pid: it counts only if that pid is still the process that
    // connected (alive, same start time).
    if (!connection.peerIsStillAlive()) return "the peer process is gone";
    return std::nullopt;
}

}  // namespace vantrel::PeerVerifier
