// XML and binary property lists through libplist, converted to and from plist::Value.
#include <plist/plist.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/PropertyList.hpp"

namespace vantrel::plist {

namespace {

// libplist keeps dates as seconds since 2001-01-01 00:00:00 UTC.
constexpr int64_t referenceDateOffset = 978307200;
// Deeper nesting than this is refused, so that converting a hostile file cannot exhaust the stack.
constexpr int maximumDepth = 512;

struct NodeDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

Error parseError(const std::string& what) { return Error::message("The property list could not be read: " + what + ".", 3840); }

Expected<Value> fromNode(plist_t node, int depth);

Expected<Value> fromDictionary(plist_t node, int depth) {
    // The XML form of a keyed-archive reference is a dictionary with the single key CF$UID; read it
    // as the reference it stands for, as the binary form would give.
    if (plist_dict_get_size(node) == 1) {
        plist_t uid = plist_dict_get_item(node, "CF$UID");
        if (uid != nullptr && plist_get_node_type(uid) == PLIST_UINT) {
            uint64_t v = 0;
            plist_get_uint_val(uid, &v);
            return Value(Uid{v});
        }
    }
    Dictionary out;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (it == nullptr) return parseError("out of memory");
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (item == nullptr) {
            std::free(key);
            break;
        }
        std::string name = key != nullptr ? key : "";
        std::free(key);
        auto converted = fromNode(item, depth + 1);
        if (!converted) {
            std::free(it);
            return converted.error();
        }
        out.insert_or_assign(std::move(name), std::move(*converted));
    }
    std::free(it);
    return Value(std::move(out));
}

Expected<Value> fromNode(plist_t node, int depth) {
    if (depth > maximumDepth) return parseError("it is nested too deeply");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        // libplist keeps every integer in 64 unsigned bits; negative values come back in two's complement.
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return Value(static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* p = plist_get_string_ptr(node, &length);
        return Value(std::string(p != nullptr ? p : "", p != nullptr ? static_cast<size_t>(length) : 0));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const auto sinceEpoch = std::chrono::seconds(int64_t{sec} + referenceDateOffset) + std::chrono::microseconds(usec);
        return Value(Date(std::chrono::duration_cast<Date::duration>(sinceEpoch)));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        Data bytes;
        if (p != nullptr && length > 0) bytes.assign(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + length);
        return Value(std::move(bytes));
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return Value(Uid{v});
    }
    case PLIST_ARRAY: {
        Array out;
        const uint32_t count = plist_array_get_size(node);
        out.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            auto converted = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!converted) return converted.error();
            out.push_back(std::move(*converted));
        }
        return Value(std::move(out));
    }
    case PLIST_DICT:
        return fromDictionary(node, depth);
    default:
        return parseError("it holds a value of an unknown kind");
    }
}

Expected<Value> converted(plist_t root) {
    if (root == nullptr) return parseError("it is not a well-formed property list");
    Node owner(root);
    return fromNode(root, 0);
}

Expected<Node> toNode(const Value& value, int depth) {
    if (depth > maximumDepth) return Error::message("The property list is nested too deeply to be written.", 3851);
    struct Visitor {
        int depth;
        Expected<Node> operator()(const std::string& s) const { return Node(plist_new_string(s.c_str())); }
        Expected<Node> operator()(int64_t i) const { return Node(plist_new_uint(static_cast<uint64_t>(i))); }
        Expected<Node> operator()(double d) const { return Node(plist_new_real(d)); }
        Expected<Node> operator()(bool b) const { return Node(plist_new_bool(b ? 1 : 0)); }
        Expected<Node> operator()(const Date& date) const {
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
            const int64_t sinceReference = micros - referenceDateOffset * 1000000;
            int64_t sec = sinceReference / 1000000;
            int64_t usec = sinceReference % 1000000;
            if (usec < 0) {
                usec += 1000000;
                sec -= 1;
            }
            if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max())
                return Error::message("A date in the property list is out of the range that can be written.", 3851);
            return Node(plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(usec)));
        }
        Expected<Node> operator()(const Data& d) const {
            return Node(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
        }
        Expected<Node> operator()(const Uid& u) const { return Node(plist_new_uid(u.value)); }
        Expected<Node> operator()(const Array& a) const {
            Node array(plist_new_array());
            for (const auto& item : a) {
                auto child = toNode(item, depth + 1);
                if (!child) return child.error();
                plist_array_append_item(array.get(), child->release());
            }
            return array;
        }
        Expected<Node> operator()(const Dictionary& d) const {
            Node dict(plist_new_dict());
            for (const auto& [key, item] : d) {
                auto child = toNode(item, depth + 1);
                if (!child) return child.error();
                plist_dict_set_item(dict.get(), key.c_str(), child->release());
            }
            return dict;
        }
    };
    return std::visit(Visitor{depth}, value.storage());
}

}  // namespace

Expected<Value> readXML(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return parseError("it is empty or too large");
    plist_t root = nullptr;
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    return converted(root);
}

Expected<Value> readBinary(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return parseError("it is empty or too large");
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
    return converted(root);
}

Expected<std::string> writeXML(const Value& value) {
    auto node = toNode(value, 0);
    if (!node) return node.error();
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node->get(), &xml, &length);
    if (xml == nullptr) return Error::message("The property list could not be written.", 3851);
    std::string out(xml, length);
    plist_to_xml_free(xml);
    return out;
}

}  // namespace vantrel::plist
