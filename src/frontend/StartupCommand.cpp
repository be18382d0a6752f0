// `vantrel startup [--json]`: the launch agents and daemons, autostart entries and systemd units that
// start programs in the background.
// `vantrel startup stop LABEL` takes an item out of the user's startup: a launch agent of the user's
// is unloaded from this login session; the user's own autostart entry or user-unit link goes to the
// Trash as a session of its own (putting it back enables it again) and a unit is stopped through the
// user's systemd manager; an autostart entry for all users is hidden for this user by an entry with
// Hidden=true.
// `vantrel startup --remove LABEL|PATH... --apply` moves the chosen items to the Trash (computer-wide
// items through the privileged helper).
//
// JSON (one document):
//   {"generatedAt": ISO date,
//    "items": [{"id", "url", "label", "program"?, "scope": "For You"|"All Users"|"System",
//               "programMissing", "runsAtLoad", "isProtected", "helperTool"?, "contentsUnreadable",
//               "owningAppName"?, "isRemovable", "needsAdministrator",
//               "origin": "launchConfiguration"|"autostartEntry"|"userUnit"|"systemUnit",
//               "displayName"?, "unitFile"?}],
//    "execution": {…ApplyOutcome…}   (only with --remove and --apply or --dry-run)}
//   `startup stop LABEL --json`: {"stopped": [{"label", "url", "sessionID"?, "putBackCommand"?,
//   "hidingEntry"?, "askedManagerToStop"?}]}, every item with that label.
#include <CLI/CLI.hpp>

#include "core/ManagedPolicy.hpp"
#include "core/PathText.hpp"
#include "features/helper/PrivilegedHelperClient.hpp"
#include "features/startup/StartupItems.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"
#include "platform/Paths.hpp"

namespace vantrel::frontend {

namespace {

struct StartupOptions {
    CLI::App* stopCommand = nullptr;
    std::string stopLabel;
    std::vector<std::string> remove;
    ApplyOptions apply;
};

std::vector<StartupItems::Item> itemsLabelled(Run& run, const std::vector<StartupItems::Item>& items,
                                              const std::vector<std::string>& labels) {
    std::vector<StartupItems::Item> chosen;
    for (const auto& label : labels) {
        bool found = false;
        for (const auto& item : items) {
            if (item.label == label || item.url == label) {
                chosen.push_back(item);
                found = true;
            }
        }
        if (!found)
            run.output.fail("No startup item is labelled \"" + PathText::displayable(label) + "\".", ExitStatus::failed);
    }
    return chosen;
}

int runStartup(Run& run, const StartupOptions& options) {
    requireFeature(run, "startup", "Startup items are managed by your organisation.");
    const StartupItems startup;
    const auto items = startup.scan(Paths::home(), "/Library", nullptr);
    auto& output = run.output;

    if (options.stopCommand && options.stopCommand->parsed()) {
        // Every item with the label is checked before any is stopped, and one document lists them all.
        const auto chosen = itemsLabelled(run, items, {options.stopLabel});
        for (const auto& item : chosen) {
            if (item.isProtected)
                output.fail(PathText::displayable(item.label) + " is protected and is left running.", ExitStatus::failed);
            const bool launchd = item.origin == StartupItems::Origin::launchConfiguration;
            // A launch agent is the system's own word; a desktop's autostart entry or unit is a startup item.
            if (launchd ? item.scope != StartupItems::Scope::user : !startup.canDisable(item))
                output.fail(PathText::displayable(item.label) + " starts for all users; only your own " +
                                (launchd ? "agents" : "startup items") + " can be stopped.",
                            ExitStatus::failed);
        }
        auto stopped = nlohmann::json::array();
        int status = ExitStatus::done;
        for (const auto& item : chosen) {
            nlohmann::json record = nlohmann::json::object();
            putText(record, "label", item.label);
            putText(record, "url", item.url);
            const std::string label = PathText::displayable(item.label);
            const std::string url = PathText::displayable(item.url);
            if (item.origin == StartupItems::Origin::launchConfiguration) {
                startup.stop(item).get();
                if (!output.json()) output.line("Asked the system to stop " + label + " (" + url + ").");
                stopped.push_back(record);
                continue;
            }
            const auto done = startup.disable(item, run.deleter());
            if (!done) {
                output.note(PathText::displayable(done.error().description));
                status = ExitStatus::failed;
                continue;
            }
            if (done->sessionID) {
                const std::string putBack = "vantrel putback " + done->sessionID->string();
                record["sessionID"] = done->sessionID->string();
                record["putBackCommand"] = putBack;
                record["askedManagerToStop"] = done->askedManagerToStop;
                if (!output.json()) {
                    output.line("Stopped " + label + ": moved " + url + " to the Trash" +
                                (done->askedManagerToStop ? " and asked the session to stop it." : "."));
                    output.line("Put back with: " + putBack);
                }
            }
            if (done->hidingEntry) {
                putText(record, "hidingEntry", *done->hidingEntry);
                if (!output.json())
                    output.line("Stopped " + label + " for you: " + PathText::displayable(*done->hidingEntry) +
                                " hides it at login; remove that file to start it again.");
            }
            stopped.push_back(record);
        }
        if (output.json()) output.emit({{"stopped", stopped}});
        return status;
    }

    nlohmann::json document;
    if (output.json()) {
        auto list = nlohmann::json::array();
        for (const auto& item : items) list.push_back(startupItemJSON(item));
        document = {{"generatedAt", isoDate(std::chrono::system_clock::now())}, {"items", list}};
    } else {
        output.line(output.bold(std::to_string(items.size()) + " startup items"));
        for (const auto& item : items) {
            std::string line = "  " + std::string(StartupItems::text(item.scope)) + "\t" + PathText::displayable(item.label);
            if (item.displayName) line += " (" + PathText::displayable(*item.displayName) + ")";
            if (item.program) line += "  " + output.dim(PathText::displayable(*item.program));
            if (item.programMissing) line += "  [program missing]";
            if (item.isProtected) line += "  [protected]";
            if (item.contentsUnreadable) line += "  [unreadable]";
            output.line(line);
        }
    }

    if (options.remove.empty()) {
        if (output.json()) output.emit(document);
        return ExitStatus::done;
    }
    const auto chosen = itemsLabelled(run, items, options.remove);
    const bool helperEnabled = !ManagedPolicy::shared().disablePrivilegedTools() && run.helper().isEnabled();
    const auto plan = startup.removalPlan(chosen, helperEnabled, run.deleter());
    const auto outcome = applyPlan(run, plan, "startup", options.apply);
    if (output.json()) {
        if (outcome) document["execution"] = outcome->json();
        output.emit(document);
    }
    if (!outcome) {
        if (!plan.items.empty()) output.note("Nothing was changed. Run again with --apply to move these items to the Trash.");
        return ExitStatus::done;
    }
    return outcome->status;
}

}  // namespace

void addStartupCommand(Registry& registry) {
    auto options = std::make_shared<StartupOptions>();
    auto& command = registry.add("startup", "List the programs that start in the background; stop or remove them",
                                 [options](Run& run) { return runStartup(run, *options); });
    command.add_option("--remove", options->remove, "Remove the item with this label (may be repeated); needs --apply");
    addApplyOptions(command, options->apply);
    options->stopCommand = command.add_subcommand("stop", "Take one of your startup items out of startup (put back brings it back)");
    options->stopCommand->add_option("label", options->stopLabel, "The agent's label")->required();
}

}  // namespace vantrel::frontend
