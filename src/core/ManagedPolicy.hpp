#pragma once
// The administrator policy: values an administrator forces for the application's domain.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Paths.hpp"
#include "platform/PreferenceStore.hpp"

namespace vantrel {

struct ManagedPolicy {
    struct Key {
        static constexpr const char* disabledFeatures = "DisabledFeatures";
        static constexpr const char* protectedPaths = "ProtectedPaths";
        static constexpr const char* protectedBundlePrefixes = "ProtectedBundlePrefixes";
        static constexpr const char* forceOperationLog = "ForceOperationLog";
        static constexpr const char* disableAutomaticUpdates = "DisableAutomaticUpdates";
        static constexpr const char* disablePrivilegedTools = "DisablePrivilegedTools";
        static constexpr const char* scheduledScanIntervalHours = "ScheduledScanIntervalHours";
        static constexpr const char* organisationName = "OrganisationName";
        static constexpr const char* supportContact = "SupportContact";
        static constexpr const char* launchAtLogin = "LaunchAtLogin";
        static constexpr const char* disableNetworkLookups = "DisableNetworkLookups";
    };

    std::shared_ptr<PreferenceStore> defaults;
    bool requireForced = true;

    ManagedPolicy(std::shared_ptr<PreferenceStore> defaults, bool requireForced);
    // AppDefaults::store(), forced values only; built on each call so a policy pushed while the
    // process runs is seen by the next read.
    static ManagedPolicy shared();
    static const std::vector<std::string>& allKeys();

    std::set<std::string> disabledFeatures() const;
    std::vector<std::string> protectedPaths() const;
    std::vector<std::string> protectedBundlePrefixes() const;
    bool forceOperationLog() const;
    bool disableAutomaticUpdates() const;
    bool disablePrivilegedTools() const;
    std::optional<int64_t> scheduledScanIntervalHours() const;
    std::optional<std::string> organisationName() const;
    std::optional<std::string> supportContact() const;
    std::optional<bool> launchAtLogin() const;
    bool disableNetworkLookups() const;

    bool isManaged() const;
    bool isFeatureDisabled(const std::string& feature) const;
};

// The protection part of the policy, read straight from the managed-preference files (for the
// privileged helper, which has no user preference store).
struct ManagedProtectionPolicy {
    // The administrator's folder, and the one earlier versions used (still read when present).
    static constexpr const char* managedPreferencesRoot = Paths::managedSettingsFolder;
    static constexpr const char* legacyManagedPreferencesRoot = Paths::legacyManagedSettingsFolder;

    std::vector<std::string> protectedPaths;
    std::vector<std::string> protectedBundlePrefixes;

    ManagedProtectionPolicy() = default;
    ManagedProtectionPolicy(std::vector<std::string> protectedPaths, std::vector<std::string> protectedBundlePrefixes);

    static ManagedProtectionPolicy load(const std::optional<std::string>& userName, const std::string& root,
                                        const std::string& domain = "com.quillmere.Vantrel");
    // Every root's files, in the order given (the lists of all of them count together).
    static ManagedProtectionPolicy load(const std::optional<std::string>& userName,
                                        const std::vector<std::string>& roots = {managedPreferencesRoot,
                                                                                 legacyManagedPreferencesRoot},
                                        const std::string& domain = "com.quillmere.Vantrel");
    std::vector<std::string> normalisedPaths() const;

    bool operator==(const ManagedProtectionPolicy&) const = default;
};

}  // namespace vantrel
