// The administrator policy: each key's type and rule, forced versus user values, and the protection
// part read straight from the managed-preference files.
#include <gtest/gtest.h>

#include <functional>

#include "core/AppDefaults.hpp"
#include "core/ManagedPolicy.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/Paths.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

using plist::Value;

// The order of allKeys is fixed by this list; a change to the keys or their order must be made
// here too.
TEST(ManagedPolicy, AllKeysAreTheElevenInOrder) {
    EXPECT_EQ(ManagedPolicy::allKeys(),
              (std::vector<std::string>{"DisabledFeatures", "ProtectedPaths", "ProtectedBundlePrefixes",
                                        "ForceOperationLog", "DisableAutomaticUpdates", "DisablePrivilegedTools",
                                        "ScheduledScanIntervalHours", "OrganisationName", "SupportContact",
                                        "LaunchAtLogin", "DisableNetworkLookups"}));
}

// With an empty store every list is empty, every flag false, every optional absent and isManaged
// false.
TEST(ManagedPolicy, NothingForcedGivesEveryDefault) {
    auto store = std::make_shared<InMemoryPreferenceStore>();
    // The second argument is the requireForced flag that shared() sets: with true only forced
    // values count.
    ManagedPolicy policy(store, true);
    EXPECT_FALSE(policy.isManaged());
    EXPECT_TRUE(policy.disabledFeatures().empty());
    EXPECT_TRUE(policy.protectedPaths().empty());
    EXPECT_TRUE(policy.protectedBundlePrefixes().empty());
    EXPECT_FALSE(policy.forceOperationLog());
    EXPECT_FALSE(policy.disableAutomaticUpdates());
    EXPECT_FALSE(policy.disablePrivilegedTools());
    EXPECT_FALSE(policy.disableNetworkLookups());
    EXPECT_FALSE(policy.scheduledScanIntervalHours());
    EXPECT_FALSE(policy.organisationName());
    EXPECT_FALSE(policy.supportContact());
    EXPECT_FALSE(policy.launchAtLogin());
}

// One store read two ways. With requireForced true, values the user set are ignored, for isManaged
// too. With false they count as policy.
TEST(ManagedPolicy, UserValuesCountOnlyWhenForcedValuesAreNotRequired) {
    auto store = std::make_shared<InMemoryPreferenceStore>();
    store->set("DisabledFeatures", Value::strings({"clean"}));
    store->set("ForceOperationLog", true);
    ManagedPolicy forcedOnly(store, true);
    EXPECT_FALSE(forcedOnly.isManaged());
    EXPECT_FALSE(forcedOnly.isFeatureDisabled("clean"));
    EXPECT_FALSE(forcedOnly.forceOperationLog());

    ManagedPolicy anyValue(store, false);
    EXPECT_TRUE(anyValue.isManaged());
    EXPECT_TRUE(anyValue.isFeatureDisabled("clean"));
    EXPECT_TRUE(anyValue.forceOperationLog());
}

// Each case forces one key, then reads it back as a string. A value of the wrong type gives that
// key's default, but isManaged is still true because the key is forced. DisabledFeatures
// ["Clean","CLEAN","Duplicates"] is lower-cased and de-duplicated to "clean;duplicates;".
// ProtectedPaths keeps order and duplicates as given. A list holding any non-string drops the
// whole list.
TEST(ManagedPolicy, EachKeyAppliesItsRuleAndAWrongTypeGivesTheDefaultButStillManages) {
    struct Case {
        const char* key;
        Value value;
        std::function<std::string(const ManagedPolicy&)> read;
        std::string expected;
    };
    // Brackets keep a present but empty text apart from an absent one.
    auto text = [](const std::optional<std::string>& v) { return v ? "[" + *v + "]" : std::string("absent"); };
    auto joined = [](const auto& items) {
        std::string out;
        for (const auto& i : items) out += i + ";";
        return out;
    };
    // The interval accepts only positive whole numbers, so 0, -3 and 2.5 read as absent and print
    // as -1. Booleans accept only true or false values, not "YES" or 1. Text keys are trimmed of
    // surrounding white space, including U+00A0 and U+2028, and text that trims to nothing is
    // absent.
    const std::vector<Case> cases = {
        {"DisabledFeatures", Value::strings({"Clean", "CLEAN", "Duplicates"}),
         [&](const ManagedPolicy& p) { return joined(p.disabledFeatures()); }, "clean;duplicates;"},
        {"DisabledFeatures", Value(3), [&](const ManagedPolicy& p) { return joined(p.disabledFeatures()); }, ""},
        {"DisabledFeatures", Value(plist::Array{Value("clean"), Value(1)}),
         [&](const ManagedPolicy& p) { return joined(p.disabledFeatures()); }, ""},
        {"ProtectedPaths", Value::strings({"/b/", "/a", "/b/"}),
         [&](const ManagedPolicy& p) { return joined(p.protectedPaths()); }, "/b/;/a;/b/;"},
        {"ProtectedBundlePrefixes", Value("com.example."),
         [&](const ManagedPolicy& p) { return joined(p.protectedBundlePrefixes()); }, ""},
        {"ForceOperationLog", Value(true), [](const ManagedPolicy& p) { return std::to_string(p.forceOperationLog()); }, "1"},
        {"DisablePrivilegedTools", Value("YES"),
         [](const ManagedPolicy& p) { return std::to_string(p.disablePrivilegedTools()); }, "0"},
        {"DisableAutomaticUpdates", Value(1),
         [](const ManagedPolicy& p) { return std::to_string(p.disableAutomaticUpdates()); }, "0"},
        {"DisableNetworkLookups", Value(true),
         [](const ManagedPolicy& p) { return std::to_string(p.disableNetworkLookups()); }, "1"},
        {"ScheduledScanIntervalHours", Value(12),
         [](const ManagedPolicy& p) { return std::to_string(p.scheduledScanIntervalHours().value_or(-1)); }, "12"},
        {"ScheduledScanIntervalHours", Value(0),
         [](const ManagedPolicy& p) { return std::to_string(p.scheduledScanIntervalHours().value_or(-1)); }, "-1"},
        {"ScheduledScanIntervalHours", Value(-3),
         [](const ManagedPolicy& p) { return std::to_string(p.scheduledScanIntervalHours().value_or(-1)); }, "-1"},
        {"ScheduledScanIntervalHours", Value(2.5),
         [](const ManagedPolicy& p) { return std::to_string(p.scheduledScanIntervalHours().value_or(-1)); }, "-1"},
        {"OrganisationName", Value(" \t Example Ltd\r\n"), [&](const ManagedPolicy& p) { return text(p.organisationName()); },
         "[Example Ltd]"},
        {"OrganisationName", Value("  \n "), [&](const ManagedPolicy& p) { return text(p.organisationName()); }, "absent"},
        {"OrganisationName", Value("\u00a0Caf\u00e9 Org\u2028"), [&](const ManagedPolicy& p) { return text(p.organisationName()); },
         "[Caf\u00e9 Org]"},
        {"SupportContact", Value("help desk"), [&](const ManagedPolicy& p) { return text(p.supportContact()); },
         "[help desk]"},
        {"SupportContact", Value(Value::strings({"x"})), [&](const ManagedPolicy& p) { return text(p.supportContact()); },
         "absent"},
        {"LaunchAtLogin", Value(false), [](const ManagedPolicy& p) { return p.launchAtLogin() ? std::to_string(*p.launchAtLogin()) : "absent"; },
         "0"},
        {"LaunchAtLogin", Value("true"), [](const ManagedPolicy& p) { return p.launchAtLogin() ? std::to_string(*p.launchAtLogin()) : "absent"; },
         "absent"},
    };
    // A fresh store per case, so each policy sees only its own key.
    for (const auto& c : cases) {
        auto store = std::make_shared<InMemoryPreferenceStore>();
        store->force(c.key, c.value);
        ManagedPolicy policy(store, true);
        EXPECT_EQ(c.read(policy), c.expected) << c.key;
        EXPECT_TRUE(policy.isManaged()) << c.key;
    }
}

// The four names collapse to three once folded, since the set keeps one copy; isFeatureDisabled
// folds its argument the same way before looking it up.
TEST(ManagedPolicy, FeaturesAreComparedWithoutLetterCase) {
    auto store = std::make_shared<InMemoryPreferenceStore>();
    store->force("DisabledFeatures", Value::strings({"Clean", "CLEAN", "\u00dcBERSICHT", "\u00c9T\u00c9"}));
    ManagedPolicy policy(store, true);
    // Letters beyond ASCII are lower-cased too, as the platform compares names.
    EXPECT_EQ(policy.disabledFeatures(),
              (std::set<std::string>{"clean", "\u00fcbersicht", "\u00e9t\u00e9"}));
    EXPECT_TRUE(policy.isFeatureDisabled("Clean"));
    EXPECT_TRUE(policy.isFeatureDisabled("clean"));
    EXPECT_TRUE(policy.isFeatureDisabled("\u00dcbersicht"));
    EXPECT_TRUE(policy.isFeatureDisabled("\u00e9T\u00c9"));
    EXPECT_FALSE(policy.isFeatureDisabled("purge"));
}

// shared() is expected to read the current AppDefaults store on each access, so a value forced
// after the first call shows in the second. The previous store is put back at the end; a failed
// EXPECT does not leave the test early, so the restore still runs.
TEST(ManagedPolicy, SharedReadsTheCurrentStoreOnEachAccess) {
    auto previous = AppDefaults::store();
    auto store = std::make_shared<InMemoryPreferenceStore>();
    AppDefaults::setStore(store);
    EXPECT_FALSE(ManagedPolicy::shared().isFeatureDisabled("clean"));
    store->force("DisabledFeatures", Value::strings({"clean"}));
    EXPECT_TRUE(ManagedPolicy::shared().isFeatureDisabled("clean"));
    EXPECT_TRUE(ManagedPolicy::shared().requireForced);
    AppDefaults::setStore(previous);
}

// Each test gets its own FixtureHome, whose managedRoot holds computer-wide and per-user
// managed-preference files for the domain.
class ManagedProtectionPolicyTest : public ::testing::Test {
protected:
    test::FixtureHome home;
    const std::string domain = "com.quillmere.Vantrel";
};

// load reads the computer-wide file, then the user's, and joins the ProtectedPaths lists in that
// order, keeping the repeated "/shared"; the prefixes here come only from the computer-wide file.
TEST_F(ManagedProtectionPolicyTest, ComputerWideListsComeFirstThenTheUsersWithDuplicatesKept) {
    home.writeManagedPreferences(domain, {{"ProtectedPaths", Value::strings({"/Volumes/Work", "/shared"})},
                                          {"ProtectedBundlePrefixes", Value::strings({"com.example."})}});
    home.writeManagedPreferences(domain, {{"ProtectedPaths", Value::strings({"/shared", "/Users/ana/Keep"})}}, "ana");
    auto policy = ManagedProtectionPolicy::load("ana", home.managedRoot(), domain);
    EXPECT_EQ(policy, ManagedProtectionPolicy({"/Volumes/Work", "/shared", "/shared", "/Users/ana/Keep"}, {"com.example."}));
}

// A missing or empty user name, one with a slash inside or at its end, "..", or a user with no
// file all give the computer-wide list alone.
TEST_F(ManagedProtectionPolicyTest, UnusableFilesAndUserNamesAddNothing) {
    home.writeManagedPreferences(domain, {{"ProtectedPaths", Value::strings({"/computer"})}});
    home.writeManagedPreferences(domain, {{"ProtectedPaths", Value::strings({"/user"})}}, "ana");
    // Escapes from the managed folder are never read.
    home.writeManagedPreferences(domain, {{"ProtectedPaths", Value::strings({"/escaped"})}}, "..");
    const std::vector<std::string> computerOnly = {"/computer"};
    for (const std::optional<std::string>& user :
         std::vector<std::optional<std::string>>{std::nullopt, std::string(""), std::string("a/b"), std::string("ana/"),
                                                 std::string(".."), std::string("bob")})
        EXPECT_EQ(ManagedProtectionPolicy::load(user, home.managedRoot(), domain).protectedPaths, computerOnly)
            << user.value_or("(none)");

    // Wrong shapes: a list with a number, a text instead of a list, a file that is not a dictionary.
    home.writeManagedPreferences(domain, {{"ProtectedPaths", Value(plist::Array{Value("/x"), Value(1)})},
                                          {"ProtectedBundlePrefixes", Value("com.example.")}});
    // The user's file holds a bare list rather than a dictionary.
    ASSERT_TRUE(writeFileAtomically(home.managedRoot() + "/ana/" + domain + ".plist", "(\"/a\", \"/b\")"));
    // Any wrong shape gives an empty policy, not a partial one: the number inside the
    // computer-wide list discards those paths too.
    EXPECT_EQ(ManagedProtectionPolicy::load("ana", home.managedRoot(), domain), ManagedProtectionPolicy());
    // A managed root that does not exist also gives an empty policy.
    EXPECT_EQ(ManagedProtectionPolicy::load("ana", home.managedRoot() + "/missing", domain), ManagedProtectionPolicy());
}

// normalisedPaths drops trailing slashes and resolves "." and ".." ("/a/./b/../c" becomes "/a/c").
// It shortens /private/var and /private/tmp only on whole path components, so /private/varnish
// stays, keeps "/" as it is, and takes "~/x" as relative to the current directory.
TEST(ManagedProtectionPolicyPaths, AreStandardisedAndNormalisedButNotTildeExpanded) {
    ManagedProtectionPolicy policy({"/private/var/db/", "/private/varnish", "/a/./b/../c", "/private/tmp", "~/x", "/"}, {});
    // The expected form of "~/x" depends on the process's current directory; at "/" the join
    // avoids a double slash.
    const std::string cwd = Paths::currentDirectory();
    EXPECT_EQ(policy.normalisedPaths(), (std::vector<std::string>{"/var/db", "/private/varnish", "/a/c", "/tmp",
                                                                  cwd == "/" ? "/~/x" : cwd + "/~/x", "/"}));
}

}  // namespace
}  // namespace vantrel
