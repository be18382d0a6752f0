#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of the real HTTP client and of the features that
// fetch feeds through it. Each path answers with a fixed reply; a reply can be delayed, or can stream
// a large body without holding it in memory. Every connection is served on its own thread and the
// request lines and headers are kept so tests can check what was sent. Nothing leaves the machine.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::test {

class LoopbackHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // Wait this long before answering.
        std::chrono::milliseconds delay{0};
        // When non-zero, the body is this many bytes of 'x' written in chunks (`body` is ignored).
        int64_t streamedBytes = 0;
        // Announce the length up front (otherwise the connection's close ends the body).
        bool sendLength = true;
        // The length to announce instead of the real one (for a claimed huge answer), when non-negative.
        int64_t claimedLength = -1;
    };

    struct ReceivedRequest {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Sets the reply for a path (the request target without its query). Unknown paths answer 404.
    void route(const std::string& path, Reply reply);
    // "http://127.0.0.1:PORT" + path.
    std::string url(const std::string& path) const;
    uint16_t port() const { return port_; }
    std::vector<ReceivedRequest> requests() const;
    // Bytes of streamed bodies actually written so far (tests show a refused body was not read to its end).
    int64_t streamedSoFar() const { return streamed_.load(); }

private:
    void acceptLoop();
    void serve(int connection);

    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int64_t> streamed_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Reply> routes_;
    std::vector<ReceivedRequest> received_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace vantrel::test
