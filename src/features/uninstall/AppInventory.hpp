#pragma once
// The applications installed for everyone (/Applications) and for the current user
// (~/Applications): identity, version, size, dates, who may remove them, whether they came from the
// App Store, whether they are protected, running, or installed more than once.
//
// On Linux there is no file-metadata index (no last-used date) and no list of running applications
// with bundle locations: those readings are empty unless a test injects them. What a Linux desktop
// lists instead are its desktop applications (platform DesktopApplications): each becomes an AppInfo
// whose identifier is the desktop-file id or flatpak application ID, whose version and size are its
// installer's, and which needs an administrator when a system package manager installed it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "platform/DesktopApplications.hpp"

namespace vantrel {

class SafeFileDeleter;
class ScanCoverageRecorder;
class PathProtection;

class AppInventory {
public:
    using Timestamp = std::chrono::system_clock::time_point;

    struct AppInfo {
        std::string id;  // the bundle's path
        std::string url;
        std::string name;
        std::optional<std::string> bundleID;
        std::optional<std::string> version;
        int64_t sizeBytes = 0;
        std::optional<Timestamp> lastModified;
        std::optional<Timestamp> lastUsed;
        bool requiresAdministrator = false;
        bool isAppStore = false;
        // For an application of the desktop's menu: the entry and what installed it. Absent for
        // application bundles.
        std::optional<DesktopApplications::Application> desktopApplication;
        bool operator==(const AppInfo&) const = default;
    };

    struct RunningApplication {
        int processID = 0;
        std::string bundleURL;
        std::optional<std::string> bundleID;
        bool operator==(const RunningApplication&) const = default;
    };

    // Where the inventory looks and what it compares with; every field has the system's value by default.
    struct Sources {
        // Searched in this order.
        std::vector<std::string> roots;
        uint32_t currentUserID = 0;
        // The running applications that come from bundles.
        std::function<std::vector<RunningApplication>()> runningApplications;
        // The bundle of the running program itself, when it runs from one.
        std::optional<std::string> mainBundlePath;
        // Protection for identifiers; null means PathProtection::shared().
        const PathProtection* protection = nullptr;
        // The last-used date of a bundle from the system's metadata index.
        std::function<std::optional<Timestamp>(const std::string&)> lastUsedDate;
        // A root that does not exist is recorded with the coverage recorder when true. The system's
        // sources say false: on Linux the bundle folders were usually never there, and a place that
        // never existed is not one that could not be read.
        bool missingRootsAreIssues = true;
        // The desktop's applications; null lists application bundles only.
        std::shared_ptr<const DesktopApplications> desktop;
    };

    // "/Applications" and the current user's ~/Applications, and the desktop's applications.
    static Sources systemSources();
    // The inventory over `sources`; empty callbacks behave like the system's (nothing running, no
    // last-used dates on this platform).
    explicit AppInventory(Sources sources = systemSources());
    static const AppInventory& shared();

    const Sources& sources() const { return sources_; }

    // Every application (bundles and desktop applications), inspected in parallel, sorted by name
    // (user's locale, case ignored, stable).
    // `shouldContinue` is polled once per bundle before it is inspected and inside its sizing; bundles
    // not inspected are left out.
    std::vector<AppInfo> scan(const SafeFileDeleter& deleter, ScanCoverageRecorder* coverage = nullptr,
                              const std::function<bool()>& shouldContinue = {}) const;
    // The bundle paths of the roots and of their direct sub-folders, in listing order.
    std::vector<std::string> appBundleURLs(ScanCoverageRecorder* coverage = nullptr) const;
    // The desktop's applications as AppInfo records, in identifier order; unreadable applications
    // folders go to `coverage`.
    std::vector<AppInfo> desktopApplications(ScanCoverageRecorder* coverage = nullptr) const;
    static AppInfo appInfo(const DesktopApplications::Application& application);
    // One bundle.
    AppInfo inspect(const std::string& url, const SafeFileDeleter& deleter, ScanCoverageRecorder* coverage = nullptr,
                    const std::function<bool()>& shouldContinue = {}) const;

    std::optional<std::string> protectionReason(const AppInfo& app) const;
    bool isProtected(const AppInfo& app) const { return protectionReason(app).has_value(); }

    std::vector<RunningApplication> runningInstances(const AppInfo& app) const;
    bool isRunning(const AppInfo& app) const { return !runningInstances(app).empty(); }

    // Other bundles with the same identifier, among `among` or, when absent, every bundle found. A
    // desktop application has none: the menu keeps one entry per identifier.
    std::vector<std::string> otherCopies(const AppInfo& app,
                                         const std::optional<std::vector<std::string>>& among = std::nullopt) const;

    // The bundle that holds `executablePath` (the outermost "….app" folder above it), if any.
    static std::optional<std::string> enclosingBundle(const std::string& executablePath);

    // What the applications take on disk together. A package that puts several entries in the menu
    // (a program and its "as root" launcher) is on disk once: each package, flatpak, snap or file
    // counts one time.
    static int64_t footprintBytes(const std::vector<AppInfo>& apps);

private:
    const PathProtection& protection() const;
    Sources sources_;
};

}  // namespace vantrel
