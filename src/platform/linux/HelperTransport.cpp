#include "platform/HelperTransport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/ProcStat.hpp"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

Expected<sockaddr_un> unixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
        return Error::posix(ENAMETOOLONG, path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

void setSendTimeout(int fd, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // EAGAIN: the send time-out ran out
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int pidfdFor(int fd, int pid) {
    int pidfd = -1;
    socklen_t len = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) == 0 && pidfd >= 0) return pidfd;
    // Older kernels: open it by pid. The start time read afterwards and compared again on every
    // check makes sure it is still the process that connected.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

HelperConnection::HelperConnection(int fd, int pidfd, PeerIdentity peer) : fd_(fd), pidfd_(pidfd), peer_(peer) {}

HelperConnection::~HelperConnection() {
    if (fd_ >= 0) ::close(fd_);
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool HelperConnection::peerIsStillAlive() const {
    if (pidfd_ < 0 || peer_.processID <= 0) return false;
    // Signal 0 sends nothing; it only asks whether the process the pidfd holds is still there. A
    // service without the right to signal other users' processes is told EPERM, which still means
    // the process exists.
    if (::syscall(SYS_pidfd_send_signal, pidfd_, 0, nullptr, 0) != 0 && errno != EPERM) return false;
    auto start = ProcStat::startTime(peer_.processID);
    return start && *start == peer_.startTime;
}

ssize_t HelperConnection::receive(char* into, size_t length, bool& otherSender) {
    // Only the service's side (which holds the peer's pidfd) asks who sent what.
    if (pidfd_ < 0) return ::recv(fd_, into, length, 0);
    iovec data{into, length};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) return n;
    // The kernel hands over data of one sender per call; data it could not name a sender for (sent
    // before the socket asked for senders) counts as someone else's.
    bool fromPeer = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred sender{};
            std::memcpy(&sender, CMSG_DATA(c), sizeof sender);
            fromPeer = sender.pid == peer_.processID && sender.uid == peer_.userID;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // Descriptors are never part of the protocol; close whatever was pushed on us.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int passed = -1;
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                if (passed >= 0) ::close(passed);
            }
        }
    }
    if (!fromPeer || (message.msg_flags & MSG_CTRUNC)) otherSender = true;
    return n;
}

HelperConnection::Chunk HelperConnection::readExactly(char* into, size_t length, int stallMilliseconds,
                                                      std::optional<std::chrono::steady_clock::time_point>& frameDeadline) {
    // Once the first byte of a frame is here, the whole frame must follow within the stall limit.
    size_t done = 0;
    while (done < length) {
        int wait = -1;
        if (frameDeadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*frameDeadline - Clock::now()).count();
            if (left <= 0) return Chunk::failed;
            wait = static_cast<int>(left);
        }
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Chunk::failed;
        }
        if (ready == 0) return Chunk::failed;  // stalled mid-frame
        bool otherSender = false;
        ssize_t n = receive(into + done, length - done, otherSender);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Chunk::failed;
        }
        if (n == 0) return Chunk::failed;
        if (otherSender) return Chunk::otherSender;
        if (!frameDeadline) frameDeadline = Clock::now() + std::chrono::milliseconds(stallMilliseconds);
        done += static_cast<size_t>(n);
    }
    return Chunk::done;
}

HelperConnection::ReadStatus HelperConnection::readFrame(std::string& body, uint32_t maxBytes, int stallSeconds,
                                                        int idleSeconds) {
    unsigned char header[4];
    std::optional<Clock::time_point> frameDeadline;
    const int stall = stallSeconds * 1000;
    const int idle = idleSeconds < 0 ? -1 : idleSeconds * 1000;
    // Whether the first byte never came in time (as opposed to the peer closing).
    {
        pollfd p{fd_, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, idle);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return ReadStatus::idle;
    }
    switch (readExactly(reinterpret_cast<char*>(header), 4, stall, frameDeadline)) {
    case Chunk::done: break;
    case Chunk::otherSender: return ReadStatus::otherSender;
    case Chunk::failed: return frameDeadline ? ReadStatus::truncated : ReadStatus::closed;
    }
    const uint32_t length =
        (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | uint32_t(header[3]);
    if (length == 0 || length > maxBytes) return ReadStatus::badLength;
    body.assign(length, '\0');
    switch (readExactly(body.data(), length, stall, frameDeadline)) {
    case Chunk::done: break;
    case Chunk::otherSender: return ReadStatus::otherSender;
    case Chunk::failed: return ReadStatus::truncated;
    }
    // The sender's pid is only a name: it is the peer's as long as the peer has not ended.
    if (pidfd_ >= 0 && !peerIsStillAlive()) return ReadStatus::otherSender;
    return ReadStatus::frame;
}

bool HelperConnection::writeFrame(const std::string& body) {
    if (body.size() > 0xFFFFFFFFu) return false;
    const uint32_t n = static_cast<uint32_t>(body.size());
    const char header[4] = {char((n >> 24) & 0xFF), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)};
    return sendAll(fd_, header, 4) && sendAll(fd_, body.data(), body.size());
}

bool HelperConnection::writeRaw(const std::string& bytes) { return sendAll(fd_, bytes.data(), bytes.size()); }

void HelperConnection::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

void HelperConnection::finishSending() { ::shutdown(fd_, SHUT_WR); }

Expected<std::unique_ptr<HelperConnection>> HelperConnection::connect(const std::string& path, int sendTimeoutSeconds) {
    auto address = unixAddress(path);
    if (!address) return address.error();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::posix(errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        int e = errno;
        ::close(fd);
        return Error::posix(e);
    }
    setSendTimeout(fd, sendTimeoutSeconds);
    ucred cred{};
    socklen_t len = sizeof cred;
    PeerIdentity peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
        peer.userID = cred.uid;
        peer.groupID = cred.gid;
        peer.processID = cred.pid;
        peer.startTime = ProcStat::startTime(cred.pid).value_or(0);
    }
    return std::unique_ptr<HelperConnection>(new HelperConnection(fd, -1, peer));
}

HelperListener::HelperListener(int fd, std::string path, bool ownsPath) : fd_(fd), path_(std::move(path)), ownsPath_(ownsPath) {}

HelperListener::~HelperListener() {
    if (fd_ >= 0) ::close(fd_);
    if (ownsPath_) {
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
    }
}

Expected<std::unique_ptr<HelperListener>> HelperListener::listenAt(const std::string& path) {
    auto address = unixAddress(path);
    if (!address) return address.error();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return Error::posix(EINVAL, path);
    const std::string folderPath = slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    // The folder of the socket (for the service's own place, /run/vantrel) when it is missing.
    ::mkdir(folderPath.c_str(), 0755);
    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return Error::posix(errno, folderPath);
    struct CloseFolder {
        int fd;
        ~CloseFolder() { ::close(fd); }
    } closeFolder{folder};
    struct stat folderStatus {};
    if (::fstat(folder, &folderStatus) != 0) return Error::posix(errno, folderPath);
    if (folderStatus.st_uid != ::geteuid()) {
        return Error::posix(EPERM, folderPath + " belongs to another user");
    }
    if (folderStatus.st_mode & (S_IWGRP | S_IWOTH)) {
        return Error::posix(EPERM, folderPath + " may be written by others");
    }
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(st.st_mode)) return Error::posix(EEXIST, path);
        ::unlinkat(folder, name.c_str(), 0);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::posix(errno);
    // Ask for the sender of every piece of data from the start: connections inherit it, so even the
    // first bytes a client sends before its connection is accepted carry their sender.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // Bound through the folder already checked, so that the path cannot lead elsewhere meanwhile.
    const std::string throughFolder = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    auto bindAddress = throughFolder.size() < sizeof address->sun_path ? unixAddress(throughFolder) : address;
    if (!bindAddress ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&*bindAddress), sizeof *bindAddress) != 0 ||
        ::listen(fd, 64) != 0) {
        int e = bindAddress ? errno : EINVAL;
        ::close(fd);
        return Error::posix(e, path);
    }
    // Every user may connect; the per-connection peer check decides who may talk. Set on the name
    // in the checked folder, never through a link.
    if (::fchmodat(folder, name.c_str(), 0666, AT_SYMLINK_NOFOLLOW) != 0) {
        int e = errno;
        ::close(fd);
        ::unlinkat(folder, name.c_str(), 0);
        return Error::posix(e, path);
    }
    return std::unique_ptr<HelperListener>(new HelperListener(fd, path, true));
}

Expected<std::unique_ptr<HelperListener>> HelperListener::fromServiceManager() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (!pid || !fds) return std::unique_ptr<HelperListener>();
    char* end = nullptr;
    long listenPid = std::strtol(pid, &end, 10);
    if (*pid == '\0' || *end != '\0' || listenPid != ::getpid()) return std::unique_ptr<HelperListener>();
    long count = std::strtol(fds, &end, 10);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (*fds == '\0' || *end != '\0' || count < 1) return Error::posix(EBADF, "no socket was passed");
    const int fd = 3;
    int type = 0, domain = 0, listening = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
        return Error::posix(ENOTSOCK, "the passed descriptor is not a stream socket");
    }
    len = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX) {
        return Error::posix(EAFNOSUPPORT, "the passed socket is not a local socket");
    }
    len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) {
        return Error::posix(EINVAL, "the passed socket is not listening");
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    for (long extra = 1; extra < count && extra < 64; ++extra) ::close(fd + static_cast<int>(extra));
    return std::unique_ptr<HelperListener>(new HelperListener(fd, {}, false));
}

Expected<std::unique_ptr<HelperConnection>> HelperListener::accept() {
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: give the running connections a moment to finish.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return Error::posix(errno);
            }
            return Error::posix(errno);
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
            int e = errno;
            ::close(fd);
            return Error::posix(e ? e : ESRCH, "could not identify the peer");
        }
        PeerIdentity peer;
        peer.userID = cred.uid;
        peer.groupID = cred.gid;
        peer.processID = cred.pid;
        int pidfd = pidfdFor(fd, cred.pid);
        auto start = ProcStat::startTime(cred.pid);
        if (pidfd < 0 || !start) {
            ::close(fd);
            if (pidfd >= 0) ::close(pidfd);
            return Error::posix(ESRCH, "the peer process is gone");
        }
        peer.startTime = *start;
        setSendTimeout(fd, 30);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        auto connection = std::unique_ptr<HelperConnection>(new HelperConnection(fd, pidfd, peer));
        // The start time must belong to the process the pidfd holds, not to a successor.
        if (!connection->peerIsStillAlive()) return Error::posix(ESRCH, "the peer process is gone");
        return connection;
    }
}

void HelperListener::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace vantrel
