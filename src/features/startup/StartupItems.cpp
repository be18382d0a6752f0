#include "features/startup/StartupItems.hpp"

#include <algorithm>
#include <cerrno>

#include "core/PathProtection.hpp"
#include "core/PathText.hpp"
#include "core/ScanCoverage.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/PropertyList.hpp"
#include "platform/TextCase.hpp"
#include "platform/Trash.hpp"

namespace vantrel {
namespace {

bool isPermissionRefusal(const Error& error) {
    const int number = error.posixNumber();
    return number == EACCES || number == EPERM;
}

}  // namespace

const char* StartupItems::text(Origin origin) {
    switch (origin) {
    case Origin::launchConfiguration: return "launchConfiguration";
    case Origin::autostartEntry: return "autostartEntry";
    case Origin::userUnit: return "userUnit";
    case Origin::systemUnit: return "systemUnit";
    }
    return "";
}

const char* StartupItems::text(Scope scope) {
    switch (scope) {
    case Scope::user: return "For You";
    case Scope::systemAgent: return "All Users";
    case Scope::systemDaemon: return "System";
    }
    return "";
}

std::optional<std::string> StartupItems::Item::owningAppName() const {
    if (!program) return std::nullopt;
    const auto found = program->find(".app/");
    if (found == std::string::npos) return std::nullopt;
    const std::string name = PathText::lastComponent(program->substr(0, found));
    if (name.empty()) return std::nullopt;
    return name;
}

StartupItems::StartupItems()
    : StartupItems(PathProtection::shared(), ProcessRunner::blockingRunner(), Trash::currentUserID()) {
    linuxSources_ = true;
}

StartupItems::StartupItems(const PathProtection& protection, ProcessRunner::Runner runner, uint32_t userID,
                           std::optional<StartupSources::Roots> roots)
    : protection_(&protection), runner_(std::move(runner)), userID_(userID), roots_(std::move(roots)),
      linuxSources_(roots_.has_value()) {}

StartupSources::Roots StartupItems::rootsFor(const std::string& home) const {
    return roots_ ? *roots_ : StartupSources::Roots::forHome(home);
}

std::vector<StartupItems::Item> StartupItems::scan(const std::string& home, const std::string& library,
                                                   ScanCoverageRecorder* coverage) const {
    const std::pair<std::string, Scope> folders[] = {
        {PathText::join(home, "Library/LaunchAgents"), Scope::user},
        {PathText::join(library, "LaunchAgents"), Scope::systemAgent},
        {PathText::join(library, "LaunchDaemons"), Scope::systemDaemon},
    };
    const std::string helperTools = PathText::join(library, "PrivilegedHelperTools");
    std::vector<Item> items;
    // The user's launch agents are looked for only in a home laid out as on macOS: a Library that
    // holds nothing but what earlier versions of this program kept there was made by us on a Linux
    // home, and its LaunchAgents were never there to miss.
    const bool userLibrary = Paths::hasMacOSLayout(home);
    const bool computerLibrary = FileSystem::exists(library);
    for (const auto& [folder, scope] : folders) {
        if (!(scope == Scope::user ? userLibrary : computerLibrary)) continue;
        auto entries = FileSystem::listDirectory(folder);
        if (!entries) {
            if (coverage) coverage->failed(folder, entries.error());
            continue;
        }
        if (coverage) coverage->checked(folder);
        for (const auto& entry : *entries) {
            if (entry.name.starts_with(".")) continue;
            if (PathText::pathExtension(entry.name) != "plist") continue;
            items.push_back(item(PathText::join(folder, entry.name), scope, helperTools, coverage));
        }
    }
    // A home laid out as on macOS keeps to the launch configurations; any other home is a Linux
    // desktop's, whose session and machine start what StartupSources lists.
    if (linuxSources_ && !Paths::hasMacOSLayout(home)) addLinuxItems(rootsFor(home), items, coverage);
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return TextCase::localizedCaseInsensitiveCompare(a.label, b.label) < 0; });
    return items;
}

void StartupItems::addLinuxItems(const StartupSources::Roots& roots, std::vector<Item>& items,
                                 ScanCoverageRecorder* coverage) const {
    const auto listing = StartupSources::list(roots);
    if (coverage) {
        for (const auto& folder : listing.checked) coverage->checked(folder);
        for (const auto& [folder, error] : listing.failures) coverage->failed(folder, error);
    }
    for (const auto& source : listing.sources) {
        Item item;
        item.url = source.path;
        item.displayName = source.displayName;
        item.program = source.program;
        item.unitFile = source.unitFile;
        switch (source.kind) {
        case StartupSources::Kind::autostartEntry:
            item.origin = Origin::autostartEntry;
            item.scope = source.userOwned ? Scope::user : Scope::systemAgent;
            item.label = PathText::deletingPathExtension(source.name);
            break;
        case StartupSources::Kind::userUnit:
            item.origin = Origin::userUnit;
            item.scope = source.userOwned ? Scope::user : Scope::systemAgent;
            item.label = source.name;
            break;
        case StartupSources::Kind::systemUnit:
            item.origin = Origin::systemUnit;
            item.scope = Scope::systemDaemon;
            item.label = source.name;
            break;
        }
        // Whatever the session or the machine enables starts with it.
        item.runsAtLoad = true;
        if (source.problem) {
            item.contentsUnreadable = source.permissionRefused;
            if (coverage && !source.permissionRefused) {
                // A file that reads but is no desktop entry is reported like a property list that is
                // no dictionary; a file that cannot be read with its own reason.
                if (source.problem->posixNumber() != 0)
                    coverage->failed(source.unitFile.value_or(source.path), *source.problem);
                else
                    coverage->record(source.path, ScanCoverage::Kind::unavailable, notADictionaryDetail);
            }
        }
        if (item.program && item.program->starts_with("/") && !item.program->starts_with("/Volumes/")) {
            auto target = FileSystem::statusFollowingLinks(*item.program);
            item.programMissing =
                !target && (target.error().posixNumber() == ENOENT || target.error().posixNumber() == ENOTDIR);
        }
        // The files of items for all users lie in protected system folders (/etc, /usr), yet hiding
        // an autostart entry for one user writes only in that user's folder; what removing such a
        // file would need is judged again by the safe file deleter, which refuses protected places.
        item.isProtected = protection_->isEndpointSecurityBundle(item.label) ||
                           (source.userOwned && protection_->shouldProtect(item.url));
        items.push_back(std::move(item));
    }
}

StartupItems::Item StartupItems::item(const std::string& url, Scope scope, const std::string& helperTools,
                                      ScanCoverageRecorder* coverage) const {
    Item item;
    item.url = url;
    item.scope = scope;

    plist::Dictionary dictionary;
    bool refusedPermission = false;
    auto bytes = readWholeFile(url, maximumFileBytes);
    Expected<plist::Value> parsed = bytes ? plist::read(std::string_view(*bytes)) : Expected<plist::Value>(bytes.error());
    if (parsed) {
        if (auto* dict = parsed->asDictionary()) {
            dictionary = std::move(*dict);
        } else if (coverage) {
            coverage->record(url, ScanCoverage::Kind::unavailable, notADictionaryDetail);
        }
    } else {
        refusedPermission = !bytes && isPermissionRefusal(bytes.error());
        // A file the user may not read is listed, not reported: that is how computer-wide items look.
        if (coverage && !refusedPermission) coverage->failed(url, parsed.error());
    }
    item.contentsUnreadable = dictionary.empty() && refusedPermission;

    auto text = [&](const char* key) -> std::optional<std::string> {
        auto found = dictionary.find(key);
        if (found == dictionary.end()) return std::nullopt;
        if (auto* s = found->second.asString()) return *s;
        return std::nullopt;
    };
    item.label = text("Label").value_or(PathText::deletingPathExtension(url));
    item.program = text("Program");
    if (!item.program) {
        auto found = dictionary.find("ProgramArguments");
        if (found != dictionary.end())
            if (auto list = found->second.asStringList(); list && !list->empty()) item.program = list->front();
    }

    if (item.program && item.program->starts_with("/") && !item.program->starts_with("/Volumes/")) {
        // Only a program that is really not there counts as missing, not one behind a folder the
        // user may not search.
        auto target = FileSystem::statusFollowingLinks(*item.program);
        item.programMissing = !target && (target.error().posixNumber() == ENOENT || target.error().posixNumber() == ENOTDIR);
    }

    if (scope != Scope::user && item.program && item.program->starts_with("/")) {
        const std::string folder = PathProtection::normalise(PathText::standardize(PathText::parent(*item.program)));
        const std::string tools = PathProtection::normalise(PathText::standardize(helperTools));
        if (folder == tools) {
            auto target = FileSystem::statusFollowingLinks(*item.program);
            auto own = FileSystem::status(*item.program);
            const bool isLink = own && own->isSymbolicLink();
            // Kept in standard form, so that two items naming one tool differently plan it once.
            if (target && target->isRegularFile() && !isLink) item.helperTool = PathText::standardize(*item.program);
        }
    }

    if (auto found = dictionary.find("RunAtLoad"); found != dictionary.end())
        if (auto* flag = found->second.asBool()) item.runsAtLoad = *flag;

    item.isProtected = item.label.starts_with("com.apple.") || PathText::lastComponent(url).starts_with("com.apple.") ||
                       protection_->isEndpointSecurityBundle(item.label) || protection_->shouldProtect(url);
    return item;
}

SafeFileDeleter::Plan StartupItems::removalPlan(const std::vector<Item>& items, bool helperEnabled,
                                                const SafeFileDeleter& deleter) const {
    std::vector<std::string> locations;
    std::vector<const Item*> kept;
    for (const auto& item : items) {
        if (!item.canRemove(helperEnabled)) continue;
        kept.push_back(&item);
        locations.push_back(item.url);
    }
    for (const Item* item : kept) {
        if (item->helperTool && std::find(locations.begin(), locations.end(), *item->helperTool) == locations.end())
            locations.push_back(*item->helperTool);
    }
    return deleter.preview(locations, SafeFileDeleter::Category::leftover, nullptr);
}

std::future<void> StartupItems::stop(const Item& item) const {
    if (item.scope != Scope::user || item.isProtected) {
        std::promise<void> done;
        done.set_value();
        return done.get_future();
    }
    // The outcome is ignored: a failed or timed-out unload leaves the agent as it was. Where there is
    // no launchctl (Linux) the runner reports a launch failure and nothing changes.
    return std::async(std::launch::async, [runner = runner_, uid = userID_, path = item.url] {
        (void)runner("/bin/launchctl", {"bootout", "gui/" + std::to_string(uid), path}, 20);
    });
}

bool StartupItems::canDisable(const Item& item) const {
    if (item.isProtected) return false;
    switch (item.origin) {
    case Origin::autostartEntry: return true;
    case Origin::userUnit: return item.scope == Scope::user;
    case Origin::launchConfiguration:
    case Origin::systemUnit: return false;
    }
    return false;
}

Expected<StartupItems::Disabled> StartupItems::disable(const Item& item, const SafeFileDeleter& deleter) const {
    if (item.isProtected) return Error::message(item.label + " is protected and is left running.");
    if (!canDisable(item))
        return Error::message(item.label + " starts for all users; only an administrator can take it out of startup.");
    const StartupSources::Roots roots = rootsFor(Paths::home());
    Disabled done;
    if (item.origin == Origin::autostartEntry && item.scope != Scope::user) {
        // The system's entry stays; a user entry of the same id with Hidden=true hides it for this
        // user only, as the autostart rules prescribe.
        auto written = StartupSources::writeHidingEntry(roots, PathText::lastComponent(item.url), item.displayName);
        if (!written) return written.error();
        done.hidingEntry = *written;
        return done;
    }

    // The user's own file goes to the Trash as its own session, so that putting it back enables it again.
    const auto plan = deleter.preview({item.url}, SafeFileDeleter::Category::leftover, nullptr);
    if (plan.items.empty()) return Error::message(item.url + " is protected or no longer there.");
    const Uuid session = Uuid::random();
    const auto result = deleter.execute(plan, SafeFileDeleter::Mode::trash, false, "startup.stop", session);
    if (result.succeeded != 1) {
        const std::string reason = result.failures.empty() ? std::string("it was not moved.") : result.failures.front().reason;
        return Error::message("Could not move " + item.url + " to the Trash: " + reason);
    }
    done.sessionID = session;

    if (item.origin == Origin::userUnit && StartupSources::userManagerRuns(roots)) {
        // The link is gone, so the unit no longer starts with the next session; stop the running one
        // now. Whether it was running does not matter.
        (void)runner_(StartupSources::systemctlPath, {"--user", "stop", PathText::lastComponent(item.url)}, 20);
        done.askedManagerToStop = true;
    }
    return done;
}

}  // namespace vantrel
