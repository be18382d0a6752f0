// `vantrel updates` end to end on a fixture home, with the catalogue setting pointed at a server on
// this computer: nothing leaves the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/AppBundleFixture.hpp"
#include "support/FixtureHome.hpp"
#include "support/LoopbackHttpServer.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;

// The loopback server answers /lookup with version 5.0 and a store link, and the catalogue
// preference points there.
TEST(UpdatesProgram, ReportsEachApplicationAndTheSummary) {
    test::FixtureHome home("vantrel-updates-home");
    test::LoopbackHttpServer server;
    test::LoopbackHttpServer::Reply answer;
    answer.body = R"({"results":[{"version":"5.0","trackViewUrl":"https://apps.example.com/store"}]})";
    server.route("/lookup", answer);
    home.writePreferences("com.quillmere.Vantrel", {{"Vantrel.appStoreCatalogueURL", server.url("")}});
    test::makeAppBundle(home.tree(), "Applications/Store.app",
                        {{"CFBundleIdentifier", "com.example.store"}, {"CFBundleShortVersionString", "4.1"}});
    // Store alone has a _MASReceipt file. It is the only app looked up, as the single request
    // checked below shows.
    home.tree().file("Applications/Store.app/Contents/_MASReceipt/receipt", "r");
    test::makeAppBundle(home.tree(), "Applications/Plain.app",
                        {{"CFBundleIdentifier", "com.example.plain"}, {"CFBundleShortVersionString", "1.0"},
                         {"SUFeedURL", "http://feeds.example.com/plain.xml"}});
    // Bare has neither an identifier nor a version and ends up unsupported.
    test::makeAppBundle(home.tree(), "Applications/Bare.app", {{"CFBundleName", "Bare"}});

    const auto r = home.run(VANTREL_FRONTEND_PATH, {"updates", "--json"}, {{"NO_COLOR", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto document = nlohmann::json::parse(r.out);
    // Store counts as 1 update, and Plain and Bare make up the 2 unsupported.
    EXPECT_EQ(document.at("summary"), "1 updates \u00B7 0 up to date \u00B7 2 unsupported \u00B7 0 failed");
    std::map<std::string, nlohmann::json> byName;
    for (const auto& app : document.at("apps")) byName[app.at("name")] = app;
    EXPECT_EQ(byName.at("Store").at("status"), "available");
    EXPECT_EQ(byName.at("Store").at("latestVersion"), "5.0");
    EXPECT_EQ(byName.at("Store").at("storeURL"), "https://apps.example.com/store");
    EXPECT_EQ(byName.at("Plain").at("detail"), "No supported HTTPS publisher feed. Check within the app.");
    EXPECT_EQ(byName.at("Bare").at("status"), "unsupported");
    ASSERT_EQ(server.requests().size(), 1u);
    // The lookup sends the bundle identifier and entity=macSoftware as query parameters.
    EXPECT_EQ(server.requests()[0].target, "/lookup?bundleId=com.example.store&entity=macSoftware");

    const auto text = home.run(VANTREL_FRONTEND_PATH, {"updates"}, {{"NO_COLOR", "1"}});
    ASSERT_EQ(text.status, 0) << text.err;
    // The text line gives the name, the installed version and, in parentheses, the latest one.
    EXPECT_THAT(text.out, HasSubstr("Store 4.1: Update available (5.0)"));
}

}  // namespace
}  // namespace vantrel
