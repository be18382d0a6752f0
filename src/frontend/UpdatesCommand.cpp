// `vantrel updates [--json]`: whether the installed applications have newer versions, from the App
// Store catalogue or the HTTPS update feed each application declares. Nothing is downloaded.
//
// JSON (one document):
//   {"generatedAt": ISO date, "summary": text,
//    "apps": [{"id", "name", "version"?, "status": "available"|"unsupported"|"failed"|"upToDate",
//              "label", "detail"?, "latestVersion"?, "storeURL"?}]}
#include <CLI/CLI.hpp>

#include "core/ManagedPolicy.hpp"
#include "features/updates/AppUpdateChecker.hpp"
#include "frontend/Frontend.hpp"

namespace vantrel::frontend {

namespace {

// Maps each kind to its JSON "status" string; a value outside the four cases falls through to an
// empty string.
const char* statusName(AppUpdateChecker::CheckStatus::Kind kind) {
    using Kind = AppUpdateChecker::CheckStatus::Kind;
    switch (kind) {
    case Kind::available: return "available";
    case Kind::unsupported: return "unsupported";
    case Kind::failed: return "failed";
    case Kind::upToDate: return "upToDate";
    }
    return "";
}

int runUpdates(Run& run) {
    // The network-lookup policy turns off the whole command with the disabled status, before any
    // scan.
    if (ManagedPolicy::shared().disableNetworkLookups())
        run.output.fail("Update checks are disabled by your organisation.", ExitStatus::disabled);
    std::vector<AppInventory::AppInfo> apps;
    AppUpdateChecker::Report report;
    {
        ProgressBar bar(run.context, "Looking for applications");
        // The scan stops early on a stop request, and the checker then works on whatever list it
        // returned.
        apps = AppInventory::shared().scan(run.deleter(), nullptr, [&] { return !run.stop.stop_requested(); });
        bar.setPhase("Checking for updates");
        const AppUpdateChecker checker(HttpClient::makeDefault());
        // Progress shows done and total; the stop token is passed on so checking can end early
        // too.
        report = checker.checkReport(apps, [&](int done, int total) { bar.update(done, total); }, run.stop);
    }

    auto& output = run.output;
    if (output.json()) {
        auto list = nlohmann::json::array();
        for (const auto& app : apps) {
            // Apps with no status entry, such as those left unchecked after an interruption, are
            // skipped in both outputs.
            auto found = report.statuses.find(app.id);
            if (found == report.statuses.end()) continue;
            const auto& status = found->second;
            nlohmann::json item = {{"id", app.id}, {"name", app.name}, {"status", statusName(status.kind)}, {"label", status.label()}};
            if (app.version) item["version"] = *app.version;
            if (auto detail = status.detail()) item["detail"] = *detail;
            if (status.update) {
                item["latestVersion"] = status.update->latestVersion;
                if (status.update->storeURL) item["storeURL"] = *status.update->storeURL;
            }
            list.push_back(std::move(item));
        }
        output.emit({{"generatedAt", isoDate(std::chrono::system_clock::now())}, {"summary", report.summary()}, {"apps", list}});
    } else {
        output.line(output.bold(report.summary()));
        for (const auto& app : apps) {
            auto found = report.statuses.find(app.id);
            if (found == report.statuses.end()) continue;
            const auto& status = found->second;
            std::string line = "  " + app.name + (app.version ? " " + *app.version : "") + ": " + status.label();
            if (status.update) line += " (" + status.update->latestVersion + ")";
            if (auto detail = status.detail()) line += "  " + output.dim(*detail);
            output.line(line);
        }
    }
    // The interruption is reported after printing, so the partial results still appear, and the
    // run ends with the interrupted status.
    if (run.stop.stop_requested()) {
        output.note("Interrupted: showing the applications checked so far.");
        return ExitStatus::interrupted;
    }
    return ExitStatus::done;
}

}  // namespace

void addUpdatesCommand(Registry& registry) {
    registry.add("updates", "Check the installed applications for newer versions", [](Run& run) { return runUpdates(run); });
}

}  // namespace vantrel::frontend
