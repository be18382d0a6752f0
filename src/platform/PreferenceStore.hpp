#pragma once
// A key-value preference store for one domain, with values an administrator may force.
// Implementations are thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PropertyList.hpp"

namespace vantrel {

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // The effective value under `key`: the forced value when there is one, otherwise the user's.
    virtual std::optional<plist::Value> value(std::string_view key) const = 0;
    // Sets (or, with no value, removes) the user's value under `key`. Forced values are never written.
    virtual void set(std::string_view key, std::optional<plist::Value> value) = 0;
    // Whether an administrator forces the value under `key`.
    virtual bool isForced(std::string_view key) const = 0;

    // Typed getters: absent when there is no value or it has another type.
    std::optional<std::vector<std::string>> stringList(std::string_view key) const;
    std::optional<int64_t> integer(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<plist::Date> date(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;

    // The file-backed store of a domain for the current user (see linux/FilePreferenceStore.hpp);
    // null when `domain` cannot name a file (empty, ".", "..", or containing "/").
    static std::shared_ptr<PreferenceStore> suite(const std::string& domain);
    // The process's own store: the domain named after the running program.
    static std::shared_ptr<PreferenceStore> standard();
};

// In memory, for tests: user values plus a set of forced values that win over them.
class InMemoryPreferenceStore final : public PreferenceStore {
public:
    std::optional<plist::Value> value(std::string_view key) const override;
    void set(std::string_view key, std::optional<plist::Value> value) override;
    bool isForced(std::string_view key) const override;

    // Forces `value` under `key` (as an administrator would); no value lifts the force.
    void force(std::string_view key, std::optional<plist::Value> value);

private:
    mutable std::mutex lock_;
    std::map<std::string, plist::Value, std::less<>> user_;
    std::map<std::string, plist::Value, std::less<>> forced_;
};

}  // namespace vantrel
