// `vantrel privacy [--archive PATH] [--ignore ID]... [--restore ID]... [--prepare-repair] [--json]`:
// audits the Local Network privacy records (read-only) and lists the findings; --ignore hides an
// informational finding until its records change, --restore shows it again. --archive audits a copy
// of the preference file (for example one from a repair backup) instead of the system's.
// --prepare-repair copies the system's preference files into a new backup folder in Documents with
// a checksum list and the recovery instructions; nothing is ever removed.
//
// JSON (one document):
//   {"generatedAt": ISO date, "archive": path, "summary", "isHealthy", "issueCount",
//    "informationalCount", "autoFixableCount", "requiresGuidedRepair", "inspectedRuleCount",
//    "findings": [{"id", "kind", "severity", "signingIdentifier", "affectedRecordCount",
//                  "remediation", "detail", "evidenceFingerprint"}],
//    "ignoredFindings": [… the same …],
//    "ignored": [ids], "restored": [ids],
//    "repair": {"directory", "copiedFiles", "checksumsURL", "instructionsURL"}   (only with --prepare-repair)}
// On a system that keeps no such records (a Linux desktop: the preference file's folder does not
// exist) the audit of the system's file is not run; the command says so and exits 0:
//   {"generatedAt", "archive", "outcome": {"unavailable": {"_0": reason}}, "findings": [], "ignoredFindings": []}
#include <CLI/CLI.hpp>

#include "features/optimize/MaintenanceOutcome.hpp"
#include "features/optimize/NetworkPrivacyAuditor.hpp"
#include "features/optimize/NetworkPrivacyFindingStore.hpp"
#include "features/optimize/NetworkPrivacyRepairAssistant.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"
#include "platform/FileSystem.hpp"

namespace vantrel::frontend {

namespace {

using Auditor = NetworkPrivacyAuditor;

struct PrivacyOptions {
    std::string archive = Auditor::systemArchiveURL;
    std::vector<std::string> ignore;
    std::vector<std::string> restore;
    bool prepareRepair = false;
};

const Auditor::Finding* findingWithID(const Auditor::Report& report, const std::string& id) {
    for (const auto* list : {&report.findings, &report.ignoredFindings})
        for (const auto& f : *list)
            if (f.id() == id) return &f;
    return nullptr;
}

int runPrivacy(Run& run, const PrivacyOptions& options) {
    requireFeature(run, "optimize", "Maintenance is disabled by your organisation.");
    auto& output = run.output;
    auto& store = NetworkPrivacyFindingStore::shared();
    const Auditor::FileExists fileExists = Auditor::fileExists;
    if (options.archive == Auditor::systemArchiveURL && !Auditor::systemKeepsRecords()) {
        // Nothing to audit and nothing that failed: the feature is not part of this system.
        if (!options.ignore.empty() || !options.restore.empty() || options.prepareRepair)
            output.fail(std::string(Auditor::recordsAbsent) + "; there is nothing to ignore, restore or back up.",
                        ExitStatus::usage);
        if (output.json()) {
            output.emit({{"generatedAt", isoDate(std::chrono::system_clock::now())},
                         {"archive", options.archive},
                         {"outcome", MaintenanceOutcome::unavailable(Auditor::recordsAbsent).toJSON()},
                         {"findings", nlohmann::json::array()},
                         {"ignoredFindings", nlohmann::json::array()}});
        } else {
            output.line(std::string(Auditor::recordsAbsent) + ".");
        }
        return ExitStatus::done;
    }
    const auto installed = Auditor::discoverInstalledApplications();

    auto report = Auditor::inspect(options.archive, installed, store, fileExists);
    if (!report)
        output.fail("Local Network privacy store could not be inspected: " + report.error().description, ExitStatus::failed);

    // Ignoring and restoring name findings of this audit; anything else is a typing error.
    for (const auto* ids : {&options.ignore, &options.restore})
        for (const auto& id : *ids)
            if (!findingWithID(*report, id))
                output.fail("No finding \"" + id + "\" in this audit.", ExitStatus::usage);
    for (const auto& id : options.ignore) {
        const auto* finding = findingWithID(*report, id);
        if (finding->severity != Auditor::Severity::information)
            output.fail("Only informational findings can be ignored; \"" + id + "\" needs review.", ExitStatus::usage);
        store.ignore(*finding);
    }
    for (const auto& id : options.restore) store.restore(*findingWithID(*report, id));
    if (!options.ignore.empty() || !options.restore.empty()) *report = store.applyingIgnores(*report);

    std::optional<NetworkPrivacyRepairAssistant::PreparedRepair> repair;
    std::optional<std::string> repairError;
    if (options.prepareRepair) {
        auto prepared = NetworkPrivacyRepairAssistant::prepare(NetworkPrivacyRepairAssistant::systemPreferenceFiles(),
                                                               std::nullopt, std::chrono::system_clock::now());
        if (prepared) repair = *prepared;
        else repairError = prepared.error().description;
    }

    if (output.json()) {
        auto findings = nlohmann::json::array(), ignored = nlohmann::json::array();
        for (const auto& f : report->findings) findings.push_back(findingJSON(f));
        for (const auto& f : report->ignoredFindings) ignored.push_back(findingJSON(f));
        nlohmann::json document = {{"generatedAt", isoDate(std::chrono::system_clock::now())},
                                   {"archive", options.archive},
                                   {"summary", report->summary()},
                                   {"isHealthy", report->isHealthy()},
                                   {"issueCount", report->issueCount()},
                                   {"informationalCount", report->informationalCount()},
                                   {"autoFixableCount", report->autoFixableCount()},
                                   {"requiresGuidedRepair", report->requiresGuidedRepair()},
                                   {"inspectedRuleCount", report->inspectedRuleCount},
                                   {"findings", findings},
                                   {"ignoredFindings", ignored},
                                   {"ignored", options.ignore},
                                   {"restored", options.restore}};
        if (repair)
            document["repair"] = {{"directory", repair->directory},
                                  {"copiedFiles", repair->copiedFiles},
                                  {"checksumsURL", repair->checksumsURL},
                                  {"instructionsURL", repair->instructionsURL}};
        output.emit(document);
    } else {
        output.line(output.bold(report->summary()));
        output.line(std::to_string(report->inspectedRuleCount) + " record(s) inspected");
        for (const auto& f : report->findings) {
            output.line("");
            const std::string severity = Auditor::toString(f.severity);
            output.line(output.bold(f.signingIdentifier) + "  " +
                        (f.severity == Auditor::Severity::critical ? output.red(severity) : severity) + "  " +
                        output.dim(f.id()));
            output.line("  " + f.detail);
            output.line("  " + std::to_string(f.affectedRecordCount) + " record(s), remedy: " + Auditor::toString(f.remediation));
        }
        if (!report->ignoredFindings.empty()) {
            output.line("");
            output.line("Ignored:");
            for (const auto& f : report->ignoredFindings) output.line("  " + f.id());
        }
        if (repair) {
            output.line("");
            output.line("Backup prepared in " + repair->directory);
            output.line("Follow " + repair->instructionsURL);
        }
    }
    if (repairError) output.fail(*repairError, ExitStatus::failed);
    return ExitStatus::done;
}

}  // namespace

void addPrivacyCommand(Registry& registry) {
    auto options = std::make_shared<PrivacyOptions>();
    auto& command = registry.add("privacy", "Audit the Local Network privacy records (read-only)",
                                 [options](Run& run) { return runPrivacy(run, *options); });
    command.add_option("--archive", options->archive, "Audit this copy of the Network Extension preference file");
    command.add_option("--ignore", options->ignore, "Hide this informational finding until its records change");
    command.add_option("--restore", options->restore, "Show this ignored finding again");
    command.add_flag("--prepare-repair", options->prepareRepair,
                     "Back up the preference files with recovery instructions for a guided repair");
}

}  // namespace vantrel::frontend
