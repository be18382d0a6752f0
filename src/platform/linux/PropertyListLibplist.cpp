// XML and binary property lists through libplist, converted to and from plist::Value.
#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/PropertyList.hpp"
#include "platform/UnicodeText.hpp"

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

// GCC 12 at -O3 reports the moved-from temporaries of the nested value variant as "maybe
// uninitialized" in this function; they are not, and clang and the sanitizers agree.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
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
        std::string name = UnicodeText::replacingInvalidUTF8(key != nullptr ? key : "");
        std::free(key);
        auto converted = fromNode(item, depth + 1);
        if (!converted) {
            std::free(it);
            return converted.error();
        }
        out[std::move(name)] = std::move(converted).value();
    }
    std::free(it);
    return Value(std::move(out));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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
        // Strings are text: bytes that are not UTF-8 (a hand-edited or foreign file) become U+FFFD
        // here, so that every reader shows and encodes the same text.
        return Value(UnicodeText::replacingInvalidUTF8(
            std::string_view(p != nullptr ? p : "", p != nullptr ? static_cast<size_t>(length) : 0)));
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
        out.reserve(plist_array_get_size(node));
        // Walk the elements with an iterator: arrays read from a file have no index, so fetching the
        // i-th element would walk the list from the start each time (quadratic on large archives).
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        if (it == nullptr) return parseError("out of memory");
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            if (item == nullptr) break;
            auto converted = fromNode(item, depth + 1);
            if (!converted) {
                std::free(it);
                return converted.error();
            }
            out.push_back(std::move(*converted));
        }
        std::free(it);
        return Value(std::move(out));
    }
    case PLIST_DICT:
        return fromDictionary(node, depth);
    default:
        return parseError("it holds a value of an unknown kind");
    }
}

// libplist parses nested values recursively and has no depth limit of its own, so a small hostile
// file could exhaust the stack. These checks measure the nesting first, without recursion.

// The deepest element nesting of an XML text, found lexically (comments, CDATA sections, processing
// instructions and quoted attribute values are skipped). Stops counting past `limit`.
int xmlNestingDepth(std::string_view xml, int limit) {
    int depth = 0, deepest = 0;
    size_t i = 0;
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        std::string_view rest = xml.substr(i);
        auto skipPast = [&](std::string_view terminator) {
            const size_t end = xml.find(terminator, i);
            i = end == std::string_view::npos ? xml.size() : end + terminator.size();
        };
        if (rest.substr(0, 4) == "<!--") { skipPast("-->"); continue; }
        if (rest.substr(0, 9) == "<![CDATA[") { skipPast("]]>"); continue; }
        if (rest.substr(0, 2) == "<?") { skipPast("?>"); continue; }
        const bool closing = rest.substr(0, 2) == "</";
        const bool declaration = rest.substr(0, 2) == "<!";
        // The end of the tag, ignoring '>' inside quoted attribute values.
        size_t j = i + 1;
        char quote = 0;
        for (; j < xml.size(); ++j) {
            const char c = xml[j];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (j >= xml.size()) break;
        const bool selfClosing = xml[j - 1] == '/';
        if (closing) {
            if (depth > 0) --depth;
        } else if (!declaration && !selfClosing) {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) return deepest;
        }
        i = j + 1;
    }
    return deepest;
}

// A raw NUL byte, or a character reference to U+0000 (&#0;, &#x00; and the like).
bool xmlHoldsNul(std::string_view xml) {
    if (xml.find('\0') != std::string_view::npos) return true;
    for (size_t i = xml.find("&#"); i != std::string_view::npos; i = xml.find("&#", i + 2)) {
        size_t j = i + 2;
        const bool hex = j < xml.size() && (xml[j] == 'x' || xml[j] == 'X');
        if (hex) ++j;
        const size_t digitsStart = j;
        while (j < xml.size() && xml[j] == '0') ++j;
        if (j > digitsStart && j < xml.size() && xml[j] == ';') return true;
    }
    return false;
}

// What makes a binary property list unsafe to hand to libplist, found by walking its object table
// with an explicit stack: nesting deeper than `limit` (the longest chain of array, set and
// dictionary references from the top object; a reference cycle counts as too deep), or a
// dictionary key holding a NUL character. Other malformed tables are left for libplist to reject.
enum class BinaryProblem { none, tooDeep, nulInKey };

BinaryProblem binaryProblem(std::span<const uint8_t> data, int limit) {
    if (data.size() < 8 + 32) return BinaryProblem::none;
    const uint8_t* trailer = data.data() + data.size() - 32;
    auto bigEndian = [](const uint8_t* p, size_t width) {
        uint64_t v = 0;
        for (size_t k = 0; k < width; ++k) v = (v << 8) | p[k];
        return v;
    };
    const size_t offsetSize = trailer[6];
    const size_t refSize = trailer[7];
    const uint64_t objectCount = bigEndian(trailer + 8, 8);
    const uint64_t topObject = bigEndian(trailer + 16, 8);
    const uint64_t tableOffset = bigEndian(trailer + 24, 8);
    const uint64_t tableEnd = data.size() - 32;
    if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || topObject >= objectCount ||
        tableOffset > tableEnd || objectCount > (tableEnd - tableOffset) / offsetSize)
        return BinaryProblem::none;

    // Where object `index` starts and, for strings and containers, its element count and where
    // the elements start. False when the object table does not describe it properly.
    struct Header {
        int kind = 0;
        uint64_t count = 0;
        uint64_t start = 0;
    };
    auto headerOf = [&](uint64_t index, Header& header) {
        const uint64_t offset = bigEndian(data.data() + tableOffset + index * offsetSize, offsetSize);
        if (offset >= tableOffset) return false;
        const uint8_t marker = data[offset];
        header.kind = marker >> 4;
        header.count = marker & 0x0F;
        header.start = offset + 1;
        if (header.count == 0x0F && header.kind >= 0x4) {
            const uint64_t position = header.start;
            if (position >= tableOffset || (data[position] >> 4) != 0x1) return false;
            const size_t width = size_t{1} << (data[position] & 0x0F);
            if (width > 8 || position + 1 + width > tableOffset) return false;
            header.count = bigEndian(data.data() + position + 1, width);
            header.start = position + 1 + width;
        }
        return true;
    };

    // libplist aborts on a dictionary key that holds a NUL character, so such a file is refused.
    auto keyHoldsNul = [&](uint64_t index) {
        Header key;
        if (!headerOf(index, key)) return false;
        if (key.kind == 0x5) {  // ASCII
            if (key.count > tableOffset - key.start) return false;
            return std::memchr(data.data() + key.start, 0, key.count) != nullptr;
        }
        if (key.kind == 0x6) {  // UTF-16, big-endian units
            if (key.count > (tableOffset - key.start) / 2) return false;
            for (uint64_t k = 0; k < key.count; ++k)
                if (data[key.start + 2 * k] == 0 && data[key.start + 2 * k + 1] == 0) return true;
        }
        return false;
    };

    // The references held by object `index`, or none when it is not a container or is malformed.
    // False when the object must be refused.
    auto children = [&](uint64_t index, std::vector<uint64_t>& out) {
        out.clear();
        Header header;
        if (!headerOf(index, header)) return true;
        const int kind = header.kind;
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return true;
        uint64_t count = header.count;
        if (kind == 0xD) {
            if (count > tableOffset / 2) return true;
            count *= 2;
        }
        if (header.start > tableOffset || count > (tableOffset - header.start) / refSize) return true;
        for (uint64_t k = 0; k < count; ++k) {
            const uint64_t ref = bigEndian(data.data() + header.start + k * refSize, refSize);
            if (ref >= objectCount) continue;
            if (kind == 0xD && k < count / 2 && keyHoldsNul(ref)) return false;
            out.push_back(ref);
        }
        return true;
    };

    // Longest path in the reference graph: depth-first with an explicit stack; `height` memoises
    // finished objects (0 = not visited, -1 = on the current path).
    std::vector<int> height(static_cast<size_t>(objectCount), 0);
    struct Frame {
        uint64_t index;
        std::vector<uint64_t> refs;
        size_t next = 0;
        int best = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({topObject, {}, 0, 0});
    if (!children(topObject, stack.back().refs)) return BinaryProblem::nulInKey;
    height[topObject] = -1;
    while (!stack.empty()) {
        if (static_cast<int>(stack.size()) > limit) return BinaryProblem::tooDeep;
        Frame& frame = stack.back();
        if (frame.next < frame.refs.size()) {
            const uint64_t child = frame.refs[frame.next++];
            if (height[child] == -1) return BinaryProblem::tooDeep;  // a cycle
            if (height[child] > 0) {
                frame.best = std::max(frame.best, height[child]);
                continue;
            }
            Frame next{child, {}, 0, 0};
            if (!children(child, next.refs)) return BinaryProblem::nulInKey;
            height[child] = -1;
            stack.push_back(std::move(next));
            continue;
        }
        const int finished = frame.best + 1;
        height[frame.index] = finished;
        stack.pop_back();
        if (!stack.empty()) stack.back().best = std::max(stack.back().best, finished);
    }
    return BinaryProblem::none;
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

Expected<Value> readXML(std::string_view original) {
    // libplist reads UTF-8 only (and ignores the encoding the declaration names), so other
    // encodings are converted first.
    std::string storage;
    auto text = textAsUTF8(original, storage);
    if (!text) return text.error();
    std::string_view bytes = *text;
    while (!bytes.empty() && (bytes.front() == ' ' || bytes.front() == '\t' || bytes.front() == '\r' || bytes.front() == '\n'))
        bytes.remove_prefix(1);
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return parseError("it is empty or too large");
    if (xmlNestingDepth(bytes, maximumDepth) > maximumDepth) return parseError("it is nested too deeply");
    // XML cannot carry a NUL character, raw or as a character reference; libplist would take one
    // into a key and then abort on it.
    if (xmlHoldsNul(bytes)) return parseError("it holds a NUL character");
    plist_t root = nullptr;
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    return converted(root);
}

Expected<Value> readBinary(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return parseError("it is empty or too large");
    switch (binaryProblem(bytes, maximumDepth)) {
    case BinaryProblem::tooDeep: return parseError("it is nested too deeply");
    case BinaryProblem::nulInKey: return parseError("a key holds a NUL character");
    case BinaryProblem::none: break;
    }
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
