// The four maintenance tasks that repair the user's Library by moving files to the Trash: stale
// saved application states, damaged shared file lists, unreadable preference files and Launch
// Agents whose program is gone. A scan finds the candidates, builds a plan through the safe file
// deleter and reports its paths; an apply finds them again, refuses unless the user reviewed every
// one of them, and executes the plan to the Trash. Nothing is removed for good, and the system
// recreates what these tasks take away.

#include <functional>

#include "core/SafeFileDeleter.hpp"
#include "core/PathText.hpp"
#include "features/optimize/MaintenanceFileRepair.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/PropertyList.hpp"

namespace vantrel {

namespace {

// The text after the last "." of the name, when that dot is not the name's first character.
std::string extensionOf(const std::string& path) {
    const std::string name = PathText::lastComponent(path);
    const auto dot = name.rfind('.');
    // For "Foo.app.savedState" the result is "savedState". A name with no dot, or one like
    // ".DS_Store" whose only dot comes first, has no extension.
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// With a start position of 0, rfind can only match at the front, so this is a prefix test that
// never scans the rest of the text.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::string count(int64_t n) { return std::to_string(n); }

}  // namespace

std::optional<std::vector<std::string>> MaintenanceRunner::inspectionDirectory(const std::string& folder) {
    // A listing failure stores its message in inspectionError_ and yields nullopt, which
    // fileRepairTask treats as an empty folder. Entries with empty names or a leading dot are left
    // out, and the rest come back as full paths.
    auto entries = FileSystem::listDirectory(folder);
    if (!entries) {
        inspectionError_ = "Couldn\u2019t inspect " + folder + ": " + entries.error().description;
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const auto& entry : *entries)
        if (!entry.name.empty() && entry.name.front() != '.') paths.push_back(PathText::join(folder, entry.name));
    return paths;
}

MaintenanceOutcome MaintenanceRunner::fileRepairTask(const FileRepair& repair, bool dryRun) {
    std::vector<std::string> folders;
    for (const auto& folder : repair.folders) {
        // A relative entry is joined to home_, while an absolute one is used as is. Only existence
        // is checked, so an entry may also name a single file.
        const std::string path = folder.starts_with("/") ? folder : PathText::join(home_, folder);
        if (FileSystem::exists(path)) folders.push_back(path);
    }
    if (folders.empty()) return MaintenanceOutcome::unchanged(repair.folderMissing);

    std::vector<std::string> candidates;
    // When a finder is set, it alone supplies the candidates. The folders then only decide whether
    // the task is missing.
    if (repair.findCandidates) {
        candidates = repair.findCandidates();
    } else {
        for (const auto& folder : folders)
            for (const auto& path : inspectionDirectory(folder).value_or(std::vector<std::string>{}))
                if ((this->*repair.isCandidate)(path)) candidates.push_back(path);
    }
    // With no candidates the task reports unchanged even if an inspection error was recorded. Once
    // there are candidates, any recorded error makes the task unavailable, so no plan is built
    // from a partial view.
    if (candidates.empty()) return MaintenanceOutcome::unchanged(repair.noCandidates);
    if (inspectionError_) return MaintenanceOutcome::unavailable(*inspectionError_);

    // The deleter may leave out protected paths, so the plan can be shorter than the candidate
    // list. If it drops all of them, the no-removable-item text is used.
    const auto plan = deleter_->preview(candidates, SafeFileDeleter::Category::leftover, nullptr);
    if (plan.items.empty()) return MaintenanceOutcome::unchanged(repair.noRemovableItem);
    // Planned paths are appended to details_ on both scan and apply, before the dry-run return.
    for (const auto& item : plan.items) details_.push_back(item.url);
    const auto n = static_cast<int64_t>(plan.items.size());
    if (dryRun) return MaintenanceOutcome::applied(repair.dryRun(n));

    // Only what the user saw in the scan may go: a new candidate since then means a new review.
    if (!reviewedPaths_) return MaintenanceOutcome::failed(reviewMessage);
    for (const auto& item : plan.items)
        if (reviewedPaths_->count(item.url) == 0) return MaintenanceOutcome::failed(reviewMessage);

    if (repair.bootsOutFirst) {
        // Unload each agent from the user's session before its file goes; whether launchctl knew it
        // does not matter.
        const std::string domain = "gui/" + std::to_string(env_.userID());
        for (const auto& item : plan.items) {
            // Cancelling here returns before anything is moved, though agents booted out earlier
            // in the loop stay unloaded.
            if (cancelled()) return MaintenanceOutcome::skipped("Cancelled before removing Launch Agents");
            (void)env_.runProcess(launchctlPath, {"bootout", domain, item.url}, toolTimeoutSeconds);
        }
    }

    // Items go to the Trash under an operation log entry "optimize." plus the task ID, with a
    // fresh UUID each run. The lambda lets the deleter stop between items.
    const auto result = deleter_->execute(plan, SafeFileDeleter::Mode::trash, false,
                                          std::string("optimize.") + repair.taskID, Uuid::random(), {},
                                          [this] { return cancelled(); });
    // Precedence: cancellation, then any item that became protected since the preview (even if
    // others failed), then failures, and only otherwise full success.
    if (result.cancelled) return MaintenanceOutcome::skipped(repair.stopped(result.succeeded));
    if (result.skipped > 0) return MaintenanceOutcome::skipped(repair.becameProtected);
    if (result.failed > 0) return MaintenanceOutcome::failed(repair.partial(result.succeeded, result.failed));
    return MaintenanceOutcome::applied(repair.allRemoved(result.succeeded));
}

// ---- Inspections ------------------------------------------------------------------------------

bool MaintenanceRunner::isValidPropertyList(const std::string& path) {
    // Read errors are recorded but the file is reported valid, so it is not a candidate.
    auto bytes = readWholeFile(path);
    if (!bytes) {
        // A list that cannot be read is not known to be damaged.
        inspectionError_ = "Couldn\u2019t read " + path + ": " + bytes.error().description;
        return true;
    }
    return plist::read(std::string_view(*bytes)).hasValue();
}

bool MaintenanceRunner::isLaunchAgentBroken(const std::string& path) {
    // Agents named or labelled with the com.apple. prefix are never judged broken.
    if (startsWith(PathText::lastComponent(path), "com.apple.")) return false;
    auto list = plist::readFile(path);
    // An unparsable or non-dictionary agent is recorded as an inspection error rather than treated
    // as broken.
    if (!list) {
        inspectionError_ = "Couldn\u2019t inspect " + path + ": " + list.error().description;
        return false;
    }
    if (!list->asDictionary()) {
        inspectionError_ = "Couldn\u2019t inspect the launch agent at " + path;
        return false;
    }
    if (const auto* label = list->find("Label"); label && label->asString() && startsWith(*label->asString(), "com.apple."))
        return false;
    std::string program;
    // A string Program wins over ProgramArguments, where only the first element counts. A
    // non-string list, an empty list or neither key means the agent is not broken.
    if (const auto* value = list->find("Program"); value && value->asString()) {
        program = *value->asString();
    } else if (const auto* arguments = list->find("ProgramArguments")) {
        const auto texts = arguments->asStringList();
        if (!texts || texts->empty()) return false;
        program = texts->front();
    } else {
        return false;
    }
    // Relative programs and programs on other volumes cannot be judged from here.
    if (!startsWith(program, "/") || startsWith(program, "/Volumes/")) return false;
    // Broken means an absolute path outside /Volumes that does not exist.
    return !env_.fileExists(program);
}

// ---- Candidate rules --------------------------------------------------------------------------

bool MaintenanceRunner::isSavedStateCandidate(const std::string& path) {
    // The extension must equal "savedState" exactly, with case significant.
    if (extensionOf(path) != "savedState") return false;
    const auto info = FileSystem::status(path);
    if (!info) return false;  // no date, no judgement
    // The day count is turned into seconds as a double. With 30 days the limit is 2,592,000
    // seconds before now, and only strictly older entries qualify.
    const auto limit = env_.now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                        std::chrono::duration<double>(savedStateAgeDays * 86'400.0));
    return info->modified < limit;
}

bool MaintenanceRunner::isSharedFileListCandidate(const std::string& path) {
    const std::string extension = extensionOf(path);
    if (extension != "sfl2" && extension != "sfl3") return false;
    // Lists whose name contains ApplicationRecentDocuments are kept whatever their state. The rest
    // qualify only when they fail to parse.
    if (PathText::lastComponent(path).find("ApplicationRecentDocuments") != std::string::npos) return false;
    return !isValidPropertyList(path);
}

bool MaintenanceRunner::isBrokenConfigCandidate(const std::string& path) {
    if (extensionOf(path) != "plist") return false;
    // The protection check runs before any read, so protected files are never opened.
    if (deleter_->protection().shouldProtect(path)) return false;
    const std::string name = PathText::lastComponent(path);
    if (startsWith(name, "com.apple.") || startsWith(name, ".")) return false;
    // A file written within the last minute may be in the middle of being saved.
    if (const auto info = FileSystem::status(path); info && info->modified > env_.now() - std::chrono::seconds(60))
        return false;
    auto bytes = readWholeFile(path);
    if (!bytes) {
        inspectionError_ = "Couldn\u2019t read " + path + ": " + bytes.error().description;
        return false;
    }
    // A readable file is a candidate only when its bytes do not parse as a property list.
    return !plist::read(std::string_view(*bytes)).hasValue();
}

bool MaintenanceRunner::isLaunchAgentCandidate(const std::string& path) {
    if (extensionOf(path) != "plist") return false;
    // Protection is checked before the agent is parsed.
    if (deleter_->protection().shouldProtect(path)) return false;
    return isLaunchAgentBroken(path);
}

// ---- The four tasks ---------------------------------------------------------------------------

MaintenanceOutcome MaintenanceRunner::savedStateTask(bool dryRun) {
    // The cast drops any fraction, so the texts can round the age limit down.
    const std::string days = count(static_cast<int64_t>(savedStateAgeDays));
    // Aggregate order follows FileRepair's fields. bootsOutFirst stays false and findCandidates
    // stays empty, so the folder is listed.
    const FileRepair repair{
        "saved_state",
        {"Library/Saved Application State"},
        "Saved Application State directory not present",
        "No saved states older than " + days + " days",
        "No removable saved states older than " + days + " days",
        [](int64_t n) { return "Would remove " + count(n) + " old saved state(s)"; },
        [](int64_t s) { return "Stopped after removing " + count(s) + " saved state(s)"; },
        "Some saved states became protected; scan again",
        [](int64_t s, int64_t f) { return "Removed " + count(s) + ", failed " + count(f) + " saved state(s)"; },
        [](int64_t s) { return "Removed " + count(s) + " old saved state(s)"; },
        &MaintenanceRunner::isSavedStateCandidate,
    };
    return fileRepairTask(repair, dryRun);
}

MaintenanceOutcome MaintenanceRunner::sharedFileListsTask(bool dryRun) {
    // The no-candidate and no-removable-item texts are the same, so a user cannot tell whether
    // lists were healthy or protected.
    const FileRepair repair{
        "shared_file_lists",
        {"Library/Application Support/com.apple.sharedfilelist"},
        "Shared file lists directory not present",
        "Shared file lists all healthy",
        "Shared file lists all healthy",
        [](int64_t n) { return "Would repair " + count(n) + " corrupted shared file list(s)"; },
        [](int64_t s) { return "Stopped after repairing " + count(s) + " shared file list(s)"; },
        "Some shared file lists became protected; scan again",
        [](int64_t s, int64_t f) { return "Repaired " + count(s) + ", failed " + count(f) + " shared file list(s)"; },
        [](int64_t s) { return "Repaired " + count(s) + " corrupted shared file list(s)"; },
        &MaintenanceRunner::isSharedFileListCandidate,
    };
    return fileRepairTask(repair, dryRun);
}

MaintenanceOutcome MaintenanceRunner::brokenConfigsTask(bool dryRun) {
    // Only Library/Preferences itself is listed; subfolders are not entered.
    const FileRepair repair{
        "broken_configs",
        {"Library/Preferences"},
        "Preferences directory not present",
        "All preference files valid",
        "All preference files valid",
        [](int64_t n) { return "Would repair " + count(n) + " corrupted preference file(s)"; },
        [](int64_t s) { return "Stopped after repairing " + count(s) + " preference file(s)"; },
        "Some preferences became protected; scan again",
        [](int64_t s, int64_t f) { return "Repaired " + count(s) + ", failed " + count(f) + " preference file(s)"; },
        [](int64_t s) { return "Repaired " + count(s) + " corrupted preference file(s)"; },
        &MaintenanceRunner::isBrokenConfigCandidate,
    };
    return fileRepairTask(repair, dryRun);
}

MaintenanceOutcome MaintenanceRunner::launchAgentsTask(bool dryRun) {
    // This is the only Library repair that sets bootsOutFirst, so each agent is unloaded before it
    // is trashed.
    const FileRepair repair{
        "launch_agents",
        {"Library/LaunchAgents"},
        "LaunchAgents directory not present",
        "Launch Agents all healthy",
        "Launch Agents all healthy",
        [](int64_t n) { return "Would remove " + count(n) + " broken Launch Agent(s)"; },
        [](int64_t s) { return "Stopped after removing " + count(s) + " Launch Agent(s)"; },
        "Some Launch Agents became protected; scan again",
        [](int64_t s, int64_t f) { return "Removed " + count(s) + ", failed " + count(f) + " Launch Agent(s)"; },
        [](int64_t s) { return "Removed " + count(s) + " broken Launch Agent(s)"; },
        &MaintenanceRunner::isLaunchAgentCandidate,
        true,
    };
    // Scan and apply both run this same path, which differs only at the dry-run and review steps.
    return fileRepairTask(repair, dryRun);
}

}  // namespace vantrel
