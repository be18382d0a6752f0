#include "platform/PropertyList.hpp"

namespace vantrel::plist {

Value Value::strings(const std::vector<std::string>& items) {
    Array array;
    array.reserve(items.size());
    for (const auto& item : items) array.emplace_back(item);
    return Value(std::move(array));
}

std::optional<std::vector<std::string>> Value::asStringList() const {
    const Array* array = asArray();
    if (array == nullptr) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
        const std::string* s = element.asString();
        if (s == nullptr) return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

const Value* Value::find(std::string_view key) const {
    const Dictionary* dict = asDictionary();
    if (dict == nullptr) return nullptr;
    auto it = dict->find(std::string(key));
    return it == dict->end() ? nullptr : &it->second;
}

bool Value::operator==(const Value& other) const { return storage_ == other.storage_; }

}  // namespace vantrel::plist

#include "platform/AtomicFile.hpp"
#include "platform/UnicodeText.hpp"

namespace vantrel::plist {

namespace {
// Larger property lists are not settings or descriptions but something else; refusing them keeps a
// hostile file from exhausting memory.
constexpr size_t maximumFileSize = 64u << 20;

enum class Encoding { utf8, utf16LE, utf16BE, utf32LE, utf32BE };

struct Detected {
    Encoding encoding = Encoding::utf8;
    size_t markLength = 0;  // the byte-order mark to drop
};

// The encoding of a text property list, decided from its first bytes as an XML reader does: a
// byte-order mark when there is one; otherwise the zero bytes around the first character (which is
// ASCII in any property list: '<', white space or the start of an old-style value) tell UTF-16 and
// UTF-32 apart from UTF-8.
Detected detectEncoding(std::string_view bytes) {
    auto at = [&](size_t i) { return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : uint8_t{0xAA}; };
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return {Encoding::utf8, 3};
    if (bytes.size() >= 4 && at(0) == 0x00 && at(1) == 0x00 && at(2) == 0xFE && at(3) == 0xFF) return {Encoding::utf32BE, 4};
    if (bytes.size() >= 4 && at(0) == 0xFF && at(1) == 0xFE && at(2) == 0x00 && at(3) == 0x00) return {Encoding::utf32LE, 4};
    if (at(0) == 0xFE && at(1) == 0xFF) return {Encoding::utf16BE, 2};
    if (at(0) == 0xFF && at(1) == 0xFE) return {Encoding::utf16LE, 2};
    if (bytes.size() >= 4 && at(0) == 0x00 && at(1) == 0x00 && at(2) == 0x00 && at(3) != 0x00) return {Encoding::utf32BE, 0};
    if (bytes.size() >= 4 && at(0) != 0x00 && at(1) == 0x00 && at(2) == 0x00 && at(3) == 0x00) return {Encoding::utf32LE, 0};
    if (bytes.size() >= 2 && at(0) == 0x00 && at(1) != 0x00) return {Encoding::utf16BE, 0};
    if (bytes.size() >= 2 && at(0) != 0x00 && at(1) == 0x00) return {Encoding::utf16LE, 0};
    return {Encoding::utf8, 0};
}

Error encodingError() {
    return Error::message("The property list could not be read: its text is not valid in the encoding it starts in.", 3840);
}

// UTF-16 or UTF-32 text as UTF-8. A cut-off unit, an unpaired surrogate or a value beyond U+10FFFF
// makes the text ill-formed, and so the list.
Expected<std::string> decoded(std::string_view bytes, Encoding encoding) {
    const bool wide = encoding == Encoding::utf32LE || encoding == Encoding::utf32BE;
    const bool little = encoding == Encoding::utf16LE || encoding == Encoding::utf32LE;
    const size_t width = wide ? 4 : 2;
    if (bytes.size() % width != 0) return encodingError();
    auto unit = [&](size_t index) {
        uint32_t v = 0;
        for (size_t k = 0; k < width; ++k) {
            const auto b = static_cast<uint8_t>(bytes[index * width + (little ? width - 1 - k : k)]);
            v = (v << 8) | b;
        }
        return v;
    };
    const size_t units = bytes.size() / width;
    std::string out;
    out.reserve(units + units / 2);
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = unit(i);
        if (!wide && c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= units) return encodingError();
            const uint32_t low = unit(++i);
            if (low < 0xDC00 || low > 0xDFFF) return encodingError();
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            return encodingError();
        }
        UnicodeText::appendUTF8(out, c);
    }
    return out;
}

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view withoutLeadingSpace(std::string_view text) {
    while (!text.empty() && isXMLSpace(text.front())) text.remove_prefix(1);
    return text;
}

// Whether UTF-8 text is XML: after white space, the XML declaration, comments, processing
// instructions and a document type declaration (in any order, as an XML prolog may hold them), the
// first element is <plist>, or the text held any of that prolog at all. Nothing in the old-style
// format starts with "<?", "<!" or "<plist" (its data values are "<" and hex digits).
bool looksLikeXML(std::string_view text) {
    bool sawMarkup = false;
    for (;;) {
        text = withoutLeadingSpace(text);
        size_t end = std::string_view::npos;
        if (text.substr(0, 4) == "<!--") {
            end = text.find("-->", 4);
            if (end != std::string_view::npos) end += 3;
        } else if (text.substr(0, 2) == "<?") {
            end = text.find("?>", 2);
            if (end != std::string_view::npos) end += 2;
        } else if (text.substr(0, 9) == "<!DOCTYPE") {
            // A document type declaration may carry an internal subset in brackets, with '>' inside.
            int brackets = 0;
            char quote = 0;
            for (size_t i = 9; i < text.size(); ++i) {
                const char c = text[i];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    if (brackets > 0) --brackets;
                } else if (c == '>' && brackets == 0) {
                    end = i + 1;
                    break;
                }
            }
        } else {
            break;
        }
        sawMarkup = true;
        if (end == std::string_view::npos) return true;  // unterminated: the XML reader says what is wrong
        text.remove_prefix(end);
    }
    if (text.substr(0, 6) == "<plist" && (text.size() == 6 || isXMLSpace(text[6]) || text[6] == '>' || text[6] == '/'))
        return true;
    return sawMarkup;
}
}  // namespace

Expected<std::string_view> textAsUTF8(std::string_view bytes, std::string& storage) {
    const Detected detected = detectEncoding(bytes);
    bytes.remove_prefix(detected.markLength);
    if (detected.encoding == Encoding::utf8) return bytes;
    auto text = decoded(bytes, detected.encoding);
    if (!text) return text.error();
    storage = std::move(*text);
    return std::string_view(storage);
}

Expected<Value> read(std::span<const uint8_t> bytes) {
    return read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Expected<Value> read(std::string_view bytes) {
    if (bytes.substr(0, 8) == "bplist00")
        return readBinary(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    std::string storage;
    auto text = textAsUTF8(bytes, storage);
    if (!text) return text.error();
    if (looksLikeXML(*text)) return readXML(*text);
    return readOldStyle(*text);
}

Expected<Value> readFile(const std::string& path) {
    auto contents = readWholeFile(path, maximumFileSize);
    if (!contents) return contents.error();
    return read(std::string_view(*contents));
}

}  // namespace vantrel::plist
