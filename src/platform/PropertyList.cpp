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

namespace vantrel::plist {

namespace {
// Larger property lists are not settings or descriptions but something else; refusing them keeps a
// hostile file from exhausting memory.
constexpr size_t maximumFileSize = 64u << 20;

std::string_view withoutLeadingSpace(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    return text;
}
}  // namespace

Expected<Value> read(std::span<const uint8_t> bytes) {
    return read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Expected<Value> read(std::string_view bytes) {
    if (bytes.substr(0, 8) == "bplist00")
        return readBinary(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    const std::string_view start = withoutLeadingSpace(bytes);
    if (start.substr(0, 5) == "<?xml" || start.substr(0, 6) == "<plist" || start.substr(0, 9) == "<!DOCTYPE")
        return readXML(start);
    return readOldStyle(bytes);
}

Expected<Value> readFile(const std::string& path) {
    auto contents = readWholeFile(path, maximumFileSize);
    if (!contents) return contents.error();
    return read(std::string_view(*contents));
}

}  // namespace vantrel::plist
