/*
 * Keeps the user's exclusion list in a preference store and serves a normalised copy of it, joined
 * with any administrator-forced protected paths, that expires after cacheLifetime. Writes go
 * through setUserPaths, which drops empty and repeated texts and then clears the cache. Reads go
 * through normalisedPaths, which rebuilds the list under the mutex when there is no copy or the
 * copy is too old.
 */
#include "core/ExclusionStore.hpp"

#include <unordered_set>

#include "core/AppDefaults.hpp"
#include "core/ManagedPolicy.hpp"
#include "core/PathProtection.hpp"
#include "core/PathText.hpp"

namespace vantrel {

ExclusionStore& ExclusionStore::shared() {
    static ExclusionStore instance;
    return instance;
}

ExclusionStore::ExclusionStore(std::shared_ptr<PreferenceStore> defaults, Clock clock)
    : injectedDefaults_(std::move(defaults)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::shared_ptr<PreferenceStore> ExclusionStore::store() const {
    // The store is chosen again on each call, so a store swapped into AppDefaults later is used by
    // the next read.
    return injectedDefaults_ ? injectedDefaults_ : AppDefaults::store();
}

std::vector<std::string> ExclusionStore::userPaths() const {
    auto defaults = store();
    if (!defaults) return {};
    return defaults->stringList(AppStorageKey::userExclusions).value_or(std::vector<std::string>{});
}

std::vector<std::string> ExclusionStore::managedPaths() const {
    auto defaults = store();
    // A user's own "ProtectedPaths" is not policy: only an administrator's forced value counts.
    if (!defaults || !defaults->isForced(ManagedPolicy::Key::protectedPaths)) return {};
    return defaults->stringList(ManagedPolicy::Key::protectedPaths).value_or(std::vector<std::string>{});
}

void ExclusionStore::setUserPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> cleaned;
    std::unordered_set<std::string> seen;
    for (const auto& path : paths) {
        // insert reports false for a text already seen, so {"a", "", "a", "b"} is stored as {"a",
        // "b"}.
        if (path.empty() || !seen.insert(path).second) continue;
        cleaned.push_back(path);
    }
    if (auto defaults = store()) defaults->set(AppStorageKey::userExclusions, plist::Value::strings(cleaned));
    invalidate();
}

void ExclusionStore::invalidate() {
    std::lock_guard guard(lock_);
    cached_.reset();
}

std::vector<std::string> ExclusionStore::normalisedPaths() const {
    // Held through the refill, so concurrent first readers wait for one refill instead of each doing it.
    std::lock_guard guard(lock_);
    const auto now = clock_();
    // A copy counts only while it is younger than cacheLifetime: filled at 0 s, a read at 29 s
    // gets the copy and a read at 30 s rebuilds it. The first read always rebuilds, because
    // cached_ starts empty.
    if (cached_ && now - cachedAt_ < cacheLifetime) return *cached_;

    std::vector<std::string> out;
    auto add = [&](const std::vector<std::string>& paths) {
        for (const auto& path : paths)
            out.push_back(PathProtection::normalise(PathText::standardize(PathText::absolute(PathText::expandTilde(path)))));
    };
    add(userPaths());
    add(managedPaths());
    cached_ = out;
    cachedAt_ = now;
    return out;
}

}  // namespace vantrel
