#include "core/PrivilegedHelperProtocol.hpp"

#include <nlohmann/json.hpp>

#include "core/PrivilegedHelperConstants.hpp"

namespace vantrel::PrivilegedHelperProtocol {

namespace {

using nlohmann::json;

Error malformed(std::string what) { return Error::message("malformed request: " + std::move(what)); }

// No valid request nests deeper than two levels; a body of a million brackets is refused before
// the parser ever sees it.
bool nestsTooDeeply(std::string_view body, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : body) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::optional<json> parseObject(std::string_view body) {
    if (nestsTooDeeply(body, 8)) return std::nullopt;
    json value = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

bool hasExactlyKeys(const json& object, std::initializer_list<const char*> keys) {
    if (object.size() != keys.size()) return false;
    for (const char* k : keys) {
        if (!object.contains(k)) return false;
    }
    return true;
}

// Paths come from the request and were valid UTF-8 there, but a home folder from the user database
// need not be: replace what cannot be encoded rather than fail the whole reply.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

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

Expected<Request> decodeRequest(std::string_view body) {
    auto parsed = parseObject(body);
    if (!parsed) return malformed("not a JSON object");
    const json& object = *parsed;
    auto op = object.find("op");
    if (op == object.end() || !op->is_string()) return malformed("no operation");
    const std::string& name = op->get_ref<const std::string&>();
    if (name == "helperVersion") {
        if (!hasExactlyKeys(object, {"op"})) return malformed("unexpected keys for helperVersion");
        return Request{HelperVersionRequest{}};
    }
    if (name == "removeItems") {
        if (!hasExactlyKeys(object, {"op", "paths", "authorization"})) return malformed("unexpected keys for removeItems");
        const json& paths = object.at("paths");
        const json& authorization = object.at("authorization");
        if (!paths.is_array()) return malformed("paths is not a list");
        if (!authorization.is_string()) return malformed("authorization is not text");
        RemoveItemsRequest request;
        request.paths.reserve(paths.size());
        for (const auto& p : paths) {
            if (!p.is_string()) return malformed("a path is not text");
            request.paths.push_back(p.get<std::string>());
        }
        auto bytes = base64Decode(authorization.get_ref<const std::string&>());
        if (!bytes) return malformed("authorization is not base64");
        request.authorization = std::move(*bytes);
        return Request{std::move(request)};
    }
    return malformed("unknown operation");
}

std::string encodeRequest(const Request& request) {
    if (std::holds_alternative<HelperVersionRequest>(request)) return dump(json{{"op", "helperVersion"}});
    const auto& r = std::get<RemoveItemsRequest>(request);
    return dump(json{{"op", "removeItems"}, {"paths", r.paths}, {"authorization", base64Encode(r.authorization)}});
}

std::string encodeVersionReply(int64_t version) { return dump(json{{"version", version}}); }

Expected<int64_t> decodeVersionReply(std::string_view body) {
    auto parsed = parseObject(body);
    if (!parsed) return Error::message("The helper's reply is not valid.");
    auto v = parsed->find("version");
    if (v == parsed->end() || !v->is_number_integer()) return Error::message("The helper's reply is not valid.");
    return v->get<int64_t>();
}

std::string encodeRemovalReply(const RemovalReply& reply) {
    return dump(json{{"removed", reply.removed}, {"failed", reply.failed}});
}

Expected<RemovalReply> decodeRemovalReply(std::string_view body) {
    auto parsed = parseObject(body);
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
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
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
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int a = sextet(text[i]), b = sextet(text[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        const char c3 = text[i + 2], c4 = text[i + 3];
        if (last && c3 == '=' && c4 == '=') {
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

std::string frame(std::string_view body) {
    return frameHeader(static_cast<uint32_t>(body.size())) + std::string(body);
}

}  // namespace vantrel::PrivilegedHelperProtocol
