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
