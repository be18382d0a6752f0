/*
 * Tests the update checker against a fake HTTP client that answers by URL and records requests and
 * how many run at once. One test runs the real client against a loopback server. The fixture
 * writes app bundles with feed URLs into a temporary folder and builds an inventory over it, while
 * store apps are described without a bundle. The tests cover batch checks with progress, the
 * concurrency limit and cancellation, appcast reading and version comparison, and statuses for
 * apps that cannot be checked or whose source fails. They also cover store lookup answers and the
 * exact request fetch sends.
 */
#include "features/updates/AppUpdateChecker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/PathProtection.hpp"
#include "support/AppBundleFixture.hpp"
#include "support/LoopbackHttpServer.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Kind = AppUpdateChecker::CheckStatus::Kind;
using Status = AppUpdateChecker::CheckStatus;

// Answers by address; counts requests in flight.
class FakeHttpClient final : public HttpClient {
public:
    // Keyed by exact URL. A URL missing from the map gets a transport error, as if offline.
    std::map<std::string, Expected<Response>> answers;
    std::chrono::milliseconds delay{0};
    // inFlight counts calls currently inside get, and maximumInFlight keeps the highest count
    // seen.
    std::atomic<int> inFlight{0};
    std::atomic<int> maximumInFlight{0};

    void answer(const std::string& url, long status, std::string body) {
        Response response;
        response.status = status;
        response.body = std::move(body);
        // insert_or_assign lets a test replace the answer for the same URL between checks.
        answers.insert_or_assign(url, response);
    }
    std::vector<Request> requests() const {
        std::lock_guard guard(lock_);
        // Returns a copy made under the lock, so callers can read it while other threads still
        // append.
        return requests_;
    }

    Expected<Response> get(const Request& request) override {
        const int now = ++inFlight;
        int seen = maximumInFlight.load();
        // Raises the maximum with compare-and-swap. On failure seen is reloaded with the current
        // maximum, and the loop ends once that is at least now. Threads reaching 3 and 4 leave 4,
        // whichever swaps first.
        while (now > seen && !maximumInFlight.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request);
        }
        // The delay keeps calls overlapping so the maximum can pass one. inFlight drops before the
        // map lookup.
        std::this_thread::sleep_for(delay);
        --inFlight;
        auto found = answers.find(request.url);
        if (found == answers.end()) return Error(errorDomain, transport, "Could not connect to the server.");
        return found->second;
    }

private:
    mutable std::mutex lock_;
    std::vector<Request> requests_;
};

// Wraps each string as one item of an RSS channel that declares the sparkle namespace prefix.
std::string appcast(const std::vector<std::string>& items) {
    std::string out = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Editor</title>)";
    for (const auto& item : items) out += "<item>" + item + "</item>\n";
    return out + "</channel></rss>";
}

// There are three items. The first has 1.9 as an enclosure attribute. The second has 1.10 as an
// element padded with spaces and a newline. The third is 2.0b on the beta channel. Once the
// padding is trimmed and 10 compares above 9, the newest plain release is 1.10.
const std::string standardAppcast = appcast({
    R"(<title>1.9</title><enclosure url="https://example.com/1.9.zip" sparkle:shortVersionString="1.9" sparkle:version="190"/>)",
    R"(<title>1.10</title><sparkle:shortVersionString> 1.10 
</sparkle:shortVersionString><enclosure url="https://example.com/1.10.zip" sparkle:version="200"/>)",
    R"(<title>2.0b</title><sparkle:channel>beta</sparkle:channel><enclosure url="x" sparkle:shortVersionString="2.0b"/>)",
});

class AppUpdateCheckerTest : public ::testing::Test {
protected:
    AppUpdateCheckerTest()
        : root("updates"), tree(root.path()),
          protection(root.path(), [] { return std::vector<std::string>{}; }, [] { return std::vector<std::string>{}; }) {
        AppInventory::Sources sources;
        sources.roots = {root.path()};
        sources.protection = &protection;
        // The main bundle path names a Vantrel.app in the same folder, which makes the self case
        // below a protected app.
        sources.mainBundlePath = root / "Vantrel.app";
        inventory = std::make_unique<AppInventory>(sources);
        client = std::make_shared<FakeHttpClient>();
    }

    AppInventory::AppInfo feedApp(const std::string& name, const std::string& version, const std::string& feedURL) {
        AppInventory::AppInfo app;
        // The feed URL exists only in the bundle on disk, so the checker must read it from there.
        // The other fields are set directly so tests can blank them.
        app.id = app.url = test::makeAppBundle(tree, name + ".app", {{"CFBundleIdentifier", "com.example." + name}, {"SUFeedURL", feedURL}});
        app.name = name;
        app.bundleID = "com.example." + name;
        app.version = version;
        return app;
    }

    AppInventory::AppInfo storeApp(const std::string& id, const std::string& version) {
        AppInventory::AppInfo app;
        app.id = app.url = root / (id + ".app");
        app.name = id;
        app.bundleID = id;
        app.version = version;
        // No bundle is written. isAppStore sends the check to the catalogue lookup instead of a
        // feed.
        app.isAppStore = true;
        return app;
    }

    // A fresh checker on each call over the same client and inventory, with the catalogue base URL
    // that lookupURL builds on.
    AppUpdateChecker checker() const { return AppUpdateChecker(client, *inventory, "https://catalogue.test"); }

    test::TemporaryFolder root;
    test::TreeBuilder tree;
    PathProtection protection;
    std::unique_ptr<AppInventory> inventory;
    std::shared_ptr<FakeHttpClient> client;
};

TEST_F(AppUpdateCheckerTest, AnEmptyListGivesAnEmptyReport) {
    int calls = 0;
    // With no apps there is no progress call. The summary still shows all four counts as zero,
    // separated by middle dots.
    const auto report = checker().checkReport({}, [&](int, int) { ++calls; });
    EXPECT_TRUE(report.statuses.empty());
    EXPECT_EQ(report.summary(), "0 updates \u00B7 0 up to date \u00B7 0 unsupported \u00B7 0 failed");
    EXPECT_EQ(calls, 0);
}

// There are 20 store apps. Even ones are answered 2.0 against installed 1.0, odd ones 1.0, so 10
// updates and 10 up to date. The 20 ms delay makes calls overlap, and the two bounds require at
// most six and more than one at once.
TEST_F(AppUpdateCheckerTest, TwentyAppsNeverMoreThanSixInFlightWithProgressForEach) {
    std::vector<AppInventory::AppInfo> apps;
    for (int i = 0; i < 20; ++i) {
        apps.push_back(storeApp("com.example.app" + std::to_string(i), "1.0"));
        client->answer(checker().lookupURL(apps.back().bundleID.value()), 200,
                       R"({"results":[{"version":")" + std::string(i % 2 ? "1.0" : "2.0") + R"("}]})");
    }
    client->delay = 20ms;
    std::vector<std::pair<int, int>> progress;
    const auto report = checker().checkReport(apps, [&](int done, int total) { progress.emplace_back(done, total); });
    EXPECT_LE(client->maximumInFlight.load(), 6);
    EXPECT_GT(client->maximumInFlight.load(), 1);
    ASSERT_EQ(progress.size(), 20u);
    // One progress call per app, counting finished checks from (1,20) to (20,20).
    for (int i = 0; i < 20; ++i) EXPECT_EQ(progress[i], std::make_pair(i + 1, 20));
    EXPECT_EQ(report.statuses.size(), 20u);
    EXPECT_EQ(report.updates().size(), 10u);
    EXPECT_EQ(report.summary(), "10 updates \u00B7 10 up to date \u00B7 0 unsupported \u00B7 0 failed");
    // check returns only the apps with an update: 10 of 20.
    EXPECT_EQ(checker().check(apps).size(), 10u);
}

TEST_F(AppUpdateCheckerTest, AfterCancellationNoNewCheckStarts) {
    std::vector<AppInventory::AppInfo> apps;
    for (int i = 0; i < 20; ++i) apps.push_back(storeApp("com.example.app" + std::to_string(i), "1.0"));
    client->delay = 10ms;
    std::stop_source stop;
    // No answers are registered, so every request ends in a transport error and each finished
    // check counts as failed.
    const auto report = checker().checkReport(apps, [&](int done, int) { if (done == 2) stop.request_stop(); }, stop.get_token());
    // The six started at once, plus the one started after the first result, all finish and count.
    EXPECT_EQ(report.statuses.size(), 7u);
    // Exactly seven requests reached the client, so none started after the stop.
    EXPECT_EQ(client->requests().size(), 7u);
    EXPECT_EQ(report.failedCount(), 7);
}

TEST_F(AppUpdateCheckerTest, TheNewestUnchanneledVersionOfAnAppcastDecides) {
    // The beta-channel item is ignored, and 1.10 beats 1.9 because digit runs compare by value.
    const auto latest = AppUpdateChecker::latestVersion(standardAppcast);
    EXPECT_EQ(latest, "1.10");
    client->answer("https://feeds.example.com/editor.xml", 200, standardAppcast);
    EXPECT_EQ(checker().status(feedApp("current", "1.10", "https://feeds.example.com/editor.xml")), Status::upToDate());
    // An update from a feed has no store page, so the second field is empty.
    EXPECT_EQ(checker().status(feedApp("older", "1.9", "https://feeds.example.com/editor.xml")),
              Status::available({"1.10", std::nullopt}));
    // Capitals in the scheme are fine.
    client->answer("HTTPS://feeds.example.com/editor.xml", 200, standardAppcast);
    EXPECT_EQ(checker().status(feedApp("capital", "1.9", "HTTPS://feeds.example.com/editor.xml")).kind, Kind::available);
}

// Protected apps, missing fields, and non-HTTPS or absent feeds end as unsupported before any
// request. Feeds that answer without a usable version, or not at all, end as failed.
TEST_F(AppUpdateCheckerTest, StatusesOfAppsThatCannotBeCheckedOrWhoseSourceFails) {
    client->answer("https://feeds.example.com/empty.xml", 200, appcast({"<title>only a build</title><sparkle:version>12</sparkle:version>"}));
    client->answer("https://feeds.example.com/gone.xml", 404, "missing");
    auto noID = feedApp("noid", "1.0", "https://feeds.example.com/editor.xml");
    noID.bundleID.reset();
    auto noVersion = feedApp("noversion", "1.0", "https://feeds.example.com/editor.xml");
    noVersion.version.reset();
    // Its bundle path matches the inventory's main bundle, so it is the checker's own app.
    auto self = feedApp("Vantrel", "1.0", "https://feeds.example.com/editor.xml");
    auto security = feedApp("falcon", "1.0", "https://feeds.example.com/editor.xml");
    // Changed only in the record. The bundle on disk keeps com.example.falcon, so the protection
    // comes from the identifier field.
    security.bundleID = "com.crowdstrike.falcon";

    struct Case {
        AppInventory::AppInfo app;
        Status expected;
    };
    const Case cases[] = {
        {self, Status::unsupported("Protected application")},
        {security, Status::unsupported("Protected application")},
        {noID, Status::unsupported("The app does not provide a version and bundle identifier.")},
        {noVersion, Status::unsupported("The app does not provide a version and bundle identifier.")},
        {feedApp("plain", "1.0", "http://feeds.example.com/editor.xml"), Status::unsupported("No supported HTTPS publisher feed. Check within the app.")},
        {feedApp("file", "1.0", "file:///etc/passwd"), Status::unsupported("No supported HTTPS publisher feed. Check within the app.")},
        {feedApp("nofeed", "1.0", ""), Status::unsupported("No supported HTTPS publisher feed. Check within the app.")},
        {feedApp("empty", "1.0", "https://feeds.example.com/empty.xml"), Status::failed("The update source did not return a usable version.")},
        {feedApp("gone", "1.0", "https://feeds.example.com/gone.xml"), Status::failed("The update source did not return a usable version.")},
        {feedApp("offline", "1.0", "https://feeds.example.com/offline.xml"), Status::failed("Could not connect to the server.")},
    };
    for (const auto& c : cases) EXPECT_EQ(checker().status(c.app), c.expected) << c.app.name;
    // Nothing was fetched for the applications that cannot be checked.
    for (const auto& request : client->requests()) EXPECT_NE(request.url, "http://feeds.example.com/editor.xml");
    // Only the empty, gone and offline feeds were requested.
    EXPECT_EQ(client->requests().size(), 3u);

    // label gives fixed text for each kind. detail carries the message and is empty for available.
    EXPECT_EQ(Status::failed("x").label(), "Check failed");
    EXPECT_EQ(Status::unsupported("y").detail(), "y");
    EXPECT_EQ(Status::upToDate().label(), "Up to date");
    EXPECT_EQ(Status::available({"2", std::nullopt}).label(), "Update available");
    EXPECT_FALSE(Status::available({"2", std::nullopt}).detail().has_value());
}

TEST_F(AppUpdateCheckerTest, AppStoreLookupAnswers) {
    const auto app = storeApp("com.example.store", "1.2");
    const std::string url = checker().lookupURL("com.example.store");
    EXPECT_EQ(url, "https://catalogue.test/lookup?bundleId=com.example.store&entity=macSoftware");
    // The identifier is percent-encoded: & becomes %26, = becomes %3D and the space becomes %20.
    EXPECT_EQ(checker().lookupURL("a&b=c d"), "https://catalogue.test/lookup?bundleId=a%26b%3Dc%20d&entity=macSoftware");

    // Brackets nested 100,000 deep inside results. This must end as failed, like other unusable
    // answers.
    std::string deep = R"({"results":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    struct Case {
        long status;
        std::string body;
        Status expected;
    };
    // A trackViewUrl with a javascript: scheme is dropped while its version is kept. An empty
    // results array means not listed. A non-200 status, a missing or non-string version, results
    // that are not an array of objects, a top-level array and the deep document all count as
    // unusable.
    const Case cases[] = {
        {200, R"({"resultCount":1,"results":[{"version":"1.3","trackViewUrl":"https://apps.example.com/store"}]})",
         Status::available({"1.3", "https://apps.example.com/store"})},
        {200, R"J({"results":[{"version":"1.3","trackViewUrl":"javascript:alert(1)"}]})J", Status::available({"1.3", std::nullopt})},
        {200, R"({"results":[{"version":"1.2"}]})", Status::upToDate()},
        {200, R"({"resultCount":0,"results":[]})", Status::unsupported("Not listed in the queried App Store catalogue.")},
        {404, R"({"results":[{"version":"9"}]})", Status::failed("The update source did not return a usable version.")},
        {200, R"({"results":[{"trackViewUrl":"https://x"}]})", Status::failed("The update source did not return a usable version.")},
        {200, R"({"results":[{"version":13}]})", Status::failed("The update source did not return a usable version.")},
        {200, R"({"results":{"version":"1.3"}})", Status::failed("The update source did not return a usable version.")},
        {200, R"({"results":[{"version":"1.3"}, 4]})", Status::failed("The update source did not return a usable version.")},
        {200, R"([{"version":"1.3"}])", Status::failed("The update source did not return a usable version.")},
        {200, deep, Status::failed("The update source did not return a usable version.")},
    };
    for (const auto& c : cases) {
        client->answer(url, c.status, c.body);
        EXPECT_EQ(checker().status(app), c.expected) << c.body.substr(0, 80);
    }
    // A truncated document fails with the parser's own message, which contains "parse error",
    // instead of the generic text.
    client->answer(url, 200, R"({"results":[)");
    const auto syntax = checker().status(app);
    EXPECT_EQ(syntax.kind, Kind::failed);
    EXPECT_NE(syntax.message.find("parse error"), std::string::npos) << syntax.message;
}

// Checks the exact request fetch sends: a 12 s timeout, no cache, a body cap of 4,999,999 bytes
// and a User-Agent header as the only header. http and file URLs are refused before any request,
// as the count at the end shows.
TEST_F(AppUpdateCheckerTest, FetchAsksOnceWithTheAgreedRequestAndAcceptsOnly200) {
    client->answer("https://feeds.example.com/a.xml", 200, "body");
    client->answer("https://feeds.example.com/moved.xml", 301, "");
    auto body = checker().fetch("https://feeds.example.com/a.xml");
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "body");
    const auto request = client->requests().at(0);
    EXPECT_EQ(request.timeout, 12000ms);
    EXPECT_TRUE(request.noCache);
    EXPECT_EQ(request.maxBodyBytes, 4'999'999);
    EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "Vantrel"}}));

    // A 301 is not followed. It counts as unusable, like the other non-200 answers.
    auto moved = checker().fetch("https://feeds.example.com/moved.xml");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().domain, AppUpdateChecker::checkFailureDomain);
    EXPECT_EQ(moved.error().description, "The update source did not return a usable version.");

    // The client's body-too-large error is reported in the checker's own domain. The transport
    // error below keeps the client's domain and code.
    client->answers.insert_or_assign("https://feeds.example.com/big.xml",
                                     Expected<HttpClient::Response>(Error(HttpClient::errorDomain, HttpClient::bodyTooLarge, "too big")));
    auto big = checker().fetch("https://feeds.example.com/big.xml");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().domain, AppUpdateChecker::checkFailureDomain);

    auto offline = checker().fetch("https://feeds.example.com/none.xml");
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().domain, HttpClient::errorDomain);
    EXPECT_EQ(offline.error().code, HttpClient::transport);

    const size_t before = client->requests().size();
    EXPECT_FALSE(checker().fetch("http://feeds.example.com/a.xml"));
    EXPECT_FALSE(checker().fetch("file:///etc/passwd"));
    EXPECT_EQ(client->requests().size(), before);
}

// Digit runs compare by value, 10 over 9 even past 64-bit range. Leading zeros do not count, so
// 1.01 and 1.1 are equal. An extra part is newer (1.0.1 over 1.0). An empty candidate is never
// newer.
TEST(AppUpdateVersionTest, DigitRunsCompareByValue) {
    struct Case {
        const char* candidate;
        const char* installed;
        bool newer;
    };
    const Case cases[] = {
        {"1.10", "1.9", true},   {"1.9", "1.10", false},   {"1.10", "1.10", false}, {"2.0", "1.99.99", true},
        {"1.0.1", "1.0", true},  {"1.0", "1.0.1", false},  {"1.01", "1.1", false},  {"1.1", "1.01", false},
        {"1.0b2", "1.0b1", true}, {"1.0b10", "1.0b9", true}, {"10", "9", true},      {"", "1", false},
        {"99999999999999999999999", "99999999999999999999998", true},
    };
    for (const auto& c : cases) EXPECT_EQ(AppUpdateChecker::isNewer(c.candidate, c.installed), c.newer) << c.candidate << " vs " << c.installed;
}

// Within an item, a non-blank element overrides the enclosure attribute, and the first enclosure
// is used. Items with only a build number or a channel give nothing. So do versions outside items,
// documents that do not parse, and invalid UTF-8. Of 1.0 and 1.00 the first one stays.
TEST(AppcastReaderTest, ReadsVersionsTheWayFeedsWriteThem) {
    struct Case {
        const char* name;
        std::string document;
        std::optional<std::string> latest;
    };
    const Case cases[] = {
        {"enclosure attribute", appcast({R"(<enclosure sparkle:shortVersionString="3.2"/>)"}), "3.2"},
        {"element replaces attribute", appcast({R"(<enclosure sparkle:shortVersionString="3.2"/><sparkle:shortVersionString>3.3</sparkle:shortVersionString>)"}), "3.3"},
        {"empty element keeps attribute", appcast({R"(<enclosure sparkle:shortVersionString="3.2"/><sparkle:shortVersionString>  </sparkle:shortVersionString>)"}), "3.2"},
        {"first enclosure wins", appcast({R"(<enclosure sparkle:shortVersionString="3.2"/><enclosure sparkle:shortVersionString="9.9"/>)"}), "3.2"},
        {"build number only", appcast({R"(<enclosure sparkle:version="320"/>)"}), std::nullopt},
        {"channel only", appcast({R"(<sparkle:channel>beta</sparkle:channel><enclosure sparkle:shortVersionString="4.0"/>)"}), std::nullopt},
        {"version outside items", R"(<rss><channel><sparkle:shortVersionString>5.0</sparkle:shortVersionString></channel></rss>)", std::nullopt},
        {"equal versions", appcast({R"(<enclosure sparkle:shortVersionString="1.0"/>)", R"(<enclosure sparkle:shortVersionString="1.00"/>)"}), "1.0"},
        {"malformed", R"(<rss><channel><item><enclosure sparkle:shortVersionString="1.0"/></item>)", std::nullopt},
        {"empty", "", std::nullopt},
        {"invalid UTF-8", appcast({"<title>\xC3\x28</title><enclosure sparkle:shortVersionString=\"1.0\"/>"}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AppUpdateChecker::latestVersion(c.document), c.latest) << c.name;
}

TEST(AppcastReaderTest, HostileDocumentsNeitherExpandNorReadAnything) {
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    std::string previous = "lol";
    // Nine levels of entities, each made of ten references to the one before. Expanding the last
    // fully would give 10^9 copies of lol, and the reader must return no version instead.
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + std::string(10, '&') + "\">";
        std::string body;
        for (int k = 0; k < 10; ++k) body += "&" + previous + ";";
        // Puts the ten references in place of the ten-ampersand placeholder just appended for this
        // level.
        laughs.replace(laughs.rfind(std::string(10, '&')), 10, body);
        previous = "lol" + std::to_string(i);
    }
    laughs += "]><rss><channel><item><sparkle:shortVersionString>&" + previous +
              ";</sparkle:shortVersionString></item></channel></rss>";
    EXPECT_EQ(AppUpdateChecker::latestVersion(laughs), std::nullopt);

    // One entity is external and points at a local file; the other document names an external DTD.
    // Neither is loaded, so neither reference yields a version.
    const std::string external = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY secret SYSTEM "file:///etc/passwd">]>
<rss><channel><item><sparkle:shortVersionString>&secret;</sparkle:shortVersionString></item></channel></rss>)";
    EXPECT_EQ(AppUpdateChecker::latestVersion(external), std::nullopt);
    const std::string externalDTD = R"(<?xml version="1.0"?><!DOCTYPE rss SYSTEM "file:///etc/passwd">
<rss><channel><item><sparkle:shortVersionString>&undeclared;</sparkle:shortVersionString></item></channel></rss>)";
    EXPECT_EQ(AppUpdateChecker::latestVersion(externalDTD), std::nullopt);

    std::string nested = "<rss><channel><item><enclosure sparkle:shortVersionString=\"7.1\"/>";
    // 100,000 nested empty elements after the enclosure must not stop the version from being read.
    for (int i = 0; i < 100'000; ++i) nested += "<x>";
    for (int i = 0; i < 100'000; ++i) nested += "</x>";
    nested += "</item></channel></rss>";
    EXPECT_EQ(AppUpdateChecker::latestVersion(nested), "7.1");
}

// The real HTTP client against a server on this computer: nothing leaves the machine.
TEST_F(AppUpdateCheckerTest, ThroughTheRealClientAgainstALoopbackServer) {
    test::LoopbackHttpServer server;
    server.route("/lookup", {200, R"({"results":[{"version":"4.0","trackViewUrl":"https://apps.example.com/x"}]})", {}, 0ms, 0, true, -1});
    server.route("/feed.xml", {200, standardAppcast, {}, 0ms, 0, true, -1});
    // /slow.xml has 3s where the other routes have 0ms.
    server.route("/slow.xml", {200, standardAppcast, {}, 3s, 0, true, -1});
    // /huge.xml has 6,000,000 where the others have 0, above the 4,999,999-byte cap.
    server.route("/huge.xml", {200, {}, {}, 0ms, 6'000'000, false, -1});

    AppUpdateChecker real(HttpClient::makeDefault(), *inventory, server.url(""));
    // 300 ms is well under the slow route's 3 s, so that fetch must time out.
    real.timeout = 300ms;
    EXPECT_EQ(real.status(storeApp("com.example.store", "3.9")), Status::available({"4.0", "https://apps.example.com/x"}));
    const auto lookups = server.requests();
    ASSERT_EQ(lookups.size(), 1u);
    // The server's base URL stands in for the catalogue address, so the lookup path and query
    // arrive unchanged.
    EXPECT_EQ(lookups[0].target, "/lookup?bundleId=com.example.store&entity=macSoftware");

    // The loopback server speaks plain http; feeds must be https, so these go through fetch directly.
    auto feed = real.fetch(server.url("/feed.xml"));
    ASSERT_TRUE(feed) << feed.error().description;
    EXPECT_EQ(AppUpdateChecker::latestVersion(*feed), "1.10");

    // The server has no route for this path, so it does not answer 200 and the result is unusable.
    auto missing = real.fetch(server.url("/nothing.xml"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description, "The update source did not return a usable version.");

    auto slow = real.fetch(server.url("/slow.xml"));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().code, HttpClient::timedOut);

    // Over the body cap, and reported in the checker's domain like the fake client's
    // body-too-large error.
    auto huge = real.fetch(server.url("/huge.xml"));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().domain, AppUpdateChecker::checkFailureDomain);
}

}  // namespace
}  // namespace vantrel
