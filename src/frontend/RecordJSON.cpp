#include "frontend/RecordJSON.hpp"

#include "features/optimize/MaintenanceCatalog.hpp"
#include "frontend/Frontend.hpp"

namespace vantrel::frontend {

namespace {
nlohmann::json dateOrNull(const std::optional<std::chrono::system_clock::time_point>& date) {
    return date ? nlohmann::json(isoDate(*date)) : nlohmann::json(nullptr);
}
}  // namespace

nlohmann::json coverageJSON(const ScanCoverage& coverage) {
    auto issues = nlohmann::json::array();
    for (const auto& issue : coverage.issues)
        issues.push_back({{"path", issue.path}, {"kind", ScanCoverage::text(issue.kind)}, {"detail", issue.detail}});
    return {{"checkedPaths", coverage.checkedPaths},
            {"issues", issues},
            {"additionalIssueCount", coverage.additionalIssueCount}};
}

nlohmann::json planItemJSON(const SafeFileDeleter::Item& item) {
    return {{"id", item.id},
            {"url", item.url},
            {"sizeBytes", item.sizeBytes},
            {"category", SafeFileDeleter::toString(item.category)}};
}

nlohmann::json fileEntryJSON(const DuplicateFinder::FileEntry& file) {
    return {{"id", file.id}, {"url", file.url}, {"sizeBytes", file.sizeBytes}, {"modified", dateOrNull(file.modified)}};
}

nlohmann::json duplicateGroupJSON(const DuplicateFinder::DuplicateGroup& group) {
    auto files = nlohmann::json::array();
    for (const auto& file : group.files) files.push_back(fileEntryJSON(file));
    const auto keeper = group.keeper();
    return {{"id", group.id},
            {"sizeBytes", group.files.empty() ? 0 : group.files.front().sizeBytes},
            {"reclaimableBytes", group.reclaimableBytes()},
            {"files", files},
            {"keeper", keeper ? nlohmann::json(keeper->url) : nlohmann::json(nullptr)}};
}

nlohmann::json artifactJSON(const ProjectArtifactScanner::Artifact& a) {
    return {{"id", a.id},
            {"url", a.url},
            {"projectName", a.projectName},
            {"artifactType", a.artifactType},
            {"sizeBytes", a.sizeBytes},
            {"lastModified", dateOrNull(a.lastModified)},
            {"isRecent", a.isRecent}};
}

nlohmann::json appJSON(const AppInventory::AppInfo& app, const AppInventory& inventory,
                       const std::vector<std::string>& bundles) {
    nlohmann::json item = {{"id", app.id},
                           {"url", app.url},
                           {"name", app.name},
                           {"sizeBytes", app.sizeBytes},
                           {"requiresAdministrator", app.requiresAdministrator},
                           {"isAppStore", app.isAppStore},
                           {"isProtected", inventory.isProtected(app)},
                           {"isRunning", inventory.isRunning(app)},
                           {"otherCopies", inventory.otherCopies(app, bundles)}};
    if (app.bundleID) item["bundleID"] = *app.bundleID;
    if (app.version) item["version"] = *app.version;
    if (app.lastModified) item["lastModified"] = isoDate(*app.lastModified);
    if (app.lastUsed) item["lastUsed"] = isoDate(*app.lastUsed);
    if (auto reason = inventory.protectionReason(app)) item["protectionReason"] = *reason;
    if (const auto& desktop = app.desktopApplication)
        item["source"] = {{"kind", DesktopApplications::toString(desktop->origin)},
                          {"package", desktop->package},
                          {"desktopEntry", desktop->entryPath},
                          {"userInstallation", desktop->userInstallation}};
    return item;
}

nlohmann::json maintenanceResultJSON(const std::string& id, const MaintenanceRunner::Result& result) {
    const auto* task = MaintenanceCatalog::task(id);
    return {{"id", id},
            {"name", task ? task->name : id},
            {"summary", task ? task->summary : ""},
            {"outcome", result.outcome.toJSON()},
            {"label", result.outcome.label()},
            {"output", result.output},
            {"durationSeconds", result.durationSeconds}};
}

nlohmann::json findingJSON(const NetworkPrivacyAuditor::Finding& f) {
    using Auditor = NetworkPrivacyAuditor;
    return {{"id", f.id()},
            {"kind", Auditor::toString(f.kind)},
            {"severity", Auditor::toString(f.severity)},
            {"signingIdentifier", f.signingIdentifier},
            {"affectedRecordCount", f.affectedRecordCount},
            {"remediation", Auditor::toString(f.remediation)},
            {"detail", f.detail},
            {"evidenceFingerprint", f.evidenceFingerprint}};
}

nlohmann::json startupItemJSON(const StartupItems::Item& item) {
    nlohmann::json out = {{"id", item.id()},
                          {"url", item.url},
                          {"label", item.label},
                          {"scope", StartupItems::text(item.scope)},
                          {"programMissing", item.programMissing},
                          {"runsAtLoad", item.runsAtLoad},
                          {"isProtected", item.isProtected},
                          {"contentsUnreadable", item.contentsUnreadable},
                          {"isRemovable", item.isRemovable()},
                          {"needsAdministrator", item.needsAdministrator()},
                          {"origin", StartupItems::text(item.origin)}};
    if (item.program) out["program"] = *item.program;
    if (item.displayName) out["displayName"] = *item.displayName;
    if (item.unitFile) out["unitFile"] = *item.unitFile;
    if (item.helperTool) out["helperTool"] = *item.helperTool;
    if (auto app = item.owningAppName()) out["owningAppName"] = *app;
    return out;
}

}  // namespace vantrel::frontend
