/*
 * Accepts helper connections in a loop and serves each one that passes the peer check and both
 * connection limits on its own thread, which runs a ConnectionHandler. lock_ guards served_ and
 * openPerUser_, while open_ is atomic so the total can be read without the lock. Each serving
 * thread gives back its counts and then sets its done flag. Finished threads are joined on the
 * next accept, and the destructor shuts down and joins whatever is left.
 */
#include "helper/Listener.hpp"

#include <cerrno>

namespace vantrel {

ListenerDelegate::ListenerDelegate(HelperService& service, PeerCheck peerCheck)
    : service_(service), peerCheck_(std::move(peerCheck)) {}

ListenerDelegate::~ListenerDelegate() {
    std::list<Served> all;
    {
        // The list is taken under the lock but joined outside it, because each thread takes lock_
        // before it ends; joining while holding the lock would wait forever.
        std::lock_guard guard(lock_);
        all.swap(served_);
    }
    for (auto& s : all) s.connection->shutdown();
    for (auto& s : all) {
        if (s.thread.joinable()) s.thread.join();
    }
}

void ListenerDelegate::reapFinished() {
    std::list<Served> finished;
    {
        std::lock_guard guard(lock_);
        for (auto it = served_.begin(); it != served_.end();) {
            if (it->done->load()) {
                auto next = std::next(it);
                // splice moves the node without copying the thread, and the iterator is advanced
                // first because its node leaves served_.
                finished.splice(finished.end(), served_, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (auto& s : finished) {
        if (s.thread.joinable()) s.thread.join();
    }
}

bool ListenerDelegate::shouldAcceptNewConnection(std::unique_ptr<HelperConnection> accepted) {
    reapFinished();
    // Shared, because both the Served record and the serving thread hold it.
    std::shared_ptr<HelperConnection> connection(std::move(accepted));
    const PeerIdentity peer = connection->peer();
    const std::string who = "uid " + std::to_string(peer.userID) + " (pid " + std::to_string(peer.processID) + ")";
    if (peerCheck_) {
        if (auto refusal = peerCheck_(*connection)) {
            service_.log().note("refused a connection from " + who + ": " + *refusal);
            return false;
        }
    }
    std::lock_guard guard(lock_);
    if (open_.load() >= maxConnections) {
        service_.log().note("refused a connection from " + who + ": too many connections");
        return false;
    }
    // operator[] inserts a zero for a user not yet seen, and that zero is incremented just below.
    int& ofThisUser = openPerUser_[peer.userID];
    if (ofThisUser >= maxConnectionsPerUser) {
        service_.log().note("refused a connection from " + who + ": too many connections of this user");
        return false;
    }
    ++ofThisUser;
    ++open_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread starts while lock_ is held, so its closing block waits until this record is in
    // served_.
    served_.push_back(Served{connection, std::thread([this, connection, done, peer] {
                                 ConnectionHandler handler(peer.userID, connection, service_, peerCheck_);
                                 handler.serve();
                                 connection->shutdown();
                                 {
                                     std::lock_guard guard(lock_);
                                     auto it = openPerUser_.find(peer.userID);
                                     // An entry is erased when its count reaches zero, so the map
                                     // holds only users with open connections.
                                     if (it != openPerUser_.end() && --it->second <= 0) openPerUser_.erase(it);
                                     --open_;
                                 }
                                 *done = true;
                             }),
                             done});
    return true;
}

int ListenerDelegate::openConnections(uint32_t userID) {
    std::lock_guard guard(lock_);
    auto it = openPerUser_.find(userID);
    return it == openPerUser_.end() ? 0 : it->second;
}

void ListenerDelegate::run(HelperListener& listener) {
    for (;;) {
        auto connection = listener.accept();
        if (!connection) {
            // Any other accept error is logged and the loop goes on; a refusal from
            // shouldAcceptNewConnection is logged there and does not stop the loop either.
            const int number = connection.error().posixNumber();
            // The listening socket itself is gone (shut down or closed): stop.
            if (number == EINVAL || number == EBADF || number == ENOTSOCK) return;
            service_.log().note("could not accept a connection: " + connection.error().description);
            continue;
        }
        shouldAcceptNewConnection(std::move(*connection));
    }
}

}  // namespace vantrel
