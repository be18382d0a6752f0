#pragma once
// What an application leaves behind in the user's Library (support folders, caches, preferences,
// saved state, containers, cookies, per-host preferences, launch agents) and in the computer-wide
// launch folders, and the two removal plans of an uninstall: the bundle itself and its leftovers.
// Removal, the protection re-check and logging are the safe file deleter's.

#include <string>
#include <utility>
#include <vector>

#include "core/SafeFileDeleter.hpp"
#include "features/uninstall/AppInventory.hpp"

namespace vantrel {

class LeftoverFinder {
public:
    // Folders below the home's Library that are searched, in this order.
    static const std::vector<std::string>& librarySearchPaths();
    // Computer-wide launch folders, in this order.
    static const std::vector<std::string>& launchPaths();
    // The current user's Library/LaunchAgents.
    static std::vector<std::string> userLaunchPaths();
    // Suffixes that may follow an identifier and a dot.
    static const std::vector<std::string>& leftoverExtensions();
    // Folders inside a bundle and the extensions of the bundles looked for there.
    static const std::vector<std::pair<std::string, std::vector<std::string>>>& embeddedBundleLocations();

    struct UninstallPlan {
        SafeFileDeleter::Plan appPlan;
        SafeFileDeleter::Plan leftoverPlan;
    };
    // The bundle in category app; its leftovers in category leftover, unless another copy of the
    // application is installed (that copy still needs them) or it has no identifier.
    static UninstallPlan uninstallPlan(const AppInventory::AppInfo& app, const SafeFileDeleter& deleter,
                                       const AppInventory& inventory = AppInventory::shared());
    static UninstallPlan uninstallPlan(const AppInventory::AppInfo& app, const std::string& home,
                                       const SafeFileDeleter& deleter,
                                       const AppInventory& inventory = AppInventory::shared());

    // The leftovers below `home` of the identifier and the embedded identifiers, in the order found,
    // without protected ones. Protection is the deleter's (the shared one for the shared deleter);
    // nothing else of the deleter is used.
    static std::vector<std::string> findLeftovers(const std::string& bundleID, const std::string& home,
                                                  const SafeFileDeleter& deleter,
                                                  const std::vector<std::string>& embeddedBundleIDs);
    static std::vector<std::string> findLeftovers(const std::string& bundleID, const SafeFileDeleter& deleter);

    // Matching files in the computer-wide launch folders (given folders for tests).
    static std::vector<std::string> systemLevelLeftovers(const std::string& bundleID,
                                                         const std::vector<std::string>& embeddedBundleIDs);
    static std::vector<std::string> systemLevelLeftovers(const std::string& bundleID,
                                                         const std::vector<std::string>& embeddedBundleIDs,
                                                         const std::vector<std::string>& folders);

    // Identifiers of helpers, services and extensions inside the bundle.
    static std::vector<std::string> embeddedBundleIDs(const std::string& appURL);
    // Dotted, no empty piece, no space or "/", and neither system-critical nor endpoint security.
    static bool isUsableBundleID(const std::string& id);
};

}  // namespace vantrel
