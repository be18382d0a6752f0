#pragma once
// The JSON form of the engine's records, one function per record, so every subcommand that shows
// the same record writes the same fields: the engine's own names in lowerCamelCase, dates through
// isoDate, absent values as null or left out as each function says.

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

namespace vantrel::frontend {

// {"checkedPaths", "issues": [{"path", "kind", "detail"}], "additionalIssueCount"}
nlohmann::json coverageJSON(const ScanCoverage& coverage);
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
