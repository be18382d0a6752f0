#pragma once
// Serves one accepted connection: reads frames one after the other and answers each request. A
// frame that is too long, cut short, not JSON, not an object of a known shape or an unknown
// operation is noted and ends the connection without a reply; other connections are unaffected.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "helper/HelperService.hpp"
#include "platform/HelperTransport.hpp"

namespace vantrel {

class ConnectionHandler {
public:
    // Checks the peer again right before a removal; none means it may go on.
    using PeerCheck = std::function<std::optional<std::string>(const HelperConnection&)>;

    // A mid-frame stall longer than this ends the connection.
    static constexpr int stallSeconds = 30;
    // A client sends its first request as soon as it has connected; a connection that stays silent
    // longer than this only holds a place that others need, and is closed.
    static constexpr int firstFrameSeconds = 10;

    // The user id is the connection's, fixed here and never taken from a message.
    ConnectionHandler(uint32_t userID, std::shared_ptr<HelperConnection> connection, HelperService& service,
                      PeerCheck peerCheck);

    uint32_t userID() const { return userID_; }

    // Returns when the peer closes the connection or sent something it should not have.
    void serve();

private:
    void close(const std::string& why);

    const uint32_t userID_;
    std::shared_ptr<HelperConnection> connection_;
    HelperService& service_;
    PeerCheck peerCheck_;
};

}  // namespace vantrel
