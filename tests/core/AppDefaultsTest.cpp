// The application's domain, its setting keys and the replaceable store.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/linux/FilePreferenceStore.hpp"

#include "core/AppDefaults.hpp"

namespace vantrel {
namespace {

TEST(AppDefaults, DomainAndEverySettingKey) {
    // The domain is pinned to an exact literal.
    EXPECT_STREQ(AppDefaults::appDomain, "com.quillmere.Vantrel");
    const std::vector<std::pair<const char*, const char*>> keys = {
        {AppStorageKey::showDockIcon, "showDockIcon"},
        {AppStorageKey::didCompleteOnboarding, "didCompleteOnboarding"},
        {AppStorageKey::hasUsedAnalyze, "hasUsedAnalyze"},
        {AppStorageKey::analyzeLastPreloadAt, "analyzeLastPreloadAt"},
        {AppStorageKey::userExclusions, "userExclusions"},
        {AppStorageKey::networkPrivacyIgnoredFindings, "networkPrivacyIgnoredFindings"},
        {AppStorageKey::operationLogEnabled, "operationLogEnabled"},
        {AppStorageKey::careScanMode, "careScanMode"},
        {AppStorageKey::lastSidebarSelection, "lastSidebarSelection"},
        {AppStorageKey::developerToolsEnabled, "developerToolsEnabled"},
        {AppStorageKey::fileScanFolders, "fileScanFolders"},
        {AppStorageKey::largeFileThresholdMB, "largeFileThresholdMB"},
        {AppStorageKey::scheduledScanIntervalHours, "scheduledScanIntervalHours"},
        {AppStorageKey::notifyReclaimableThresholdMB, "notifyReclaimableThresholdMB"},
        {AppStorageKey::lastScheduledScanAt, "lastScheduledScanAt"},
    };
    // Every key is the same fixed prefix followed by its own name; renaming either side breaks
    // this check.
    for (const auto& [key, name] : keys) EXPECT_EQ(std::string(key), std::string("Vantrel.") + name);
}

// The store is process-wide, so this test puts the initial store back before it ends and later
// tests in the same process see the standard one.
TEST(AppDefaults, StoreStartsAsTheStandardStoreAndCanBeReplaced) {
    auto initial = AppDefaults::store();
    ASSERT_NE(initial, nullptr);
    // The standard store: file-backed, in the domain named after this program.
    auto* standard = dynamic_cast<FilePreferenceStore*>(initial.get());
    ASSERT_NE(standard, nullptr) << "the first store is not the file-backed standard store";
    // program_invocation_short_name is the GNU C library's global holding the program's name
    // without its directory.
    EXPECT_EQ(standard->domain(), std::string(program_invocation_short_name));
    // Opened once and kept: a second call gives the same store, not a new one.
    EXPECT_EQ(AppDefaults::store().get(), initial.get());
    auto replacement = std::make_shared<InMemoryPreferenceStore>();
    // setStore swaps the shared pointer; store() then returns exactly that pointer.
    AppDefaults::setStore(replacement);
    EXPECT_EQ(AppDefaults::store(), replacement);
    // Restores the standard store, so the replacement cannot leak into other tests.
    AppDefaults::setStore(initial);
    EXPECT_EQ(AppDefaults::store(), initial);
}

}  // namespace
}  // namespace vantrel
