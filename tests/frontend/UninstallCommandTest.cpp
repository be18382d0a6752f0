// `vantrel uninstall` end to end on a fixture home: it shows the bundle with its leftovers and
// changes nothing; with --apply --yes the teardown is logged and everything shown goes to the Trash,
// with the log's chain intact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/AppBundleFixture.hpp"
#include "support/DeleterFixture.hpp"
#include "support/FixtureHome.hpp"
#include "frontend/TrashRoundTrip.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

struct UninstallHome {
    test::FixtureHome home{"vantrel-uninstall-home"};
    std::string app;
    std::vector<std::string> leftovers;
    UninstallHome() {
        app = test::makeAppBundle(home.tree(), "Applications/Editor.app",
                                  {{"CFBundleIdentifier", "com.vendor.editor"}, {"CFBundleName", "Editor"}});
        leftovers = {home.tree().folder("Library/Application Support/com.vendor.editor"),
                     home.tree().file("Library/Preferences/com.vendor.editor.plist", "prefs")};
        home.tree().file("Library/Application Support/com.vendor.editor/state", "state");
        home.tree().file("Library/Preferences/com.vendor.other.plist", "keep");
    }
    test::ProgramResult vantrel(const std::vector<std::string>& arguments) const {
        return home.run(VANTREL_FRONTEND_PATH, arguments, {{"NO_COLOR", "1"}});
    }
};

TEST(UninstallProgram, ShowsTheBundleAndItsLeftoversAndChangesNothing) {
    UninstallHome fixture;
    const auto before = test::snapshotTree(fixture.home.path());
    const auto r = fixture.vantrel({"uninstall", "Editor", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto document = nlohmann::json::parse(r.out);
    EXPECT_EQ(document.at("app").at("bundleID"), "com.vendor.editor");
    std::vector<std::string> shown;
    for (const auto& item : document.at("items")) shown.push_back(item.at("url"));
    EXPECT_THAT(shown, ::testing::UnorderedElementsAre(fixture.app, fixture.leftovers[0], fixture.leftovers[1]));
    EXPECT_EQ(document.at("items")[0].at("category"), "app");
    EXPECT_FALSE(document.contains("execution"));
    EXPECT_EQ(test::snapshotTree(fixture.home.path()), before);

    const auto missing = fixture.vantrel({"uninstall", "Nothing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("No installed application is called \"Nothing\"."));
}

TEST(UninstallProgram, ApplyTearsDownAndMovesEverythingShownToTheTrash) {
    UninstallHome fixture;
    std::vector<std::string> shown = fixture.leftovers;
    shown.push_back(fixture.app);
    const test::TrashRoundTrip roundTrip(fixture.home, shown);
    const auto r = fixture.vantrel({"uninstall", fixture.app, "--apply", "--yes", "--json"});
    // This system has neither launchctl nor lsregister: the teardown reports that, the removal runs.
    ASSERT_EQ(r.status, 0) << r.err;
    const auto document = nlohmann::json::parse(r.out);
    EXPECT_THAT(document.at("teardown").at("errors").dump(), HasSubstr("lsregister not found"));
    EXPECT_EQ(document.at("execution").at("succeeded"), 3);
    roundTrip.expectTrashed("uninstall");
    EXPECT_TRUE(fs::exists(fixture.home / "Library/Preferences/com.vendor.other.plist"));

    const auto verify = fixture.home.run(VANTREL_CLI_PATH, {"log", "verify"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    const auto log = fixture.home.run("/bin/cat", {fixture.home.operationLogFile()});
    EXPECT_THAT(log.out, HasSubstr("\"action\":\"uninstall.teardown\""));

    // The whole uninstall comes back with one put-back: the bundle and every leftover.
    roundTrip.expectPutBack(test::sessionFrom(r.out), "uninstall");
}

}  // namespace
}  // namespace vantrel
