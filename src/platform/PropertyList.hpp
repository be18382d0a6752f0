#pragma once
// Property lists: one value type for every format, readers for XML, binary and the old-style text
// format, and an XML writer. Malformed input of any kind gives an error, never a crash.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Expected.hpp"

namespace vantrel::plist {

struct Uid {
    uint64_t value = 0;
    bool operator==(const Uid&) const = default;
};

using Date = std::chrono::system_clock::time_point;
using Data = std::vector<uint8_t>;

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;

class Value {
public:
    using Storage = std::variant<std::string, int64_t, double, bool, Date, Data, Uid, Array, Dictionary>;

    Value() : storage_(std::string()) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(int64_t i) : storage_(i) {}
    Value(int i) : storage_(int64_t{i}) {}
    Value(double d) : storage_(d) {}
    Value(bool b) : storage_(b) {}
    Value(Date d) : storage_(d) {}
    Value(Data d) : storage_(std::move(d)) {}
    Value(Uid u) : storage_(u) {}
    Value(Array a) : storage_(std::move(a)) {}
    Value(Dictionary d) : storage_(std::move(d)) {}
    // A list of texts, the most common preference shape.
    static Value strings(const std::vector<std::string>& items);

    const Storage& storage() const { return storage_; }

    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    const int64_t* asInteger() const { return std::get_if<int64_t>(&storage_); }
    const double* asReal() const { return std::get_if<double>(&storage_); }
    const bool* asBool() const { return std::get_if<bool>(&storage_); }
    const Date* asDate() const { return std::get_if<Date>(&storage_); }
    const Data* asData() const { return std::get_if<Data>(&storage_); }
    const Uid* asUid() const { return std::get_if<Uid>(&storage_); }
    const Array* asArray() const { return std::get_if<Array>(&storage_); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&storage_); }
    Array* asArray() { return std::get_if<Array>(&storage_); }
    Dictionary* asDictionary() { return std::get_if<Dictionary>(&storage_); }

    // The array as texts; absent when this is not an array or any element is not text.
    std::optional<std::vector<std::string>> asStringList() const;
    // Member of a dictionary; null when this is not a dictionary or the key is missing.
    const Value* find(std::string_view key) const;

    bool operator==(const Value& other) const;

private:
    Storage storage_;
};

// Reads any of the three formats, chosen by content: "bplist00" → binary; text (UTF-8, UTF-16 or
// UTF-32, told by its byte-order mark or the zero bytes of its first character) whose prolog — white
// space, the XML declaration, comments, processing instructions, a document type — leads to <plist>,
// or that has such a prolog at all → XML; any other text → old-style.
Expected<Value> read(std::span<const uint8_t> bytes);
Expected<Value> read(std::string_view bytes);
// XML in any of the encodings above.
Expected<Value> readXML(std::string_view bytes);
Expected<Value> readBinary(std::span<const uint8_t> bytes);
Expected<Value> readOldStyle(std::string_view text);
// The text of a property list as UTF-8, without its byte-order mark: a view of `bytes` when they are
// UTF-8 already, else of `storage`, which then holds the converted text. Error when the bytes are not
// valid in the encoding they start in.
Expected<std::string_view> textAsUTF8(std::string_view bytes, std::string& storage);
// Reads a whole file; errors carry the file domain of Expected.hpp (missing, unreadable) or a parse error.
Expected<Value> readFile(const std::string& path);

// The XML form (UTF-8, with the standard header and DOCTYPE).
Expected<std::string> writeXML(const Value& value);

}  // namespace vantrel::plist
