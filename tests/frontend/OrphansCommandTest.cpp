// `vantrel orphans` end to end on a fixture home: old leftovers of applications that are gone are
// shown, recent ones and those of installed applications are not; --apply moves what was shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "frontend/TrashRoundTrip.hpp"
#include "support/AppBundleFixture.hpp"
#include "support/FileDates.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The only expected finding is com.gone.editor, which is old and has no installed bundle.
// org.example.player is just as old but matches Player.app, and com.gone.recent keeps its creation
// time.
TEST(OrphansProgram, ShowsOldLeftoversOfRemovedAppsAndMovesThemWhenAsked) {
    test::FixtureHome home("vantrel-orphans-home");
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(24 * 120);
    test::makeAppBundle(home.tree(), "Applications/Player.app", {{"CFBundleIdentifier", "org.example.player"}});
    const std::string orphan = home.tree().file("Library/Preferences/com.gone.editor.plist", "x");
    const std::string installed = home.tree().file("Library/Preferences/org.example.player.plist", "x");
    const std::string recent = home.tree().file("Library/Preferences/com.gone.recent.plist", "x");
    test::setModificationTime(orphan, old);
    test::setModificationTime(installed, old);

    const auto shown = home.run(VANTREL_FRONTEND_PATH, {"orphans", "--json"}, {{"NO_COLOR", "1"}});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto document = nlohmann::json::parse(shown.out);
    // Exactly one leftover passes both the age test and the missing-application test.
    ASSERT_EQ(document.at("orphans").size(), 1u);
    EXPECT_EQ(document.at("orphans")[0].at("url"), orphan);
    EXPECT_EQ(document.at("orphans")[0].at("bundleID"), "com.gone.editor");
    EXPECT_TRUE(fs::exists(orphan));

    // The round trip is set up before the apply run and lists the orphan as the only item expected
    // to move.
    const test::TrashRoundTrip roundTrip(home, {orphan});
    const auto applied = home.run(VANTREL_FRONTEND_PATH, {"orphans", "--apply", "--yes"}, {{"NO_COLOR", "1"}});
    ASSERT_EQ(applied.status, 0) << applied.err;
    roundTrip.expectTrashed("orphans");
    // Only the orphan may be in the Trash, and the other two files stay in place.
    EXPECT_EQ(test::readTrash(home.trashFolder()).size(), 1u) << "only the orphan";
    EXPECT_TRUE(fs::exists(installed));
    EXPECT_TRUE(fs::exists(recent));
    // The session id is read from the apply run's output and used to put the item back.
    roundTrip.expectPutBack(test::sessionFrom(applied.out), "orphans");
}

}  // namespace
}  // namespace vantrel
