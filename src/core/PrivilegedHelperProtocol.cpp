/*
 * Converts helper requests and replies to and from JSON text, measures what a reply will cost so
 * it fits in one frame, and supplies the base64 and length-header parts of the framing. Requests
 * are decoded by streaming the parser through RequestReader, which records only the top-level
 * keys, their kinds, the operation, the authorization and the paths. decodeRequest then checks
 * that record against the two allowed shapes. Replies are parsed into a whole document after the
 * same nesting check. Every JSON text is written through dump, so the sizes measured with
 * encodedTextBytes match what is sent.
 */
#include "core/PrivilegedHelperProtocol.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "core/JSONNesting.hpp"
#include "core/PrivilegedHelperConstants.hpp"

namespace vantrel::PrivilegedHelperProtocol {

namespace {

using nlohmann::json;
using PrivilegedHelperConstants::maxFrameBytes;
using PrivilegedHelperConstants::maxItemsPerRequest;

// Every shape error carries this "malformed request: " prefix, while refusals over count or size
// build their message directly.
Error malformed(std::string what) { return Error::message("malformed request: " + std::move(what)); }

// Used only for replies. The parser runs without exceptions, so bad text comes back as a discarded
// value and is refused, as is any value that is not an object.
std::optional<json> parseObject(std::string_view body) {
    // No valid request nests deeper than two levels.
    if (JSONNesting::nestsDeeperThan(body, 8)) return std::nullopt;
    json value = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// Paths come from the request and were valid UTF-8 there, but a home folder from the user database
// need not be: replace what cannot be encoded rather than fail the whole reply.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a base64 character to its 6-bit value. "=", whitespace and every other character give -1,
// which every caller refuses.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Every value must be text; a single number or nested object makes the whole map, and so the
// reply, invalid.
std::optional<std::map<std::string, std::string>> stringMap(const json& value) {
    if (!value.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : value.items()) {
        if (!v.is_string()) return std::nullopt;
        out[k] = v.get<std::string>();
    }
    return out;
}

}  // namespace

namespace {

// Reads a request as the parser walks it, without building a document: the paths are kept as they
// come and the walk stops at the first path over the limit, so a frame of a hundred thousand short
// paths costs no more than the frame itself. Values of keys no request has are only walked over.
class RequestReader final : public nlohmann::json_sax<json> {
public:
    // A scalar other than text only records its kind; directly inside paths, it sets pathNotText.
    bool null() override { return value(Kind::other); }
    bool boolean(bool) override { return value(Kind::other); }
    bool number_integer(number_integer_t) override { return value(Kind::other); }
    bool number_unsigned(number_unsigned_t) override { return value(Kind::other); }
    bool number_float(number_float_t, const string_t&) override { return value(Kind::other); }
    bool binary(binary_t&) override { return value(Kind::other); }
    bool string(string_t& text) override {
        // Depth 2 with inPaths_ means a direct element of the top-level "paths" list. Strings in
        // containers nested deeper fall to value(), which ignores depth 3 and beyond; the nested
        // container itself already set pathNotText when it opened.
        if (depth_ == 2 && inPaths_) {
            // Returning false stops the parse at the first path past the limit, so no more than
            // maxItemsPerRequest paths are stored: with 500, the 501st string ends the walk.
            if (paths.size() >= maxItemsPerRequest) {
                tooMany = true;
                return false;
            }
            // Counted with the encoding the reply uses, quotes and escapes included, for the size
            // check in decodeRequest.
            pathBytes += encodedTextBytes(text);
            paths.push_back(std::move(text));
            return true;
        }
        if (depth_ == 1) {
            // A repeated top-level key has already stopped the walk in key(), so op and
            // authorization are each set at most once.
            if (key_ == "op") op = std::move(text);
            else if (key_ == "authorization") authorization = std::move(text);
        }
        return value(Kind::text);
    }
    bool start_object(std::size_t) override { return open(Kind::object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Kind::list); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // Only top-level keys are tracked; keys of objects nested inside values are walked over.
        if (depth_ != 1) return true;
        // A repeated top-level key stops the walk, so a second "op" or "paths" can never override
        // the first.
        if (!keys.insert(name).second) {
            duplicateKey = true;
            return false;
        }
        key_ = std::move(name);
        return true;
    }
    // Any syntax error stops the walk, and sax_parse then returns false.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    enum class Kind { text, list, object, other };

    bool topIsObject = false;
    std::set<std::string> keys;
    std::optional<std::string> op;
    std::optional<std::string> authorization;
    std::map<std::string, Kind> kinds;  // the kind of value of each top-level key
    std::vector<std::string> paths;
    size_t pathBytes = 0;  // the paths as a reply would encode them
    bool pathNotText = false;
    bool tooMany = false;
    bool duplicateKey = false;

private:
    // A value seen at its own level: at the top it is the whole body, at depth 1 the value of key_.
    bool value(Kind kind) {
        // Records the kind under the current key, so that after the walk decodeRequest can tell
        // from kinds whether "paths" was a list and "op" was text.
        if (depth_ == 1) kinds[key_] = kind;
        else if (depth_ == 2 && inPaths_) pathNotText = true;
        return true;
    }
    bool open(Kind kind) {
        // At depth 0 the container is the whole body. Only an object there sets topIsObject, and a
        // scalar body never sets it.
        if (depth_ == 0) topIsObject = kind == Kind::object;
        else value(kind);
        // Only a list under the top-level key "paths" turns on path collection.
        if (depth_ == 1 && key_ == "paths" && kind == Kind::list) inPaths_ = true;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        // Returning to depth 1 means the value of a top-level key has ended, so strings under
        // later keys are not taken as paths. Closing a container nested inside paths returns only
        // to depth 2 and leaves collection on.
        if (depth_ == 1) inPaths_ = false;
        return true;
    }

    int depth_ = 0;
    bool inPaths_ = false;
    std::string key_;
};

}  // namespace

Expected<Request> decodeRequest(std::string_view body) {
    // The nesting check runs on the raw text before the parser, so a deeply nested body is refused
    // without being walked.
    if (JSONNesting::nestsDeeperThan(body, 8)) return malformed("not a JSON object");
    RequestReader reader;
    const bool parsed = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, /*strict=*/true);
    // tooMany and duplicateKey are checked before parsed because both stop the walk and so also
    // make parsed false; checking them first reports the specific reason.
    if (reader.tooMany) {
        return Error::message("request refused: more than " + std::to_string(maxItemsPerRequest) + " paths");
    }
    if (reader.duplicateKey) return malformed("a key appears twice");
    if (!parsed || !reader.topIsObject) return malformed("not a JSON object");
    using Kind = RequestReader::Kind;
    auto kindOf = [&](const char* key) {
        auto it = reader.kinds.find(key);
        return it == reader.kinds.end() ? std::optional<Kind>() : it->second;
    };
    auto hasExactlyKeys = [&](std::initializer_list<const char*> wanted) {
        if (reader.keys.size() != wanted.size()) return false;
        for (const char* k : wanted) {
            if (!reader.keys.count(k)) return false;
        }
        return true;
    };
    // kindOf yields an empty optional for an absent key, which compares unequal to Kind::text, so
    // a missing "op" is refused here too.
    if (kindOf("op") != Kind::text || !reader.op) return malformed("no operation");
    if (*reader.op == "helperVersion") {
        // hasExactlyKeys compares the count and each member, so any extra key refuses the request,
        // even one with a valid value.
        if (!hasExactlyKeys({"op"})) return malformed("unexpected keys for helperVersion");
        return Request{HelperVersionRequest{}};
    }
    if (*reader.op == "removeItems") {
        if (!hasExactlyKeys({"op", "paths", "authorization"})) return malformed("unexpected keys for removeItems");
        if (kindOf("paths") != Kind::list) return malformed("paths is not a list");
        if (kindOf("authorization") != Kind::text) return malformed("authorization is not text");
        if (reader.pathNotText) return malformed("a path is not text");
        // Every path must fit in the reply even if each one fails with the longest reason.
        const size_t worstReply =
            emptyRemovalReplyBytes + reader.pathBytes + reader.paths.size() * (maxReasonBytes + 2);
        // Example: 500 paths of 100 encoded bytes each need 26 + 50,000 + 500 × 514 = 307,026
        // bytes, within the 1,048,576-byte frame. The 2 added to each reason is the ":" and "," of
        // its entry.
        if (worstReply > maxFrameBytes) return Error::message("request refused: the paths are too long to answer");
        // The authorization is decoded after every shape check, and a decode failure still refuses
        // the whole request.
        auto bytes = base64Decode(*reader.authorization);
        if (!bytes) return malformed("authorization is not base64");
        return Request{RemoveItemsRequest{std::move(reader.paths), std::move(*bytes)}};
    }
    return malformed("unknown operation");
}

// The count includes the two quotes and any escapes: the text a"b measures 6 bytes, as "a\"b".
size_t encodedTextBytes(std::string_view text) { return dump(json(std::string(text))).size(); }

size_t replyEntryBytes(std::string_view key, std::string_view value) {
    // The 2 is the ":" between key and value and the "," that separates entries.
    return encodedTextBytes(key) + encodedTextBytes(value) + 2;
}

std::string shortenedReason(std::string_view reason) {
    // A reason that already fits is kept whole. Otherwise the cut starts at maxReasonBytes bytes
    // of raw text and shrinks until the encoded text plus "…" fits.
    if (encodedTextBytes(reason) <= maxReasonBytes) return std::string(reason);
    size_t cut = std::min(reason.size(), maxReasonBytes);
    for (;;) {
        // Never in the middle of a character.
        while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
        // "…" takes three bytes in UTF-8 and is measured as part of the candidate.
        std::string candidate = std::string(reason.substr(0, cut)) + "…";
        const size_t bytes = encodedTextBytes(candidate);
        // A pass that still overshoots removes at least one byte, and at most the overshoot
        // divided by six, since one raw byte never encodes to more than six; a candidate of 530
        // encoded bytes loses 3 bytes. At cut 0 the result is "…" alone.
        if (bytes <= maxReasonBytes || cut == 0) return candidate;
        // A byte takes one to six bytes once encoded.
        cut -= std::min(cut, std::max<size_t>(1, (bytes - maxReasonBytes) / 6));
    }
}

std::string encodeRequest(const Request& request) {
    // Any request that does not hold HelperVersionRequest is taken as RemoveItemsRequest, the
    // variant's only other alternative.
    if (std::holds_alternative<HelperVersionRequest>(request)) return dump(json{{"op", "helperVersion"}});
    const auto& r = std::get<RemoveItemsRequest>(request);
    // The raw authorization bytes go out as base64, the form decodeRequest expects back.
    return dump(json{{"op", "removeItems"}, {"paths", r.paths}, {"authorization", base64Encode(r.authorization)}});
}

std::string encodeVersionReply(int64_t version) { return dump(json{{"version", version}}); }

Expected<int64_t> decodeVersionReply(std::string_view body) {
    auto parsed = parseObject(body);
    if (!parsed) return Error::message("The helper's reply is not valid.");
    auto v = parsed->find("version");
    // is_number_integer accepts signed and unsigned integers and refuses floats and text; extra
    // keys in the reply are ignored.
    if (v == parsed->end() || !v->is_number_integer()) return Error::message("The helper's reply is not valid.");
    return v->get<int64_t>();
}

std::string encodeRemovalReply(const RemovalReply& reply) {
    return dump(json{{"removed", reply.removed}, {"failed", reply.failed}});
}

Expected<RemovalReply> decodeRemovalReply(std::string_view body) {
    auto parsed = parseObject(body);
    // Unlike a request, a reply may carry keys beyond "removed" and "failed". Both must be
    // present, and each must be an object of text values.
    if (!parsed || !parsed->contains("removed") || !parsed->contains("failed")) {
        return Error::message("The helper's reply is not valid.");
    }
    auto removed = stringMap(parsed->at("removed"));
    auto failed = stringMap(parsed->at("failed"));
    if (!removed || !failed) return Error::message("The helper's reply is not valid.");
    return RemovalReply{std::move(*removed), std::move(*failed)};
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Reserves four characters for each started group of three bytes, so 5 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit value, which is cut into four 6-bit indexes.
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    // Example: the single byte 0x41 gives indexes 16 and 16, written as "QQ" followed by "==".
    if (rest == 1) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    // Only padded input is accepted, so any length that is not a multiple of four is refused.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        // "=" is accepted only in the last group; anywhere else sextet gives -1 and the text is
        // refused.
        const bool last = i + 4 == text.size();
        int a = sextet(text[i]), b = sextet(text[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        const char c3 = text[i + 2], c4 = text[i + 3];
        if (last && c3 == '=' && c4 == '=') {
            // Example: in "QQ==", b is 16, whose low four bits are zero, and the byte is (16 << 2)
            // | (16 >> 4) = 65. "QR==" carries 1 in those bits and is refused, so each byte string
            // has only one accepted encoding.
            if (b & 0x0F) return std::nullopt;  // bits that a canonical encoder leaves zero
            out += char((a << 2) | (b >> 4));
            break;
        }
        int c = sextet(c3);
        if (c < 0) return std::nullopt;
        if (last && c4 == '=') {
            if (c & 0x03) return std::nullopt;
            out += char((a << 2) | (b >> 4));
            out += char(((b & 0x0F) << 4) | (c >> 2));
            break;
        }
        int d = sextet(c4);
        if (d < 0) return std::nullopt;
        out += char((a << 2) | (b >> 4));
        out += char(((b & 0x0F) << 4) | (c >> 2));
        out += char(((c & 0x03) << 6) | d);
    }
    return out;
}

// Example: a length of 300 gives the bytes 00 00 01 2C.
std::string frameHeader(uint32_t length) {
    std::string h(4, '\0');
    h[0] = char((length >> 24) & 0xFF);
    h[1] = char((length >> 16) & 0xFF);
    h[2] = char((length >> 8) & 0xFF);
    h[3] = char(length & 0xFF);
    return h;
}

uint32_t frameLength(const unsigned char header[4]) {
    return (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | uint32_t(header[3]);
}

// The size is written as 32 bits, and the frame format keeps a body within maxFrameBytes.
std::string frame(std::string_view body) {
    return frameHeader(static_cast<uint32_t>(body.size())) + std::string(body);
}

}  // namespace vantrel::PrivilegedHelperProtocol
