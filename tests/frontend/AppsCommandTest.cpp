// `vantrel apps` end to end on a fixture home: the user's applications with their identity and
// size, as JSON and as text, and nothing changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/AppBundleFixture.hpp"
#include "support/DeleterFixture.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;

// One bundle sits in a subfolder with only a name in a binary plist. The other has an identifier
// and a version, plus a 100,000-byte resource to give it weight.
TEST(AppsProgram, ListsTheUsersApplicationsSortedByName) {
    test::FixtureHome home("vantrel-apps-home");
    test::makeAppBundle(home.tree(), "Applications/zeta.app",
                        {{"CFBundleIdentifier", "com.example.zeta"}, {"CFBundleShortVersionString", "2.0"}});
    test::makeAppBundle(home.tree(), "Applications/Utilities/Alpha.app", {{"CFBundleName", "Alpha"}}, test::PlistFormat::binary);
    home.tree().fileOfSize("Applications/zeta.app/Contents/Resources/big", 100'000);
    // The tree is snapshotted before any run so the end of the test can show the command changed
    // nothing.
    const auto before = test::snapshotTree(home.path());

    const auto r = home.run(VANTREL_FRONTEND_PATH, {"apps", "--json"}, {{"NO_COLOR", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto document = nlohmann::json::parse(r.out);
    const auto& apps = document.at("apps");
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].at("name"), "Alpha");
    // With no identifier, the key is left out rather than written as null.
    EXPECT_FALSE(apps[0].contains("bundleID"));
    EXPECT_EQ(apps[1].at("name"), "zeta");
    EXPECT_EQ(apps[1].at("bundleID"), "com.example.zeta");
    EXPECT_EQ(apps[1].at("version"), "2.0");
    EXPECT_EQ(apps[1].at("url"), home / "Applications/zeta.app");
    // The size is at least the resource file's own length, since the bundle holds other files too.
    EXPECT_GE(apps[1].at("sizeBytes").get<int64_t>(), 100'000);
    EXPECT_EQ(apps[1].at("requiresAdministrator"), false);
    EXPECT_EQ(apps[1].at("isProtected"), false);
    EXPECT_EQ(apps[1].at("otherCopies"), nlohmann::json::array());
    // totalBytes must be the sum of the listed applications' sizes.
    EXPECT_EQ(document.at("totalBytes").get<int64_t>(),
              apps[0].at("sizeBytes").get<int64_t>() + apps[1].at("sizeBytes").get<int64_t>());

    const auto text = home.run(VANTREL_FRONTEND_PATH, {"apps"}, {{"NO_COLOR", "1"}});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("2 applications"));
    EXPECT_THAT(text.out, HasSubstr("zeta 2.0"));
    EXPECT_THAT(text.out, HasSubstr(home / "Applications/Utilities/Alpha.app"));
    // Both the JSON run and the text run leave the tree exactly as it was.
    EXPECT_EQ(test::snapshotTree(home.path()), before);
}

}  // namespace
}  // namespace vantrel
