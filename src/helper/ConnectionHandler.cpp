/*
 * Runs one connection's request loop: each frame is read under size and time limits, decoded, and
 * answered with the version or a removal's result, then the next frame is awaited. Read failures,
 * decode errors, a refused peer recheck and failed writes all go through close, which notes the
 * uid, pid and reason in the helper log and shuts the connection down. A clean close by the peer
 * returns without a note.
 */
#include "helper/ConnectionHandler.hpp"

#include "core/PrivilegedHelperConstants.hpp"
#include "core/PrivilegedHelperProtocol.hpp"

namespace vantrel {

namespace Protocol = PrivilegedHelperProtocol;

ConnectionHandler::ConnectionHandler(uint32_t userID, std::shared_ptr<HelperConnection> connection,
                                     HelperService& service, PeerCheck peerCheck)
    : userID_(userID), connection_(std::move(connection)), service_(service), peerCheck_(std::move(peerCheck)) {}

void ConnectionHandler::close(const std::string& why) {
    service_.log().note("closed the connection of uid " + std::to_string(userID_) + " (pid " +
                        std::to_string(connection_->peer().processID) + "): " + why);
    connection_->shutdown();
}

void ConnectionHandler::serve() {
    for (bool first = true;; first = false) {
        std::string body;
        // Only the first read carries the idle limit; later reads pass -1 in its place. Every read
        // keeps the frame-size cap and the mid-frame stall limit.
        switch (connection_->readFrame(body, PrivilegedHelperConstants::maxFrameBytes, stallSeconds,
                                       first ? firstFrameSeconds : -1)) {
        case HelperConnection::ReadStatus::frame: break;
        case HelperConnection::ReadStatus::closed: return;
        case HelperConnection::ReadStatus::badLength: return close("frame length out of range");
        case HelperConnection::ReadStatus::truncated: return close("incomplete frame");
        case HelperConnection::ReadStatus::failed: return close("connection failed");
        case HelperConnection::ReadStatus::otherSender:
            return close("a frame was sent by another process than the one that connected");
        case HelperConnection::ReadStatus::idle: return close("no request within " + std::to_string(firstFrameSeconds) + " seconds");
        }

        auto request = Protocol::decodeRequest(body);
        // The decoder's description becomes the logged reason, and nothing is sent back to the
        // client.
        if (!request) return close(request.error().description);
        // The paths were copied out; the frame itself need not stay while the request runs.
        std::string().swap(body);

        std::string reply;
        if (std::holds_alternative<Protocol::HelperVersionRequest>(*request)) {
            reply = Protocol::encodeVersionReply(service_.helperVersion());
        } else {
            const auto& removal = std::get<Protocol::RemoveItemsRequest>(*request);
            // The process that connected must still be the one that was checked: a pid that was
            // handed on (exec of another program, or a new process under a reused pid) is refused.
            if (peerCheck_) {
                // The recheck runs only before a removal, never for a version request, and a
                // refusal ends the whole connection rather than just this request.
                if (auto refusal = peerCheck_(*connection_)) return close(*refusal);
            }
            reply = Protocol::encodeRemovalReply(
                service_.removeItems(userID_, connection_->peer(), removal.paths, removal.authorization));
        }
        if (!connection_->writeFrame(reply)) return close("the reply could not be sent");
    }
}

}  // namespace vantrel
