/*
 * Implements the typed getters of every preference store and the in-memory test store. Each getter
 * reads through the virtual value(), so forced values win there too, and returns absent when there
 * is no value or it has another type. The in-memory store keeps user and forced values in two maps
 * guarded by one mutex.
 */
#include "platform/PreferenceStore.hpp"

namespace vantrel {

std::optional<std::vector<std::string>> PreferenceStore::stringList(std::string_view key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    // Passes on asStringList's own optional, so that call decides which values count as a string
    // list.
    return v->asStringList();
}

std::optional<int64_t> PreferenceStore::integer(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->asInteger()) return std::nullopt;
    return *v->asInteger();
}

std::optional<bool> PreferenceStore::boolean(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->asBool()) return std::nullopt;
    return *v->asBool();
}

std::optional<plist::Date> PreferenceStore::date(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->asDate()) return std::nullopt;
    return *v->asDate();
}

std::optional<std::string> PreferenceStore::string(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->asString()) return std::nullopt;
    return *v->asString();
}

std::optional<plist::Value> InMemoryPreferenceStore::value(std::string_view key) const {
    std::lock_guard guard(lock_);
    // Forced values are checked first, so they hide the user's value for as long as the force
    // lasts.
    if (auto it = forced_.find(key); it != forced_.end()) return it->second;
    if (auto it = user_.find(key); it != user_.end()) return it->second;
    return std::nullopt;
}

void InMemoryPreferenceStore::set(std::string_view key, std::optional<plist::Value> value) {
    std::lock_guard guard(lock_);
    // Only user_ changes, so a forced value stays effective. Removing a key that is not present
    // does nothing.
    if (value) user_.insert_or_assign(std::string(key), std::move(*value));
    else if (auto it = user_.find(key); it != user_.end()) user_.erase(it);
}

bool InMemoryPreferenceStore::isForced(std::string_view key) const {
    std::lock_guard guard(lock_);
    return forced_.find(key) != forced_.end();
}

void InMemoryPreferenceStore::force(std::string_view key, std::optional<plist::Value> value) {
    std::lock_guard guard(lock_);
    // Lifting a force makes any stored user value under the same key effective again.
    if (value) forced_.insert_or_assign(std::string(key), std::move(*value));
    else if (auto it = forced_.find(key); it != forced_.end()) forced_.erase(it);
}

}  // namespace vantrel
