#pragma once
// The helper's remote interface and how it travels: two operations, asked and answered as UTF-8
// JSON objects, each in one frame (a 4-byte big-endian length N, 1 ≤ N ≤ 1 MiB, then N bytes).
//
//   {"op":"helperVersion"}                                   → {"version":1}
//   {"op":"removeItems","paths":[…],"authorization":"<base64>"} → {"removed":{path: trash path},"failed":{path: reason}}
//
// Decoding is strict: anything that is not exactly one of these shapes is refused as a whole, and
// the daemon closes such a connection without a reply.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Expected.hpp"

namespace vantrel::PrivilegedHelperProtocol {

struct HelperVersionRequest {
    bool operator==(const HelperVersionRequest&) const = default;
};

struct RemoveItemsRequest {
    std::vector<std::string> paths;
    // The authorization's external form as raw bytes (base64 on the wire).
    std::string authorization;
    bool operator==(const RemoveItemsRequest&) const = default;
};

using Request = std::variant<HelperVersionRequest, RemoveItemsRequest>;

struct RemovalReply {
    std::map<std::string, std::string> removed;  // requested path → where it now lies
    std::map<std::string, std::string> failed;   // requested path → reason
    bool operator==(const RemovalReply&) const = default;
};

// The error says what was wrong with the frame, for the helper's log. A removal of more than
// `maxItemsPerRequest` paths is refused as soon as the first path too many is read, and one whose
// reply could not fit in a frame (every path failed with a reason of `maxReasonBytes`) is refused.
Expected<Request> decodeRequest(std::string_view body);
std::string encodeRequest(const Request& request);

std::string encodeVersionReply(int64_t version);
Expected<int64_t> decodeVersionReply(std::string_view body);
std::string encodeRemovalReply(const RemovalReply& reply);
Expected<RemovalReply> decodeRemovalReply(std::string_view body);

// What a removal reply costs in bytes, so that the helper can keep every reply within a frame: the
// reply with both maps empty, one entry ("key":"value" and its separator), a text as JSON writes it.
inline constexpr size_t emptyRemovalReplyBytes = 26;  // {"failed":{},"removed":{}}
// A reason in a reply takes at most this many bytes once encoded; longer ones are shortened.
inline constexpr size_t maxReasonBytes = 512;
size_t encodedTextBytes(std::string_view text);
size_t replyEntryBytes(std::string_view key, std::string_view value);
std::string shortenedReason(std::string_view reason);

// Standard base64 with padding; decoding refuses anything else (whitespace included).
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

// The 4-byte big-endian header for a body of `length` bytes, and the length a header announces.
std::string frameHeader(uint32_t length);
uint32_t frameLength(const unsigned char header[4]);
// Header plus body.
std::string frame(std::string_view body);

}  // namespace vantrel::PrivilegedHelperProtocol
