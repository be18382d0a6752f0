#pragma once
// The helper's service connection on this system: an AF_UNIX stream socket, either inherited from
// the service manager (socket activation) or bound by hand to a path; frames of a 4-byte big-endian
// length followed by that many bytes. The peer's identity comes from the kernel (SO_PEERCRED), taken
// once when the connection is accepted, never from anything the peer sends. On the service's side
// the kernel also names the sender of every piece of data (SCM_CREDENTIALS): a frame is taken only
// when all of it was sent by that same process, still alive — not by a child that inherited the
// socket, nor by a process the socket was passed to.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Expected.hpp"

namespace vantrel {

// Who is at the other end of a connection, as the kernel reported it when the connection was made.
struct PeerIdentity {
    uint32_t userID = 0;
    uint32_t groupID = 0;
    int processID = 0;
    // The process's start time in clock ticks after boot: with the pid, it names one process for
    // ever, even after the pid has been reused.
    uint64_t startTime = 0;
};

class HelperConnection {
public:
    enum class ReadStatus {
        frame,        // a whole frame arrived
        closed,       // the peer closed the connection between frames
        badLength,    // a length of 0 or above the limit was announced (nothing more was read)
        truncated,    // the peer closed, or stalled past the limit, in the middle of a frame
        failed,       // the connection broke
        idle,         // nothing arrived within the idle time-out
        otherSender,  // (service side) some of the frame was sent by another process than the peer
    };

    ~HelperConnection();
    HelperConnection(const HelperConnection&) = delete;
    HelperConnection& operator=(const HelperConnection&) = delete;

    // The peer, read when the connection was accepted (for a client: the server).
    const PeerIdentity& peer() const { return peer_; }
    // Whether the process that made the connection is still the same live process: its pidfd
    // still refers to a running process and its start time is unchanged.
    bool peerIsStillAlive() const;
    // The peer's executable, checked through the kernel's view of the process; see PeerVerifier.
    int peerProcessHandle() const { return pidfd_; }

    // Reads one frame of at most `maxBytes`. Waits for its first byte for `idleSeconds` (-1: as long
    // as it takes); once a frame has begun, the rest must arrive within `stallSeconds`.
    ReadStatus readFrame(std::string& body, uint32_t maxBytes, int stallSeconds, int idleSeconds = -1);
    // Writes one frame; gives up (false) when the peer does not take it within the send time-out.
    bool writeFrame(const std::string& body);
    // Writes raw bytes (tests use it to send broken frames).
    bool writeRaw(const std::string& bytes);
    // Stops both directions; a reader blocked in readFrame returns.
    void shutdown();
    // Tells the peer that nothing more will be sent; replies can still be read.
    void finishSending();

    // Client side: connects to the socket at `path`.
    static Expected<std::unique_ptr<HelperConnection>> connect(const std::string& path, int sendTimeoutSeconds = 30);

private:
    friend class HelperListener;
    HelperConnection(int fd, int pidfd, PeerIdentity peer);
    enum class Chunk { done, failed, otherSender };
    Chunk readExactly(char* into, size_t length, int stallMilliseconds,
                      std::optional<std::chrono::steady_clock::time_point>& frameDeadline);
    // Receives into `into`; with sender checks, refuses data that another process sent.
    ssize_t receive(char* into, size_t length, bool& otherSender);

    int fd_;
    int pidfd_;
    PeerIdentity peer_;
};

class HelperListener {
public:
    ~HelperListener();
    HelperListener(const HelperListener&) = delete;
    HelperListener& operator=(const HelperListener&) = delete;

    // Binds a new socket at `path` (a stale socket left there is replaced; any other kind of item
    // makes this fail), connectable by every user: who may talk is decided per connection. The
    // folder must be a real folder (not a link) owned by this process's user (root, for the
    // service) that nobody else may write, so that no one else can swap what the socket's mode is
    // set on; the mode is set without following links.
    static Expected<std::unique_ptr<HelperListener>> listenAt(const std::string& path);
    // The socket the service manager handed over (LISTEN_PID / LISTEN_FDS, first descriptor 3);
    // none when this process was not socket-activated.
    static Expected<std::unique_ptr<HelperListener>> fromServiceManager();

    // Waits for the next connection. Accepting never fails for good because one peer misbehaved.
    Expected<std::unique_ptr<HelperConnection>> accept();
    // Makes a blocked accept() return with an error (for shutting down in tests).
    void shutdown();

    const std::string& path() const { return path_; }

private:
    HelperListener(int fd, std::string path, bool ownsPath);
    int fd_;
    std::string path_;
    bool ownsPath_;
};

}  // namespace vantrel
