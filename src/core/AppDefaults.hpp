#pragma once
// The application's preference domain and the store every reader in the engine uses.

#include <memory>

#include "platform/PreferenceStore.hpp"

namespace vantrel {

namespace AppDefaults {
inline constexpr const char* appDomain = "com.quillmere.Vantrel";
// The store every Core reader uses; initially the process's standard store. Replaceable at any time
// (thread-safe); readers look it up anew on each access.
std::shared_ptr<PreferenceStore> store();
void setStore(std::shared_ptr<PreferenceStore> store);
}  // namespace AppDefaults

namespace AppStorageKey {
inline constexpr const char* showDockIcon = "Vantrel.showDockIcon";
inline constexpr const char* didCompleteOnboarding = "Vantrel.didCompleteOnboarding";
inline constexpr const char* hasUsedAnalyze = "Vantrel.hasUsedAnalyze";
inline constexpr const char* analyzeLastPreloadAt = "Vantrel.analyzeLastPreloadAt";
inline constexpr const char* userExclusions = "Vantrel.userExclusions";
inline constexpr const char* networkPrivacyIgnoredFindings = "Vantrel.networkPrivacyIgnoredFindings";
inline constexpr const char* operationLogEnabled = "Vantrel.operationLogEnabled";
inline constexpr const char* careScanMode = "Vantrel.careScanMode";
inline constexpr const char* lastSidebarSelection = "Vantrel.lastSidebarSelection";
inline constexpr const char* developerToolsEnabled = "Vantrel.developerToolsEnabled";
inline constexpr const char* fileScanFolders = "Vantrel.fileScanFolders";
inline constexpr const char* largeFileThresholdMB = "Vantrel.largeFileThresholdMB";
inline constexpr const char* scheduledScanIntervalHours = "Vantrel.scheduledScanIntervalHours";
inline constexpr const char* notifyReclaimableThresholdMB = "Vantrel.notifyReclaimableThresholdMB";
inline constexpr const char* lastScheduledScanAt = "Vantrel.lastScheduledScanAt";
}  // namespace AppStorageKey

}  // namespace vantrel
