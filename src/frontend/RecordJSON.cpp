/*
 * Turns engine records into JSON objects for the subcommands' output. Counts and flags go in
 * directly. Every path or name goes through putText, putTexts or putOptionalText, which write
 * readable text and, only when the text changed, a twin key ending in "Bytes" holding the log's
 * lossless form. Composite records reuse the smaller builders: coverageJSON maps its issues
 * through coverageIssueJSON, and duplicateGroupJSON maps its files through fileEntryJSON. Dates
 * pass through isoDate, either as null when unknown (dateOrNull) or by leaving the key out
 * (appJSON).
 */
#include "frontend/RecordJSON.hpp"

#include "core/OperationLog.hpp"
#include "features/optimize/MaintenanceCatalog.hpp"
#include "frontend/Frontend.hpp"

namespace vantrel::frontend {

namespace {
// Keeps the key present with null when the date is unknown, so file and artifact records always
// carry it.
nlohmann::json dateOrNull(const std::optional<std::chrono::system_clock::time_point>& date) {
    return date ? nlohmann::json(isoDate(*date)) : nlohmann::json(nullptr);
}
}  // namespace

// The readable list always matches texts in length and order. The "Bytes" list is written only if
// at least one text yields a lossless form; every other position in it holds null. For example, a
// UTF-8 path followed by a non-UTF-8 one gives a null first entry and the lossless form second.
void putTexts(nlohmann::json& record, const std::string& key, const std::vector<std::string>& texts) {
    auto readable = nlohmann::json::array();
    auto exact = nlohmann::json::array();
    bool changed = false;
    for (const auto& text : texts) {
        readable.push_back(OperationLog::readableText(text));
        if (auto lossless = OperationLog::losslessText(text)) {
            exact.push_back(*lossless);
            changed = true;
        } else {
            exact.push_back(nullptr);
        }
    }
    record[key] = std::move(readable);
    if (changed) record[key + "Bytes"] = std::move(exact);
}

// An absent value leaves the key out entirely rather than writing null.
void putOptionalText(nlohmann::json& record, const std::string& key, const std::optional<std::string>& text) {
    if (text) putText(record, key, *text);
}

nlohmann::json coverageIssueJSON(const ScanCoverage::Issue& issue) {
    nlohmann::json record = {{"kind", std::string(ScanCoverage::text(issue.kind))}};
    putText(record, "path", issue.path);
    putText(record, "detail", issue.detail);
    return record;
}

nlohmann::json coverageJSON(const ScanCoverage& coverage) {
    auto issues = nlohmann::json::array();
    for (const auto& issue : coverage.issues) issues.push_back(coverageIssueJSON(issue));
    // "issues" holds only the issues kept in the coverage record; additionalIssueCount carries the
    // count the record reports beyond those.
    nlohmann::json record = {{"issues", issues}, {"additionalIssueCount", coverage.additionalIssueCount}};
    putTexts(record, "checkedPaths", coverage.checkedPaths);
    return record;
}

nlohmann::json planItemJSON(const SafeFileDeleter::Item& item) {
    nlohmann::json record = {{"sizeBytes", item.sizeBytes}, {"category", SafeFileDeleter::toString(item.category)}};
    putText(record, "id", item.id);
    putText(record, "url", item.url);
    return record;
}

nlohmann::json fileEntryJSON(const DuplicateFinder::FileEntry& file) {
    nlohmann::json record = {{"sizeBytes", file.sizeBytes}, {"modified", dateOrNull(file.modified)}};
    putText(record, "id", file.id);
    putText(record, "url", file.url);
    return record;
}

nlohmann::json duplicateGroupJSON(const DuplicateFinder::DuplicateGroup& group) {
    auto files = nlohmann::json::array();
    for (const auto& file : group.files) files.push_back(fileEntryJSON(file));
    // "keeper" starts as null and is replaced by the keeper's path, plus "keeperBytes" when
    // needed, only if the group has one.
    const auto keeper = group.keeper();
    // An empty group reports a sizeBytes of 0, since there is no first file to read the size from.
    nlohmann::json record = {{"id", group.id},
                             {"sizeBytes", group.files.empty() ? 0 : group.files.front().sizeBytes},
                             {"reclaimableBytes", group.reclaimableBytes()},
                             {"files", files},
                             {"keeper", nullptr}};
    if (keeper) putText(record, "keeper", keeper->url);
    return record;
}

nlohmann::json artifactJSON(const ProjectArtifactScanner::Artifact& a) {
    nlohmann::json record = {{"sizeBytes", a.sizeBytes},
                             {"lastModified", dateOrNull(a.lastModified)},
                             {"isRecent", a.isRecent}};
    putText(record, "id", a.id);
    putText(record, "url", a.url);
    putText(record, "projectName", a.projectName);
    putText(record, "artifactType", a.artifactType);
    return record;
}

nlohmann::json appJSON(const AppInventory::AppInfo& app, const AppInventory& inventory,
                       const std::vector<std::string>& bundles) {
    // isProtected and isRunning are asked of the inventory at serialization time; they are not
    // fields of the app record.
    nlohmann::json item = {{"sizeBytes", app.sizeBytes},
                           {"requiresAdministrator", app.requiresAdministrator},
                           {"isAppStore", app.isAppStore},
                           {"isProtected", inventory.isProtected(app)},
                           {"isRunning", inventory.isRunning(app)}};
    putText(item, "id", app.id);
    putText(item, "url", app.url);
    putText(item, "name", app.name);
    // otherCopies is always written, as an empty list when no other copy is found among the
    // bundles.
    putTexts(item, "otherCopies", inventory.otherCopies(app, bundles));
    putOptionalText(item, "bundleID", app.bundleID);
    putOptionalText(item, "version", app.version);
    // Unlike dateOrNull, unknown dates here are omitted instead of written as null.
    if (app.lastModified) item["lastModified"] = isoDate(*app.lastModified);
    if (app.lastUsed) item["lastUsed"] = isoDate(*app.lastUsed);
    putOptionalText(item, "protectionReason", inventory.protectionReason(app));
    // The "source" object appears only for apps that have desktop application information.
    if (const auto& desktop = app.desktopApplication) {
        nlohmann::json source = {{"kind", DesktopApplications::toString(desktop->origin)},
                                 {"userInstallation", desktop->userInstallation}};
        putText(source, "package", desktop->package);
        putText(source, "desktopEntry", desktop->entryPath);
        item["source"] = std::move(source);
    }
    return item;
}

nlohmann::json maintenanceResultJSON(const std::string& id, const MaintenanceRunner::Result& result) {
    // An id missing from the catalog still yields a complete record: the name falls back to the id
    // and the summary to an empty string.
    const auto* task = MaintenanceCatalog::task(id);
    nlohmann::json record = {{"id", id},
                             {"name", task ? task->name : id},
                             {"summary", task ? task->summary : ""},
                             {"outcome", result.outcome.toJSON()},
                             {"label", result.outcome.label()},
                             {"durationSeconds", result.durationSeconds}};
    putTexts(record, "output", result.output);
    return record;
}

nlohmann::json findingJSON(const NetworkPrivacyAuditor::Finding& f) {
    using Auditor = NetworkPrivacyAuditor;
    // These strings are stored directly rather than through putText, so no "Bytes" keys appear in
    // a finding.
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
    // isRemovable and needsAdministrator are computed from the item when the record is built.
    nlohmann::json out = {{"scope", StartupItems::text(item.scope)},
                          {"programMissing", item.programMissing},
                          {"runsAtLoad", item.runsAtLoad},
                          {"isProtected", item.isProtected},
                          {"contentsUnreadable", item.contentsUnreadable},
                          {"isRemovable", item.isRemovable()},
                          {"needsAdministrator", item.needsAdministrator()},
                          {"origin", StartupItems::text(item.origin)}};
    putText(out, "id", item.id());
    putText(out, "url", item.url);
    putText(out, "label", item.label);
    putOptionalText(out, "program", item.program);
    putOptionalText(out, "displayName", item.displayName);
    putOptionalText(out, "unitFile", item.unitFile);
    putOptionalText(out, "helperTool", item.helperTool);
    putOptionalText(out, "owningAppName", item.owningAppName());
    return out;
}

}  // namespace vantrel::frontend
