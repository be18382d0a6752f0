// `vantrel uninstall APP [--apply [--yes]] [--dry-run] [--json]`: an application (its bundle path,
// name or bundle identifier) with the leftovers it keeps in the user's Library. Shows only; with
// --apply it first stops what the application started (launch agents, login-item helpers, its login
// item, its Launch Services registration) and then moves the bundle and the leftovers to the Trash.
//
// JSON (one document):
//   {"app": {"id", "url", "name", "bundleID"?, "version"?, "sizeBytes"},
//    "items": [{"id", "url", "sizeBytes", "category"}], "totalBytes": n,
//    "teardown": {"launchAgentsUnloaded": [{"path", "unloaded"}], "systemLaunchAgentsSkipped": [path],
//                 "loginItemHelpersBootedOut": [id], "loginItemsRemoved": [name],
//                 "unregisteredLaunchServices", "skippedBecauseOtherCopyInstalled", "errors": [text]}
//                                                     (only with --apply or --dry-run),
//    "execution": {…ApplyOutcome…}                   (only with --apply or --dry-run)}
//
// An application of the desktop's menu goes the way its installer dictates, shown before --apply:
//   {"app": {…, "source": {"kind", "package", "desktopEntry", "userInstallation"}},
//    "removal": {"method": "packageKit"|"flatpak"|"snap"|"trash", "command"?: [program, argument…],
//                "asksForAdministrator"},
//    "items": [{"id", "url", "sizeBytes", "category"}]   (what goes to the Trash: an AppImage and its
//                                                         launcher, leftovers),
//    "totalBytes": n,
//    "packageRemoval": {"removed", "detail", "exitCode"}  (only with --apply or --dry-run),
//    "execution": {…ApplyOutcome…}                        (only with --apply or --dry-run)}
// The package removal is logged as its own entry ("uninstall.package"); the leftovers go to the Trash
// only after the package is gone, in one session that put-back restores.
#include <CLI/CLI.hpp>

#include "core/ByteSizeFormatter.hpp"
#include "core/PathText.hpp"
#include "features/uninstall/AppInventory.hpp"
#include "features/uninstall/AppTeardown.hpp"
#include "features/uninstall/DesktopAppRemoval.hpp"
#include "features/uninstall/LeftoverFinder.hpp"
#include "features/uninstall/LoginItemManaging.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"
#include "platform/Paths.hpp"
#include "platform/TextCase.hpp"

namespace vantrel::frontend {

namespace {

// Filled by CLI11 from the positional application argument and the shared apply flags, then read
// once by runUninstall; it lives behind a shared_ptr so the command's lambda keeps it alive after
// registration.
struct UninstallOptions {
    std::string app;
    ApplyOptions apply;
};

// Builds the "teardown" object. Booleans go straight in, while paths, identifiers, names and error
// texts go through putText and putTexts, the helpers this frontend uses for its name fields.
nlohmann::json teardownJSON(const AppTeardown::TeardownResult& result) {
    auto agents = nlohmann::json::array();
    // Each entry pairs an agent's path with whether unloading it succeeded, and becomes one
    // {"path", "unloaded"} record.
    for (const auto& [path, unloaded] : result.launchAgentsUnloaded) {
        nlohmann::json agent = {{"unloaded", unloaded}};
        putText(agent, "path", path);
        agents.push_back(std::move(agent));
    }
    nlohmann::json out = {{"launchAgentsUnloaded", agents},
                          {"unregisteredLaunchServices", result.unregisteredLaunchServices},
                          {"skippedBecauseOtherCopyInstalled", result.skippedBecauseOtherCopyInstalled}};
    putTexts(out, "systemLaunchAgentsSkipped", result.systemLaunchAgentsSkipped);
    putTexts(out, "loginItemHelpersBootedOut", result.loginItemHelpersBootedOut);
    putTexts(out, "loginItemsRemoved", result.loginItemsRemoved);
    putTexts(out, "errors", result.errors);
    return out;
}

// The application the argument names: a bundle path first, then a name or identifier (case ignored).
const AppInventory::AppInfo& chooseApp(Run& run, const std::vector<AppInventory::AppInfo>& apps, const std::string& wanted) {
    // The argument is tilde-expanded, made absolute and standardized, and each app's url is
    // standardized too, so "~/Applications/X.app" and its absolute spelling find the same app. A
    // path match returns at once and wins over any name match.
    const std::string path = PathText::standardize(PathText::absolute(PathText::expandTilde(wanted)));
    for (const auto& app : apps)
        if (PathText::standardize(app.url) == path) return app;
    // Names and bundle identifiers are compared lowercased on both sides. Unlike the path step,
    // every match is collected, so two copies called "Notes" in different folders give two matches
    // and are reported as ambiguous.
    const std::string lower = TextCase::lowercased(wanted);
    std::vector<const AppInventory::AppInfo*> matches;
    for (const auto& app : apps) {
        if (TextCase::lowercased(app.name) == lower || (app.bundleID && TextCase::lowercased(*app.bundleID) == lower))
            matches.push_back(&app);
    }
    // The final return reads matches.front(), so it relies on fail not returning when nothing
    // matched.
    if (matches.empty())
        run.output.fail("No installed application is called \"" + PathText::displayable(wanted) + "\".", ExitStatus::failed);
    // Ambiguity ends with the usage status rather than failed, and the message lists each
    // candidate's path on its own indented line so the user can repeat the command with one of
    // them.
    if (matches.size() > 1) {
        std::string list;
        for (const auto* app : matches) list += "\n  " + PathText::displayable(app->url);
        run.output.fail("\"" + PathText::displayable(wanted) + "\" names several applications; give the path of one:" + list,
                        ExitStatus::usage);
    }
    return *matches.front();
}

// Asks about the bundle and leftovers together, counting plan items and their reclaimable bytes.
// It returns true whenever confirmOrStop comes back, and the caller ignores the result.
bool askToUninstall(Run& run, const AppInventory::AppInfo& app, const SafeFileDeleter::Plan& plan) {
    confirmOrStop(run,
                  "Uninstall " + PathText::displayable(app.name) + " and move " + std::to_string(plan.items.size()) +
                      " items (" + ByteSizeFormatter::format(plan.totalReclaimable) + ") to the Trash? [y/N] ",
                  "changed", "uninstall " + PathText::displayable(app.name));
    return true;
}

// Joins program and arguments with single spaces, only for display and the confirmation prompt.
// Example: program "flatpak" with arguments {"uninstall", "x"} gives "flatpak uninstall x".
std::string commandLine(const PackageRemover::Command& command) {
    std::string line = command.program;
    for (const auto& argument : command.arguments) line += " " + argument;
    return line;
}

// Handles an app that comes from the desktop's menu. It shows the plan, asks once, runs the
// package manager if one owns the app, and only then moves the AppImage, launcher or leftovers to
// the Trash.
int runDesktopUninstall(Run& run, const UninstallOptions& options, const AppInventory& inventory,
                        const std::vector<AppInventory::AppInfo>& apps, const AppInventory::AppInfo& app) {
    auto& output = run.output;
    // Dereferenced without a check; runUninstall calls this only when desktopApplication is set.
    const auto& desktop = *app.desktopApplication;
    const auto places = DesktopAppRemoval::Places::current();
    const auto plans = DesktopAppRemoval::plan(app, apps, places, run.deleter());
    // A refused plan ends the run before anything is shown, with the invalid package name in the
    // message.
    if (plans.refused)
        output.fail(PathText::displayable(app.name) + " cannot be uninstalled: its package name \"" +
                        PathText::displayable(desktop.package) + "\" is not valid.",
                    ExitStatus::failed);
    // The app's own items and its leftovers are merged into one plan, so there is one prompt, one
    // total and one applyPlan session for put-back.
    const auto plan = SafeFileDeleter::Plan::merged({plans.appPlan, plans.leftoverPlan});
    const auto& removal = plans.packageRemoval;

    nlohmann::json document;
    if (output.json()) {
        auto items = nlohmann::json::array();
        for (const auto& item : plan.items) items.push_back(planItemJSON(item));
        // With no package removal the method reads "trash" and asksForAdministrator false, so JSON
        // readers always get both keys.
        nlohmann::json method = {{"method", removal ? PackageRemover::toString(removal->method) : "trash"},
                                 {"asksForAdministrator", removal ? removal->asksForAdministrator : false}};
        if (removal) {
            // The program comes first, then its arguments, giving an argv-style "command" list
            // rather than the joined display string.
            std::vector<std::string> argv{removal->program};
            argv.insert(argv.end(), removal->arguments.begin(), removal->arguments.end());
            putTexts(method, "command", argv);
        }
        document = {{"app", appJSON(app, inventory, {})}, {"removal", method}, {"items", items},
                    {"totalBytes", plan.totalReclaimable}};
    } else {
        output.line(output.bold(PathText::displayable(app.name + (app.version ? " " + *app.version : ""))) + "  " +
                    output.dim(PathText::displayable(app.url)));
        if (removal)
            output.line("  Removed by its package manager" +
                        std::string(removal->asksForAdministrator ? " (asks for an administrator)" : "") + ": " +
                        PathText::displayable(commandLine(*removal)));
        for (const auto& item : plan.items)
            output.line("  " + ByteSizeFormatter::format(item.sizeBytes) + "\t" + PathText::displayable(item.url) + "  " +
                        output.dim(SafeFileDeleter::toString(item.category)));
        // The Trash summary is printed only when the plan has items; a removal done entirely by
        // the package manager prints none.
        if (!plan.items.empty())
            output.line("  " + std::to_string(plan.items.size()) + " items (" + ByteSizeFormatter::format(plan.totalReclaimable) +
                        ") go to the Trash and can be put back.");
    }
    // A preview emits the document and stops: the package manager is not run and applyPlan is
    // never called.
    if (!options.apply.apply && !options.apply.dryRun) {
        if (output.json()) output.emit(document);
        output.note("Nothing was changed. Run again with --apply to uninstall " + PathText::displayable(app.name) + ".");
        return ExitStatus::done;
    }

    // Copied so that yes can be set after the single prompt without touching the parsed options.
    ApplyOptions applyOptions = options.apply;
    // dryRun is derived from --apply alone, so giving both --apply and --dry-run performs the real
    // removal.
    const bool dryRun = !options.apply.apply;
    // One prompt names the package command and the Trash move together; setting yes afterwards
    // keeps applyPlan from asking a second time.
    if (!dryRun && !options.apply.yes) {
        confirmOrStop(run,
                      "Uninstall " + PathText::displayable(app.name) +
                          (removal ? " with " + PathText::displayable(commandLine(*removal)) : std::string()) +
                          " and move " + std::to_string(plan.items.size()) + " items (" +
                          ByteSizeFormatter::format(plan.totalReclaimable) + ") to the Trash? [y/N] ",
                      "changed", "uninstall " + PathText::displayable(app.name));
        applyOptions.yes = true;
    }
    // The package removal must come first. The leftovers belong to the app until it is gone, so
    // they are trashed only after a successful removal.
    if (removal) {
        if (!output.json())
            output.note("Removing " + PathText::displayable(desktop.package) + ": " +
                        PathText::displayable(commandLine(*removal)));
        // Receives the operation log and dryRun; per the header, the removal is logged as its own
        // "uninstall.package" entry, apart from the Trash session.
        const auto outcome = DesktopAppRemoval::removePackage(app, *removal, *inventory.sources().desktop,
                                                              run.deleter().opLog(), dryRun);
        if (output.json()) {
            // The exit code comes from the package manager's captured output, and the detail text
            // goes through putText.
            nlohmann::json packageRemoval = {{"removed", outcome.removed}, {"exitCode", outcome.output.exitCode}};
            putText(packageRemoval, "detail", outcome.detail);
            document["packageRemoval"] = std::move(packageRemoval);
        }
        // In a dry run an unremoved outcome is not fatal, so the Trash plan is still previewed
        // below.
        if (!dryRun && !outcome.removed) {
            // The application is still there, so its folders still belong to it: nothing goes to the Trash.
            if (output.json()) output.emit(document);
            // The JSON document is emitted before failing so a JSON reader still gets
            // packageRemoval with its exit code and detail.
            output.fail(PathText::displayable(app.name) + " was not uninstalled (" + PathText::displayable(outcome.detail) +
                            "); nothing was moved to the Trash.",
                        ExitStatus::failed);
        }
        // Printed only after a real removal that succeeded; a dry run shows just the "Removing"
        // note above.
        if (!output.json() && !dryRun) output.line(PathText::displayable(desktop.package) + " was removed.");
    }
    // In a dry run this also receives the dry-run flag through applyOptions, so the Trash part is
    // previewed the same way.
    const auto outcome = applyPlan(run, plan, "uninstall", applyOptions);
    if (output.json()) {
        if (outcome) document["execution"] = outcome->json();
        output.emit(document);
    }
    // An empty outcome, where applyPlan did nothing, still counts as done.
    return outcome ? outcome->status : ExitStatus::done;
}

// Checks run in this order: feature policy, scan, interruption, choice of app, protection, running
// state. Only then does it branch to the desktop path or the bundle-and-leftovers path.
int runUninstall(Run& run, const UninstallOptions& options) {
    requireFeature(run, "uninstall", "Uninstalling applications is disabled by your organisation.");
    const auto& inventory = AppInventory::shared();
    std::vector<AppInventory::AppInfo> apps;
    {
        ProgressBar bar(run.context, "Looking for applications");
        // The scan's callback returns false once a stop is requested. The braces end the progress
        // bar before any result is printed.
        apps = inventory.scan(run.deleter(), nullptr, [&] { return !run.stop.stop_requested(); });
    }
    // An interrupted scan stops before choosing, since a partial list could miss the app or make a
    // name look unambiguous.
    if (run.stop.stop_requested()) run.output.fail("Interrupted: nothing was changed.", ExitStatus::interrupted);
    const auto& app = chooseApp(run, apps, options.app);
    // The protection and running checks come before any planning, so they hold for both kinds of
    // app.
    if (auto reason = inventory.protectionReason(app))
        run.output.fail(PathText::displayable(app.name) + " cannot be uninstalled: " + PathText::displayable(*reason) + ".",
                        ExitStatus::failed);
    if (inventory.isRunning(app))
        run.output.fail("Quit " + PathText::displayable(app.name) + " before uninstalling it.", ExitStatus::failed);
    if (app.desktopApplication) return runDesktopUninstall(run, options, inventory, apps, app);

    const std::string home = Paths::home();
    const auto plans = LeftoverFinder::uninstallPlan(app, home, run.deleter(), inventory);
    const auto plan = SafeFileDeleter::Plan::merged({plans.appPlan, plans.leftoverPlan});

    auto& output = run.output;
    nlohmann::json document;
    if (output.json()) {
        // The "app" object is built field by field here, while the desktop path uses appJSON.
        nlohmann::json info = {{"sizeBytes", app.sizeBytes}};
        putText(info, "id", app.id);
        putText(info, "url", app.url);
        putText(info, "name", app.name);
        putOptionalText(info, "bundleID", app.bundleID);
        putOptionalText(info, "version", app.version);
        auto items = nlohmann::json::array();
        for (const auto& item : plan.items) items.push_back(planItemJSON(item));
        document = {{"app", info}, {"items", items}, {"totalBytes", plan.totalReclaimable}};
    } else {
        output.line(output.bold(PathText::displayable(app.name + (app.version ? " " + *app.version : ""))) + "  " +
                    ByteSizeFormatter::format(plan.totalReclaimable) + " in " + std::to_string(plan.items.size()) + " items");
        for (const auto& item : plan.items)
            output.line("  " + ByteSizeFormatter::format(item.sizeBytes) + "\t" + PathText::displayable(item.url) + "  " +
                        output.dim(SafeFileDeleter::toString(item.category)));
    }

    // This preview exit matches the desktop path: the document is emitted, the note printed, and
    // neither teardown nor applyPlan runs.
    if (!options.apply.apply && !options.apply.dryRun) {
        if (output.json()) output.emit(document);
        output.note("Nothing was changed. Run again with --apply to uninstall " + PathText::displayable(app.name) + ".");
        return ExitStatus::done;
    }

    ApplyOptions applyOptions = options.apply;
    const bool dryRun = !options.apply.apply;
    if (!dryRun && !options.apply.yes) {
        // The result is ignored; yes is set below so teardown and removal share this one answer.
        askToUninstall(run, app, plan);
        applyOptions.yes = true;  // asked once, for the teardown and the removal together
    }
    // The otherCopies callback lets the teardown see whether another copy of the app is installed,
    // which it reports as skippedBecauseOtherCopyInstalled.
    const AppTeardown teardown(home, run.deleter(), run.deleter().opLog(), std::make_shared<SystemEventsLoginItemService>(),
                               [&](const AppInventory::AppInfo& a) { return inventory.otherCopies(a); });
    // The teardown runs before the bundle moves, stopping the app's agents and login items first.
    // It also runs in a dry run with dryRun passed, and get() waits for it to finish.
    const auto result = teardown.teardown(app, dryRun).get();
    // Teardown errors are only reported: text mode prints them as notes, JSON puts them in
    // teardown.errors, and the removal goes ahead either way.
    if (!output.json())
        for (const auto& error : result.errors) output.note(PathText::displayable(error));

    const auto outcome = applyPlan(run, plan, "uninstall", applyOptions);
    if (output.json()) {
        // "teardown" appears only here, after --apply or --dry-run, because the preview returned
        // earlier.
        document["teardown"] = teardownJSON(result);
        if (outcome) document["execution"] = outcome->json();
        output.emit(document);
    }
    return outcome ? outcome->status : ExitStatus::done;
}

}  // namespace

void addUninstallCommand(Registry& registry) {
    auto options = std::make_shared<UninstallOptions>();
    auto& command = registry.add("uninstall", "Show an application with its leftovers; --apply moves them to the Trash",
                                 [options](Run& run) { return runUninstall(run, *options); });
    // The positional argument is required, so runUninstall always gets a non-empty argument to
    // match.
    command.add_option("app", options->app, "The application: its path, name or bundle identifier")->required();
    addApplyOptions(command, options->apply);
}

}  // namespace vantrel::frontend
