#pragma once
// The JSON form of the engine's records, one function per record, so every subcommand that shows
// the same record writes the same fields: the engine's own names in lowerCamelCase, dates through
// isoDate, absent values as null or left out as each function says.
//
// Paths and names come from the file system, desktop entries and unit files, and need not be UTF-8.
// Each is written as the operation log writes a path (putText): readable text under its key (U+FFFD
// for the bytes that are not UTF-8) and, only when the text had to change, the exact bytes in the
// log's lossless form under the key followed by "Bytes" ("urlBytes", "nameBytes", …). A list of
// paths gets a list beside it under its key followed by "Bytes", with the lossless form of each
// entry that had to change and null for the others (putTexts). Names that are UTF-8 add nothing.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/SafeFileDeleter.hpp"
#include "core/ScanCoverage.hpp"
#include "features/duplicates/DuplicateFinder.hpp"
#include "features/optimize/MaintenanceRunner.hpp"
#include "features/optimize/NetworkPrivacyAuditor.hpp"
#include "features/purge/ProjectArtifactScanner.hpp"
#include "features/startup/StartupItems.hpp"
#include "features/uninstall/AppInventory.hpp"
#include "frontend/SessionLookup.hpp"

namespace vantrel::frontend {

// `texts` under `key` as readable text; when any of them is not UTF-8, also under key + "Bytes" the
// list of their lossless forms, null for each text that is UTF-8 and so already exact.
void putTexts(nlohmann::json& record, const std::string& key, const std::vector<std::string>& texts);
// putText when `text` is present; nothing when it is absent.
void putOptionalText(nlohmann::json& record, const std::string& key, const std::optional<std::string>& text);

// {"checkedPaths", "issues": [coverageIssueJSON], "additionalIssueCount"}
nlohmann::json coverageJSON(const ScanCoverage& coverage);
// {"path", "kind", "detail"}
nlohmann::json coverageIssueJSON(const ScanCoverage::Issue& issue);
// {"id", "url", "sizeBytes", "category"}
nlohmann::json planItemJSON(const SafeFileDeleter::Item& item);
// {"id", "url", "sizeBytes", "modified" (null when unknown)}
nlohmann::json fileEntryJSON(const DuplicateFinder::FileEntry& file);
// {"id", "sizeBytes", "reclaimableBytes", "files": [fileEntryJSON], "keeper" (path or null)}
nlohmann::json duplicateGroupJSON(const DuplicateFinder::DuplicateGroup& group);
// {"id", "url", "projectName", "artifactType", "sizeBytes", "lastModified" (or null), "isRecent"}
nlohmann::json artifactJSON(const ProjectArtifactScanner::Artifact& artifact);
// {"id", "url", "name", "sizeBytes", "requiresAdministrator", "isAppStore", "isProtected", "isRunning",
//  "otherCopies", and when known "bundleID", "version", "lastModified", "lastUsed", "protectionReason"};
// `bundles` are the bundle paths the other copies are looked for among.
nlohmann::json appJSON(const AppInventory::AppInfo& app, const AppInventory& inventory,
                       const std::vector<std::string>& bundles);
// {"id", "name", "summary", "outcome": {case: {"_0": detail}}, "label", "output", "durationSeconds"}
nlohmann::json maintenanceResultJSON(const std::string& taskID, const MaintenanceRunner::Result& result);
// {"id", "kind", "severity", "signingIdentifier", "affectedRecordCount", "remediation", "detail",
//  "evidenceFingerprint"}
nlohmann::json findingJSON(const NetworkPrivacyAuditor::Finding& finding);
// {"id", "url", "label", "scope", "programMissing", "runsAtLoad", "isProtected", "contentsUnreadable",
//  "isRemovable", "needsAdministrator", and when known "program", "helperTool", "owningAppName"}
nlohmann::json startupItemJSON(const StartupItems::Item& item);

}  // namespace vantrel::frontend
