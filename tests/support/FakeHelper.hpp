#pragma once
// A stand-in privileged helper on a socket in a temporary folder: it serves one connection with
// `behaviour`, which gets the decoded removal request and answers the frame to send (or nothing:
// close without a reply). It runs in the test program, so as the superuser when the tests do, which
// is what the client asks of the peer behind the helper's socket.
//
//   test::FakeHelper helper(folder / "helper.sock", [](const PrivilegedHelperProtocol::RemoveItemsRequest& r) {
//       return PrivilegedHelperProtocol::encodeRemovalReply({...});
//   });

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "core/PrivilegedHelperConstants.hpp"
#include "core/PrivilegedHelperProtocol.hpp"
#include "platform/HelperTransport.hpp"

namespace vantrel::test {

class FakeHelper {
public:
    using Request = PrivilegedHelperProtocol::RemoveItemsRequest;
    using Behaviour = std::function<std::optional<std::string>(const Request&)>;

    FakeHelper(const std::string& path, Behaviour behaviour) {
        auto bound = HelperListener::listenAt(path);
        // A constructor cannot ASSERT: without a listener the test fails here and the fake serves
        // nothing, so no failed result is ever used.
        if (!bound) {
            ADD_FAILURE() << "the fake helper could not listen on " << path << ": " << bound.error().description;
            return;
        }
        listener_ = std::move(*bound);
        // The constructor returns only once the thread waits for its connection: a test that forks
        // next (to act as another user) must not fork while this thread is still starting up and
        // holding the allocator's locks, which the child would then wait for for ever.
        std::promise<void> waiting;
        auto ready = waiting.get_future();
        thread_ = std::thread([this, behaviour, waiting = std::move(waiting)]() mutable {
            waiting.set_value();
            auto connection = listener_->accept();
            if (!connection) return;
            std::string body;
            if ((*connection)->readFrame(body, PrivilegedHelperConstants::maxFrameBytes, 10, 20) !=
                HelperConnection::ReadStatus::frame) {
                return;
            }
            auto request = PrivilegedHelperProtocol::decodeRequest(body);
            if (!request || !std::holds_alternative<Request>(*request)) return;
            received = std::get<Request>(*request);
            if (auto reply = behaviour(*received)) (*connection)->writeFrame(*reply);
            // A helper that dies here: the connection closes without (another) reply.
        });
        ready.wait();
    }
    ~FakeHelper() {
        if (listener_) listener_->shutdown();
        if (thread_.joinable()) thread_.join();
    }
    FakeHelper(const FakeHelper&) = delete;
    FakeHelper& operator=(const FakeHelper&) = delete;

    // The request served; read it once the client has its reply.
    std::optional<Request> received;

private:
    std::unique_ptr<HelperListener> listener_;
    std::thread thread_;
};

}  // namespace vantrel::test
