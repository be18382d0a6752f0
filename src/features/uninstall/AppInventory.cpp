/*
 * Lists installed applications, as AppInfo records, from two places: `.app` folders in the source
 * roots and their direct sub-folders, and the desktop's menu applications when a desktop source is
 * set. `scan` collects bundle paths with `appBundleURLs`, inspects them in parallel, appends the
 * desktop applications and sorts everything by name. The other methods answer questions about one
 * AppInfo from the same Sources: whether it is this program or protected, which processes run it,
 * which other bundles share its identifier, and how much disk a list occupies. Sources is fixed at
 * construction, and `shared` builds one inventory over `systemSources`.
 */
#include "features/uninstall/AppInventory.hpp"

#include <algorithm>
#include <set>

#include "core/ConcurrentMap.hpp"
#include "core/SaturatingMath.hpp"
#include "core/PathProtection.hpp"
#include "core/PathText.hpp"
#include "core/SafeFileDeleter.hpp"
#include "core/ScanCoverage.hpp"
#include "features/uninstall/BundleInfo.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/ProcessIdentity.hpp"
#include "platform/TextCase.hpp"
#include "platform/Trash.hpp"

namespace vantrel {
namespace {

bool isHidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

}  // namespace

// runningApplications and lastUsedDate stay empty and protection stays null, so the inventory
// falls back to PathProtection::shared().
AppInventory::Sources AppInventory::systemSources() {
    Sources sources;
    sources.roots = {"/Applications", PathText::join(Paths::home(), "Applications")};
    sources.currentUserID = Trash::currentUserID();
    // Set only when the running executable sits inside a `.app` folder, which lets
    // protectionReason recognise this program.
    if (auto exe = ProcessIdentity::executablePath()) sources.mainBundlePath = enclosingBundle(*exe);
    sources.missingRootsAreIssues = false;
    sources.desktop = std::make_shared<const DesktopApplications>();
    return sources;
}

AppInventory::AppInventory(Sources sources) : sources_(std::move(sources)) {}

const AppInventory& AppInventory::shared() {
    // A function-local static: built on the first call, once, even when first calls overlap.
    static const AppInventory instance;
    return instance;
}

const PathProtection& AppInventory::protection() const {
    return sources_.protection != nullptr ? *sources_.protection : PathProtection::shared();
}

// Example: for "/A/Foo.app/Contents/Helpers/Bar.app/Contents/MacOS/Bar", the first ".app/" gives
// "/A/Foo.app". Its last component, "Foo.app", is longer than 4 characters, so that path is
// returned.
std::optional<std::string> AppInventory::enclosingBundle(const std::string& executablePath) {
    const std::string path = PathText::standardize(executablePath);
    // The outermost bundle: a helper inside Foo.app/Contents/Helpers/Bar.app belongs to Foo.app.
    size_t searchFrom = 0;
    while (true) {
        const size_t found = path.find(".app/", searchFrom);
        if (found == std::string::npos) return std::nullopt;
        const std::string candidate = path.substr(0, found + 4);
        // A component that is only ".app" has no name before the extension; the search resumes one
        // character later, looking for the next ".app/".
        if (PathText::lastComponent(candidate).size() > 4) return candidate;
        searchFrom = found + 1;
    }
}

std::vector<std::string> AppInventory::appBundleURLs(ScanCoverageRecorder* coverage) const {
    std::vector<std::string> bundles;
    for (const auto& root : sources_.roots) {
        auto entries = FileSystem::listDirectory(root);
        if (!entries) {
            // When missing roots are not issues, a missing root is skipped silently. A root that
            // exists but cannot be listed is always recorded as failed.
            if (!sources_.missingRootsAreIssues && !FileSystem::exists(root)) continue;
            if (coverage) coverage->failed(root, entries.error());
            continue;
        }
        if (coverage) coverage->checked(root);
        for (const auto& entry : *entries) {
            if (isHidden(entry.name)) continue;
            const std::string path = PathText::join(root, entry.name);
            // An entry named `*.app` is taken as a bundle whatever its kind.
            if (PathText::pathExtension(entry.name) == "app") {
                bundles.push_back(path);
                continue;
            }
            // One level of sub-folders (Utilities and the like); links to folders are not followed.
            if (entry.kind != FileSystem::EntryKind::directory) continue;
            // A failure to list a sub-folder is always recorded, whatever missingRootsAreIssues
            // says.
            auto inner = FileSystem::listDirectory(path);
            if (!inner) {
                if (coverage) coverage->failed(path, inner.error());
                continue;
            }
            for (const auto& innerEntry : *inner) {
                if (isHidden(innerEntry.name)) continue;
                // Only `.app` names are taken inside a sub-folder; folders found there are not
                // entered.
                if (PathText::pathExtension(innerEntry.name) == "app") bundles.push_back(PathText::join(path, innerEntry.name));
            }
        }
    }
    return bundles;
}

AppInventory::AppInfo AppInventory::inspect(const std::string& url, const SafeFileDeleter& deleter,
                                            ScanCoverageRecorder* coverage,
                                            const std::function<bool()>& shouldContinue) const {
    AppInfo app;
    app.id = url;
    app.url = url;
    std::optional<std::string> name;
    if (const auto info = BundleInfo::read(url)) {
        name = BundleInfo::text(*info, "CFBundleDisplayName");
        if (!name) name = BundleInfo::text(*info, "CFBundleName");
        app.bundleID = BundleInfo::identifier(*info);
        app.version = BundleInfo::text(*info, "CFBundleShortVersionString");
    }
    app.name = name ? *name : PathText::deletingPathExtension(url);
    app.sizeBytes = deleter.directorySize(url, coverage, shouldContinue);
    if (auto status = FileSystem::status(url)) {
        app.lastModified = status->modified;
        // Administrator rights are needed when the bundle belongs to another user. When the status
        // cannot be read, this stays false and there is no lastModified.
        app.requiresAdministrator = status->ownerID != sources_.currentUserID;
    }
    // App Store origin is judged only by whether the receipt file exists inside the bundle.
    app.isAppStore = FileSystem::exists(PathText::join(url, "Contents/_MASReceipt/receipt"));
    // Linux keeps no metadata index with last-used dates: without an injected source there is none.
    if (sources_.lastUsedDate) app.lastUsed = sources_.lastUsedDate(url);
    return app;
}

std::vector<AppInventory::AppInfo> AppInventory::scan(const SafeFileDeleter& deleter, ScanCoverageRecorder* coverage,
                                                      const std::function<bool()>& shouldContinue) const {
    const auto bundles = appBundleURLs(coverage);
    auto results = concurrentMap(bundles, [&](const std::string& url) -> std::optional<AppInfo> {
        // A bundle skipped after cancellation yields nullopt and is dropped below, so a cancelled
        // scan returns a partial list.
        if (shouldContinue && !shouldContinue()) return std::nullopt;
        return inspect(url, deleter, coverage, shouldContinue);
    });
    std::vector<AppInfo> apps;
    apps.reserve(results.size());
    for (auto& result : results)
        if (result) apps.push_back(std::move(*result));
    // Desktop applications are added only when the scan was not cancelled during the bundle pass.
    if (!shouldContinue || shouldContinue())
        for (auto& app : desktopApplications(coverage)) apps.push_back(std::move(app));
    // For equal names, the stable sort keeps the appended order, so bundles stay ahead of desktop
    // applications.
    std::stable_sort(apps.begin(), apps.end(),
                     [](const AppInfo& a, const AppInfo& b) { return TextCase::localizedCaseInsensitiveCompare(a.name, b.name) < 0; });
    return apps;
}

// Example: two menu entries from the same system package "foo" share one key and count once. Two
// bundles count once only when their paths match exactly, so each separate copy adds its own size.
int64_t AppInventory::footprintBytes(const std::vector<AppInfo>& apps) {
    int64_t total = 0;
    std::set<std::string> counted;
    for (const auto& app : apps) {
        const auto& desktop = app.desktopApplication;
        const std::string key = desktop ? std::string(DesktopApplications::toString(desktop->origin)) +
                                              (desktop->userInstallation ? ":user:" : ":system:") + desktop->package
                                        : "bundle:" + app.url;
        // Each size is added only for the first record with that key, using saturatingAdd.
        if (counted.insert(key).second) total = saturatingAdd(total, app.sizeBytes);
    }
    return total;
}

// Size and administrator needs come from the installer's figures, not from measuring the location.
// isAppStore stays false and lastUsed stays empty.
AppInventory::AppInfo AppInventory::appInfo(const DesktopApplications::Application& application) {
    AppInfo app;
    app.id = application.location;
    app.url = application.location;
    app.name = application.entry.name;
    app.bundleID = application.identifier;
    app.version = application.version;
    app.sizeBytes = application.sizeBytes;
    if (auto status = FileSystem::status(application.location)) app.lastModified = status->modified;
    app.requiresAdministrator = application.requiresAdministrator;
    app.desktopApplication = application;
    return app;
}

std::vector<AppInventory::AppInfo> AppInventory::desktopApplications(ScanCoverageRecorder* coverage) const {
    if (!sources_.desktop) return {};
    std::vector<std::pair<std::string, Error>> unreadable;
    std::vector<AppInfo> apps;
    // Unreadable folders are collected during listing and reported afterwards; with no coverage
    // recorder they are discarded.
    for (const auto& application : sources_.desktop->applications(&unreadable)) apps.push_back(appInfo(application));
    if (coverage)
        for (const auto& [path, error] : unreadable) coverage->failed(path, error);
    return apps;
}

std::optional<std::string> AppInventory::protectionReason(const AppInfo& app) const {
    // The check for this program comes first and works even without an identifier.
    // Endpoint-security software is checked before system-critical bundles, so its reason wins
    // when both apply.
    if (sources_.mainBundlePath &&
        PathText::standardize(*sources_.mainBundlePath) == PathText::standardize(app.url))
        return std::string("This is Vantrel");
    if (!app.bundleID) return std::nullopt;
    if (protection().isEndpointSecurityBundle(*app.bundleID)) return std::string("Security or device-management software");
    if (protection().isSystemCriticalBundle(*app.bundleID)) return std::string("Part of macOS");
    return std::nullopt;
}

std::vector<AppInventory::RunningApplication> AppInventory::runningInstances(const AppInfo& app) const {
    // With no callback, no application counts as running.
    if (!sources_.runningApplications) return {};  // no application bundles run on this platform
    const std::string target = PathText::standardize(app.url);
    std::vector<RunningApplication> found;
    for (auto& running : sources_.runningApplications())
        if (PathText::standardize(running.bundleURL) == target) found.push_back(std::move(running));
    return found;
}

std::vector<std::string> AppInventory::otherCopies(const AppInfo& app,
                                                   const std::optional<std::vector<std::string>>& among) const {
    if (!app.bundleID || app.desktopApplication) return {};
    // A given `among` avoids listing the roots again. Candidates are matched by the identifier
    // read from each path, and the app's own path is excluded after standardizing both.
    const auto candidates = among ? *among : appBundleURLs(nullptr);
    const std::string self = PathText::standardize(app.url);
    std::vector<std::string> copies;
    for (const auto& path : candidates) {
        if (PathText::standardize(path) == self) continue;
        if (BundleInfo::identifier(path) == app.bundleID) copies.push_back(path);
    }
    return copies;
}

}  // namespace vantrel
