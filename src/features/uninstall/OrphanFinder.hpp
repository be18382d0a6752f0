#pragma once
// Support folders, caches, preference files and similar items in the user's Library that belong to
// applications no longer installed. An item qualifies only when its name is a reverse-DNS bundle
// identifier that no installed, running or registered application has, it is not protected, and
// nothing in it changed for 90 days. Removes nothing; plans removal through the safe file deleter.

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/SafeFileDeleter.hpp"
#include "features/uninstall/AppInventory.hpp"

namespace vantrel {

class PathProtection;

class OrphanFinder {
public:
    using Timestamp = std::chrono::system_clock::time_point;

    struct Orphan {
        std::string url;
        std::string bundleID;
        Timestamp lastModified{};
        const std::string& id() const { return url; }
        bool operator==(const Orphan&) const = default;
    };

    // Folders below home/Library, searched in this order.
    static const std::vector<std::string>& searchSubdirectories();
    // Searched after them: the XDG places of `home` ($XDG_CONFIG_HOME, $XDG_CACHE_HOME,
    // $XDG_DATA_HOME, $XDG_STATE_HOME for the current home, their defaults below any other) and
    // flatpak's ~/.var/app. Only reverse-DNS names can be orphans there too: a plain folder name
    // (~/.config/foo) is too ambiguous to judge, and the desktop's own folders never are.
    static std::vector<std::string> linuxSearchFolders(const std::string& home);
    static constexpr std::chrono::seconds minimumAge{7'776'000};  // 90 days

    using IsRegistered = std::function<bool(const std::string& bundleID)>;

    // The orphans below `home`, sorted by identifier (user's locale, case ignored, stable). `installed`
    // defaults to allInstalledBundleIDs(). A stop request ends the search early with what was found.
    // `protection` null means the shared protection.
    static std::vector<Orphan> find(const std::string& home, const std::optional<std::set<std::string>>& installed,
                                    const IsRegistered& isRegistered, Timestamp now, std::stop_token stop = {},
                                    const PathProtection* protection = nullptr);
    static SafeFileDeleter::Plan plan(const std::vector<Orphan>& orphans, const SafeFileDeleter& deleter);

    // Identifiers of every listed application bundle, of the bundles embedded in them, and of every
    // running application.
    static std::set<std::string> allInstalledBundleIDs(const AppInventory& inventory = AppInventory::shared());
    static std::optional<std::string> bundleID(const std::string& entryName);
    static bool isOrphanCandidate(const std::string& bundleID, const std::set<std::string>& installed);
    // The newest modification date of the item and, for a folder, of everything below it; none for a
    // link, for anything unreadable on the way, or when `stop` is requested during the walk.
    static std::optional<Timestamp> latestModification(const std::string& url, std::stop_token stop = {});
};

}  // namespace vantrel
