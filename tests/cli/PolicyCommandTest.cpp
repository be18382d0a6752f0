// `vantrel-cli policy`, as text and JSON, with forced values in an in-memory store and through the
// built program with a fixture home.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/CliHarness.hpp"
#include "core/ManagedPolicy.hpp"
#include "platform/Paths.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

using plist::Value;

// Checks the `policy` command's text and JSON output through test::runCli. Runs use an
// InMemoryPreferenceStore, a FixtureHome store that reads a managed plist, or the built program.
// forcing() builds a store in which every given key is forced. The tests show that forced values
// count as administrator policy and values stored with set() do not. Text prints one "no policy"
// line, or a heading followed only by the settings whose condition holds. JSON has sorted keys,
// holds the eight flag and list keys even with no policy, and gains four optional keys when those
// are forced, twelve in all.
std::shared_ptr<InMemoryPreferenceStore> forcing(const std::vector<std::pair<std::string, Value>>& values) {
    auto store = std::make_shared<InMemoryPreferenceStore>();
    for (const auto& [key, value] : values) store->force(key, value);
    return store;
}

TEST(PolicyCommand, WithoutPolicyTextSaysSoAndJsonOmitsAbsentValues) {
    // No store is passed, so the command runs against runCli's own store, which holds no forced
    // values.
    auto text = test::runCli({"policy"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "No administrator policy is in effect.\n");
    EXPECT_EQ(text.err, "");

    auto json = test::runCli({"policy", "--json"});
    EXPECT_EQ(json.status, 0);
    // Absent values appear as false or empty lists, and `managed` is false.
    EXPECT_EQ(json.out,
              "{\n"
              "  \"disableAutomaticUpdates\": false,\n"
              "  \"disableNetworkLookups\": false,\n"
              "  \"disablePrivilegedTools\": false,\n"
              "  \"disabledFeatures\": [],\n"
              "  \"forceOperationLog\": false,\n"
              "  \"managed\": false,\n"
              "  \"protectedBundlePrefixes\": [],\n"
              "  \"protectedPaths\": []\n"
              "}\n");
}

TEST(PolicyCommand, ValuesTheUserSetAreNotPolicy) {
    auto store = std::make_shared<InMemoryPreferenceStore>();
    // Set rather than forced: the same keys that make policy when forced produce no policy here.
    store->set("DisabledFeatures", Value::strings({"clean"}));
    store->set("ForceOperationLog", true);
    auto r = test::runCli({"policy"}, store);
    EXPECT_EQ(r.out, "No administrator policy is in effect.\n");
}

TEST(PolicyCommand, EveryForcedSettingPrintsItsLineInOrder) {
    // Every key the output knows is forced at once, so each line of the text form appears.
    auto store = forcing({
        {"DisabledFeatures", Value::strings({"Duplicates", "CLEAN", "clean"})},
        {"ProtectedPaths", Value::strings({"/Volumes/Work/", "~/Clients"})},
        {"ProtectedBundlePrefixes", Value::strings({"com.example.", "org.sample."})},
        {"ForceOperationLog", true},
        {"DisableAutomaticUpdates", true},
        {"DisablePrivilegedTools", true},
        {"DisableNetworkLookups", true},
        {"ScheduledScanIntervalHours", 24},
        {"LaunchAtLogin", false},
        {"OrganisationName", "  Example Ltd\n"},
        {"SupportContact", "help@example.com"},
    });
    auto r = test::runCli({"policy"}, store);
    EXPECT_EQ(r.status, 0);
    // Disabled features are lowercased, sorted and deduplicated: "Duplicates", "CLEAN" and "clean"
    // become "clean, duplicates". Paths keep their trailing slash and an unexpanded "~". The
    // organisation name loses its surrounding spaces and newline.
    EXPECT_EQ(r.out,
              "Administrator policy in effect:\n"
              "  Disabled features: clean, duplicates\n"
              "  Protected paths: /Volumes/Work/, ~/Clients\n"
              "  Protected software: com.example., org.sample.\n"
              "  Operation log: always on\n"
              "  Automatic updates: off\n"
              "  Administrator actions: disabled\n"
              "  Network lookups: disabled\n"
              "  Background scan: every 24 hours\n"
              "  Launch at login: off\n"
              "  Organisation: Example Ltd\n"
              "  Support: help@example.com\n");

    auto json = test::runCli({"policy", "--json"}, store);
    auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["managed"], true);
    EXPECT_EQ(parsed["disabledFeatures"], nlohmann::json::array({"clean", "duplicates"}));
    EXPECT_EQ(parsed["protectedPaths"], nlohmann::json::array({"/Volumes/Work/", "~/Clients"}));
    EXPECT_EQ(parsed["scheduledScanIntervalHours"], 24);
    EXPECT_EQ(parsed["launchAtLogin"], false);
    EXPECT_EQ(parsed["organisationName"], "Example Ltd");
    EXPECT_EQ(parsed["supportContact"], "help@example.com");
    // Twelve keys: the eight always present plus the four optional values forced here.
    EXPECT_EQ(parsed.size(), 12u);
    // Slashes stay as they are in the pretty form.
    EXPECT_NE(json.out.find("\"/Volumes/Work/\""), std::string::npos);
}

TEST(PolicyCommand, OnlyTheLinesWhoseConditionHoldsArePrinted) {
    // An interval of 0 prints no background-scan line. A true LaunchAtLogin prints "on" under the
    // heading.
    auto r = test::runCli({"policy"}, forcing({{"LaunchAtLogin", true}, {"ScheduledScanIntervalHours", 0}}));
    EXPECT_EQ(r.out, "Administrator policy in effect:\n  Launch at login: on\n");
}

TEST(PolicyCommand, AForcedValueOfTheWrongTypeShowsTheDefaultButCountsAsManaged) {
    // A number where a list of strings is expected.
    auto store = forcing({{"DisabledFeatures", 3}});
    auto text = test::runCli({"policy"}, store);
    EXPECT_EQ(text.status, 0);
    // The forced key still makes the store managed, so the heading prints, but no line follows
    // because the value falls back to the empty default.
    EXPECT_EQ(text.out, "Administrator policy in effect:\n");

    auto json = test::runCli({"policy", "--json"}, store);
    auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["managed"], true);
    EXPECT_EQ(parsed["disabledFeatures"], nlohmann::json::array());
}

TEST(PolicyCommand, AManagedStringThatIsNotUTF8IsShownTheSameAsTextAndJSON) {
    test::FixtureHome home;
    std::filesystem::create_directories(home.managedRoot());
    // The managed file for the app's domain inside the fixture home's managed folder.
    const std::string managed = home.managedRoot() + "/" + std::string(AppDefaults::appDomain) + ".plist";
    // Binary mode writes the bytes unchanged, including the two 0xE9 bytes that are not valid
    // UTF-8 in a document declared as UTF-8.
    FILE* file = std::fopen(managed.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                            "<key>OrganisationName</key><string>Soci\xE9t\xE9 Exemple</string></dict></plist>";
    std::fwrite(xml.data(), 1, xml.size(), file);
    std::fclose(file);
    const auto store = home.store(AppDefaults::appDomain, "nobody-in-particular");

    const auto text = test::runCli({"policy"}, store);
    EXPECT_EQ(text.status, 0) << text.err;
    // Each invalid byte becomes U+FFFD in the text form.
    EXPECT_NE(text.out.find("Soci\uFFFDt\uFFFD Exemple"), std::string::npos) << text.out;
    const auto json = test::runCli({"policy", "--json"}, store);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    // JSON shows the same replacement characters, with nothing on stderr.
    EXPECT_NE(json.out.find("\"Soci\uFFFDt\uFFFD Exemple\""), std::string::npos) << json.out;
}

TEST(PolicyCommand, ExtraArgumentsAreIgnoredAndJsonCountsAnywhereAfterTheCommand) {
    auto store = forcing({{"ForceOperationLog", true}});
    // `--json` is honoured before or after an extra word, and the output still parses as JSON.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"policy", "extra", "--json"}, {"policy", "--json", "extra"}}) {
        auto r = test::runCli(arguments, store);
        EXPECT_EQ(r.status, 0);
        ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
        EXPECT_EQ(nlohmann::json::parse(r.out)["forceOperationLog"], true);
    }
    // Without `--json` the extra word is ignored and the text form is printed.
    auto text = test::runCli({"policy", "extra"}, store);
    EXPECT_EQ(text.out, "Administrator policy in effect:\n  Operation log: always on\n");
}

TEST(PolicyCommandProgram, ReadsTheApplicationSuiteOfTheHomeAndIgnoresUserValues) {
    const std::string root = ManagedProtectionPolicy::managedPreferencesRoot;
    // Skips when this machine holds a real managed file for the app, either for all users or for
    // the current user, since either would change the output.
    if (std::filesystem::exists(root + "/com.quillmere.Vantrel.plist") ||
        std::filesystem::exists(root + "/" + Paths::userName().value_or("") + "/com.quillmere.Vantrel.plist"))
        GTEST_SKIP() << "this computer has a real administrator policy for the application";
    test::FixtureHome home;
    // The user's own file names policy keys, but only an administrator's forced values count.
    home.writePreferences("com.quillmere.Vantrel",
                          {{"DisabledFeatures", Value::strings({"clean"})}, {"ForceOperationLog", true}});
    auto text = home.run(VANTREL_CLI_PATH, {"policy"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "No administrator policy is in effect.\n");

    // Even through the built program, `--json` after an extra word is honoured; with no policy the
    // optional organisation name is omitted.
    auto json = home.run(VANTREL_CLI_PATH, {"policy", "extra", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["managed"], false);
    EXPECT_FALSE(parsed.contains("organisationName"));
}

}  // namespace
}  // namespace vantrel
