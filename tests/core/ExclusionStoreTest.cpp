// The user's exclusion list: cleaning on store, the administrator's forced paths, normalisation and
// the 30-second cache with its invalidation.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/AppDefaults.hpp"
#include "core/ExclusionStore.hpp"
#include "platform/Paths.hpp"
#include "support/ScopedHome.hpp"

namespace vantrel {
namespace {

using plist::Value;

using test::ScopedHome;

// A clock the test moves by hand.
struct ManualClock {
    // The time point lives behind a shared pointer, so every function handed out by function() and
    // every copy of this clock read one value. It starts an hour past the steady clock's epoch
    // rather than at the epoch itself.
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + std::chrono::hours(1));
    // The returned function captures its own copy of the shared pointer, so it stays usable if
    // this ManualClock goes first, and it sees each later advance().
    ExclusionStore::Clock function() const {
        auto shared = now;
        return [shared] { return *shared; };
    }
    // This is const, yet it moves the clock: only the pointed-to time point changes, never the
    // pointer.
    void advance(std::chrono::seconds by) const { *now += by; }
};

TEST(ExclusionStore, SetUserPathsDropsEmptiesAndRepeatsAndKeepsTheRestAsGiven) {
    auto store = std::make_shared<InMemoryPreferenceStore>();
    ExclusionStore exclusions(store);
    // The empty string goes, and the second "~/Projects" and second "/tmp/a" go with the first
    // occurrence kept. "/tmp/A", " /tmp/a" and "/tmp/a/" all stay as written: storing does no case
    // folding, trimming or slash removal.
    exclusions.setUserPaths({"~/Projects", "", "~/Projects", "/tmp/a", "/tmp/A", " /tmp/a", "/tmp/a/"});
    const std::vector<std::string> expected = {"~/Projects", "/tmp/a", "/tmp/A", " /tmp/a", "/tmp/a/"};
    EXPECT_EQ(store->stringList(AppStorageKey::userExclusions), expected);
    EXPECT_EQ(exclusions.userPaths(), expected);
}

TEST(ExclusionStore, UserAndManagedPathsReadOnlyListsOfTextAndOnlyForcedPolicy) {
    auto store = std::make_shared<InMemoryPreferenceStore>();
    ExclusionStore exclusions(store);
    EXPECT_TRUE(exclusions.userPaths().empty());
    // One non-string element makes the whole list read as empty rather than keeping "/a"; a bare
    // string that is not in a list reads as empty too.
    store->set(AppStorageKey::userExclusions, Value(plist::Array{Value("/a"), Value(1)}));
    EXPECT_TRUE(exclusions.userPaths().empty());
    store->set(AppStorageKey::userExclusions, Value("/a"));
    EXPECT_TRUE(exclusions.userPaths().empty());

    // A user's own "ProtectedPaths" is not the administrator's.
    store->set("ProtectedPaths", Value::strings({"/Users/Shared/Mine"}));
    // set() writes an ordinary value, and managedPaths() reads only forced ones. The forced list
    // keeps its duplicate, and a forced value that is not a list of strings reads as empty.
    EXPECT_TRUE(exclusions.managedPaths().empty());
    store->force("ProtectedPaths", Value::strings({"/Volumes/Work", "/Volumes/Work"}));
    EXPECT_EQ(exclusions.managedPaths(), (std::vector<std::string>{"/Volumes/Work", "/Volumes/Work"}));
    store->force("ProtectedPaths", Value(true));
    EXPECT_TRUE(exclusions.managedPaths().empty());
}

TEST(ExclusionStore, NormalisedPathsExpandStandardiseAndNormaliseUserThenManagedPaths) {
    ScopedHome home("/Users/ana");
    auto store = std::make_shared<InMemoryPreferenceStore>();
    store->set(AppStorageKey::userExclusions,
               Value::strings({"~/Projects/../Documents/", "/private/tmp/cache", "~", "/private/varnish/./x//",
                               "relative/dir", "/Users/ana/Documents"}));
    // The result is the user paths in order, then the managed ones, with no deduplication:
    // "/Users/ana/Documents" appears twice. For example, "~/Projects/../Documents/" becomes
    // "/Users/ana/Documents". The /private prefix is dropped from /private/tmp and /private/var
    // but kept on /private/varnish.
    store->force("ProtectedPaths", Value::strings({"/private/var/db/", "~/NotExpanded/..", "/Volumes/Work"}));
    ExclusionStore exclusions(store);
    // Relative paths are anchored at the current directory. When that is "/", the expectation
    // avoids a doubled slash.
    const std::string cwd = Paths::currentDirectory();
    EXPECT_EQ(exclusions.normalisedPaths(),
              (std::vector<std::string>{"/Users/ana/Documents", "/tmp/cache", "/Users/ana", "/private/varnish/x",
                                        cwd == "/" ? "/relative/dir" : cwd + "/relative/dir", "/Users/ana/Documents",
                                        // Managed paths get "~" expanded too, as the list is one.
                                        "/var/db", "/Users/ana", "/Volumes/Work"}));
}

TEST(ExclusionStore, NormalisedPathsAreCachedForThirtySecondsUnlessInvalidated) {
    ManualClock clock;
    auto store = std::make_shared<InMemoryPreferenceStore>();
    store->set(AppStorageKey::userExclusions, Value::strings({"/first"}));
    ExclusionStore exclusions(store, clock.function());
    EXPECT_EQ(exclusions.normalisedPaths(), std::vector<std::string>{"/first"});

    // Written behind the store's back: not seen 10 seconds later, nor at 29 seconds.
    store->set(AppStorageKey::userExclusions, Value::strings({"/second"}));
    // The raw write is hidden by the cache at 10 and at 29 seconds. At exactly 30 seconds it
    // shows, so the cache expires once its age reaches 30.
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(exclusions.normalisedPaths(), std::vector<std::string>{"/first"});
    clock.advance(std::chrono::seconds(19));
    EXPECT_EQ(exclusions.normalisedPaths(), std::vector<std::string>{"/first"});
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(exclusions.normalisedPaths(), std::vector<std::string>{"/second"});

    // invalidate() shows a change at once; so does a change made through the store.
    store->set(AppStorageKey::userExclusions, Value::strings({"/third"}));
    // A write made straight to the store does not reset the cache; invalidate() does, and so does
    // setUserPaths() on the ExclusionStore.
    EXPECT_EQ(exclusions.normalisedPaths(), std::vector<std::string>{"/second"});
    exclusions.invalidate();
    EXPECT_EQ(exclusions.normalisedPaths(), std::vector<std::string>{"/third"});
    exclusions.setUserPaths({"/fourth"});
    EXPECT_EQ(exclusions.normalisedPaths(), std::vector<std::string>{"/fourth"});
    // An administrator's change is a change behind the store's back too.
    store->force("ProtectedPaths", Value::strings({"/managed"}));
    // A forced value is likewise hidden until the 30 seconds pass. It then appears after the user
    // paths.
    EXPECT_EQ(exclusions.normalisedPaths(), std::vector<std::string>{"/fourth"});
    clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(exclusions.normalisedPaths(), (std::vector<std::string>{"/fourth", "/managed"}));
}

TEST(ExclusionStore, WithoutAnInjectedStoreEveryAccessUsesTheCurrentAppDefaultsStore) {
    auto previous = AppDefaults::store();
    auto first = std::make_shared<InMemoryPreferenceStore>();
    auto second = std::make_shared<InMemoryPreferenceStore>();
    first->set(AppStorageKey::userExclusions, Value::strings({"/one"}));
    second->set(AppStorageKey::userExclusions, Value::strings({"/two"}));
    // With no store given, every read and write goes to whatever AppDefaults::store() returns at
    // that moment. The write of "/three" lands in second and leaves first unchanged.
    ExclusionStore exclusions;
    AppDefaults::setStore(first);
    EXPECT_EQ(exclusions.userPaths(), std::vector<std::string>{"/one"});
    AppDefaults::setStore(second);
    EXPECT_EQ(exclusions.userPaths(), std::vector<std::string>{"/two"});
    exclusions.setUserPaths({"/three"});
    EXPECT_EQ(second->stringList(AppStorageKey::userExclusions), std::vector<std::string>{"/three"});
    EXPECT_EQ(first->stringList(AppStorageKey::userExclusions), std::vector<std::string>{"/one"});
    EXPECT_EQ(&ExclusionStore::shared(), &ExclusionStore::shared());
    // The global store is put back so that later tests see the one they started with.
    AppDefaults::setStore(previous);
}

}  // namespace
}  // namespace vantrel
