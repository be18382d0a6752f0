#pragma once
// One HTTPS GET with a time-out and request headers: the update checks and the public-address
// lookup use nothing more. The Linux implementation is libcurl with TLS verification on, a small
// redirect limit and the body limit enforced while receiving, so an oversized answer is refused
// without being buffered. Tests use a fake client, and one loopback server for the real one.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Expected.hpp"

namespace vantrel {

class HttpClient {
public:
    struct Request {
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;  // name, value
        std::chrono::milliseconds timeout{12000};
        // Answers with a longer body fail with `bodyTooLarge` as soon as the limit is passed.
        int64_t maxBodyBytes = 5'000'000;
        // Never answer from or store into a cache.
        bool noCache = true;
    };

    struct Response {
        long status = 0;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    };

    // Error codes of failed requests (domain "Vantrel.http").
    static constexpr const char* errorDomain = "Vantrel.http";
    enum ErrorCode : int { invalidURL = 1, timedOut = 2, bodyTooLarge = 3, transport = 4, tlsFailure = 5 };

    virtual ~HttpClient() = default;
    // Performs the request; any status the server answers is a response, not an error.
    virtual Expected<Response> get(const Request& request) = 0;

    // The real client of this platform.
    static std::shared_ptr<HttpClient> makeDefault();
};

}  // namespace vantrel
