/*
 * Tests drive the default HTTP client against a loopback server that serves a scripted Reply for
 * each route and records every request it receives. Each test builds a Request with requestFor,
 * may set headers, timeout or maxBodyBytes, calls get, and then checks either the response's
 * status, body and headers or the error's code. The server's requests() and streamedSoFar() show
 * what actually reached the wire. That lets tests prove that refused requests send nothing and
 * that oversized bodies are abandoned early. The helpers replyWith, streamed and redirectTo build
 * the reply shapes that the routes serve.
 */
#include "platform/HttpClient.hpp"

#include <gtest/gtest.h>

#include "support/LoopbackHttpServer.hpp"

namespace vantrel {
namespace {

using test::LoopbackHttpServer;
using namespace std::chrono_literals;
using Reply = LoopbackHttpServer::Reply;

// Compares names exactly and returns the first match's value, or an empty string when none
// matches. Lookups such as "x-feed-kind" for a header sent as "X-Feed-Kind" therefore need the
// stored names to already be lowercase.
std::string headerValue(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return {};
}

HttpClient::Request requestFor(std::string url) {
    HttpClient::Request request;
    request.url = std::move(url);
    return request;
}

Reply replyWith(int status, std::string body = {}) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// Builds a reply whose body is produced while it is sent rather than stored; the exact-limit test
// shows the bytes are 'x'. With sendLength true the size is announced up front; with false the
// body ends only when the connection closes.
Reply streamed(int64_t bytes, bool sendLength) {
    Reply reply;
    reply.streamedBytes = bytes;
    reply.sendLength = sendLength;
    return reply;
}

// A 302 whose Location header names the next URL, so the client must issue a second request to
// reach a body.
Reply redirectTo(std::string location) {
    Reply reply = replyWith(302);
    reply.headers = {{"Location", std::move(location)}};
    return reply;
}

TEST(HttpClientTest, ReturnsStatusBodyAndHeadersAndSendsTheRequestHeaders) {
    LoopbackHttpServer server;
    Reply feed = replyWith(200, "<rss/>");
    feed.headers = {{"X-Feed-Kind", "Appcast"}};
    server.route("/feed", feed);

    auto request = requestFor(server.url("/feed?x=1"));
    request.headers = {{"User-Agent", "Vantrel-Test"}, {"Accept", "application/xml"}};
    // get takes the request by value of its fields, so URL, query string and caller headers all
    // come from the Request built above.
    auto answer = HttpClient::makeDefault()->get(request);
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "<rss/>");
    EXPECT_EQ(headerValue(answer->headers, "x-feed-kind"), "Appcast");

    // The server's record checks the outgoing side: the method, the target with its query kept
    // intact, and the caller's headers.
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, "/feed?x=1");
    EXPECT_EQ(headerValue(received[0].headers, "user-agent"), "Vantrel-Test");
    EXPECT_EQ(headerValue(received[0].headers, "accept"), "application/xml");
    // The request set only User-Agent and Accept, so this Cache-Control value is one the client
    // adds to every request by itself.
    EXPECT_EQ(headerValue(received[0].headers, "cache-control"), "no-cache");
}

TEST(HttpClientTest, AnErrorStatusIsAResponseNotAFailure) {
    LoopbackHttpServer server;
    // No route is registered, so the server answers 404 "not found". The client still returns a
    // value, because only transport-level problems become errors.
    auto answer = HttpClient::makeDefault()->get(requestFor(server.url("/missing")));
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(answer->status, 404);
    EXPECT_EQ(answer->body, "not found");
}

TEST(HttpClientTest, ASlowServerHitsTheTimeOut) {
    LoopbackHttpServer server;
    Reply late = replyWith(200, "late");
    // The 5 s delay is far beyond the 200 ms timeout, so the failure can only come from the client
    // giving up and reporting timedOut.
    late.delay = 5s;
    server.route("/slow", late);
    auto request = requestFor(server.url("/slow"));
    request.timeout = 200ms;
    auto answer = HttpClient::makeDefault()->get(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().domain, HttpClient::errorDomain);
    EXPECT_EQ(answer.error().code, HttpClient::timedOut);
}

TEST(HttpClientTest, BodiesOverTheLimitAreRefusedWhileReceiving) {
    struct Case {
        const char* name;
        Reply reply;
    };
    // No maxBodyBytes is set, so the client's default limit applies, and a 6 MB body is already
    // over it. The cases cover both ways a body can end, announced length and connection close.
    const Case cases[] = {
        {"6 MB with its length announced", streamed(6'000'000, true)},
        {"6 MB ended by the connection's close", streamed(6'000'000, false)},
        // 2 GB announced, and 2 GB streamed without saying so: neither is read to its end.
        {"2 GB announced", streamed(2'000'000'000, true)},
        {"2 GB unannounced", streamed(2'000'000'000, false)},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server;
        server.route("/big", c.reply);
        auto answer = HttpClient::makeDefault()->get(requestFor(server.url("/big")));
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().code, HttpClient::bodyTooLarge) << c.name << ": " << answer.error().description;
        // The server stops counting once the client hangs up. Staying under 64 MB shows that even
        // the 2 GB bodies are dropped soon after the limit is passed, not read through.
        EXPECT_LT(server.streamedSoFar(), 64'000'000) << c.name;
    }
}

TEST(HttpClientTest, ABodyOfExactlyTheLimitIsAccepted) {
    LoopbackHttpServer server;
    // The length is not announced, so the client must count bytes as they arrive instead of
    // comparing a header against the limit.
    server.route("/edge", streamed(1000, false));
    auto request = requestFor(server.url("/edge"));
    request.maxBodyBytes = 1000;
    auto answer = HttpClient::makeDefault()->get(request);
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(answer->body, std::string(1000, 'x'));

    // The same 1000-byte body fails at 999 but passed at 1000, so the limit is inclusive: a body
    // equal to maxBodyBytes is kept.
    request.maxBodyBytes = 999;
    auto over = HttpClient::makeDefault()->get(request);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, HttpClient::bodyTooLarge);
}

TEST(HttpClientTest, FollowsAFewRedirectsButNotALoop) {
    LoopbackHttpServer server;
    server.route("/old", redirectTo(server.url("/new")));
    server.route("/new", replyWith(200, "moved here"));
    server.route("/loop", redirectTo(server.url("/loop")));
    auto client = HttpClient::makeDefault();

    auto moved = client->get(requestFor(server.url("/old")));
    ASSERT_TRUE(moved) << moved.error().description;
    EXPECT_EQ(moved->status, 200);
    EXPECT_EQ(moved->body, "moved here");

    auto loop = client->get(requestFor(server.url("/loop")));
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().code, HttpClient::transport);
    // The /old to /new chain makes two requests, so the self-redirecting /loop may account for at
    // most six more before the client stops with a transport error.
    EXPECT_LE(server.requests().size(), 2u + 6u);
}

TEST(HttpClientTest, RefusesOtherSchemesAndHeadersThatWouldSplitTheRequest) {
    LoopbackHttpServer server;
    auto client = HttpClient::makeDefault();
    // Three of these URLs are refused by scheme or syntax. The last two are valid loopback URLs
    // that carry bad headers.
    std::vector<HttpClient::Request> bad = {requestFor("file:///etc/passwd"), requestFor("ftp://127.0.0.1/x"),
                                            requestFor("not a url"), requestFor(server.url("/a")),
                                            requestFor(server.url("/a"))};
    // A CR LF inside a value would end the header line early. Entries 3 and 4 are refused as
    // invalidURL even though their URL is fine.
    bad[3].headers = {{"X-Evil", "1\r\nInjected: yes"}};
    bad[4].headers = {{"Bad Name", "1"}};
    for (const auto& request : bad) {
        auto answer = client->get(request);
        ASSERT_FALSE(answer) << request.url;
        EXPECT_EQ(answer.error().code, HttpClient::invalidURL) << request.url;
    }
    // Every refusal happens before any connection is opened, so the server records no request at
    // all.
    EXPECT_TRUE(server.requests().empty());
}

// Schemes are case-insensitive: a capitalised http address is fetched, and a capitalised https one
// is attempted as https (a plain server then fails the handshake) rather than refused.
TEST(HttpClientTest, SchemesCompareWithoutRegardToCase) {
    LoopbackHttpServer server;
    server.route("/feed", replyWith(200, "<rss/>"));
    // The URL is assembled by hand so that the scheme's letter case can vary freely.
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(server.port());
    auto client = HttpClient::makeDefault();
    for (const std::string scheme : {"HTTP", "Http", "hTtP"}) {
        auto answer = client->get(requestFor(scheme + "://" + hostAndPort + "/feed"));
        ASSERT_TRUE(answer) << scheme << ": " << answer.error().description;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "<rss/>");
    }
    // All three mixed-case http schemes actually reached the server.
    EXPECT_EQ(server.requests().size(), 3u);
    for (const std::string scheme : {"HTTPS", "HttpS"}) {
        auto request = requestFor(scheme + "://" + hostAndPort + "/");
        // This bounds the wait in case the handshake against a plain server stalls.
        request.timeout = 3s;
        auto answer = client->get(request);
        ASSERT_FALSE(answer) << scheme;
        EXPECT_EQ(answer.error().code, HttpClient::tlsFailure) << scheme << ": " << answer.error().description;
    }
}

TEST(HttpClientTest, AnHttpsRequestToAPlainServerFailsInTls) {
    LoopbackHttpServer server;
    auto request = requestFor("https://127.0.0.1:" + std::to_string(server.port()) + "/");
    request.timeout = 3s;
    auto answer = HttpClient::makeDefault()->get(request);
    ASSERT_FALSE(answer);
    // A plain HTTP server cannot complete a TLS handshake, so the failure must be reported as
    // tlsFailure rather than a generic transport error.
    EXPECT_EQ(answer.error().code, HttpClient::tlsFailure) << answer.error().description;
}

}  // namespace
}  // namespace vantrel
