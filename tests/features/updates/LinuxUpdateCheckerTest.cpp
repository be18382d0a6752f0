// Update checks of a Linux desktop's applications: each installer is asked in its own way (apt's
// cached lists, flatpak, snapd, an AppImage's declared appcast), and every answer becomes one of the
// same four statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "features/updates/AppUpdateChecker.hpp"
#include "platform/HttpClient.hpp"

namespace vantrel {
namespace {

using Origin = DesktopApplications::Origin;
using Kind = AppUpdateChecker::CheckStatus::Kind;

// HTTP stub that answers every GET with status 200 and the same body, and records each requested
// URL so a test can check which feed was fetched, and whether any was.
class OneAnswerClient final : public HttpClient {
public:
    // The reply body for every request, left empty unless a test sets it.
    std::string body;
    std::vector<std::string> urls;
    Expected<Response> get(const Request& request) override {
        urls.push_back(request.url);
        Response response;
        response.status = 200;
        response.body = body;
        return response;
    }
};

// Builds an inventory entry for a desktop application with a fixed identifier and name. Only the
// origin, package, version, desktop-entry keys and per-user flag vary. The location comes from the
// package: package "example" gives "/nowhere/example".
AppInventory::AppInfo desktopApp(Origin origin, std::string package, std::optional<std::string> version,
                                 std::map<std::string, std::string> keys = {}, bool user = false) {
    DesktopApplications::Application app;
    app.identifier = "org.example.App";
    app.entry.name = "App";
    app.entry.type = "Application";
    app.entry.keys = std::move(keys);
    app.origin = origin;
    app.package = std::move(package);
    app.version = std::move(version);
    app.userInstallation = user;
    app.location = "/nowhere/" + app.package;
    return AppInventory::appInfo(app);
}

// dpkg's own verdict on the order of two versions.
bool dpkgSaysLess(const std::string& a, const std::string& b) {
    // std::system runs this line through the shell. dpkg --compare-versions exits with 0 when the
    // relation holds, so a zero status means a sorts before b. This needs dpkg on the machine
    // running the test.
    const std::string command = "dpkg --compare-versions '" + a + "' lt '" + b + "'";
    return std::system(command.c_str()) == 0;
}

// The pairs probe tildes, epochs, revisions, trailing letters and dots, and leading zeros. dpkg is
// the judge rather than a hand-written expected order.
TEST(LinuxUpdateChecker, DebianVersionOrderAgreesWithDpkg) {
    const std::pair<const char*, const char*> pairs[] = {
        {"1.0", "1.0"},         {"1.0", "1.1"},           {"1.9", "1.10"},        {"1.0~rc1", "1.0"},
        {"1.0", "1.0-1"},       {"1.0-1", "1.0-2"},       {"2:1.0", "1:9.9"},     {"0:1.0", "1.0"},
        {"1.0a", "1.0"},        {"1.0+b1", "1.0"},        {"1.0~~", "1.0~"},      {"4.4.2-1", "4.4.2-1+deb12u1"},
        {"2:9.0.1378-2+deb12u2", "2:9.0.1378-2"}, {"1.01", "1.1"}, {"1.0.", "1.0"}, {"a", "b"},
    };
    for (const auto& [a, b] : pairs) {
        const int order = AppUpdateChecker::compareDebianVersions(a, b);
        // Both directions are checked, so a result of 0 must coincide with dpkg calling neither
        // side less. For example, "0:1.0" against "1.0" must compare equal, because an explicit
        // zero epoch is the same as no epoch.
        EXPECT_EQ(order < 0, dpkgSaysLess(a, b)) << a << " vs " << b;
        EXPECT_EQ(order > 0, dpkgSaysLess(b, a)) << a << " vs " << b;
    }
}

TEST(LinuxUpdateChecker, ReadsTheToolsAnswers) {
    // aptCandidate takes the value after "Candidate:" in apt-cache policy output.
    EXPECT_EQ(AppUpdateChecker::aptCandidate("bleachbit:\n  Installed: 4.4.2-1\n  Candidate: 4.6.0-1\n  Version table:\n"),
              "4.6.0-1");
    // Both "(none)" and empty output mean there is no candidate.
    EXPECT_EQ(AppUpdateChecker::aptCandidate("x:\n  Installed: 1\n  Candidate: (none)\n"), std::nullopt);
    EXPECT_EQ(AppUpdateChecker::aptCandidate(""), std::nullopt);
    // Rows are tab-separated application, version and commit, matching the --columns asked for
    // below. With an empty version column the commit stands in, shortened: the 17-character commit
    // here becomes its first 12 characters.
    EXPECT_EQ(AppUpdateChecker::flatpakUpdate("org.a.B\t2.0\tabc\norg.example.App\t\t0123456789abcdef0\n", "org.example.App"),
              "0123456789ab");
    EXPECT_EQ(AppUpdateChecker::flatpakUpdate("org.example.App\t3.1\tabc\n", "org.example.App"), "3.1");
    // The identifier must equal the whole first column, so "org.example.AppExtra" is not a match
    // for "org.example.App".
    EXPECT_EQ(AppUpdateChecker::flatpakUpdate("org.example.AppExtra\t3.1\tabc\n", "org.example.App"), std::nullopt);
    // The row whose first column is the snap's name gives its second column. A line with no such
    // row gives nothing.
    EXPECT_EQ(AppUpdateChecker::snapUpdate("Name   Version  Rev  Publisher\nhello  2.11     42   canonical\n", "hello"), "2.11");
    EXPECT_EQ(AppUpdateChecker::snapUpdate("All snaps up to date.\n", "hello"), std::nullopt);
}

// Each case fixes the app, the canned tool output, the exact command line expected and the
// resulting status.
TEST(LinuxUpdateChecker, EachInstallerGivesOneOfTheFourStatuses) {
    struct Case {
        const char* label;
        AppInventory::AppInfo app;
        ProcessRunner::Output tool;
        std::vector<std::string> expectedCall;  // program first; empty: no tool may run
        Kind kind;
        std::string detail;  // latest version, or the message
    };
    auto output = [](int code, std::string out, std::string err = {}) {
        ProcessRunner::Output o;
        o.exitCode = code;
        o.stdout = std::move(out);
        o.stderr = std::move(err);
        return o;
    };
    // A tool that could not be started: the failed status must carry its stderr text as the
    // message.
    ProcessRunner::Output noTool;
    noTool.launchFailed = true;
    noTool.stderr = "No such file or directory";
    // All three policies report 1.0-1 as installed. The candidate is newer, the same, or older
    // because of the tilde. An older candidate still yields upToDate, never an available
    // downgrade.
    const std::string policyNewer = "p:\n  Installed: 1.0-1\n  Candidate: 1.2-1\n";
    const std::string policySame = "p:\n  Installed: 1.0-1\n  Candidate: 1.0-1\n";
    const std::string policyOlder = "p:\n  Installed: 1.0-1\n  Candidate: 1.0~rc1-1\n";
    // Cases without a version, AppImages without an appcast (or with a plain-http one) and bare
    // launchers must not run any tool. The user flag picks between --user and --system. A nonzero
    // flatpak exit turns its stderr, without the trailing newline, into the failure message.
    const std::vector<Case> cases = {
        {"deb newer", desktopApp(Origin::debianPackage, "example", "1.0-1"), output(0, policyNewer),
         {"/usr/bin/apt-cache", "policy", "example"}, Kind::available, "1.2-1"},
        {"deb same", desktopApp(Origin::debianPackage, "example", "1.0-1"), output(0, policySame),
         {"/usr/bin/apt-cache", "policy", "example"}, Kind::upToDate, ""},
        {"deb tilde", desktopApp(Origin::debianPackage, "example", "1.0-1"), output(0, policyOlder),
         {"/usr/bin/apt-cache", "policy", "example"}, Kind::upToDate, ""},
        {"deb no candidate", desktopApp(Origin::debianPackage, "example", "1.0-1"), output(0, "p:\n  Candidate: (none)\n"),
         {"/usr/bin/apt-cache", "policy", "example"}, Kind::failed, AppUpdateChecker::invalidResponseDescription},
        {"deb no tool", desktopApp(Origin::debianPackage, "example", "1.0-1"), noTool,
         {"/usr/bin/apt-cache", "policy", "example"}, Kind::failed, "No such file or directory"},
        {"deb without version", desktopApp(Origin::debianPackage, "example", std::nullopt), output(0, policyNewer), {},
         Kind::unsupported, AppUpdateChecker::noVersionMessage},
        {"user flatpak", desktopApp(Origin::flatpak, "org.example.App", "3.0", {}, true),
         output(0, "org.example.App\t3.1\tabcdef\n"),
         {"/usr/bin/flatpak", "remote-ls", "--updates", "--user", "--columns=application,version,commit"}, Kind::available, "3.1"},
        {"system flatpak current", desktopApp(Origin::flatpak, "org.example.App", "3.0"), output(0, ""),
         {"/usr/bin/flatpak", "remote-ls", "--updates", "--system", "--columns=application,version,commit"}, Kind::upToDate, ""},
        {"flatpak offline", desktopApp(Origin::flatpak, "org.example.App", "3.0"), output(1, "", "error: Unable to connect\n"),
         {"/usr/bin/flatpak", "remote-ls", "--updates", "--system", "--columns=application,version,commit"}, Kind::failed,
         "error: Unable to connect"},
        {"snap", desktopApp(Origin::snap, "hello", "2.10"), output(0, "Name Version Rev\nhello 2.11 42\n"),
         {"/usr/bin/snap", "refresh", "--list"}, Kind::available, "2.11"},
        {"appimage without feed", desktopApp(Origin::appImage, "/a/X.AppImage", "1.0"), output(0, ""), {}, Kind::unsupported,
         AppUpdateChecker::noFeedMessage},
        {"appimage http feed", desktopApp(Origin::appImage, "/a/X.AppImage", "1.0", {{"X-AppImage-Appcast", "http://x.example/a.xml"}}),
         output(0, ""), {}, Kind::unsupported, AppUpdateChecker::noFeedMessage},
        {"launcher", desktopApp(Origin::desktopEntry, "/a/x.desktop", "1.0"), output(0, ""), {}, Kind::unsupported,
         AppUpdateChecker::noFeedMessage},
    };
    // One inventory with empty sources serves every case. Each case gets a fresh checker, client
    // and call log.
    const AppInventory inventory{AppInventory::Sources{}};
    for (const auto& c : cases) {
        AppUpdateChecker checker(std::make_shared<OneAnswerClient>(), inventory);
        std::vector<std::vector<std::string>> calls;
        // This replaces launching processes. It records the program followed by its arguments as
        // one vector and returns the case's canned output whatever was asked. The double argument
        // is ignored here.
        checker.runner = [&](const std::string& program, const std::vector<std::string>& arguments, double) {
            std::vector<std::string> call{program};
            call.insert(call.end(), arguments.begin(), arguments.end());
            calls.push_back(call);
            return c.tool;
        };
        const auto status = checker.status(c.app);
        EXPECT_EQ(status.kind, c.kind) << c.label;
        // Only an available status carries an update with latestVersion. An upToDate status has no
        // detail to check. Failed and unsupported statuses are compared by message.
        if (c.kind == Kind::available) {
            ASSERT_TRUE(status.update) << c.label;
            EXPECT_EQ(status.update->latestVersion, c.detail) << c.label;
        } else if (c.kind != Kind::upToDate) {
            EXPECT_EQ(status.message, c.detail) << c.label;
        }
        // A check makes at most one tool call: the log must equal exactly the one expected
        // command, or be empty.
        if (c.expectedCall.empty()) EXPECT_TRUE(calls.empty()) << c.label;
        else EXPECT_EQ(calls, std::vector<std::vector<std::string>>{c.expectedCall}) << c.label;
    }
}

TEST(LinuxUpdateChecker, AnAppImageWithAnHTTPSAppcastIsCheckedThroughIt) {
    auto client = std::make_shared<OneAnswerClient>();
    // The feed has two items, newest first. Each version is read from the enclosure's
    // shortVersionString attribute.
    client->body = "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
                   "<item><enclosure sparkle:shortVersionString=\"1.6.0\"/></item>"
                   "<item><enclosure sparkle:shortVersionString=\"1.5.3\"/></item></channel></rss>";
    const AppInventory inventory{AppInventory::Sources{}};
    AppUpdateChecker checker(client, inventory);
    // The scheme is written in upper case and is still accepted as HTTPS. The URL must be
    // requested exactly as written, and only once.
    const auto older = desktopApp(Origin::appImage, "/a/X.AppImage", "1.5.3", {{"X-AppImage-Appcast", "HTTPS://feeds.example.com/x.xml"}});
    const auto status = checker.status(older);
    ASSERT_EQ(status.kind, Kind::available);
    EXPECT_EQ(status.update->latestVersion, "1.6.0");
    EXPECT_EQ(client->urls, std::vector<std::string>{"HTTPS://feeds.example.com/x.xml"});
    // The installed version equals the newest item, so the status is upToDate. The same client
    // answers again.
    const auto current = desktopApp(Origin::appImage, "/a/X.AppImage", "1.6.0", {{"X-AppImage-Appcast", "https://feeds.example.com/x.xml"}});
    EXPECT_EQ(checker.status(current).kind, Kind::upToDate);
}

}  // namespace
}  // namespace vantrel
