#pragma once
// The user's exclusion list: paths the user told the system never to touch, plus the paths an
// administrator protects. Path protection asks for the normalised list on every check, so it is
// cached for 30 seconds; a change made through this store is seen at once, a change made behind its
// back (another process, an administrator) within 30 seconds.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PreferenceStore.hpp"

namespace vantrel {

class ExclusionStore {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds cacheLifetime{30};

    // The process-wide instance; it reads the current AppDefaults::store() on every access.
    static ExclusionStore& shared();

    // `defaults` absent: every access uses the current AppDefaults::store(). `clock` absent: the
    // steady clock (tests pass their own so they never wait 30 seconds).
    explicit ExclusionStore(std::shared_ptr<PreferenceStore> defaults = nullptr, Clock clock = nullptr);

    // The list stored under "Vantrel.userExclusions", exactly as stored; empty when absent or not a list of text.
    std::vector<std::string> userPaths() const;
    // The administrator's "ProtectedPaths", only when that key is forced; empty otherwise.
    std::vector<std::string> managedPaths() const;
    // Stores `paths` without empty texts and repeats (first occurrence kept, exact comparison,
    // nothing trimmed or normalised) and drops the cache.
    void setUserPaths(const std::vector<std::string>& paths);
    // Drops the cache, so the next read sees the store as it is now.
    void invalidate();
    // User paths then managed paths, each with "~" expanded, made absolute, standardised and
    // normalised (PathProtection::normalise); duplicates kept. Cached for 30 seconds.
    std::vector<std::string> normalisedPaths() const;

private:
    std::shared_ptr<PreferenceStore> store() const;

    std::shared_ptr<PreferenceStore> injectedDefaults_;
    Clock clock_;
    mutable std::mutex lock_;
    mutable std::optional<std::vector<std::string>> cached_;
    mutable std::chrono::steady_clock::time_point cachedAt_ = std::chrono::steady_clock::time_point::min();
};

}  // namespace vantrel
