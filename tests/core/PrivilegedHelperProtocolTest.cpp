#include "core/PrivilegedHelperProtocol.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/PrivilegedHelperConstants.hpp"

namespace vantrel {
namespace {

namespace Protocol = PrivilegedHelperProtocol;
namespace Constants = PrivilegedHelperConstants;

// A removal request written by hand, so that the test does not depend on the encoder.
std::string removal(size_t count, const std::string& stem) {
    std::string body = R"({"op":"removeItems","authorization":"AAAA","paths":[)";
    for (size_t i = 0; i < count; ++i) {
        if (i) body += ',';
        body += "\"" + stem + std::to_string(i) + "\"";
    }
    return body + "]}";
}

TEST(PrivilegedHelperProtocol, RefusesMoreThanFiveHundredPathsWhileDecoding) {
    auto atLimit = Protocol::decodeRequest(removal(500, "/Applications/A"));
    ASSERT_TRUE(atLimit) << atLimit.error().description;
    const auto& request = std::get<Protocol::RemoveItemsRequest>(*atLimit);
    ASSERT_EQ(request.paths.size(), 500u);
    EXPECT_EQ(request.paths.front(), "/Applications/A0");
    EXPECT_EQ(request.paths.back(), "/Applications/A499");
    EXPECT_EQ(request.authorization, std::string(3, '\0'));

    // One more, and a frame of the limit's size made of short paths (a hundred thousand and more).
    std::string flood = R"({"op":"removeItems","authorization":"AAAA","paths":[)";
    while (flood.size() + 10 < Constants::maxFrameBytes) flood += "\"/a\",";
    flood += "\"/a\"]}";
    for (const std::string& body : {removal(501, "/Applications/A"), flood}) {
        auto refused = Protocol::decodeRequest(body);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().description, "request refused: more than 500 paths");
    }
    // The list is cut off at the first path too many, so what follows it is never looked at.
    auto stillRefused = Protocol::decodeRequest(removal(501, "/A").substr(0, removal(501, "/A").size() - 2) + ",7,{]]]");
    ASSERT_FALSE(stillRefused);
    EXPECT_EQ(stillRefused.error().description, "request refused: more than 500 paths");
}

TEST(PrivilegedHelperProtocol, RefusesARequestWhoseRepliesCouldNotFitInAFrame) {
    // 500 paths of this length fit in a request, but failing each with the longest reason would not
    // fit in one reply; 400 of them would.
    const std::string stem = "/Applications/" + std::string(1700, 'a');
    auto tooLong = Protocol::decodeRequest(removal(500, stem));
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().description, "request refused: the paths are too long to answer");
    EXPECT_TRUE(Protocol::decodeRequest(removal(400, stem)));
    // Control characters cost six bytes each in a reply: a path of them counts at that size.
    const std::string controls = "/" + std::string(400, '\x01');
    std::string escaped = "/";
    for (int i = 0; i < 400; ++i) escaped += "\\u0001";
    EXPECT_FALSE(Protocol::decodeRequest(removal(500, escaped)));
    EXPECT_EQ(Protocol::encodedTextBytes(controls), 2u + 1u + 400u * 6u);
}

TEST(PrivilegedHelperProtocol, RefusesDuplicateAndUnknownKeys) {
    struct Case {
        const char* body;
        const char* error;  // empty when the request is accepted
    } cases[] = {
        {R"({"op":"helperVersion"})", ""},
        {R"({"op":"helperVersion","op":"helperVersion"})", "malformed request: a key appears twice"},
        {R"({"op":"removeItems","paths":["/a"],"authorization":"","paths":["/b"]})", "malformed request: a key appears twice"},
        {R"({"op":"removeItems","paths":["/a"],"authorization":"","authorization":""})", "malformed request: a key appears twice"},
        {R"({"op":"removeItems","op":"helperVersion"})", "malformed request: a key appears twice"},
        // Nested objects belong to no key a request has; they are refused as unexpected keys.
        {R"({"op":"helperVersion","x":{"a":1,"a":2}})", "malformed request: unexpected keys for helperVersion"},
        {R"({"op":"removeItems","paths":["/a"],"authorization":"","uid":0})", "malformed request: unexpected keys for removeItems"},
        {R"({"op":"removeItems","paths":["/a",["/b"]],"authorization":""})", "malformed request: a path is not text"},
        {R"({"op":"removeItems","paths":{"a":"/b"},"authorization":""})", "malformed request: paths is not a list"},
        {R"({"op":["helperVersion"]})", "malformed request: no operation"},
        {R"({"paths":[]})", "malformed request: no operation"},
        {R"([{"op":"helperVersion"}])", "malformed request: not a JSON object"},
        {R"({"op":"helperVersion"}{})", "malformed request: not a JSON object"},
        {R"({"op":"removeItems","paths":[],"authorization":"A==="})", "malformed request: authorization is not base64"},
        {R"({"authorization":"","paths":["/a"],"op":"removeItems"})", ""},
    };
    for (const auto& c : cases) {
        auto decoded = Protocol::decodeRequest(c.body);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(decoded) << c.body << ": " << decoded.error().description;
        } else {
            ASSERT_FALSE(decoded) << c.body;
            EXPECT_EQ(decoded.error().description, c.error) << c.body;
        }
    }
}

TEST(PrivilegedHelperProtocol, ReplySizesAreWhatTheEncoderWrites) {
    Protocol::RemovalReply reply;
    EXPECT_EQ(Protocol::encodeRemovalReply(reply).size(), Protocol::emptyRemovalReplyBytes);
    reply.failed["/a\"b\n\x02"] = "No longer exists.";
    reply.removed["/Applications/Ä.app"] = "/home/ann/.Trash/Ä 2.app";
    size_t expected = Protocol::emptyRemovalReplyBytes;
    for (const auto& [k, v] : reply.failed) expected += Protocol::replyEntryBytes(k, v);
    for (const auto& [k, v] : reply.removed) expected += Protocol::replyEntryBytes(k, v);
    // Each entry is counted with a separator; the last one in each map has none.
    EXPECT_EQ(Protocol::encodeRemovalReply(reply).size(), expected - 2);
}

TEST(PrivilegedHelperProtocol, LongReasonsAreShortenedAtACharacterBoundary) {
    EXPECT_EQ(Protocol::shortenedReason("No longer exists."), "No longer exists.");
    for (const std::string& reason : {std::string(5000, 'x'), std::string(2000, '\x01'), [] {
                                          std::string s;
                                          for (int i = 0; i < 1000; ++i) s += "\xc3\xa4";  // ä
                                          return s;
                                      }()}) {
        const std::string shortened = Protocol::shortenedReason(reason);
        EXPECT_LE(Protocol::encodedTextBytes(shortened), Protocol::maxReasonBytes);
        EXPECT_GT(Protocol::encodedTextBytes(shortened), Protocol::maxReasonBytes / 8);
        ASSERT_GE(shortened.size(), 3u);
        EXPECT_EQ(shortened.substr(shortened.size() - 3), "\u2026");
        EXPECT_EQ(reason.compare(0, shortened.size() - 3, shortened, 0, shortened.size() - 3), 0);
        // Valid UTF-8: the encoder does not have to replace anything.
        EXPECT_NO_THROW((void)nlohmann::json(shortened).dump());
    }
}

}  // namespace
}  // namespace vantrel
