/*
 * Scans the user's Library subfolders and then the Linux data folders. It looks for entries whose
 * names, less one leftover extension, form a reverse-DNS identifier, and reports those that belong
 * to no known application and have not changed within minimumAge. find drives the pass: it gathers
 * the known identifiers, applies the name tests in bundleID and isOrphanCandidate, then the
 * registration callback and the protection rules. Only after all of these does it walk the item
 * with latestModification. plan turns the result into a leftover-category preview of the deleter.
 */
#include "features/uninstall/OrphanFinder.hpp"

#include <algorithm>

#include "core/PathProtection.hpp"
#include "core/PathText.hpp"
#include "features/uninstall/BundleInfo.hpp"
#include "features/uninstall/DesktopAppRemoval.hpp"
#include "features/uninstall/LeftoverFinder.hpp"
#include "platform/FileSystem.hpp"
#include "platform/ProcessList.hpp"
#include "platform/TextCase.hpp"

namespace vantrel {
namespace {

// Plain ASCII ranges, independent of the locale.
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

// The leftover extensions, longest first, so "plist.lockfile" is tried before "lockfile".
const std::vector<std::string>& extensionsLongestFirst() {
    // Built once. The stable sort keeps the table order among extensions of equal length.
    static const std::vector<std::string> sorted = [] {
        auto list = LeftoverFinder::leftoverExtensions();
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        return list;
    }();
    return sorted;
}

}  // namespace

const std::vector<std::string>& OrphanFinder::searchSubdirectories() {
    static const std::vector<std::string> table{"Application Support", "Caches", "Preferences", "Saved Application State",
                                                "HTTPStorages", "WebKit", "Logs"};
    return table;
}

std::optional<std::string> OrphanFinder::bundleID(const std::string& entryName) {
    std::string name = entryName;
    for (const auto& extension : extensionsLongestFirst()) {
        const std::string suffix = "." + extension;
        // At most one extension is removed, and only when something precedes it. So
        // "com.example.app.plist.lockfile" becomes "com.example.app", while a name that is only
        // ".plist" stays as it is.
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            name.resize(name.size() - suffix.size());
            break;
        }
    }
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = std::min(name.find('.', start), name.size());
        parts.emplace_back(name.data() + start, end - start);
        if (end == name.size()) break;
        start = end + 1;
    }
    // At least three pieces are required: "org.example.plist" shortens to "org.example" and is
    // rejected. So is "com.example.db", because its last piece is taken for an extension.
    if (parts.size() < 3) return std::nullopt;
    // Identifiers are plain ASCII by the bundle rules: letters, digits, "-" and "_" between the dots.
    for (const auto& part : parts) {
        if (part.empty()) return std::nullopt;
        for (char c : part)
            if (!isASCIILetter(c) && !isASCIIDigit(c) && c != '-' && c != '_') return std::nullopt;
    }
    // The first piece must be two or more letters, so "1x.example.app" and "x.example.app" fail.
    if (parts[0].size() < 2 || !std::all_of(parts[0].begin(), parts[0].end(), isASCIILetter)) return std::nullopt;
    return name;
}

bool OrphanFinder::isOrphanCandidate(const std::string& bundleID, const std::set<std::string>& installed) {
    if (!LeftoverFinder::isUsableBundleID(bundleID)) return false;
    // All comparisons ignore ASCII case.
    const std::string lower = TextCase::lowercased(bundleID);
    if (lower.starts_with("com.apple.")) return false;
    for (const auto& id : installed) {
        const std::string installedLower = TextCase::lowercased(id);
        // Items of an installed application's helpers and extensions carry its identifier as a prefix.
        if (lower == installedLower || lower.starts_with(installedLower + ".")) return false;
    }
    return true;
}

std::optional<OrphanFinder::Timestamp> OrphanFinder::latestModification(const std::string& url, std::stop_token stop) {
    auto status = FileSystem::status(url);
    // Links are never followed or judged. A missing or unreadable item yields none.
    if (!status || status->isSymbolicLink()) return std::nullopt;
    if (!status->isDirectory()) return status->modified;
    Timestamp newest = status->modified;
    bool incomplete = false;
    size_t visited = 0;
    FileSystem::WalkOptions options;
    auto walked = FileSystem::walkTree(
        url, options,
        [&](const FileSystem::WalkEntry& entry) {
            // The stop token is checked only on every 256th entry, to keep the walk cheap.
            if ((++visited & 255) == 0 && stop.stop_requested()) {
                incomplete = true;
                return FileSystem::WalkAction::stop;
            }
            // Entries without status information do not take part in the newest date.
            if (entry.info && entry.info->modified > newest) newest = entry.info->modified;
            return FileSystem::WalkAction::proceed;
        },
        [&](std::string_view, const Error&) {
            // One entry that cannot be read is enough to leave the whole item alone.
            incomplete = true;
            return false;
        });
    // A stop request arriving after the last check still discards the walked result.
    if (!walked || incomplete || stop.stop_requested()) return std::nullopt;
    return newest;
}

std::vector<OrphanFinder::Orphan> OrphanFinder::find(const std::string& home,
                                                     const std::optional<std::set<std::string>>& installed,
                                                     const IsRegistered& isRegistered, Timestamp now,
                                                     std::stop_token stop, const PathProtection* protection) {
    // The known set is computed only when the caller gives none.
    const std::set<std::string> known = installed ? *installed : allInstalledBundleIDs();
    const PathProtection& rules = protection ? *protection : PathProtection::shared();
    // An item counts only when its newest change is strictly before this point. A change exactly
    // 90 days before `now` is too recent.
    const Timestamp cutoff = now - minimumAge;
    std::vector<Orphan> orphans;
    std::vector<std::string> folders;
    for (const auto& subdirectory : searchSubdirectories()) folders.push_back(PathText::join(home, "Library/" + subdirectory));
    for (auto& folder : linuxSearchFolders(home)) folders.push_back(std::move(folder));
    for (const auto& folder : folders) {
        // The stop token is checked before each folder. Inside a folder, a stopped walk drops
        // directories, but plain files still get their own dates and can still be added.
        if (stop.stop_requested()) break;
        auto entries = FileSystem::listDirectory(folder);
        // A folder that cannot be listed is skipped.
        if (!entries) continue;
        for (const auto& entry : *entries) {
            if (entry.name.starts_with(".")) continue;
            // The desktop's own folders belong to no application, whatever their names.
            if (DesktopApplications::belongsToDesktop(entry.name)) continue;
            const auto id = bundleID(entry.name);
            // The name tests come first because they are cheap and need no file access.
            if (!id || !isOrphanCandidate(*id, known)) continue;
            if (isRegistered && isRegistered(*id)) continue;
            const std::string path = PathText::join(folder, entry.name);
            // Protection is checked before the walk, so protected trees are never traversed.
            if (rules.shouldProtect(path)) continue;
            const auto modified = latestModification(path, stop);
            // An item whose date cannot be established is left alone, as is one that changed too
            // recently.
            if (!modified || *modified >= cutoff) continue;
            orphans.push_back({path, *id, *modified});
        }
    }
    // Stable, so items with equal identifiers keep the order of the folders they came from.
    std::stable_sort(orphans.begin(), orphans.end(), [](const Orphan& a, const Orphan& b) {
        return TextCase::localizedCaseInsensitiveCompare(a.bundleID, b.bundleID) < 0;
    });
    return orphans;
}

std::vector<std::string> OrphanFinder::linuxSearchFolders(const std::string& home) {
    const auto places = DesktopAppRemoval::Places::of(home);
    // The XDG places, then flatpak's per-application data below the home.
    return {places.configHome, places.cacheHome, places.dataHome, places.stateHome, PathText::join(home, ".var/app")};
}

SafeFileDeleter::Plan OrphanFinder::plan(const std::vector<Orphan>& orphans, const SafeFileDeleter& deleter) {
    std::vector<std::string> urls;
    urls.reserve(orphans.size());
    // Order follows the given orphans.
    for (const auto& orphan : orphans) urls.push_back(orphan.url);
    return deleter.preview(urls, SafeFileDeleter::Category::leftover, nullptr);
}

std::set<std::string> OrphanFinder::allInstalledBundleIDs(const AppInventory& inventory) {
    std::set<std::string> ids;
    // Each listed bundle adds its own identifier and the identifiers of its embedded helpers, so
    // their leftovers are not taken for orphans.
    for (const auto& bundle : inventory.appBundleURLs(nullptr)) {
        if (auto id = BundleInfo::identifier(bundle)) ids.insert(*id);
        for (auto& embedded : LeftoverFinder::embeddedBundleIDs(bundle)) ids.insert(std::move(embedded));
    }
    if (inventory.sources().runningApplications)
        for (const auto& running : inventory.sources().runningApplications())
            if (running.bundleID) ids.insert(*running.bundleID);
    // A Linux desktop's applications: their desktop-file ids (shown or not) and every installed
    // flatpak's application ID. A running flatpak is always an installed one.
    if (inventory.sources().desktop)
        for (auto id : inventory.sources().desktop->installedIdentifiers()) ids.insert(std::move(id));
    // No application bundles run on Linux; this set is empty here and kept for other platforms.
    for (auto id : ProcessList::runningApplicationBundleIDs()) ids.insert(std::move(id));
    // Identifiers differing only in case are kept separately here. isOrphanCandidate compares them
    // lowercased anyway.
    return ids;
}

}  // namespace vantrel
