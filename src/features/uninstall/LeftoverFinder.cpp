/*
 * Finds what an application leaves behind and builds the two removal plans of its uninstall. Every
 * search starts from the bundle identifier plus the identifiers of bundles embedded in it,
 * filtered by isUsableBundleID, and matches them against directory listings by entry name alone:
 * exact names, a name plus a listed suffix, prefixed group containers, per-host preference files
 * and launch plists. findLeftovers covers the home Library and drops protected paths only after
 * collecting. systemLevelLeftovers covers the computer-wide launch folders. uninstallPlan passes
 * the bundle, and findLeftovers' result when no other copy is installed, to the deleter's preview.
 */
#include "features/uninstall/LeftoverFinder.hpp"

#include <algorithm>
#include <set>

#include "core/PathProtection.hpp"
#include "core/PathText.hpp"
#include "features/uninstall/BundleInfo.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"

namespace vantrel {
namespace {

// The main identifier comes first, then the embedded ones in their given order. An embedded
// identifier equal to the main one is kept twice here; the callers' matching tolerates that.
std::vector<std::string> usableIDs(const std::string& bundleID, const std::vector<std::string>& embedded) {
    std::vector<std::string> ids;
    if (LeftoverFinder::isUsableBundleID(bundleID)) ids.push_back(bundleID);
    for (const auto& id : embedded)
        if (LeftoverFinder::isUsableBundleID(id)) ids.push_back(id);
    return ids;
}

// Both letter cases count, so upper- and lower-case hexadecimal are accepted alike.
bool isHexOrDash(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool matchesLibraryEntry(const std::string& name, const std::string& id, bool inGroupContainers) {
    if (name == id) return true;
    // The size test leaves a non-empty rest after "id.". The whole rest must equal one listed
    // suffix: for id "com.example.app", "com.example.app.plist.lockfile" matches through
    // "plist.lockfile", but "com.example.app.helper" does not.
    if (name.size() > id.size() + 1 && name.starts_with(id) && name[id.size()] == '.') {
        const std::string rest = name.substr(id.size() + 1);
        const auto& extensions = LeftoverFinder::leftoverExtensions();
        if (std::find(extensions.begin(), extensions.end(), rest) != extensions.end()) return true;
    }
    if (inGroupContainers) {
        std::string stripped = PathProtection::strippingTeamID(name);
        if (stripped.starts_with("group.")) stripped.erase(0, 6);
        // A name only matches here when stripping changed it; an unchanged name equal to the
        // identifier was already accepted by the first test.
        if (stripped != name && stripped == id) return true;
    }
    return false;
}

bool matchesByHostEntry(const std::string& name, const std::string& id) {
    const std::string suffix = ".plist";
    // Accepts only names of the form id + "." + middle + ".plist".
    if (!name.starts_with(id + ".") || !name.ends_with(suffix)) return false;
    // Rejects names where the prefix and the suffix overlap or meet with nothing between them,
    // such as "com.example.app.plist", whose length is one less than the bound.
    if (name.size() <= id.size() + 1 + suffix.size()) return false;
    const std::string middle = name.substr(id.size() + 1, name.size() - id.size() - 1 - suffix.size());
    // For example, "com.example.app.0123456789AB.plist" has a 12-character middle and matches. A
    // middle of 11 characters, or one containing any other letter, does not.
    return middle.size() >= 12 && std::all_of(middle.begin(), middle.end(), isHexOrDash);
}

}  // namespace

// The order of this table is the order in which findLeftovers reports matches.
const std::vector<std::string>& LeftoverFinder::librarySearchPaths() {
    static const std::vector<std::string> table{"Application Support", "Caches", "Preferences", "Logs",
                                                "Saved Application State", "HTTPStorages", "WebKit", "Containers",
                                                "Group Containers", "Application Scripts", "Cookies"};
    return table;
}

const std::vector<std::string>& LeftoverFinder::launchPaths() {
    static const std::vector<std::string> table{"/Library/LaunchDaemons", "/Library/LaunchAgents",
                                                "/Library/PrivilegedHelperTools"};
    return table;
}

std::vector<std::string> LeftoverFinder::userLaunchPaths() { return {PathText::join(Paths::home(), "Library/LaunchAgents")}; }

const std::vector<std::string>& LeftoverFinder::leftoverExtensions() {
    static const std::vector<std::string> table{"plist", "savedState", "binarycookies", "json", "db", "sqlite",
                                                "log", "lockfile", "plist.lockfile", "sfl2", "sfl3"};
    return table;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& LeftoverFinder::embeddedBundleLocations() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table{
        {"Contents/Library/LoginItems", {"app"}},
        {"Contents/XPCServices", {"xpc"}},
        {"Contents/PlugIns", {"appex", "plugin"}},
        {"Contents/Helpers", {"app"}},
        {"Contents/Frameworks", {"app"}},
        {"Contents/Library/LaunchServices", {"app"}},
    };
    return table;
}

// Splits at each dot. Every piece must be non-empty and free of spaces and "/", so "", "com..app"
// and "com.app." all fail.
bool LeftoverFinder::isUsableBundleID(const std::string& id) {
    size_t pieces = 0;
    size_t start = 0;
    while (true) {
        // find returns npos for the last piece; clamping it to the size makes that piece run to
        // the end.
        const size_t end = std::min(id.find('.', start), id.size());
        const std::string_view piece(id.data() + start, end - start);
        if (piece.empty() || piece.find(' ') != std::string_view::npos || piece.find('/') != std::string_view::npos)
            return false;
        ++pieces;
        if (end == id.size()) break;
        start = end + 1;
    }
    // A single piece such as "app" is rejected, even though each piece passed.
    if (pieces < 2) return false;
    const auto& protection = PathProtection::shared();
    return !protection.isSystemCriticalBundle(id) && !protection.isEndpointSecurityBundle(id);
}

std::vector<std::string> LeftoverFinder::embeddedBundleIDs(const std::string& appURL) {
    std::vector<std::string> ids;
    for (const auto& [relative, extensions] : embeddedBundleLocations()) {
        // Only real folders inside the bundle are searched; a link may lead anywhere.
        auto folder = BundleInfo::folderInside(appURL, relative);
        // A location that is absent, or not a real folder inside the bundle, is skipped.
        if (!folder) continue;
        for (const auto& name : FileSystem::visibleNames(*folder)) {
            const std::string extension = PathText::pathExtension(name);
            if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) continue;
            auto id = BundleInfo::identifier(PathText::join(*folder, name));
            // Bundles with no readable identifier, Apple's own identifiers and unusable
            // identifiers are skipped.
            if (!id || id->starts_with("com.apple.") || !isUsableBundleID(*id)) continue;
            // Duplicates are dropped while first-seen order is kept, so a helper found in two
            // locations is listed once.
            if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
        }
    }
    return ids;
}

std::vector<std::string> LeftoverFinder::findLeftovers(const std::string& bundleID, const std::string& home,
                                                       const SafeFileDeleter& deleter,
                                                       const std::vector<std::string>& embeddedBundleIDs) {
    const auto ids = usableIDs(bundleID, embeddedBundleIDs);
    // No usable identifier means nothing is searched, rather than matching arbitrary names.
    if (ids.empty()) return {};
    std::set<std::string> taken;
    std::vector<std::string> result;
    auto take = [&](const std::string& path) {
        // The set keeps each path once, and the vector keeps the order in which paths were first
        // found.
        if (taken.insert(path).second) result.push_back(path);
    };
    const std::string library = PathText::join(home, "Library");
    for (const auto& folderName : librarySearchPaths()) {
        const std::string folder = PathText::join(library, folderName);
        const bool groupContainers = folderName == "Group Containers";
        for (const auto& name : FileSystem::visibleNames(folder)) {
            for (const auto& id : ids) {
                if (matchesLibraryEntry(name, id, groupContainers)) {
                    take(PathText::join(folder, name));
                    // One matching identifier is enough; later identifiers would only produce the
                    // same path again.
                    break;
                }
            }
        }
    }
    const std::string byHost = PathText::join(library, "Preferences/ByHost");
    for (const auto& name : FileSystem::visibleNames(byHost)) {
        for (const auto& id : ids) {
            if (matchesByHostEntry(name, id)) {
                take(PathText::join(byHost, name));
                break;
            }
        }
    }
    // Launch agents match only as exactly identifier + ".plist", with none of the other suffixes.
    const std::string agents = PathText::join(library, "LaunchAgents");
    for (const auto& name : FileSystem::visibleNames(agents)) {
        if (std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return name == id + ".plist"; }))
            take(PathText::join(agents, name));
    }
    // Protection is judged on the full paths after every search, using the deleter's own rules.
    std::erase_if(result, [&](const std::string& path) { return deleter.protection().shouldProtect(path); });
    return result;
}

std::vector<std::string> LeftoverFinder::findLeftovers(const std::string& bundleID, const SafeFileDeleter& deleter) {
    // Uses the current home and no embedded identifiers.
    return findLeftovers(bundleID, Paths::home(), deleter, {});
}

std::vector<std::string> LeftoverFinder::systemLevelLeftovers(const std::string& bundleID,
                                                              const std::vector<std::string>& embeddedBundleIDs) {
    return systemLevelLeftovers(bundleID, embeddedBundleIDs, launchPaths());
}

std::vector<std::string> LeftoverFinder::systemLevelLeftovers(const std::string& bundleID,
                                                              const std::vector<std::string>& embeddedBundleIDs,
                                                              const std::vector<std::string>& folders) {
    const auto ids = usableIDs(bundleID, embeddedBundleIDs);
    if (ids.empty()) return {};
    std::vector<std::string> result;
    for (const auto& folder : folders) {
        for (const auto& name : FileSystem::visibleNames(folder)) {
            // Only the exact identifier or identifier + ".plist" matches. Paths are listed folder
            // by folder, in the order the folders are given.
            if (std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return name == id || name == id + ".plist"; }))
                result.push_back(PathText::join(folder, name));
        }
    }
    return result;
}

LeftoverFinder::UninstallPlan LeftoverFinder::uninstallPlan(const AppInventory::AppInfo& app, const SafeFileDeleter& deleter,
                                                            const AppInventory& inventory) {
    return uninstallPlan(app, Paths::home(), deleter, inventory);
}

LeftoverFinder::UninstallPlan LeftoverFinder::uninstallPlan(const AppInventory::AppInfo& app, const std::string& home,
                                                            const SafeFileDeleter& deleter, const AppInventory& inventory) {
    // The bundle is always planned, whatever happens to its leftovers.
    auto appPlan = deleter.preview({app.url}, SafeFileDeleter::Category::app, nullptr);
    std::vector<std::string> leftovers;
    // Another installed copy still uses the support files, so they stay.
    if (app.bundleID && inventory.otherCopies(app).empty())
        leftovers = findLeftovers(*app.bundleID, home, deleter, embeddedBundleIDs(app.url));
    // With no identifier, or with another copy installed, this previews an empty list.
    auto leftoverPlan = deleter.preview(leftovers, SafeFileDeleter::Category::leftover, nullptr);
    return {std::move(appPlan), std::move(leftoverPlan)};
}

}  // namespace vantrel
