#pragma once
// Whether installed applications have newer versions. App Store applications are looked up in the
// App Store catalogue; others through the HTTPS update feed ("appcast", RSS with sparkle: elements)
// their Info.plist declares. Nothing is downloaded or installed.
//
// On a Linux desktop each application is asked of its own installer: a Debian package's candidate
// version from apt's cached lists ("apt-cache policy", offline and without root), a flatpak through
// "flatpak remote-ls --updates" of its installation, a snap through "snap refresh --list", and an
// AppImage through the same HTTPS appcast as other applications when its launcher declares one
// (X-AppImage-Appcast). The statuses and their messages are the same as everywhere.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/ProcessRunner.hpp"
#include "features/uninstall/AppInventory.hpp"
#include "platform/Expected.hpp"
#include "platform/HttpClient.hpp"

namespace vantrel {

class AppUpdateChecker {
public:
    struct Update {
        std::string latestVersion;
        std::optional<std::string> storeURL;  // the App Store page, App Store applications only
        bool operator==(const Update&) const = default;
    };

    struct CheckStatus {
        enum class Kind { available, unsupported, failed, upToDate };
        Kind kind = Kind::upToDate;
        std::optional<Update> update;  // available only
        std::string message;           // unsupported and failed only

        static CheckStatus available(Update update) { return {Kind::available, std::move(update), {}}; }
        static CheckStatus unsupported(std::string message) { return {Kind::unsupported, std::nullopt, std::move(message)}; }
        static CheckStatus failed(std::string message) { return {Kind::failed, std::nullopt, std::move(message)}; }
        static CheckStatus upToDate() { return {Kind::upToDate, std::nullopt, {}}; }

        // "Update available", "Unsupported", "Check failed", "Up to date".
        std::string label() const;
        // The message of unsupported and failed; none otherwise.
        std::optional<std::string> detail() const;
        bool operator==(const CheckStatus&) const = default;
    };

    struct Report {
        std::map<std::string, CheckStatus> statuses;  // by application id
        std::map<std::string, Update> updates() const;
        int upToDateCount() const;
        int unsupportedCount() const;
        int failedCount() const;
        // "{updates} updates · {upToDate} up to date · {unsupported} unsupported · {failed} failed"
        std::string summary() const;
    };

    // The one failure of a check (domain below, code invalidResponse).
    static constexpr const char* checkFailureDomain = "Vantrel.AppUpdateChecker.CheckFailure";
    enum CheckFailure : int { invalidResponse = 1 };
    static constexpr const char* invalidResponseDescription = "The update source did not return a usable version.";
    static Error checkFailure();

    static constexpr const char* protectedMessage = "Protected application";
    static constexpr const char* noVersionMessage = "The app does not provide a version and bundle identifier.";
    static constexpr const char* noFeedMessage = "No supported HTTPS publisher feed. Check within the app.";
    static constexpr const char* notListedMessage = "Not listed in the queried App Store catalogue.";

    // The catalogue's address is a setting of the application's preference domain; the default is
    // the real catalogue. Only https addresses are used, except plain http to this computer's own
    // loopback address (a local mirror or a test server).
    static constexpr const char* catalogueURLKey = "Vantrel.appStoreCatalogueURL";
    static constexpr const char* defaultCatalogueURL = "https://itunes.apple.com";
    static std::string configuredCatalogueURL();

    static constexpr int maximumChecksInFlight = 6;
    static constexpr int64_t maximumBodyBytes = 4'999'999;

    using Progress = std::function<void(int finished, int total)>;

    // `session` is the HTTP client to use; `inventory` answers whether an application is protected.
    explicit AppUpdateChecker(std::shared_ptr<HttpClient> session, const AppInventory& inventory = AppInventory::shared(),
                              std::string catalogueURL = configuredCatalogueURL());

    // At most six checks at a time; after `stop` is requested no new check starts, and the report
    // holds the applications started before.
    Report checkReport(const std::vector<AppInventory::AppInfo>& apps, const Progress& onProgress = {},
                       std::stop_token stop = {}) const;
    std::map<std::string, Update> check(const std::vector<AppInventory::AppInfo>& apps, const Progress& onProgress = {},
                                        std::stop_token stop = {}) const;
    // Never fails: every problem is an unsupported or failed status.
    CheckStatus status(const AppInventory::AppInfo& app) const;
    // One GET: 12 seconds, no cache, "User-Agent: Vantrel", status 200 and under 5,000,000 bytes only.
    Expected<std::string> fetch(const std::string& url) const;

    // The catalogue lookup address for an identifier (query values percent-encoded).
    std::string lookupURL(const std::string& bundleID) const;

    // Digit runs compare by their numeric value ("1.10" is newer than "1.9"), everything else by character.
    static bool isNewer(std::string_view candidate, std::string_view installed);
    static int compareVersions(std::string_view a, std::string_view b);
    // The https "SUFeedURL" of the bundle's Info.plist.
    static std::optional<std::string> sparkleFeedURL(const AppInventory::AppInfo& app);
    // The first result of a parsed lookup answer: its "version" and, when it is an http(s) address,
    // its "trackViewUrl".
    static std::optional<Update> appStore(const nlohmann::json& lookup);
    // The same from the answer's text: a status for each way it can go wrong (parse error, nesting
    // too deep, not an object with a "results" list of objects, an empty list, no version).
    static CheckStatus appStoreStatus(std::string_view body, const std::string& installedVersion);
    // The newest version of the items that belong to no named channel; none when the document does
    // not parse (entity declarations are refused, nothing external is ever read) or has none.
    static std::optional<std::string> latestVersion(std::string_view appcast);

    // Debian version order: epoch, then upstream version, then revision, each compared the way dpkg
    // does ("~" sorts before everything, even the end; letters before other characters).
    static int compareDebianVersions(std::string_view a, std::string_view b);
    // The "Candidate:" of `apt-cache policy` output; absent when there is none or it is "(none)".
    static std::optional<std::string> aptCandidate(std::string_view policyOutput);
    // The version (or, without one, the commit) that `flatpak remote-ls --updates
    // --columns=application,version,commit` lists for `id`; absent when it is not listed.
    static std::optional<std::string> flatpakUpdate(std::string_view listing, std::string_view id);
    // The version `snap refresh --list` lists for `name`; absent when it is not listed.
    static std::optional<std::string> snapUpdate(std::string_view listing, std::string_view name);
    // The https appcast a desktop application's launcher declares.
    static constexpr const char* appcastKey = "X-AppImage-Appcast";

    std::chrono::milliseconds timeout{12000};
    // The package tools of a Linux desktop, run through this runner (tests answer in their place).
    ProcessRunner::Runner runner = ProcessRunner::blockingRunner();
    std::string aptCachePath = "/usr/bin/apt-cache";
    std::string flatpakPath = "/usr/bin/flatpak";
    std::string snapPath = "/usr/bin/snap";

private:
    CheckStatus desktopStatus(const AppInventory::AppInfo& app) const;
    CheckStatus appcastStatus(const std::string& feed, const std::string& installedVersion) const;

    std::shared_ptr<HttpClient> session_;
    const AppInventory* inventory_;
    std::string catalogueURL_;
};

}  // namespace vantrel
