// `vantrel apps [--json]`: the installed applications (/Applications and ~/Applications, one folder
// deep, and the applications of the desktop's menu with the package, flatpak, snap or AppImage that
// installed each) with version, size, and what the uninstaller needs to know. Read-only.
//
// JSON (one document):
//   {"generatedAt": ISO date, "totalBytes": n,
//    "apps": [{"id", "url", "name", "bundleID"?, "version"?, "sizeBytes", "lastModified"?, "lastUsed"?,
//              "requiresAdministrator", "isAppStore", "isProtected", "protectionReason"?, "isRunning",
//              "otherCopies": [path],
//              "source"?: {"kind": "debianPackage"|"flatpak"|"snap"|"appImage"|"desktopEntry",
//                          "package", "desktopEntry", "userInstallation"}}]}
#include <CLI/CLI.hpp>

#include "core/ByteSizeFormatter.hpp"
#include "core/PathText.hpp"
#include "features/uninstall/AppInventory.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"

namespace vantrel::frontend {

namespace {

std::string sourceLabel(const DesktopApplications::Application& app) {
    switch (app.origin) {
    case DesktopApplications::Origin::debianPackage: return "Debian package " + app.package;
    case DesktopApplications::Origin::flatpak: return std::string(app.userInstallation ? "user" : "system") + " flatpak";
    case DesktopApplications::Origin::snap: return "snap " + app.package;
    case DesktopApplications::Origin::appImage: return "AppImage";
    case DesktopApplications::Origin::desktopEntry: return "launcher";
    }
    return "";
}

int runApps(Run& run) {
    const auto& inventory = AppInventory::shared();
    std::vector<AppInventory::AppInfo> apps;
    {
        ProgressBar bar(run.context, "Measuring applications");
        apps = inventory.scan(run.deleter(), nullptr, [&] { return !run.stop.stop_requested(); });
    }
    const auto bundles = inventory.appBundleURLs(nullptr);
    auto& output = run.output;
    const int64_t total = AppInventory::footprintBytes(apps);

    if (output.json()) {
        auto list = nlohmann::json::array();
        for (const auto& app : apps) list.push_back(appJSON(app, inventory, bundles));
        output.emit({{"generatedAt", isoDate(std::chrono::system_clock::now())}, {"totalBytes", total}, {"apps", list}});
    } else {
        output.line(output.bold(std::to_string(apps.size()) + " applications, " + ByteSizeFormatter::format(total)));
        for (const auto& app : apps) {
            std::string line = "  " + ByteSizeFormatter::format(app.sizeBytes) + "\t" + PathText::displayable(app.name);
            if (app.version) line += " " + PathText::displayable(*app.version);
            if (app.bundleID) line += "  " + output.dim(PathText::displayable(*app.bundleID));
            if (auto reason = inventory.protectionReason(app)) line += "  [" + PathText::displayable(*reason) + "]";
            if (app.requiresAdministrator) line += "  [needs an administrator]";
            if (app.isAppStore) line += "  [App Store]";
            if (const auto& desktop = app.desktopApplication)
                line += "  [" + PathText::displayable(sourceLabel(*desktop)) + "]";
            if (!inventory.otherCopies(app, bundles).empty()) line += "  [other copies installed]";
            output.line(line);
            output.line("    " + output.dim(PathText::displayable(app.url)));
        }
    }
    return run.stop.stop_requested() ? ExitStatus::interrupted : ExitStatus::done;
}

}  // namespace

void addAppsCommand(Registry& registry) {
    registry.add("apps", "List the installed applications with their sizes", [](Run& run) { return runApps(run); });
}

}  // namespace vantrel::frontend
