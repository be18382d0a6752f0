#pragma once
// Accepts connections to the helper: checks each peer (the stand-in for the code-signing
// requirement), and serves each accepted connection on its own thread with a ConnectionHandler
// whose user id is the connection's.

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "helper/ConnectionHandler.hpp"
#include "helper/HelperService.hpp"
#include "platform/HelperTransport.hpp"

namespace vantrel {

class ListenerDelegate {
public:
    using PeerCheck = ConnectionHandler::PeerCheck;

    // Connections served at once; one more is closed straight away.
    static constexpr int maxConnections = 64;
    // Connections one user may hold open at once, well below the total, so that no single user can
    // take every place; the user's next one is closed, other users' are unaffected.
    static constexpr int maxConnectionsPerUser = 8;

    ListenerDelegate(HelperService& service, PeerCheck peerCheck);
    // Ends every connection and waits for their threads.
    ~ListenerDelegate();
    ListenerDelegate(const ListenerDelegate&) = delete;
    ListenerDelegate& operator=(const ListenerDelegate&) = delete;

    // Checks the peer; when it may talk, starts serving it and answers true.
    bool shouldAcceptNewConnection(std::unique_ptr<HelperConnection> connection);

    // Accepts connections until the listener is shut down.
    void run(HelperListener& listener);

    int openConnections() const { return open_.load(); }
    int openConnections(uint32_t userID);

private:
    struct Served {
        std::shared_ptr<HelperConnection> connection;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reapFinished();

    HelperService& service_;
    PeerCheck peerCheck_;
    std::mutex lock_;
    std::list<Served> served_;
    std::atomic<int> open_{0};
    // Open connections per user id, under lock_.
    std::map<uint32_t, int> openPerUser_;
};

}  // namespace vantrel
