/*
 * Plans and carries out the removal of Linux desktop applications and of what they left in the
 * user's XDG folders. plan picks, by installer origin, either files to trash (an AppImage or a
 * launcher) or a package-manager command, then previews the files through SafeFileDeleter.
 * removePackage later runs that command and logs it. findLeftovers matches lower-cased folder and
 * file names against the app's claimedNames, minus the names of every application from another
 * installer. Places supplies the five roots searched, taken either from the XDG variables or
 * derived from a given home.
 */
#include "features/uninstall/DesktopAppRemoval.hpp"

#include <algorithm>
#include <set>

#include "core/PathText.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/TextCase.hpp"

namespace vantrel {
namespace {

using Origin = DesktopApplications::Origin;

// Lower-cases ASCII letters only; other bytes, including UTF-8 sequences, pass through unchanged,
// so matching ignores case only for ASCII.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A name that can stand for one application's folder: one word, not hidden, not a path, and long
// enough not to be a coincidence.
bool isUsableName(const std::string& name) {
    // For example, "vi" is too short and ".cache" is hidden. A leading dash also rejects names
    // that could read as options.
    if (name.size() < 3 || name.starts_with(".") || name.starts_with("-")) return false;
    // Rejecting spaces drops multi-word display names such as "text editor". A slash would make
    // the name a path rather than a single folder name.
    if (name.find_first_of("/ \t\n") != std::string::npos) return false;
    // Names the desktop itself uses are never claimed by any application.
    return !DesktopApplications::belongsToDesktop(name);
}

bool sameInstaller(const AppInventory::AppInfo& a, const AppInventory::AppInfo& b) {
    // Unless both sides have desktop details, two entries share an installer only when they sit at
    // the same location.
    if (!a.desktopApplication || !b.desktopApplication) return a.url == b.url;
    // Origin, package and user-or-system installation must all agree. Several launchers from one
    // package therefore count as one installer and do not shield each other's folders.
    return a.desktopApplication->origin == b.desktopApplication->origin &&
           a.desktopApplication->package == b.desktopApplication->package &&
           a.desktopApplication->userInstallation == b.desktopApplication->userInstallation;
}

std::string stem(const std::string& name, const std::string& suffix) {
    // Strips one trailing suffix when present: "foo.service" with ".service" gives "foo", and a
    // name without it stays whole.
    return name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size()) : name;
}

}  // namespace

DesktopAppRemoval::Places DesktopAppRemoval::Places::current() {
    return {Paths::home(), Paths::xdgConfigHome(), Paths::xdgCacheHome(), Paths::xdgDataHome(), Paths::xdgStateHome()};
}

DesktopAppRemoval::Places DesktopAppRemoval::Places::of(const std::string& home) {
    // Standardizing both sides lets "/home/u/" and "/home/u" both count as the current home, whose
    // XDG variables then apply.
    if (PathText::standardize(home) == PathText::standardize(Paths::home())) return current();
    return {home, PathText::join(home, ".config"), PathText::join(home, ".cache"), PathText::join(home, ".local/share"),
            PathText::join(home, ".local/state")};
}

std::vector<std::string> DesktopAppRemoval::claimedNames(const AppInventory::AppInfo& app) {
    std::vector<std::string> names;
    // Names are lower-cased before the usability check and deduplicated, keeping the order first
    // seen.
    auto add = [&](const std::string& name) {
        const std::string lowered = lower(name);
        if (isUsableName(lowered) && std::find(names.begin(), names.end(), lowered) == names.end()) names.push_back(lowered);
    };
    if (app.bundleID) add(*app.bundleID);
    const auto& desktop = app.desktopApplication;
    if (!desktop) return names;
    // A flatpak keeps its data under ~/.var/app/ID, so only its ID, added above, is claimed.
    if (desktop->origin == Origin::flatpak) return names;
    // Only Debian packages and snaps add their package name; other origins rely on their programs
    // and display name.
    if (desktop->origin == Origin::debianPackage || desktop->origin == Origin::snap) add(desktop->package);
    for (const auto& program : desktop->programNames) add(program);
    add(app.name);
    return names;
}

std::vector<std::string> DesktopAppRemoval::findLeftovers(const AppInventory::AppInfo& app,
                                                          const std::vector<AppInventory::AppInfo>& installed,
                                                          const Places& places) {
    const auto names = claimedNames(app);
    // Subtracting others means a name claimed by two installers is searched by neither. Entries
    // from the app's own installer, the app included, are skipped so they do not cancel its names.
    std::set<std::string> mine(names.begin(), names.end());
    // Names another installed application answers to are left alone, whoever made the folder.
    std::set<std::string> others;
    for (const auto& other : installed) {
        if (sameInstaller(other, app)) continue;
        for (auto& name : claimedNames(other)) others.insert(std::move(name));
    }
    for (const auto& name : others) mine.erase(name);

    std::vector<std::string> found;
    std::set<std::string> taken;
    // Deduplicates by exact path, so a file matched by two rules, such as a unit link, is listed
    // once in the order first found.
    auto take = [&](const std::string& path) {
        if (taken.insert(path).second) found.push_back(path);
    };
    // The name on disk is lower-cased, so a folder "Foo" matches the claim "foo".
    auto matches = [&](const std::string& name) { return mine.count(lower(name)) > 0; };

    for (const auto& folder : {places.configHome, places.cacheHome, places.dataHome, places.stateHome}) {
        for (const auto& name : FileSystem::visibleNames(folder))
            if (matches(name)) take(PathText::join(folder, name));
    }
    // This check uses the bundle ID even when isUsableName kept it out of mine. It is skipped only
    // when another installer claims that ID.
    if (app.bundleID && !others.count(lower(*app.bundleID))) {
        const std::string sandboxes = PathText::join(places.home, ".var/app");
        for (const auto& name : FileSystem::visibleNames(sandboxes))
            if (lower(name) == lower(*app.bundleID)) take(PathText::join(sandboxes, name));
    }
    // The snap folder path is built from the package name in its original case, not taken from a
    // listing.
    if (app.desktopApplication && app.desktopApplication->origin == Origin::snap && matches(app.desktopApplication->package))
        take(PathText::join(places.home, "snap/" + app.desktopApplication->package));

    // Autostart entries: named after the application, or starting its AppImage.
    const std::string autostart = PathText::join(places.configHome, "autostart");
    for (const auto& name : FileSystem::visibleNames(autostart)) {
        if (!name.ends_with(".desktop")) continue;
        const std::string path = PathText::join(autostart, name);
        bool ours = matches(stem(name, ".desktop"));
        // Only for AppImages is an autostart entry read. It counts when its Exec program is
        // exactly the AppImage's location.
        if (!ours && app.desktopApplication && app.desktopApplication->origin == Origin::appImage) {
            // Entries over the size limit, unreadable or unparsable ones, or ones without Exec
            // stay unmatched.
            if (auto text = readWholeFile(path, DesktopEntry::maximumBytes))
                if (auto entry = DesktopEntry::parse(*text); entry && entry->exec)
                    ours = DesktopEntry::program(*entry->exec) == app.desktopApplication->location;
        }
        if (ours) take(path);
    }

    // User units and the links that enable them.
    const std::string units = PathText::join(places.configHome, "systemd/user");
    std::set<std::string> unitNames;
    // First pass: unit files named NAME.service, .timer, .socket or .path. Their file names are
    // kept for the link pass below.
    for (const auto& name : FileSystem::visibleNames(units)) {
        for (const char* suffix : {".service", ".timer", ".socket", ".path"}) {
            if (name.ends_with(suffix) && matches(stem(name, suffix))) {
                unitNames.insert(name);
                take(PathText::join(units, name));
            }
        }
    }
    // Second pass over enablement folders such as default.target.wants. A link counts when its
    // name is a matched unit or matches by itself, so a link whose unit file is absent is still
    // found.
    for (const auto& folder : FileSystem::visibleNames(units)) {
        if (!folder.ends_with(".wants") && !folder.ends_with(".requires")) continue;
        const std::string path = PathText::join(units, folder);
        for (const auto& name : FileSystem::visibleNames(path)) {
            bool ours = unitNames.count(name) > 0;
            for (const char* suffix : {".service", ".timer", ".socket", ".path"})
                ours = ours || (name.ends_with(suffix) && matches(stem(name, suffix)));
            if (ours) take(PathText::join(path, name));
        }
    }
    return found;
}

DesktopAppRemoval::Plan DesktopAppRemoval::plan(const AppInventory::AppInfo& app,
                                                const std::vector<AppInventory::AppInfo>& installed,
                                                const Places& places, const SafeFileDeleter& deleter,
                                                const PackageRemover::Tools& tools) {
    Plan result;
    // An application without desktop details gets an empty plan: no command, empty previews, and
    // not refused.
    if (!app.desktopApplication) return result;
    const auto& desktop = *app.desktopApplication;
    std::vector<std::string> appItems;
    switch (desktop.origin) {
    case Origin::appImage:
        appItems.push_back(desktop.location);
        // Its launcher goes with it when it is the user's own; a system launcher stays.
        if (PathText::isSameOrInside(desktop.entryPath, places.dataHome)) appItems.push_back(desktop.entryPath);
        break;
    case Origin::desktopEntry: appItems.push_back(desktop.entryPath); break;
    default:
        // Every other origin is removed by its package manager, with PackageRemover choosing the
        // command from the origin and tools.
        result.packageRemoval = PackageRemover::command(desktop, tools);
        if (!result.packageRemoval) {
            result.refused = true;
            return result;  // nothing is removed for an application whose package cannot be named safely
        }
    }
    if (!appItems.empty()) result.appPlan = deleter.preview(appItems, SafeFileDeleter::Category::app, nullptr);
    // Leftovers get their own preview, with category leftover, however the application itself is
    // removed.
    result.leftoverPlan =
        deleter.preview(findLeftovers(app, installed, places), SafeFileDeleter::Category::leftover, nullptr);
    return result;
}

DesktopAppRemoval::PackageOutcome DesktopAppRemoval::removePackage(const AppInventory::AppInfo& app,
                                                                   const PackageRemover::Command& command,
                                                                   const DesktopApplications& desktop,
                                                                   OperationLog& log, bool dryRun,
                                                                   const ProcessRunner::Runner& runner,
                                                                   double timeoutSeconds) {
    PackageOutcome outcome;
    // Without desktop details, the location is used as the package name in the detail text.
    const std::string package = app.desktopApplication ? app.desktopApplication->package : app.url;
    std::string line = command.program;
    // The space-joined command line, without quoting, is used only in the log detail.
    for (const auto& argument : command.arguments) line += " " + argument;
    OperationLog::Entry entry;
    entry.timestamp = std::chrono::system_clock::now();
    entry.action = packageAction;
    entry.path = app.url;
    entry.sizeBytes = app.sizeBytes;
    entry.mode = OperationLog::Mode::permanent;
    entry.dryRun = dryRun;
    // A dry run logs the command it would run as its detail and leaves removed false.
    if (dryRun) {
        entry.outcome = OperationLog::Outcome::dryRun;
        outcome.detail = line;
        entry.detail = outcome.detail;
        log.append(entry);
        return outcome;
    }
    outcome.output = runner(command.program, command.arguments, timeoutSeconds);
    // The installer is asked again after the run. Without desktop details the package is never
    // considered gone, so removal cannot succeed.
    const bool gone = app.desktopApplication &&
                      !desktop.isInstalled(app.desktopApplication->origin, package, app.desktopApplication->userInstallation);
    outcome.removed = outcome.output.succeeded() && gone;
    // Details are chosen in order: a failed start, then a timeout, then the still-installed check,
    // e.g. "...: exit 0, foo is still installed". Only when none applies is the bare exit code
    // given.
    if (outcome.output.launchFailed) outcome.detail = line + ": could not be started: " + outcome.output.stderr;
    else if (outcome.output.timedOut) outcome.detail = line + ": timed out";
    else if (!gone) outcome.detail = line + ": exit " + std::to_string(outcome.output.exitCode) + ", " + package + " is still installed";
    else outcome.detail = line + ": exit " + std::to_string(outcome.output.exitCode);
    entry.outcome = outcome.removed ? OperationLog::Outcome::success : OperationLog::Outcome::failed;
    entry.detail = outcome.detail;
    log.append(entry);
    return outcome;
}

}  // namespace vantrel
