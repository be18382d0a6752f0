// `vantrel everything` on a fixture home through the built program, and its policy and interrupt
// paths in-process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/AppBundleFixture.hpp"
#include "support/DeleterFixture.hpp"
#include "support/FixtureHome.hpp"
#include "FrontendHarness.hpp"

namespace vantrel {
namespace {

using test::FixtureHome;

// Checks `vantrel everything` through the built program on a fixture home, then its administrator
// policy and interrupt paths in-process. runJSON runs one subcommand and parses its stdout,
// recording a failed status but still parsing. The full-scan test compares each section of the
// combined document with the output of the matching subcommand. It also checks that the home's
// tree, apart from the program's state folder, is identical after every run. The second test uses
// FrontendHarness: a preference store with a forced DisabledFeatures value, and a stop requested
// before the run starts.
nlohmann::json runJSON(const FixtureHome& home, const std::vector<std::string>& arguments) {
    const auto result = home.run(VANTREL_FRONTEND_PATH, arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    return nlohmann::json::parse(result.out);
}

TEST(EverythingCommand, AFullScanShowsEveryAreaAsItsOwnSubcommandDoesAndChangesNothing) {
    FixtureHome home;
    // The threshold of 2 MB matches the --min-mb 2 run below, so holiday.mov (3,000,000 bytes) is
    // the only large file while the 1,200,000-byte PDFs are not.
    home.writePreferences("com.quillmere.Vantrel", {{"Vantrel.developerToolsEnabled", plist::Value(true)},
                                                    {"Vantrel.largeFileThresholdMB", plist::Value(int64_t{2})}});
    auto& t = home.tree();
    const std::string content(1'200'000, 'd');
    t.file("Documents/report.pdf", content);
    t.file("Documents/Archive/report copy.pdf", content);
    t.fileOfSize("Movies/holiday.mov", 3'000'000);
    t.fileOfSize("Library/Caches/com.example.one/Cache.db", 40'000);
    t.file("Projects/web/package.json", "{}");
    t.fileOfSize("Projects/web/node_modules/left-pad/index.js", 20'000);
    // The app bundle's identifier matches the cache folder and the launch agent, whose Program
    // points at a missing tool.
    test::makeAppBundle(t, "Applications/One.app", {{"CFBundleIdentifier", "com.example.one"}, {"CFBundleExecutable", "One"}});
    t.folder("Library/LaunchAgents");
    test::writePythonPlist(t.path("Library/LaunchAgents/com.example.one.agent.plist"),
                           {{"Label", "com.example.one.agent"}, {"Program", home / "nowhere/tool"}});
    // The program's own log of the maintenance dry runs is the one thing a scan writes (its state
    // folder made beforehand, so only that folder's own entry and what is inside it change).
    t.folder(".local/state");
    // Snapshots the tree without .local/state and anything under .local/state/vantrel, since the
    // scan's own log is the one write it is allowed.
    auto unchanged = [&] {
        auto tree = test::snapshotTree(home.path());
        std::erase_if(tree, [](const auto& entry) {
            return entry.first == ".local/state" || entry.first.starts_with(".local/state/vantrel");
        });
        return tree;
    };
    const auto before = unchanged();

    const auto full = runJSON(home, {"everything", "--json"});
    EXPECT_EQ(unchanged(), before);
    EXPECT_EQ(full.at("mode"), "full");
    // Each section of the full scan must equal what the standalone subcommand prints for the same
    // home.
    EXPECT_EQ(full.at("duplicateGroups"), runJSON(home, {"duplicates", "--json"}).at("groups"));
    EXPECT_EQ(full.at("largeFiles"), runJSON(home, {"large", "--min-mb", "2", "--json"}).at("files"));
    EXPECT_EQ(full.at("purgeArtifacts"), runJSON(home, {"artifacts", "--json"}).at("artifacts"));
    EXPECT_EQ(full.at("startupItems"), runJSON(home, {"startup", "--json"}).at("items"));
    ASSERT_EQ(full.at("apps").size(), 1u);
    EXPECT_EQ(full.at("apps")[0].at("bundleID"), "com.example.one");
    ASSERT_EQ(full.at("duplicateGroups").size(), 1u);
    ASSERT_EQ(full.at("largeFiles").size(), 1u);
    const auto& caches = full.at("cleanPlans").at("userAppCache").at("items");
    EXPECT_TRUE(std::any_of(caches.begin(), caches.end(), [&](const auto& item) {
        return item.at("id") == home / "Library/Caches/com.example.one";
    })) << caches;
    EXPECT_TRUE(full.at("maintenanceResults").contains("network_privacy"));
    for (const char* area : {"clean", "apps", "files", "startup"}) EXPECT_TRUE(full.at("coverage").contains(area)) << area;
    // Only a lower bound is checked here, not the exact combined count.
    EXPECT_GE(full.at("combinedItemCount").get<int64_t>(), 3);

    // A quick scan measures cleanup and startup items only.
    const auto quick = runJSON(home, {"everything", "--quick", "--json"});
    // The quick scan leaves apps, duplicates and maintenance as null but still plans the cleanup.
    EXPECT_EQ(quick.at("mode"), "quick");
    EXPECT_TRUE(quick.at("apps").is_null());
    EXPECT_TRUE(quick.at("duplicateGroups").is_null());
    EXPECT_TRUE(quick.at("maintenanceResults").is_null());
    EXPECT_FALSE(quick.at("cleanPlans").is_null());
    // Startup items are the same whichever mode runs.
    EXPECT_EQ(quick.at("startupItems"), full.at("startupItems"));

    const auto text = home.run(VANTREL_FRONTEND_PATH, {"everything"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Full scan: "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Duplicates"), std::string::npos) << text.out;
    // --quick and --full together are a usage error, status 2.
    EXPECT_EQ(home.run(VANTREL_FRONTEND_PATH, {"everything", "--quick", "--full"}).status, 2);
    // Checked again after the quick, text and rejected runs, so none of them wrote outside the
    // state folder either.
    EXPECT_EQ(unchanged(), before);
}

TEST(EverythingCommand, LeavesOutWhatTheAdministratorTurnedOffAndStopsOnInterrupt) {
    test::FrontendSetup setup;
    auto store = std::make_shared<InMemoryPreferenceStore>();
    // A forced value is the administrator's setting, which the run must obey.
    store->force("DisabledFeatures", plist::Value::strings({"clean"}));
    setup.store = store;
    const auto result = test::runFrontend({"everything", "--quick", "--json"}, setup);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = nlohmann::json::parse(result.out);
    // The turned-off area is null, absent from coverage and named under turnedOff, while the
    // startup area still runs.
    EXPECT_TRUE(document.at("cleanPlans").is_null());
    EXPECT_FALSE(document.at("coverage").contains("clean"));
    EXPECT_FALSE(document.at("startupItems").is_null());
    EXPECT_EQ(document.at("turnedOff"), nlohmann::json::array({"clean"}));

    test::FrontendSetup interrupted;
    // A stop requested before the run starts acts as Ctrl-C.
    interrupted.interrupted = true;
    const auto stopped = test::runFrontend({"everything", "--quick", "--json"}, interrupted);
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    // Status 130 comes with empty stdout, so no partial JSON document is printed.
    EXPECT_TRUE(stopped.out.empty());
    EXPECT_NE(stopped.err.find("Interrupted"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
