#pragma once
// Local Network privacy records: the system keeps one record per application decision in the
// Network Extension preference file, a keyed archive. Application updates and re-installs leave
// stale and duplicate records behind, and records of one application can contradict each other.
// The auditor reads that file without changing it, turns it into a flat list of rules, and reports
// per signing identifier what looks wrong, how serious it is and what kind of remedy applies. It
// never repairs anything.
//
//   auto rules = NetworkPrivacyAuditor::loadRules(NetworkPrivacyAuditor::systemArchiveURL);
//   auto report = NetworkPrivacyAuditor::audit(*rules, apps, fileExists);

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Expected.hpp"
#include "platform/PropertyList.hpp"

namespace vantrel {

class NetworkPrivacyFindingStore;

struct NetworkPrivacyAuditor {
    static constexpr const char* systemArchiveURL = "/Library/Preferences/com.apple.networkextension.plist";
    // What is said where the system has no such records (a Linux desktop).
    static constexpr const char* recordsAbsent = "Local Network privacy records are a macOS feature; this system keeps none";
    // Whether the folder that holds `archive` exists. Where it does not exist at all, the system keeps
    // no Local Network privacy records: there is nothing that failed to be inspected.
    static bool systemKeepsRecords(const std::string& archive = systemArchiveURL);

    struct Rule {
        std::string signingIdentifier;
        // None when the record has no path or its path is the archive's null marker "$null".
        std::optional<std::string> executablePath;
        bool isDenied = false;          // "DenyMulticast": Local Network access is off
        bool preferenceWasSet = false;  // "MulticastPreferenceSet": the record holds a current decision
        bool operator==(const Rule&) const = default;
    };

    struct InstalledApplication {
        std::string bundleIdentifier;
        std::string executablePath;  // absolute path of the bundle's main executable
        bool operator==(const InstalledApplication&) const = default;
    };

    // Ordered by value.
    enum class Severity : int { information = 0, warning = 1, critical = 2 };
    static const char* toString(Severity severity);

    // The declaration order is the order findings of equal severity are listed in.
    enum class FindingKind { excessivePrivacyRecords, installedApplicationDenied, conflictingPrivacyDecisions, stalePrivacyRecords };
    static const char* toString(FindingKind kind);

    enum class Remediation { automatic, guidedRecovery, manual, none };
    static const char* toString(Remediation remediation);

    struct Finding {
        FindingKind kind = FindingKind::stalePrivacyRecords;
        Severity severity = Severity::information;
        std::string signingIdentifier;
        int64_t affectedRecordCount = 0;
        Remediation remediation = Remediation::none;
        std::string detail;
        // 64 lower-case hexadecimal digits naming the exact records behind the finding.
        std::string evidenceFingerprint;

        // "{kind}:{signingIdentifier}"; at most one finding per kind and application.
        std::string id() const;
        bool operator==(const Finding&) const = default;
    };

    struct Report {
        std::vector<Finding> findings;  // visible, in the audit's order
        int64_t inspectedRuleCount = 0;  // every rule read, current or not
        std::vector<Finding> ignoredFindings;  // hidden because the user ignored them

        int64_t issueCount() const;          // findings above information
        int64_t informationalCount() const;  // information findings
        int64_t autoFixableCount() const;    // findings with an automatic remedy
        bool requiresGuidedRepair() const;   // an issue whose remedy is the guided recovery
        bool isHealthy() const { return issueCount() == 0; }
        std::string summary() const;
        bool operator==(const Report&) const = default;
    };

    // Thrown (returned) when the property list is not a keyed archive.
    enum class ArchiveError { invalidKeyedArchive };
    static constexpr const char* archiveErrorDomain = "Vantrel.NetworkPrivacyAuditor.ArchiveError";
    static std::string description(ArchiveError error);
    static Error error(ArchiveError error);

    using FileExists = std::function<bool(const std::string& path)>;
    // The file system's own file-existence test, the one every audit and the maintenance repairs
    // run with: something exists at `path` when a lookup reaches it, so a symbolic link counts by
    // what it leads to and a link whose target is gone names no program.
    static bool fileExists(const std::string& path);

    // loadRules, then audit, then the user's ignored findings applied.
    static Expected<Report> inspect(const std::string& archiveURL, const std::vector<InstalledApplication>& installed,
                                    const NetworkPrivacyFindingStore& findingStore, const FileExists& fileExists);

    // The rules of the archive file, in archive order. A read or parse error is passed on unchanged.
    static Expected<std::vector<Rule>> loadRules(const std::string& archiveURL);
    // The same for archive bytes already in memory.
    static Expected<std::vector<Rule>> rulesFromBytes(std::span<const uint8_t> bytes);
    // The same for a parsed property list.
    static Expected<std::vector<Rule>> rulesFromArchive(const plist::Value& root);

    // The index an archive reference points to: the CF$UID integer of the value's XML form. None
    // when the value is no reference.
    static std::optional<uint64_t> archiveReference(const plist::Value& value);

    // The application of the bundle folder at `bundlePath`: its identifier and the main executable
    // its information list names, when that executable is a regular file; otherwise none.
    static std::optional<InstalledApplication> installedApplication(const std::string& bundlePath);

    // Applications directly in `folders` (none: /Applications and the current user's
    // ~/Applications), without duplicates, sorted by bundle identifier and then executable path.
    static std::vector<InstalledApplication> discoverInstalledApplications(
        const std::optional<std::vector<std::string>>& folders = std::nullopt);

    // The findings of the rules; `ignoredFindings` stays empty.
    static Report audit(const std::vector<Rule>& rules, const std::vector<InstalledApplication>& installed,
                        const FileExists& fileExists);

    // SHA-256 over the rules' lines, independent of their order.
    static std::string evidenceFingerprint(const std::vector<Rule>& rules);
};

}  // namespace vantrel

template <>
struct std::hash<vantrel::NetworkPrivacyAuditor::Rule> {
    std::size_t operator()(const vantrel::NetworkPrivacyAuditor::Rule& rule) const noexcept;
};
template <>
struct std::hash<vantrel::NetworkPrivacyAuditor::InstalledApplication> {
    std::size_t operator()(const vantrel::NetworkPrivacyAuditor::InstalledApplication& app) const noexcept;
};
template <>
struct std::hash<vantrel::NetworkPrivacyAuditor::Finding> {
    std::size_t operator()(const vantrel::NetworkPrivacyAuditor::Finding& finding) const noexcept;
};
