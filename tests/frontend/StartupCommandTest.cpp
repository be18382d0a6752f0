// `vantrel startup` end to end on a fixture home: the user's agents are listed, `stop` leaves files
// alone, and --remove with --apply moves the chosen agent to the Trash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/AppBundleFixture.hpp"
#include "frontend/TrashRoundTrip.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST(StartupProgram, ListsStopsAndRemovesUserAgents) {
    test::FixtureHome home("vantrel-startup-home");
    home.tree().folder("Library/LaunchAgents");
    const std::string sync = home / "Library/LaunchAgents/com.example.sync.plist";
    test::writePythonPlist(sync, {{"Label", "com.example.sync"}, {"ProgramArguments", {"/Applications/Sync.app/Contents/MacOS/Sync"}}});
    test::writePythonPlist(home / "Library/LaunchAgents/com.apple.mimic.plist", {{"Label", "com.apple.mimic"}}, test::PlistFormat::binary);

    const auto listed = home.run(VANTREL_FRONTEND_PATH, {"startup", "--json"}, {{"NO_COLOR", "1"}});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto items = nlohmann::json::parse(listed.out).at("items");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].at("label"), "com.apple.mimic");
    EXPECT_EQ(items[0].at("isProtected"), true);
    EXPECT_EQ(items[1].at("label"), "com.example.sync");
    EXPECT_EQ(items[1].at("scope"), "For You");
    EXPECT_EQ(items[1].at("owningAppName"), "Sync");
    EXPECT_EQ(items[1].at("programMissing"), true);

    const auto stopped = home.run(VANTREL_FRONTEND_PATH, {"startup", "stop", "com.example.sync"}, {{"NO_COLOR", "1"}});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_TRUE(fs::exists(sync));
    // Two of the user's agents with one label: both are stopped and one JSON document names both.
    const std::string twin = home / "Library/LaunchAgents/com.example.sync.copy.plist";
    test::writePythonPlist(twin, {{"Label", "com.example.sync"}, {"Program", "/usr/bin/true"}});
    const auto both = home.run(VANTREL_FRONTEND_PATH, {"startup", "stop", "com.example.sync", "--json"});
    ASSERT_EQ(both.status, 0) << both.err;
    const auto stoppedBoth = nlohmann::json::parse(both.out).at("stopped");
    ASSERT_EQ(stoppedBoth.size(), 2u) << both.out;
    EXPECT_EQ(std::set<std::string>({stoppedBoth[0].at("url"), stoppedBoth[1].at("url")}), std::set<std::string>({sync, twin}));
    fs::remove(twin);
    const auto refused = home.run(VANTREL_FRONTEND_PATH, {"startup", "stop", "com.apple.mimic"}, {{"NO_COLOR", "1"}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("protected"));

    const auto shown = home.run(VANTREL_FRONTEND_PATH, {"startup", "--remove", "com.example.sync"}, {{"NO_COLOR", "1"}});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(fs::exists(sync));
    const test::TrashRoundTrip roundTrip(home, {sync});
    const auto removed = home.run(VANTREL_FRONTEND_PATH, {"startup", "--remove", "com.example.sync", "--apply", "--yes"},
                                  {{"NO_COLOR", "1"}});
    EXPECT_EQ(removed.status, 0) << removed.err;
    roundTrip.expectTrashed("startup");
    EXPECT_TRUE(fs::exists(home / "Library/LaunchAgents/com.apple.mimic.plist"));
    roundTrip.expectPutBack(test::sessionFrom(removed.out), "startup");
}

}  // namespace
}  // namespace vantrel
