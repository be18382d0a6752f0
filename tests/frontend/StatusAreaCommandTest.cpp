// The network, processes and diagnostics subcommands of the built program on a fixture home.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "frontend/FrontendHarness.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

using test::FixtureHome;

// The text form's first line is "Connection: NAME", and the JSON's connectionName must hold the
// same NAME, so both runs have to report the same connection.
TEST(NetworkCommand, TextAndJSONDescribeTheSameConnection) {
    FixtureHome home;
    const auto text = home.run(VANTREL_FRONTEND_PATH, {"network"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("Connection: ", 0), 0u) << text.out;

    const auto json = home.run(VANTREL_FRONTEND_PATH, {"network", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = nlohmann::json::parse(json.out);
    // The offset 12 is the length of "Connection: ", and the length is the distance from there to
    // the first newline; for "Connection: Wired\n…" this yields "Wired".
    EXPECT_EQ(text.out.substr(12, text.out.find('\n') - 12), document.at("connectionName").get<std::string>());
    EXPECT_TRUE(document.at("dnsServers").is_array());
    // The publicIPv4 key is absent altogether, not null, when --public-ip is not given.
    EXPECT_FALSE(document.contains("publicIPv4")) << "nothing is looked up unless asked";
    // The text's "Local IP:" line is only checked when localIPv4 is a string; any other value
    // skips the check.
    if (document.at("localIPv4").is_string()) {
        EXPECT_NE(text.out.find("Local IP: " + document.at("localIPv4").get<std::string>() + "\n"), std::string::npos);
    }
}

// This test runs the frontend through runFrontend with a store that forces DisableNetworkLookups,
// so no fixture home is involved. The refusal exits with status 1 but still prints JSON, with
// publicIPv4 null and the administrator message in publicIPError.
TEST(NetworkCommand, ThePublicAddressLookupObeysThePolicy) {
    test::FrontendSetup setup;
    auto store = std::make_shared<InMemoryPreferenceStore>();
    store->force("DisableNetworkLookups", plist::Value(true));
    setup.store = store;
    const auto refused = test::runFrontend({"network", "--public-ip", "--json"}, setup);
    EXPECT_EQ(refused.status, 1);
    const auto document = nlohmann::json::parse(refused.out);
    EXPECT_TRUE(document.at("publicIPv4").is_null());
    EXPECT_EQ(document.at("publicIPError"), "Network lookups are disabled by your administrator.");
}

TEST(ProcessesCommand, ListsThisTestAmongTheProcessesInEitherOrder) {
    FixtureHome home;
    // The --top value is large so that the list can reach this test's own process, which is then
    // searched for by pid.
    const auto json = home.run(VANTREL_FRONTEND_PATH, {"processes", "--sort", "memory", "--top", "100000", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document.at("sort"), "memory");
    const auto& list = document.at("processes");
    ASSERT_FALSE(list.empty());
    bool sawSelf = false;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].at("pid") == ::getpid()) sawSelf = true;
        if (i > 0) {
            // Sorting by memory means residentBytes never rises from one row to the next; each
            // adjacent pair is compared.
            EXPECT_GE(list[i - 1].at("residentBytes").get<int64_t>(), list[i].at("residentBytes").get<int64_t>());
        }
    }
    EXPECT_TRUE(sawSelf) << "the test program itself is running";

    const auto text = home.run(VANTREL_FRONTEND_PATH, {"processes", "--top", "3"});
    ASSERT_EQ(text.status, 0) << text.err;
    // With --top 3 the text output has one heading line and three rows, each ending in a newline,
    // so there are 4 newlines.
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 4) << text.out;  // heading + three rows
    // An unknown sort key and a --top of 0 are both rejected with status 2, unlike the status 1 of
    // a refused lookup.
    EXPECT_EQ(home.run(VANTREL_FRONTEND_PATH, {"processes", "--sort", "size"}).status, 2);
    EXPECT_EQ(home.run(VANTREL_FRONTEND_PATH, {"processes", "--top", "0"}).status, 2);
}

TEST(DiagnosticsCommand, ShowsTheAdministratorPolicyInForce) {
    test::FrontendSetup setup;
    auto store = std::make_shared<InMemoryPreferenceStore>();
    // The forced OrganisationName appears in the policy section, and no support contact is forced,
    // which prints as "not set".
    store->force("OrganisationName", plist::Value("Quillmere Ltd"));
    store->force("DisabledFeatures", plist::Value(plist::Array{plist::Value("startup")}));
    setup.store = store;
    const auto result = test::runFrontend({"diagnostics"}, setup);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\n\n== Administrator policy ==\nManaged: yes\nDisabled features: startup\n"),
              std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Organisation: Quillmere Ltd\nSupport contact: not set\n"), std::string::npos);
}

TEST(DiagnosticsCommand, ReportsTheFixtureHomesLog) {
    FixtureHome home;
    const auto result = home.run(VANTREL_FRONTEND_PATH, {"diagnostics"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto& out = result.out;
    // Comparing rfind at position 0 with 0 tests that the report begins with this title and the
    // Generated line.
    EXPECT_EQ(out.rfind("Vantrel diagnostics\nGenerated: ", 0), 0u) << out;
    // Without forced preferences the policy section reads "Managed: no" and is followed directly
    // by the operation log section.
    EXPECT_NE(out.find("\n\n== Administrator policy ==\nManaged: no\n\n== Operation log ==\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Operation log file: " + home.path() + "/.local/state/vantrel/operations.log\n"), std::string::npos) << out;
    // A fresh fixture home has an empty operation log, so every integrity count and outcome count
    // is 0.
    EXPECT_NE(out.find("Integrity: intact (0 verified, 0 unchained)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Last 500 entries: success 0, failed 0, skipped 0, dryRun 0\n"), std::string::npos);
    EXPECT_EQ(out.back(), '\n');

    const auto json = home.run(VANTREL_FRONTEND_PATH, {"diagnostics", "--json"});
    ASSERT_EQ(json.status, 0);
    // The JSON form carries the whole text report as a single "report" string.
    const auto report = nlohmann::json::parse(json.out).at("report").get<std::string>();
    // Everything but the generation time and the free space of the startup disk (a live reading:
    // other programs write meanwhile) is the same report.
    const auto stable = [](const std::string& text) {
        // Everything before the first "\n\n== App" section, the Generated line included, is
        // dropped.
        std::string body = text.substr(text.find("\n\n== App"));
        const auto disk = body.find("\nStartup disk: ");
        // The erase starts just after the newline and removes the Startup disk line together with
        // its own newline. For example, with disk at 10 and the next newline at 26, it removes 16
        // characters, positions 11 to 26.
        if (disk != std::string::npos) body.erase(disk + 1, body.find('\n', disk + 1) - disk);
        return body;
    };
    EXPECT_EQ(stable(report), stable(out));
}

}  // namespace
}  // namespace vantrel
