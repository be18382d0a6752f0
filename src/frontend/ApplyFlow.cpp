// The removal flow every subcommand shares: confirmation, the deleter's execution with a progress
// line, the privileged helper for items that need an administrator, and the closing report with the
// session and the put-back command.
#include <algorithm>
#include <map>
#include <set>

#include <CLI/CLI.hpp>

#include "core/ByteSizeFormatter.hpp"
#include "core/OperationLog.hpp"
#include "core/PathText.hpp"
#include "features/helper/PrivilegedHelperClient.hpp"
#include "frontend/Frontend.hpp"
#include "frontend/RecordJSON.hpp"

namespace vantrel::frontend {

// Registers the three flags on the command, all writing into the shared ApplyOptions. applyPlan
// does nothing unless --apply or --dry-run is set, and --yes only skips the question on a run that
// is not a dry run.
void addApplyOptions(CLI::App& command, ApplyOptions& options) {
    command.add_flag("--apply", options.apply, "Move the items shown to the Trash (asks first on a terminal)");
    command.add_flag("-y,--yes", options.yes, "Answer yes to the question --apply asks (for scripts)");
    command.add_flag("--dry-run", options.dryRun, "Go through the removal without changing anything, and log it");
}

// Gives an empty text when there is no session, when the run was a dry run, or when nothing went
// to the Trash. movedToTrash also counts the helper's moves, so a run that only removed items
// already lying in a Trash offers no put-back command.
std::string ApplyOutcome::putBackCommand() const {
    if (!sessionID || result.dryRun || movedToTrash == 0) return {};
    return "vantrel putback " + sessionID->string();
}

// Builds the execution record that the commands put under "execution". Each failure keeps its
// path, reason and whether it needs an administrator.
nlohmann::json ApplyOutcome::json() const {
    auto failures = nlohmann::json::array();
    for (const auto& failure : result.failures) {
        nlohmann::json record = {{"needsAdministrator", failure.needsAdministrator}};
        putText(record, "path", failure.path);
        putText(record, "reason", failure.reason);
        failures.push_back(std::move(record));
    }
    nlohmann::json out = {
        {"dryRun", result.dryRun},
        {"succeeded", result.succeeded},
        {"failed", result.failed},
        {"skipped", result.skipped},
        {"freedBytes", result.freedBytes},
        {"movedToTrash", movedToTrash},
        {"removedForGood", removedForGood},
        {"throughHelper", throughHelper},
        {"cancelled", result.cancelled},
        {"failures", failures},
    };
    // The sessionID and putBackCommand keys are left out when there is nothing to put in them,
    // rather than written as null or empty.
    if (sessionID) out["sessionID"] = sessionID->string();
    if (const auto command = putBackCommand(); !command.empty()) out["putBackCommand"] = command;
    return out;
}

namespace {

// Takes the answer by value, lowercases it and trims spaces, tabs and carriage returns at both
// ends. For example " YES\r" becomes "yes" and is accepted, while "yeah" or an empty line is
// refused.
bool isYes(std::string answer) {
    std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
    answer.erase(0, answer.find_first_not_of(" \t\r"));
    // When the answer was all blanks, the first erase leaves it empty, find_last_not_of returns
    // npos, and npos + 1 wraps to 0, so this erase does nothing.
    answer.erase(answer.find_last_not_of(" \t\r") + 1);
    return answer == "y" || answer == "yes";
}

// Asks on the terminal; ends the run when there is none to ask on or the answer is not yes.
void confirm(Run& run, const SafeFileDeleter::Plan& plan) {
    // Counts the items that already lie in a Trash, so the warning that they will be removed for
    // good is shown before the question.
    const int permanent = static_cast<int>(
        std::count_if(plan.items.begin(), plan.items.end(), [](const auto& item) { return item.isPermanentRemoval(); }));
    confirmOrStop(run,
                  "Move " + std::to_string(plan.items.size()) + " items (" +
                      ByteSizeFormatter::format(plan.totalReclaimable) + ") to the Trash? [y/N] ",
                  "moved", "move these items to the Trash",
                  permanent > 0 ? std::to_string(permanent) +
                                      " of these items already lie in a Trash; they will be removed for good."
                                : std::string());
}

}  // namespace

// Runs its steps in a fixed order. With no terminal or no reader it ends with a usage status.
// Otherwise it writes the note, then the question on the error stream, flushed so it shows before
// the read blocks.
void confirmOrStop(Run& run, const std::string& question, const std::string& notDone, const std::string& withYes,
                   const std::string& beforeQuestion) {
    auto& context = run.context;
    if (!context.inputIsTerminal || !context.readAnswer)
        run.output.fail("Nothing was " + notDone + ": there is no terminal to ask for confirmation. Run again with --yes to " +
                            withYes + ".",
                        ExitStatus::usage);
    if (!beforeQuestion.empty()) run.output.note(beforeQuestion);
    context.err << question;
    context.err.flush();
    const auto answer = context.readAnswer(run.stop);
    // With no answer, for example at end of input, this ends the question line so the next message
    // starts on its own line.
    if (!answer) context.err << "\n";
    // The interrupt is checked before the answer itself, so Ctrl-C during the question ends with
    // the interrupted status even if some text was read.
    if (run.stop.stop_requested()) run.output.fail("Interrupted: nothing was " + notDone + ".", ExitStatus::interrupted);
    if (!answer || !isYes(*answer)) run.output.fail("Nothing was " + notDone + ".", ExitStatus::failed);
}

namespace {

// Items the deleter could not move because another user owns them go to the privileged helper when
// it is installed and enabled; otherwise they stay where they are and the report says why.
void passToHelper(Run& run, const SafeFileDeleter::Plan& plan, const std::string& action, ApplyOutcome& outcome) {
    // Only failures marked as needing an administrator are passed on; every other failure stays as
    // the deleter reported it.
    std::vector<std::string> paths;
    for (const auto& failure : outcome.result.failures)
        if (failure.needsAdministrator) paths.push_back(failure.path);
    if (paths.empty()) return;
    auto& helper = run.helper();
    // Without an enabled helper, those items stay in the failures, and helperMissing records why
    // for the caller.
    if (!helper.isEnabled()) {
        outcome.helperMissing = true;
        run.output.note(std::to_string(paths.size()) +
                        " items need an administrator, and the privileged helper is not installed; they were left "
                        "where they are.");
        return;
    }
    run.output.note(std::to_string(paths.size()) + " items need an administrator; asking the privileged helper.");
    // Sizes are looked up by each plan item's url, because the helper reports what it removed by
    // path.
    std::map<std::string, int64_t> sizes;
    for (const auto& item : plan.items) sizes[item.url] = item.sizeBytes;
    // The helper moves, then the client writes the records: one step for an exit on a second interrupt.
    const auto removal = [&] {
        const OperationLog::Commitment commitment;
        return helper.removeItems(paths, sizes, action, run.deleter().opLog());
    }();
    auto& result = outcome.result;
    // Each path the helper removed turns one failure into a success that can be put back. For
    // example, 3 failures that need an administrator with 2 removed leave failed at 1, add 2 to
    // succeeded, and set throughHelper to 2.
    for (const auto& path : removal.removed) {
        result.succeeded += 1;
        result.failed -= 1;
        result.recoverable += 1;
        result.freedBytes += sizes[path];
        result.removedIDs.insert(path);
        outcome.throughHelper += 1;
        outcome.movedToTrash += 1;
        outcome.movedBytes += sizes[path];
    }
    // Drops the failures and error texts of removed paths. An error text is matched when it starts
    // with the path followed by ": ".
    std::erase_if(result.failures, [&](const auto& failure) { return removal.removed.count(failure.path) > 0; });
    std::erase_if(result.errors, [&](const std::string& error) {
        return std::any_of(removal.removed.begin(), removal.removed.end(),
                           [&](const std::string& path) { return error.rfind(path + ": ", 0) == 0; });
    });
    // Failures that remain take the helper's own reason when the helper gave one for that path.
    for (auto& failure : result.failures) {
        if (const auto found = removal.failed.find(failure.path); found != removal.failed.end())
            failure.reason = found->second;
    }
}

// The notes on failures are written in JSON mode too, before it returns; only the summary lines
// are for the terminal.
void report(Run& run, const ApplyOutcome& outcome, int64_t plannedItems) {
    auto& output = run.output;
    const auto& result = outcome.result;
    using ByteSizeFormatter::format;
    for (const auto& failure : result.failures)
        output.note("Could not move " + PathText::displayable(failure.path) + ": " + PathText::displayable(failure.reason));
    if (output.json()) return;
    if (result.dryRun) {
        output.line("Dry run: " + std::to_string(result.succeeded) + " items (" + format(result.freedBytes) +
                    ") would be moved to the Trash; nothing was changed.");
        return;
    }
    output.line(output.green("Moved " + std::to_string(outcome.movedToTrash) + " items (" +
                             format(outcome.movedBytes) + ") to the Trash."));
    if (outcome.removedForGood > 0)
        output.line("Removed " + std::to_string(outcome.removedForGood) + " items (" + format(outcome.removedBytes) +
                    ") that already lay in the Trash.");
    if (result.failed > 0) output.line(output.red(std::to_string(result.failed) + " items could not be moved."));
    // The count of finished items adds successes, failures and skips. For example, 4 succeeded, 1
    // failed and 0 skipped of 10 planned gives "Stopped after 5 of 10 items."
    if (result.cancelled)
        output.line("Stopped after " + std::to_string(result.succeeded + result.failed + result.skipped) + " of " +
                    std::to_string(plannedItems) + " items.");
    if (outcome.sessionID) output.line("Session: " + outcome.sessionID->string());
    if (const auto command = outcome.putBackCommand(); !command.empty()) output.line("Put back with: " + command);
}

}  // namespace

// Returns nullopt when neither --apply nor --dry-run is set, or when the plan is empty. Otherwise
// it asks, checks for an interrupt, rechecks the plan, executes it, counts the results, calls the
// helper, reports, and sets the status.
std::optional<ApplyOutcome> applyPlan(Run& run, const SafeFileDeleter::Plan& shownPlan, const std::string& action,
                                      const ApplyOptions& options, const PlanCheck& recheck) {
    if (!options.apply && !options.dryRun) return std::nullopt;
    if (shownPlan.items.empty()) {
        run.output.note("Nothing to move to the Trash.");
        return std::nullopt;
    }
    const bool dryRun = options.dryRun;
    if (!dryRun && !options.yes) confirm(run, shownPlan);
    if (run.stop.stop_requested()) run.output.fail("Interrupted: nothing was moved.", ExitStatus::interrupted);
    // The recheck runs after the question, so items whose reason for being chosen changed while
    // the user answered are not touched. The plan executed is the rechecked one, not the one
    // shown.
    const SafeFileDeleter::Plan plan = recheck ? recheck(shownPlan) : shownPlan;
    // std::min keeps the unsigned difference from wrapping if the rechecked plan is larger. For
    // example, 5 shown and 4 kept gives 1 dropped.
    if (const size_t dropped = shownPlan.items.size() - std::min(plan.items.size(), shownPlan.items.size()); dropped > 0)
        run.output.note(std::to_string(dropped) + " items were left alone: what they were chosen for changed after "
                                                  "they were shown.");

    ApplyOutcome outcome;
    // A new session is made for every run, including dry runs; putBackCommand still hides it for a
    // dry run.
    outcome.sessionID = Uuid::random();
    {
        // The braces end the progress bar before the counts and the report are written.
        ProgressBar bar(run.context, dryRun ? "Dry run" : "Moving to the Trash");
        // The stop token is copied into the cancel check, so the check holds its own copy.
        const auto stop = run.stop;
        outcome.result = run.deleter().execute(
            plan, SafeFileDeleter::Mode::trash, dryRun, action, *outcome.sessionID,
            [&](const SafeFileDeleter::Progress& progress) { bar.update(progress.completed, progress.total); },
            [stop] { return stop.stop_requested(); });
    }
    // Items the deleter removed are split by whether they lay in a Trash already. Each side sums
    // the sizes given in the plan.
    for (const auto& item : plan.items) {
        if (!outcome.result.removedIDs.count(item.id)) continue;
        if (item.isPermanentRemoval()) {
            outcome.removedForGood += 1;
            outcome.removedBytes += item.sizeBytes;
        } else {
            outcome.movedToTrash += 1;
            outcome.movedBytes += item.sizeBytes;
        }
    }
    // The helper is only asked on a real run that was not cancelled.
    if (!dryRun && !outcome.result.cancelled) passToHelper(run, plan, action, outcome);

    report(run, outcome, static_cast<int64_t>(plan.items.size()));
    // A cancelled run reports interrupted even when some items also failed. Otherwise the status
    // keeps ApplyOutcome's default.
    if (outcome.result.cancelled) outcome.status = ExitStatus::interrupted;
    else if (outcome.result.failed > 0) outcome.status = ExitStatus::failed;
    return outcome;
}

}  // namespace vantrel::frontend
