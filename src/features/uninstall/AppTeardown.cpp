/*
 * Stops an application's background pieces before it is removed, and records what happened in one
 * result and one log entry. teardown hands run to a worker thread. run asks the otherCopies
 * callback whether the launch agents, login-item helpers and login item may be touched, then
 * always unregisters the bundle and writes the summary entry. Each step appends to the same
 * TeardownResult, so the summary and the logged outcome reflect every earlier step. Programs run
 * only through environment_.runner, and a dry run records what would happen without running any
 * program or calling the login-item service.
 */
#include "features/uninstall/AppTeardown.hpp"

#include "core/OperationLog.hpp"
#include "core/PathText.hpp"
#include "features/uninstall/BundleInfo.hpp"
#include "features/uninstall/LeftoverFinder.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/PropertyList.hpp"
#include "platform/Trash.hpp"

namespace vantrel {
namespace {

// Follows links, so a link to an executable tool counts. Any execute bit (owner, group or other)
// is enough, and a missing path gives false.
bool isExecutableFile(const std::string& path) {
    auto info = FileSystem::statusFollowingLinks(path);
    return info && info->isRegularFile() && (info->mode & 0111) != 0;
}

// The "/" suffix keeps a sibling with a longer name out: for appPath "/Applications/Foo.app",
// "/Applications/Foo.app/Contents/MacOS/foo" matches but "/Applications/Foo.app2/x" does not.
bool isInsideApp(const std::string& program, const std::string& appPath) {
    return program == appPath || program.starts_with(appPath + "/");
}

}  // namespace

AppTeardown::Environment AppTeardown::Environment::system() {
    Environment environment;
    environment.runner = ProcessRunner::blockingRunner();
    environment.userID = Trash::currentUserID();
    // unregister tries these in this order and uses the first that is an executable file.
    environment.registrationTools = {
        "/System/Library/Frameworks/CoreServices.framework/Versions/A/Frameworks/LaunchServices.framework/Versions/A/Support/lsregister",
        "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister",
    };
    return environment;
}

AppTeardown::AppTeardown(std::string home, const SafeFileDeleter& deleter, OperationLog& opLog,
                         std::shared_ptr<LoginItemManaging> loginItemService, OtherCopies otherCopies,
                         Environment environment)
    : home_(std::move(home)), deleter_(&deleter), opLog_(&opLog), loginItemService_(std::move(loginItemService)),
      otherCopies_(std::move(otherCopies)), environment_(std::move(environment)) {
    // An empty runner, as a caller-built Environment may have, falls back to the blocking runner
    // so every step can call it without checking.
    if (!environment_.runner) environment_.runner = ProcessRunner::blockingRunner();
}

std::future<AppTeardown::TeardownResult> AppTeardown::teardown(const AppInventory::AppInfo& app, bool dryRun) const {
    // The lambda copies app and dryRun but holds this by pointer, so the worker reads home_, the
    // service and the environment as they are when it runs.
    return std::async(std::launch::async, [this, app, dryRun] { return run(app, dryRun); });
}

AppTeardown::TeardownResult AppTeardown::run(const AppInventory::AppInfo& app, bool dryRun) const {
    TeardownResult result;
    // A callback returning any path at all counts as another copy; with no callback the full
    // teardown runs.
    if (otherCopies_ && !otherCopies_(app).empty()) {
        // The other copy shares the agents, helpers and login item: leave them.
        result.skippedBecauseOtherCopyInstalled = true;
    } else {
        unloadLaunchAgents(app, dryRun, result);
        bootOutHelpers(app, dryRun, result);
        removeLoginItem(app, dryRun, result);
    }
    // The tool is given this copy's own path, so this step runs even when another copy stays
    // installed.
    unregister(app, dryRun, result);
    writeSummary(app, dryRun, result);
    return result;
}

bool AppTeardown::matchesAgent(const std::string& plistPath, const std::optional<std::string>& bundleID,
                               const std::string& appPath) {
    // The cheap name test comes first: bundle ID "com.example.foo" matches a file named
    // "com.example.foo.plist" without reading it. An empty ID skips this test.
    if (bundleID && !bundleID->empty() && PathText::lastComponent(plistPath) == *bundleID + ".plist") return true;
    // Without an application path no program can be inside it, so only the name test applies.
    if (appPath.empty()) return false;
    // Reading is capped at the bundle-dictionary limit. An unreadable, oversized, unparsable or
    // non-dictionary file is never a match.
    auto bytes = readWholeFile(plistPath, BundleInfo::maximumInfoBytes);
    if (!bytes) return false;
    auto value = plist::read(std::string_view(*bytes));
    if (!value || !value->asDictionary()) return false;
    // A "Program" key pointing into the bundle is enough. Otherwise any single "ProgramArguments"
    // entry inside it decides, so a wrapper such as /bin/sh running a script from the bundle still
    // matches.
    if (const auto* program = value->find("Program"))
        if (const auto* text = program->asString(); text && isInsideApp(*text, appPath)) return true;
    const auto* arguments = value->find("ProgramArguments");
    if (arguments == nullptr) return false;
    const auto list = arguments->asStringList();
    if (!list) return false;
    for (const auto& argument : *list)
        if (isInsideApp(argument, appPath)) return true;
    return false;
}

bool AppTeardown::isReverseDNS(const std::string& id) {
    // Checking for a dot first also keeps front() and back() away from an empty string, since it
    // has no dot.
    if (id.find('.') == std::string::npos || id.front() == '.' || id.back() == '.') return false;
    size_t pieces = 0;
    size_t start = 0;
    // Using <= lets the piece after the last dot be read. Empty pieces from doubled dots are
    // skipped, so "com..foo" still counts two pieces.
    while (start <= id.size()) {
        size_t end = id.find('.', start);
        if (end == std::string::npos) end = id.size();
        const std::string_view piece(id.data() + start, end - start);
        if (!piece.empty()) {
            if (piece.find(' ') != std::string_view::npos) return false;
            ++pieces;
        }
        start = end + 1;
    }
    return pieces >= 2;
}

void AppTeardown::unloadLaunchAgents(const AppInventory::AppInfo& app, bool dryRun, TeardownResult& result) const {
    const std::string agents = PathText::join(home_, "Library/LaunchAgents");
    if (FileSystem::exists(agents)) {
        for (const auto& name : FileSystem::visibleNames(agents)) {
            const std::string path = PathText::join(agents, name);
            // Apple's own agents are never candidates, whatever they reference.
            if (PathText::pathExtension(name) != "plist" || name.starts_with("com.apple.")) continue;
            if (!matchesAgent(path, app.bundleID, app.url)) continue;
            if (dryRun) {
                result.launchAgentsUnloaded.emplace_back(path, true);
                continue;
            }
            // Booted out by file path in the user's GUI domain, e.g. "gui/501", with a 30-second
            // limit.
            const auto out = environment_.runner(
                "/bin/launchctl", {"bootout", "gui/" + std::to_string(environment_.userID), path}, 30);
            // An agent that was not loaded makes launchctl fail too; having run in time is what counts.
            const bool worked = !out.launchFailed && !out.timedOut;
            result.launchAgentsUnloaded.emplace_back(path, worked);
            if (!worked) result.errors.push_back("Failed to unload " + path);
        }
    }
    // Computer-wide agents and daemons are only listed in systemLaunchAgentsSkipped, never booted
    // out, and they are listed on dry runs as well.
    for (const char* folderName : {"LaunchAgents", "LaunchDaemons"}) {
        const std::string folder = PathText::join(environment_.library, folderName);
        if (!FileSystem::exists(folder)) continue;
        for (const auto& name : FileSystem::visibleNames(folder)) {
            const std::string path = PathText::join(folder, name);
            if (PathText::pathExtension(name) == "plist" && matchesAgent(path, app.bundleID, app.url))
                result.systemLaunchAgentsSkipped.push_back(path);
        }
    }
}

void AppTeardown::bootOutHelpers(const AppInventory::AppInfo& app, bool dryRun, TeardownResult& result) const {
    // folderInside refuses links along Contents/Library/LoginItems, so helpers are looked for only
    // in real folders of the bundle.
    auto folder = BundleInfo::folderInside(app.url, "Contents/Library/LoginItems");
    if (!folder) return;
    for (const auto& name : FileSystem::visibleNames(*folder)) {
        if (PathText::pathExtension(name) != "app") continue;
        auto id = BundleInfo::identifier(PathText::join(*folder, name));
        // Helpers without a readable reverse-DNS identifier, or with Apple's prefix, are passed
        // over without an error.
        if (!id || !isReverseDNS(*id) || id->starts_with("com.apple.")) continue;
        if (dryRun) {
            result.loginItemHelpersBootedOut.push_back(*id);
        } else if (loginItemService_ && loginItemService_->bootoutLoginItemHelper(*id)) {
            result.loginItemHelpersBootedOut.push_back(*id);
        } else {
            result.errors.push_back("Failed to bootout login-item helper " + *id);
        }
    }
}

void AppTeardown::removeLoginItem(const AppInventory::AppInfo& app, bool dryRun, TeardownResult& result) const {
    std::string name = app.name;
    // A bundle name "Foo.app" becomes "Foo". A name of just ".app" becomes empty, and the step
    // then does nothing.
    if (name.ends_with(".app")) name.resize(name.size() - 4);
    if (name.empty()) return;
    if (dryRun) {
        result.loginItemsRemoved.push_back(name);
    } else if (loginItemService_ && loginItemService_->removeLoginItemByName(name)) {
        result.loginItemsRemoved.push_back(name);
    }
}

void AppTeardown::unregister(const AppInventory::AppInfo& app, bool dryRun, TeardownResult& result) const {
    // Only paths ending in ".app" are unregistered. Anything else skips the step without an error.
    if (PathText::pathExtension(app.url) != "app") return;
    std::optional<std::string> tool;
    for (const auto& candidate : environment_.registrationTools) {
        if (isExecutableFile(candidate)) {
            tool = candidate;
            break;
        }
    }
    if (!tool) {
        // Linux has no Launch Services: the step reports that it could not run.
        result.errors.push_back("lsregister not found; skipped LaunchServices unregister");
        return;
    }
    // A dry run reports success as soon as a tool is found, without running it.
    if (dryRun) {
        result.unregisteredLaunchServices = true;
        return;
    }
    const auto out = environment_.runner(*tool, {"-u", app.url}, 30);
    // Only a failed start counts as an error. A non-zero exit or a timeout still sets
    // unregisteredLaunchServices.
    if (out.launchFailed) {
        result.errors.push_back("LaunchServices unregister failed: " + out.stderr);
        return;
    }
    result.unregisteredLaunchServices = true;
}

std::string AppTeardown::summary(const TeardownResult& result) {
    // Skipped system agents and the other-copy flag are not counted, and an unloaded agent counts
    // whether or not its bootout worked.
    return "agents=" + std::to_string(result.launchAgentsUnloaded.size()) +
           " helpers=" + std::to_string(result.loginItemHelpersBootedOut.size()) +
           " loginItems=" + std::to_string(result.loginItemsRemoved.size()) +
           " ls=" + (result.unregisteredLaunchServices ? "true" : "false") +
           " errors=" + std::to_string(result.errors.size());
}

void AppTeardown::writeSummary(const AppInventory::AppInfo& app, bool dryRun, const TeardownResult& result) const {
    OperationLog::Entry entry;
    entry.timestamp = std::chrono::system_clock::now();
    entry.action = action;
    entry.path = app.url;
    entry.sizeBytes = 0;
    entry.mode = OperationLog::Mode::trash;
    // Errors outrank the dry-run flag: a dry run on a system without lsregister is logged as
    // failed.
    entry.outcome = !result.errors.empty() ? OperationLog::Outcome::failed
                    : dryRun               ? OperationLog::Outcome::dryRun
                                           : OperationLog::Outcome::success;
    entry.dryRun = dryRun;
    entry.detail = summary(result);
    opLog_->append(std::move(entry));
}

}  // namespace vantrel
