// The maintenance tasks on a Linux desktop's home (one without a Library folder). Each keeps its
// identifier, its outcome model and its log entries, and does what the desktop has in place of the
// macOS facility:
//   finder_cache       the thumbnail cache ($XDG_CACHE_HOME/thumbnails) to the Trash; it is rebuilt
//                      as files are shown again
//   launch_services    the user's desktop-entry and MIME caches rebuilt by update-desktop-database
//                      and update-mime-database
//   font_cache         fc-cache for the user's font folders
//   shared_file_lists  a recent-files list (recently-used.xbel) that is not well-formed, to the Trash
//   broken_configs     the user's desktop and autostart entries that do not parse, to the Trash
//   launch_agents      the user's autostart entries and user-unit links whose program is gone
// The three file repairs follow the reviewed pattern of the Library repairs: a scan lists the
// candidates, an apply moves exactly those that the user reviewed.

#include "core/PathText.hpp"
#include "core/SafeFileDeleter.hpp"
#include "core/TextTrim.hpp"
#include "features/optimize/MaintenanceFileRepair.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/DesktopEntryFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/XmlEventReader.hpp"

namespace vantrel {

namespace {

std::string count(int64_t n) { return std::to_string(n); }

// Only the root element matters: a recent-files list is an "xbel" document.
class RootElement final : public XmlEventHandler {
public:
    void startElement(std::string_view name, const Attributes&) override {
        if (!seen) root = std::string(name);
        seen = true;
    }
    void characters(std::string_view) override {}
    void endElement(std::string_view) override {}
    bool seen = false;
    std::string root;
};

}  // namespace

MaintenanceRunner::XdgPlaces MaintenanceRunner::xdgPlaces() const {
    // The XDG variables describe the current user's home; another home gets the defaults below it.
    if (home_ == Paths::home()) return {Paths::xdgCacheHome(), Paths::xdgConfigHome(), Paths::xdgDataHome()};
    return {PathText::join(home_, ".cache"), PathText::join(home_, ".config"), PathText::join(home_, ".local/share")};
}

// ---- Tool and cache tasks -----------------------------------------------------------------------

MaintenanceOutcome MaintenanceRunner::thumbnailCacheTask(bool dryRun) {
    if (dryRun) {
        if (const auto days = daysSinceLastSuccess("finder_cache"); days && *days < staleAfterDays.finderCache)
            return MaintenanceOutcome::unchanged(daysDescription("Refreshed", *days));
    }
    const std::string folder = PathText::join(xdgPlaces().cache, "thumbnails");
    if (!FileSystem::exists(folder)) return MaintenanceOutcome::unchanged("No thumbnail cache to refresh");
    const auto plan = deleter_->preview({folder}, SafeFileDeleter::Category::cache, nullptr);
    if (plan.items.empty()) return MaintenanceOutcome::unchanged("The thumbnail cache is protected; nothing was refreshed");
    details_.push_back(folder);
    const std::string done = "Thumbnail cache moved to the Trash \u2014 the desktop rebuilds it";
    if (dryRun) return MaintenanceOutcome::applied(done);
    const auto result = deleter_->execute(plan, SafeFileDeleter::Mode::trash, false, "optimize.finder_cache",
                                          Uuid::random(), {}, [this] { return cancelled(); });
    if (result.cancelled) return MaintenanceOutcome::skipped("Cancelled");
    if (result.skipped > 0) return MaintenanceOutcome::skipped("The thumbnail cache became protected; scan again");
    if (result.failed > 0)
        return MaintenanceOutcome::failed("Thumbnail cache refresh failed: " +
                                          (result.failures.empty() ? std::string("not moved") : result.failures.front().reason));
    return MaintenanceOutcome::applied(done);
}

MaintenanceOutcome MaintenanceRunner::desktopDatabaseTask(bool dryRun) {
    const XdgPlaces places = xdgPlaces();
    struct Command {
        const char* tool;
        std::string folder;  // what the tool indexes
        std::string source;  // what must exist for there to be anything to index
    };
    const std::vector<Command> all = {
        {updateDesktopDatabasePath, PathText::join(places.data, "applications"), PathText::join(places.data, "applications")},
        {updateMimeDatabasePath, PathText::join(places.data, "mime"), PathText::join(places.data, "mime/packages")},
    };
    bool anyTool = false;
    std::vector<const Command*> usable;
    for (const auto& command : all) {
        if (!env_.isExecutable(command.tool)) continue;
        anyTool = true;
        if (FileSystem::exists(command.source)) usable.push_back(&command);
    }
    if (!anyTool) return MaintenanceOutcome::unavailable("update-desktop-database and update-mime-database not found");
    if (usable.empty()) return MaintenanceOutcome::unchanged("No desktop entries or MIME types of yours to index");
    if (dryRun) {
        if (const auto days = daysSinceLastSuccess("launch_services"); days && *days < staleAfterDays.launchServices)
            return MaintenanceOutcome::unchanged(daysDescription("Repaired", *days));
    }
    int failures = 0;
    for (const Command* command : usable)
        if (runProcess(command->tool, {command->folder}, dryRun).first != 0) ++failures;
    if (failures >= 1)
        return MaintenanceOutcome::failed("Desktop database rebuild failed (" + count(failures) + " command(s))");
    return MaintenanceOutcome::applied("Desktop entry and MIME caches rebuilt");
}

MaintenanceOutcome MaintenanceRunner::fontconfigCacheTask(bool dryRun) {
    if (!env_.isExecutable(fcCachePath)) return MaintenanceOutcome::unavailable("fc-cache not found");
    std::vector<std::string> arguments{"-f"};
    for (const auto& folder : {PathText::join(xdgPlaces().data, "fonts"), PathText::join(home_, ".fonts")})
        if (FileSystem::exists(folder)) arguments.push_back(folder);
    if (arguments.size() == 1) return MaintenanceOutcome::unchanged("No fonts of yours to cache");
    if (dryRun) {
        if (const auto days = daysSinceLastSuccess("font_cache"); days && *days < staleAfterDays.font)
            return MaintenanceOutcome::unchanged(daysDescription("Reset", *days));
    }
    const auto [code, output] = runProcess(fcCachePath, arguments, dryRun);
    if (code != 0) return MaintenanceOutcome::failed("Font cache reset failed: " + trimmedWhitespace(output));
    return MaintenanceOutcome::applied("Font cache rebuilt for your fonts");
}

// ---- File repairs -------------------------------------------------------------------------------

bool MaintenanceRunner::isRecentFilesCandidate(const std::string& path) {
    if (deleter_->protection().shouldProtect(path)) return false;
    // A list written within the last minute may be in the middle of being saved.
    if (const auto info = FileSystem::status(path); info && info->modified > env_.now() - std::chrono::seconds(60))
        return false;
    auto bytes = readWholeFile(path);
    if (!bytes) {
        inspectionError_ = "Couldn\u2019t read " + path + ": " + bytes.error().description;
        return false;
    }
    RootElement root;
    return !XmlEventReader::parse(*bytes, root) || root.root != "xbel";
}

bool MaintenanceRunner::isDesktopEntryCandidate(const std::string& path) {
    const std::string name = PathText::lastComponent(path);
    if (name.starts_with(".") || PathText::pathExtension(name) != "desktop") return false;
    if (deleter_->protection().shouldProtect(path)) return false;
    if (const auto info = FileSystem::status(path); info && info->modified > env_.now() - std::chrono::seconds(60))
        return false;
    auto bytes = readWholeFile(path, DesktopEntryFile::maximumFileBytes);
    if (!bytes) {
        inspectionError_ = "Couldn\u2019t read " + path + ": " + bytes.error().description;
        return false;
    }
    return !DesktopEntryFile::parse(*bytes);
}

std::vector<std::string> MaintenanceRunner::brokenStartupItems() {
    const auto roots = env_.startupRoots ? *env_.startupRoots : StartupSources::Roots::forHome(home_);
    std::vector<std::string> broken;
    for (const auto& source : StartupSources::list(roots).sources) {
        // Only the user's own files: those of all users need an administrator.
        if (!source.userOwned) continue;
        if (source.problem && source.problem->posixNumber() != 0) {
            // An unreadable file is not known to be broken. One that does not parse is the desktop
            // entry repair's business, not this task's.
            inspectionError_ = "Couldn\u2019t inspect " + source.path + ": " + source.problem->description;
            continue;
        }
        // StartupSources answers the program the session or the service manager really starts, with
        // escapes, specifiers and drop-ins applied; none when that cannot be told, which says nothing
        // about the program.
        if (!source.program) continue;
        const std::string& program = *source.program;
        // Relative programs are found on the session's search path, which cannot be judged here.
        if (!program.starts_with("/") || program.starts_with("/Volumes/")) continue;
        if (env_.fileExists(program)) continue;
        if (deleter_->protection().shouldProtect(source.path)) continue;
        broken.push_back(source.path);
    }
    return broken;
}

MaintenanceOutcome MaintenanceRunner::recentFilesListTask(bool dryRun) {
    const std::string list = PathText::join(xdgPlaces().data, "recently-used.xbel");
    const FileRepair repair{
        "shared_file_lists",
        {list},
        "Recent files list not present",
        "Recent files list healthy",
        "Recent files list healthy",
        [](int64_t n) { return "Would repair " + count(n) + " corrupted recent files list(s)"; },
        [](int64_t s) { return "Stopped after repairing " + count(s) + " recent files list(s)"; },
        "Some recent files lists became protected; scan again",
        [](int64_t s, int64_t f) { return "Repaired " + count(s) + ", failed " + count(f) + " recent files list(s)"; },
        [](int64_t s) { return "Repaired " + count(s) + " corrupted recent files list(s)"; },
        &MaintenanceRunner::isRecentFilesCandidate,
        false,
        [this, list] { return isRecentFilesCandidate(list) ? std::vector<std::string>{list} : std::vector<std::string>{}; },
    };
    return fileRepairTask(repair, dryRun);
}

MaintenanceOutcome MaintenanceRunner::desktopEntriesTask(bool dryRun) {
    const XdgPlaces places = xdgPlaces();
    const FileRepair repair{
        "broken_configs",
        {PathText::join(places.data, "applications"), PathText::join(places.config, "autostart")},
        "Desktop entry folders not present",
        "All desktop entries valid",
        "All desktop entries valid",
        [](int64_t n) { return "Would repair " + count(n) + " corrupted desktop entry file(s)"; },
        [](int64_t s) { return "Stopped after repairing " + count(s) + " desktop entry file(s)"; },
        "Some desktop entries became protected; scan again",
        [](int64_t s, int64_t f) { return "Repaired " + count(s) + ", failed " + count(f) + " desktop entry file(s)"; },
        [](int64_t s) { return "Repaired " + count(s) + " corrupted desktop entry file(s)"; },
        &MaintenanceRunner::isDesktopEntryCandidate,
    };
    return fileRepairTask(repair, dryRun);
}

MaintenanceOutcome MaintenanceRunner::startupItemsTask(bool dryRun) {
    const auto roots = env_.startupRoots ? *env_.startupRoots : StartupSources::Roots::forHome(home_);
    const FileRepair repair{
        "launch_agents",
        {StartupSources::userAutostartFolder(roots), PathText::join(roots.configHome, "systemd/user")},
        "No autostart entries or user units of yours",
        "Startup items all healthy",
        "Startup items all healthy",
        [](int64_t n) { return "Would remove " + count(n) + " broken startup item(s)"; },
        [](int64_t s) { return "Stopped after removing " + count(s) + " startup item(s)"; },
        "Some startup items became protected; scan again",
        [](int64_t s, int64_t f) { return "Removed " + count(s) + ", failed " + count(f) + " startup item(s)"; },
        [](int64_t s) { return "Removed " + count(s) + " broken startup item(s)"; },
        nullptr,
        false,
        [this] { return brokenStartupItems(); },
    };
    return fileRepairTask(repair, dryRun);
}

}  // namespace vantrel
