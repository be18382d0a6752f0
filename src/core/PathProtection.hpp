#pragma once
// Decides which locations must never be removed, moved or trashed, whatever a scanner proposed or a
// user selected: operating-system locations and the fixed folders of the home, the user's exclusions
// and the administrator's protected paths, anything belonging to endpoint-security or
// device-management software (recognised by bundle-identifier prefixes anywhere in a path), and, for
// application-level decisions, system-critical bundle identifiers. Path rules compare lower-cased
// text, because the default file system of the product's home platform ignores letter case.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Expected.hpp"
#include "platform/FileSystem.hpp"

namespace vantrel {

class PathProtection {
public:
    using PathList = std::function<std::vector<std::string>()>;
    using DirectoryLister = std::function<Expected<std::vector<FileSystem::DirectoryEntry>>(const std::string&)>;
    // The platform listing that does not follow a link named as the folder.
    static Expected<std::vector<FileSystem::DirectoryEntry>> listItself(const std::string& folder) {
        return FileSystem::listDirectory(folder, FileSystem::RootLink::refuse);
    }

    // `home` is normalised (after standardising) and stored; its real path, with links resolved, is
    // taken once here and protected like the home itself. `exclusions` defaults to
    // ExclusionStore::shared().normalisedPaths(); `extraBundlePrefixes` to the administrator's
    // "ProtectedBundlePrefixes" (forced values only). Both are called on every check, so changes
    // take effect without rebuilding the record.
    explicit PathProtection(const std::string& home, PathList exclusions = {}, PathList extraBundlePrefixes = {});

    // Built once, on first use, for the current user's home with the default sources.
    static const PathProtection& shared();

    // The canonical text form of a path: trailing "/" removed ("/" stays), and "/private/var",
    // "/private/tmp", "/private/etc" (alone or followed by "/") shortened by their "/private" part.
    // Callers standardise first; "." and ".." are not handled here.
    static std::string normalise(std::string_view path);

    // True when the item must never be touched: its standardised path is judged first, then the
    // path with every symbolic link resolved (a link into a protected place is protected). No file
    // access beyond resolving links.
    bool shouldProtect(const std::string& path) const;
    bool isSystemCriticalBundle(std::string_view bundleID) const;
    bool isEndpointSecurityBundle(std::string_view bundleID) const;
    bool isEndpointSecurityPath(const std::string& path) const;
    // Looks two levels into `folder` (at most 2,000 entries per listing) for an item whose name
    // marks endpoint-security software. A folder that cannot be listed contains nothing, and a link
    // is judged as itself, not by what it leads to.
    bool containsEndpointSecurityItem(const std::string& folder, const DirectoryLister& list = listItself) const;

    // A group-container name that starts with a ten-character developer team identifier
    // ("ABCDE12345.com.vendor.agent") without that identifier; any other name unchanged.
    static std::string strippingTeamID(std::string_view name);
    // An identifier against one pattern: exact and case-sensitive without "*"; a "*" matches any run
    // of characters.
    static bool matches(std::string_view identifier, std::string_view pattern);

    const std::string& home() const { return home_; }
    const std::vector<std::string>& systemCriticalBundles() const { return systemCriticalBundles_; }

    // The fixed tables, exactly as they are listed (the path rules use lower-cased copies).
    static const std::vector<std::string>& protectedContainers();
    static const std::vector<std::string>& protectedSubtrees();
    static const std::vector<std::string>& protectedHomeContainers();
    static const std::vector<std::string>& protectedHomeSubtrees();
    static const std::vector<std::string>& endpointSecurityBundlePrefixes();
    static const std::vector<std::string>& defaultSystemCriticalBundles();

    static constexpr size_t listingLimit = 2000;

private:
    bool isProtected(const std::string& normalisedPath) const;
    bool hasEndpointSecurityComponent(std::string_view path) const;
    std::vector<std::string> bundlePrefixes() const;

    std::string home_;
    std::string homeLower_;
    // The home with its links resolved when it was stored (equal to homeLower_ when no link is involved).
    std::string resolvedHomeLower_;
    PathList exclusions_;
    PathList extraBundlePrefixes_;
    std::vector<std::string> systemCriticalBundles_;
};

}  // namespace vantrel
