/*
 * Tests for PathProtection, which decides whether a path or bundle identifier must be left alone.
 * It is built from a home folder and two callables, one giving the user's exclusions and one
 * giving extra endpoint-security prefixes, or from the home alone, in which case it reads the
 * exclusion store and forced preferences. shouldProtect combines the fixed container and subtree
 * tables, the home tables, exclusions, endpoint-security prefixes, link resolution and textual
 * standardisation. The bundle tests cover star patterns, team-ID stripping and a shallow scan of
 * folder contents. One test swaps the process-wide preference store and restores it on exit, so
 * later tests see the original store.
 */
#include "core/PathProtection.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AppDefaults.hpp"
#include "core/ExclusionStore.hpp"
#include "platform/Paths.hpp"
#include "platform/PreferenceStore.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using test::TemporaryFolder;
using test::TreeBuilder;

// The lambdas capture the two lists by value, so the object answers from the same fixed lists for
// its whole life, whatever the caller does afterwards.
PathProtection forAnn(std::vector<std::string> exclusions = {}, std::vector<std::string> extraPrefixes = {}) {
    return PathProtection(
        "/Users/ann", [exclusions] { return exclusions; }, [extraPrefixes] { return extraPrefixes; });
}

// Guards each fixed table in four ways: its entry count, a few entries that must be present, its
// last entry, and the absence of duplicates.
TEST(PathProtectionTables, HaveTheirExactSizesAndEntries) {
    struct Table {
        const char* name;
        // Holds a reference to the table returned by each accessor, so each check reads the table
        // itself.
        const std::vector<std::string>& entries;
        size_t count;
        std::vector<std::string> samples;
        std::string last;
    };
    const std::vector<Table> tables{
        {"containers", PathProtection::protectedContainers(), 12, {"/", "/Users/Shared", "/var/folders"}, "/private"},
        {"subtrees",
         PathProtection::protectedSubtrees(),
         13,
         {"/System", "/Library/Application Support/com.apple.TCC", "/macOS Install Data"},
         "/cores"},
        {"home containers", PathProtection::protectedHomeContainers(), 17, {"", "Library/Group Containers"}, ".Trash"},
        {"home subtrees", PathProtection::protectedHomeSubtrees(), 8, {"Library/Mobile Documents", "Library/Logs/Vantrel"}, ".gnupg"},
        {"endpoint prefixes",
         PathProtection::endpointSecurityBundlePrefixes(),
         40,
         {"com.crowdstrike.", "com.microsoft.CompanyPortal", "io.kandji.", "co.elastic."},
         "com.tenable."},
        {"system-critical bundles",
         PathProtection::defaultSystemCriticalBundles(),
         97,
         {"com.apple.finder", "com.apple.Settings*", "com.apple.ScriptEditor2", "com.apple.bootcampassistant", "tcc",
          "HIToolbox*"},
         ".GlobalPreferences"},
    };
    // Failures are tagged with the table's name, so a message from this shared loop can be traced
    // to one table.
    for (const auto& t : tables) {
        EXPECT_EQ(t.entries.size(), t.count) << t.name;
        for (const auto& s : t.samples)
            EXPECT_NE(std::find(t.entries.begin(), t.entries.end(), s), t.entries.end()) << t.name << ": " << s;
        // ASSERT rather than EXPECT: back() on an empty vector is undefined, so the test must stop
        // before reaching it.
        ASSERT_FALSE(t.entries.empty());
        EXPECT_EQ(t.entries.back(), t.last) << t.name;
        // No entry twice: a duplicated entry would usually mean a mistyped one elsewhere.
        std::vector<std::string> sorted = t.entries;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << t.name;
    }
    // The 25 bare names at the end of the bundle list carry no "com.apple." prefix.
    const auto& bundles = PathProtection::defaultSystemCriticalBundles();
    // 97 entries less the 25 bare names gives index 72 as the first bare name.
    EXPECT_EQ(bundles[72], "loginwindow");
    // rfind(prefix, 0) can only return 0 when the text starts with the prefix, so this is a
    // starts-with test.
    for (size_t i = 72; i < bundles.size(); ++i) EXPECT_NE(bundles[i].rfind("com.apple.", 0), 0u) << bundles[i];
    for (size_t i = 0; i < 72; ++i) EXPECT_EQ(bundles[i].rfind("com.apple.", 0), 0u) << bundles[i];
}

// Each table as the product's documentation lists it, written out here independently of the code,
// and compared entry by entry: a mistyped, missing, extra or moved entry is named.
void expectSameEntries(const char* table, const std::vector<std::string>& actual, const std::vector<std::string>& listed) {
    // A size mismatch is reported once here. The loop below still runs to the longer length, so
    // each missing or extra entry is also named by index.
    EXPECT_EQ(actual.size(), listed.size()) << table;
    for (size_t i = 0; i < std::max(actual.size(), listed.size()); ++i) {
        // Past the end of the shorter list the text "(none)" stands in. For example, 13 actual
        // entries against 12 listed show entry 12 as the actual text against "(none)".
        EXPECT_EQ(i < actual.size() ? actual[i] : "(none)", i < listed.size() ? listed[i] : "(none)")
            << table << ", entry " << i;
    }
}

// The order is compared as well as the contents, so moving an entry fails this test even when the
// set of entries is unchanged.
TEST(PathProtectionTables, MatchTheListedTablesEntryByEntry) {
    expectSameEntries("protected containers", PathProtection::protectedContainers(), {
        "/", "/Users", "/Users/Shared", "/Applications", "/Applications/Utilities", "/Library", "/Volumes",
        "/opt", "/var", "/var/folders", "/tmp", "/private"
    });
    expectSameEntries("protected subtrees", PathProtection::protectedSubtrees(), {
        "/System", "/Library/Apple", "/Library/AppleInternal", "/Library/Updates", "/Library/Keychains",
        "/Library/Application Support/com.apple.TCC", "/macOS Install Data", "/usr", "/bin", "/sbin", "/etc",
        "/var/db", "/cores"
    });
    expectSameEntries("protected home containers", PathProtection::protectedHomeContainers(), {
        "", "Library", "Library/Application Support", "Library/Caches", "Library/Preferences",
        "Library/Containers", "Library/Group Containers", "Library/Logs", "Library/LaunchAgents", "Documents",
        "Desktop", "Downloads", "Pictures", "Movies", "Music", "Applications", ".Trash"
    });
    expectSameEntries("protected home subtrees", PathProtection::protectedHomeSubtrees(), {
        "Library/Keychains", "Library/Mail", "Library/Messages", "Library/Mobile Documents",
        "Library/Application Support/com.apple.TCC", "Library/Logs/Vantrel", ".ssh", ".gnupg"
    });
    expectSameEntries("endpoint-security prefixes", PathProtection::endpointSecurityBundlePrefixes(), {
        "com.crowdstrike.", "com.sentinelone.", "com.sentinel-labs.", "com.eset.", "com.jamf.",
        "com.jamfsoftware.", "com.microsoft.wdav", "com.microsoft.intune", "com.microsoft.CompanyPortal",
        "com.sophos.", "com.paloaltonetworks.", "com.carbonblack.", "com.vmware.carbonblack", "com.cisco.amp",
        "com.cisco.secureclient", "com.cisco.anyconnect", "com.kandji.", "io.kandji.", "com.mosyle.",
        "com.addigy.", "com.hexnode.", "com.trendmicro.", "com.symantec.", "com.broadcom.", "com.mcafee.",
        "com.trellix.", "com.bitdefender.", "com.malwarebytes.", "com.elastic.", "co.elastic.", "com.tanium.",
        "com.zscaler.", "com.netskope.", "com.fortinet.", "com.checkpoint.", "com.cybereason.", "com.fireeye.",
        "com.rapid7.", "com.qualys.", "com.tenable."
    });
    expectSameEntries("system-critical bundles", PathProtection::defaultSystemCriticalBundles(), {
        "com.apple.finder", "com.apple.dock", "com.apple.Safari", "com.apple.mail",
        "com.apple.systempreferences", "com.apple.SystemSettings", "com.apple.Settings*",
        "com.apple.controlcenter*", "com.apple.Spotlight", "com.apple.notificationcenterui",
        "com.apple.loginwindow", "com.apple.Preview", "com.apple.TextEdit", "com.apple.Notes",
        "com.apple.reminders", "com.apple.iCal", "com.apple.AddressBook", "com.apple.Photos",
        "com.apple.AppStore", "com.apple.calculator", "com.apple.Dictionary", "com.apple.ScreenSharing",
        "com.apple.ActivityMonitor", "com.apple.Console", "com.apple.DiskUtility", "com.apple.KeychainAccess",
        "com.apple.DigitalColorMeter", "com.apple.grapher", "com.apple.Terminal", "com.apple.ScriptEditor2",
        "com.apple.VoiceOverUtility", "com.apple.BluetoothFileExchange", "com.apple.print.PrinterProxy",
        "com.apple.systempreferences*", "com.apple.SystemProfiler", "com.apple.FontBook",
        "com.apple.ColorSyncUtility", "com.apple.audio.AudioMIDISetup", "com.apple.Directoryutility",
        "com.apple.NetworkUtility", "com.apple.exposelauncher", "com.apple.MigrateAssistant",
        "com.apple.RAIDUtility", "com.apple.BootCampAssistant", "com.apple.bootcampassistant",
        "com.apple.SecurityAgent", "com.apple.CoreServices*", "com.apple.SystemUIServer",
        "com.apple.backgroundtaskmanagement*", "com.apple.loginitems*", "com.apple.sharedfilelist*",
        "com.apple.sfl*", "com.apple.coreservices*", "com.apple.metadata*", "com.apple.MobileSoftwareUpdate*",
        "com.apple.SoftwareUpdate*", "com.apple.installer*", "com.apple.frameworks*", "com.apple.security*",
        "com.apple.keychain*", "com.apple.trustd*", "com.apple.securityd*", "com.apple.cloudd*",
        "com.apple.iCloud*", "com.apple.WiFi*", "com.apple.airport*", "com.apple.Bluetooth*",
        "com.apple.inputmethod.*", "com.apple.inputsource*", "com.apple.TextInput*",
        "com.apple.CharacterPicker*", "com.apple.PressAndHold*", "loginwindow", "dock", "systempreferences",
        "finder", "backgroundtaskmanagementagent", "keychain*", "security*", "bluetooth*", "wifi*", "network*",
        "tcc", "notification*", "accessibility*", "universalaccess*", "HIToolbox*", "textinput*", "TextInput*",
        "keyboard*", "Keyboard*", "inputsource*", "InputSource*", "keylayout*", "KeyLayout*",
        "GlobalPreferences", ".GlobalPreferences"
    });
}

// Runs every case through one instance whose home is /Users/ann with /Users/ann/Projects excluded.
// The cases show that containers match only themselves, subtrees match their contents and
// ancestors, letter case is ignored, /private/tmp is judged as /tmp, and a ten-character team ID
// is stripped before prefix matching. "/usrlocal" and "/Systems" fail because matching works on
// whole components. "/System/../tmp/other" standardises to /tmp/other, which lies inside a
// container, so it is not protected.
TEST(PathProtectionRules, DecideEachPathAsTheTablesSay) {
    const auto protection = forAnn({"/Users/ann/Projects"});
    struct Case {
        const char* path;
        bool isProtected;
    };
    const Case cases[] = {
        // Containers protect only themselves.
        {"/", true},
        {"/Library", true},
        {"/Library/", true},
        {"/library", true},
        {"/Library/Caches/com.example.app", false},
        {"/Applications/Example.app", false},
        {"/Applications/Utilities", true},
        {"/opt/homebrew/cache", false},
        {"/tmp", true},
        {"/private/tmp", true},
        {"/tmp/some-file", false},
        {"/var/folders/ab/cd/C/com.example", false},
        {"/private/var/folders/ab/cd/C/com.example", false},
        // Subtrees protect contents and ancestors.
        {"/Library/Keychains/x", true},
        {"/usr/local/bin/tool", true},
        {"/private/var/db/x", true},
        {"/var/db", true},
        {"/private/etc/hosts", true},
        {"/Library/Application Support", true},       // ancestor of com.apple.TCC
        {"/Library/Application Support/Other", false},
        {"/System/Library/Frameworks", true},
        {"/SYSTEM/library", true},
        {"/macOS Install Data/x", true},
        {"/usrlocal", false},
        {"/Systems", false},
        // The home's fixed folders.
        {"/Users/ann", true},
        {"/Users/ann/Library/Caches", true},
        {"/Users/ann/Library/Caches/com.example.app", false},
        {"/Users/ann/Library/Application Support", true},
        {"/Users/ann/Library/Application Support/com.example", false},
        {"/users/ANN/.ssh/config", true},
        {"/Users/ann/.Trash", true},
        {"/Users/ann/.Trash/old.txt", false},
        {"/Users/ann/Downloads/file.dmg", false},
        {"/Users/ann/Library/Logs/Vantrel/operations.log", true},
        {"/Users/ann/Library/Logs", true},  // ancestor of Logs/Vantrel, and a container
        {"/Users/ann/Library/Logs/Other", false},
        {"/Users/ann/Library/Mobile Documents/x", true},
        {"/Users/bob/Library/Caches", false},
        {"/Users/bob", false},
        {"/Users", true},
        // Exclusions protect themselves, their contents and their ancestors.
        {"/Users/ann/Projects/app/build", true},
        {"/Users/ann/Projects", true},
        {"/Users/ann/projects/APP", true},
        {"/Users/ann/Projects2", false},
        // Endpoint-security software anywhere in the path.
        {"/Users/ann/Library/Group Containers/ABCDE12345.com.crowdstrike.falcon", true},
        {"/Users/ann/Library/Group Containers/ABCDE1234.com.crowdstrike.falcon", false},
        {"/Users/ann/Library/Group Containers/abcde12345.com.crowdstrike.falcon", false},
        {"/Users/ann/Library/Caches/com.CrowdStrike.falcon/cache.db", true},
        {"/Applications/Jamf Connect.app", false},
        {"/Library/Application Support/com.jamfsoftware.jamf/x", true},
        {"/Users/ann/Library/Caches/com.microsoft.wdav.tray", true},
        {"/Users/ann/Library/Caches/com.microsoft.Word", false},
        // Empty text: protected.
        {"", true},
        // Dots are standardised away before judging.
        {"/Users/ann/Library/Caches/../Keychains/x", true},
        {"/Users/ann/Library/Caches/./com.example/..", true},
        {"/tmp/../usr/x", true},
        {"/System/../tmp/other", false},
    };
    // The path is quoted in the failure message so that the empty-path case stays visible.
    for (const auto& c : cases) EXPECT_EQ(protection.shouldProtect(c.path), c.isProtected) << '"' << c.path << '"';
}

// The same rules applied to a home under /home. Credential folders behave as subtrees, protecting
// their contents and every folder above them. Desktop folders such as caches and the trash behave
// as containers, protecting only themselves.
TEST(PathProtectionRules, ALinuxHomeKeepsItsSecretsAndTheFoldersItsDesktopReliesOn) {
    const PathProtection protection(
        "/home/ann", [] { return std::vector<std::string>{}; }, [] { return std::vector<std::string>{}; });
    const struct {
        const char* path;
        bool isProtected;
    } cases[] = {
        // Secrets and keys: with everything inside them and every folder above them.
        {"/home/ann/.ssh", true},
        {"/home/ann/.ssh/id_ed25519", true},
        {"/home/ann/.gnupg/private-keys-v1.d/A1.key", true},
        {"/home/ann/.local/share/keyrings/login.keyring", true},
        {"/home/ann/.local/share/keyrings", true},
        {"/home/ann/.local/share/kwalletd/kdewallet.kwl", true},
        {"/home/ann/.pki/nssdb/cert9.db", true},
        {"/home/ann/.password-store/mail.gpg", true},
        {"/home/ann/.netrc", true},
        {"/home/ann/.git-credentials", true},
        {"/home/ann/.aws/credentials", true},
        {"/home/ann/.kube/config", true},
        {"/home/ann/.docker/config.json", true},
        {"/home/ann/.config/gh/hosts.yml", true},
        {"/home/ann/.config/gcloud/credentials.db", true},
        {"/home/ann/.local/share", true},  // above the keyrings
        {"/home/ann/.local", true},
        {"/home/ann/.config", true},
        // The folders a desktop relies on, as themselves only.
        {"/home/ann/.cache", true},
        {"/home/ann/.local/state", true},
        {"/home/ann/.local/share/Trash", true},
        {"/home/ann/.local/share/Trash/files", true},
        {"/home/ann/.var/app", true},
        {"/home/ann/snap", true},
        // Their contents are not protected for being inside them.
        {"/home/ann/.cache/thumbnails", false},
        {"/home/ann/.local/share/Trash/files/old.pdf", false},
        {"/home/ann/.var/app/org.mozilla.firefox/cache/mozilla", false},
        {"/home/ann/snap/firefox/common/.cache", false},
        {"/home/ann/.config/Slack/Cache", false},
        {"/home/ann/.local/share/recently-used.xbel", false},
        // Names that only start like a secret folder are not one.
        {"/home/ann/.sshd-notes", false},
        {"/home/ann/.pki-backup", false},
        {"/home/ann/.local/share/keyrings-old", false},
        // Letter case is ignored, as for every path rule.
        {"/home/ann/.SSH/config", true},
        // Another home's secrets are that home's business.
        {"/home/bob/.ssh/id_rsa", false},
    };
    // A failure names the path that was judged wrongly.
    for (const auto& c : cases) EXPECT_EQ(protection.shouldProtect(c.path), c.isProtected) << c.path;
}

// Both lambdas capture by reference. Changes made to the vectors after construction must therefore
// show up in the next check, which proves the sources are read on every call rather than cached.
TEST(PathProtectionRules, SourcesAreAskedOnEveryCheckAndEmptyEntriesMatchNothing) {
    std::vector<std::string> exclusions;
    std::vector<std::string> prefixes;
    std::atomic<int> exclusionCalls{0};
    PathProtection protection(
        "/Users/ann",
        [&] {
            // Counts how often the exclusion source is read; it is checked at the end of the test.
            ++exclusionCalls;
            return exclusions;
        },
        [&] { return prefixes; });
    const std::string target = "/Users/ann/Library/Caches/org.example.agent/data";
    EXPECT_FALSE(protection.shouldProtect(target));
    // The empty entry sits beside a real one. The empty entry must match nothing, so protection
    // here comes only from the real entry covering the target's parent folder.
    exclusions = {"", "/Users/ann/Library/Caches/org.example.agent"};
    EXPECT_TRUE(protection.shouldProtect(target));
    exclusions.clear();
    // The administrator prefix is upper-case and the path component is lower-case, so this passes
    // only if the comparison ignores case.
    prefixes = {"ORG.Example."};  // administrator prefixes compare lower-cased too
    EXPECT_TRUE(protection.shouldProtect(target));
    EXPECT_TRUE(protection.isEndpointSecurityBundle("org.example.agent"));
    // An empty prefix would otherwise match every name; it is ignored, so the target goes back to
    // being unprotected.
    prefixes = {""};
    EXPECT_FALSE(protection.shouldProtect(target));
    EXPECT_FALSE(protection.isEndpointSecurityBundle("org.example.agent"));
    // There are four shouldProtect calls above. GE rather than EQ allows the source to be read
    // more than once per check.
    EXPECT_GE(exclusionCalls.load(), 4);
}

// The home and the exclusion contain accented capitals and the queries use lower-case. Matching
// must fold case beyond ASCII.
TEST(PathProtectionRules, UnicodeLettersCompareWithoutCase) {
    PathProtection protection("/Users/Änne", [] { return std::vector<std::string>{"/Data/ÉTÉ"}; }, [] {
        return std::vector<std::string>{};
    });
    EXPECT_TRUE(protection.shouldProtect("/users/änne/.ssh/id"));
    EXPECT_TRUE(protection.shouldProtect("/data/été/photo.jpg"));
    // Only case is folded: a name without the accents is a different name.
    EXPECT_FALSE(protection.shouldProtect("/data/ete/photo.jpg"));
    // Names that are not valid UTF-8 are judged byte for byte, never as something else.
    EXPECT_FALSE(protection.shouldProtect(std::string("/data/\xc3\x28/x")));
    // The invalid bytes do not stop the /System subtree rule from applying to the leading
    // components.
    EXPECT_TRUE(protection.shouldProtect(std::string("/System/\xff\xfe")));
}

// The home text "/private/tmp/home/../ann/" is standardised to /private/tmp/ann and then
// normalised to /tmp/ann.
TEST(PathProtectionRules, HomeIsStandardisedAndNormalised) {
    PathProtection protection("/private/tmp/home/../ann/", [] { return std::vector<std::string>{}; },
                              [] { return std::vector<std::string>{}; });
    EXPECT_EQ(protection.home(), "/tmp/ann");
    EXPECT_TRUE(protection.shouldProtect("/tmp/ann/Library"));
    // Queries are normalised the same way, so the /private spelling reaches the same home
    // container.
    EXPECT_TRUE(protection.shouldProtect("/private/tmp/ann/Library"));
    // Only the Caches folder itself is a container; items inside it stay unprotected.
    EXPECT_FALSE(protection.shouldProtect("/tmp/ann/Library/Caches/x"));
}

// Each link is judged by where it leads as well as by its own text, so a harmless-looking name
// pointing into /usr is protected.
TEST(PathProtectionLinks, ALinkIntoAProtectedPlaceIsProtectedWhereverItLies) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    const std::string toSystem = tree.symlink("looks-harmless", "/usr/bin");
    const std::string toFolder = tree.symlink("cache-link", "real-cache");
    tree.folder("real-cache");
    tree.folder("excluded/inner");
    const std::string intoExcluded = tree.symlink("shortcut", "excluded/inner");
    // A link to itself cannot be resolved; the check below shows this counts as unprotected rather
    // than as an error.
    tree.symlink("loop", "loop");
    // Any links in the temporary folder's own path are resolved, so the exclusion names the real
    // location that the resolved link at 331 is compared with.
    const std::string excludedReal = FileSystem::resolvingSymlinks(tmp / "excluded");
    // A home that matches nothing here, so no home rule covers the temporary folder.
    PathProtection protection("/home/nobody-here", [&] { return std::vector<std::string>{excludedReal}; },
                              [] { return std::vector<std::string>{}; });
    EXPECT_TRUE(protection.shouldProtect(toSystem));
    EXPECT_TRUE(protection.shouldProtect(toSystem + "/ls"));
    EXPECT_TRUE(protection.shouldProtect(intoExcluded));
    EXPECT_FALSE(protection.shouldProtect(toFolder));
    // Judged by its text alone, the temporary path matches no rule.
    EXPECT_FALSE(protection.shouldProtect(tmp / "loop"));
    EXPECT_FALSE(protection.shouldProtect(tmp / "does-not-exist"));
    // ".." after a link is applied to the link's target, as the kernel would.
    tree.folder("usr-parent");
    tree.symlink("usr-parent/lib-link", "/usr/lib");
    // Purely textual standardising would turn this into usr-parent/bin, which is unprotected.
    // Following the link first gives /usr/lib, then ".." gives /usr and the result is /usr/bin,
    // inside the /usr subtree.
    EXPECT_TRUE(protection.shouldProtect(tmp / "usr-parent/lib-link/../bin"));
}

TEST(PathProtectionLinks, AHomeReachedThroughALinkIsProtectedByBothItsPaths) {
    // As on systems where /home is a link to another disk: HOME names the link, while scanners and
    // users may name the same files by their real path.
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    // Creating the file also creates each folder above it.
    tree.file("disk/homes/u/.ssh/id_ed25519", "key");
    tree.folder("disk/homes/u/Library/Caches/app");
    // Makes tmp/home a link to tmp/disk/homes, so tmp/home/u and disk/homes/u are the same folder.
    tree.symlink("home", "disk/homes");
    // The real path is resolved, so the cases use exactly the text a scanner would report.
    const std::string real = FileSystem::resolvingSymlinks(tmp / "disk/homes/u");
    // The home is given through the link, yet paths spelled with the real location must be judged
    // against it too.
    const PathProtection protection(tmp / "home/u", [] { return std::vector<std::string>{}; },
                                    [] { return std::vector<std::string>{}; });
    const struct {
        std::string path;
        bool isProtected;
    } cases[] = {
        {real + "/.ssh/id_ed25519", true},
        {real + "/.ssh", true},
        {real, true},
        {real + "/Library/Caches", true},
        {real + "/Library/Caches/app", false},
        {tmp / "home/u/.ssh/id_ed25519", true},
        {tmp / "home/u/Library/Caches/app", false},
        {real + "/.ssh/not-yet-there", true},
    };
    for (const auto& c : cases) EXPECT_EQ(protection.shouldProtect(c.path), c.isProtected) << c.path;
    // home() reports the given text, not the resolved path.
    EXPECT_EQ(protection.home(), tmp / "home/u") << "the home keeps the text it was given";
}

// A star matches any run of characters, including an empty one. Without a star the pattern must
// equal the whole identifier, with letter case significant.
TEST(PathProtectionBundles, MatchesPatternsCaseSensitivelyWithStars) {
    struct Case {
        const char* identifier;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"com.apple.Settings.extension", "com.apple.Settings*", true},
        {"com.apple.Settings", "com.apple.Settings*", true},
        {"com.apple.settings", "com.apple.Settings*", false},
        {"com.apple.safari", "com.apple.Safari", false},
        {"com.apple.Safari", "com.apple.Safari", true},
        {"com.apple.Safari.x", "com.apple.Safari", false},
        {"keyboard-helper", "keyboard*", true},
        {"a-middle-z", "a*middle*z", true},
        {"a-z-middle", "a*middle*z", false},
        {"abc", "ab*bc", false},  // the last piece must fit after the first
        {"abbc", "ab*bc", true},
        {"anything", "*", true},
        {"", "*", true},
        {"xy", "x**y", true},
        {"", "", true},
        {"x", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathProtection::matches(c.identifier, c.pattern), c.matches) << c.identifier << " ~ " << c.pattern;

    // isSystemCriticalBundle checks an identifier against the default pattern table.
    const auto protection = forAnn();
    for (const char* critical : {"com.apple.finder", "com.apple.controlcenter.helper", "com.apple.inputmethod.Kotoeri",
                                 "loginwindow", ".GlobalPreferences", "tcc", "KeyLayout.custom", "com.apple.iCloudHelper",
                                 "network.agent", "com.apple.bootcampassistant", "com.apple.BootCampAssistant"})
        EXPECT_TRUE(protection.isSystemCriticalBundle(critical)) << critical;
    // Each of these misses every pattern. "TCC" differs in case from "tcc";
    // "com.apple.inputmethod" lacks the dot that its starred pattern requires; "xkeyboard" fails
    // because patterns are anchored at the start.
    for (const char* ordinary : {"com.apple.Finder", "com.apple.garageband", "org.example.app", "TCC", "Finder",
                                 "com.apple.inputmethod", "xkeyboard", ""})
        EXPECT_FALSE(protection.isSystemCriticalBundle(ordinary)) << ordinary;
}

// Without sources of its own, protection takes the user's exclusions from the exclusion store and
// extra bundle prefixes from the preferences, the latter only when an administrator forces them.
TEST(PathProtectionSources, DefaultsAreTheUsersExclusionsAndForcedPrefixesOnly) {
    using plist::Value;
    // The preference store is process-wide, so it is saved here and restored by the destructor
    // below.
    const auto saved = AppDefaults::store();
    auto store = std::make_shared<InMemoryPreferenceStore>();
    AppDefaults::setStore(store);
    // The shared exclusion store is invalidated so that it reads from the swapped store and not
    // from values cached earlier.
    ExclusionStore::shared().invalidate();
    struct Restore {
        std::shared_ptr<PreferenceStore> saved;
        // Runs when the test ends by any route, including an early return from a failed ASSERT, so
        // later tests get the original store back.
        ~Restore() {
            AppDefaults::setStore(saved);
            ExclusionStore::shared().invalidate();
        }
    } restore{saved};

    // No sources are given, so this instance uses the default sources: the exclusion store and
    // forced preferences.
    const PathProtection protection("/Users/ann");
    EXPECT_FALSE(protection.shouldProtect("/Users/ann/Projects/notes.txt"));
    // Set after construction, yet the checks below see it, because the defaults are read on each
    // check.
    ExclusionStore::shared().setUserPaths({"/Users/ann/Projects"});
    EXPECT_TRUE(protection.shouldProtect("/Users/ann/Projects/notes.txt"));
    EXPECT_TRUE(protection.shouldProtect("/Users/ann/Projects"));
    EXPECT_FALSE(protection.shouldProtect("/Users/ann/Other/notes.txt"));

    // The user's own value is not the administrator's: it adds no prefix.
    store->set("ProtectedBundlePrefixes", Value::strings({"org.example."}));
    EXPECT_FALSE(protection.isEndpointSecurityBundle("org.example.agent"));
    EXPECT_FALSE(protection.isEndpointSecurityPath("/Library/LaunchDaemons/org.example.agent.plist"));
    // A forced value is the administrator's. Only this makes the prefix count, both for bundle
    // identifiers and for path components.
    store->force("ProtectedBundlePrefixes", Value::strings({"org.example."}));
    EXPECT_TRUE(protection.isEndpointSecurityBundle("org.example.agent"));
    EXPECT_TRUE(protection.isEndpointSecurityPath("/Library/LaunchDaemons/org.example.agent.plist"));
    // Clearing the forced value withdraws the prefix again on the next check.
    store->force("ProtectedBundlePrefixes", std::nullopt);
    EXPECT_FALSE(protection.isEndpointSecurityBundle("org.example.agent"));
}

// Built-in and extra prefixes both compare without case. A prefix with no trailing dot also
// matches longer names, as the CompanyPortalMac case shows, while the extra prefix
// "com.example.mdm." rejects "com.example.mdmx".
TEST(PathProtectionBundles, RecognisesEndpointSecuritySoftware) {
    const auto protection = forAnn({}, {"com.example.mdm."});
    for (const char* id : {"com.crowdstrike.falcon.Agent", "COM.SOPHOS.endpoint", "com.microsoft.CompanyPortalMac",
                           "com.microsoft.companyportal", "com.example.mdm.agent", "co.elastic.endpoint"})
        EXPECT_TRUE(protection.isEndpointSecurityBundle(id)) << id;
    // An identifier must start with a prefix; containing the vendor's name elsewhere is not
    // enough.
    for (const char* id : {"com.microsoft.Word", "com.example.mdmx", "crowdstrike", "org.eset.x", ""})
        EXPECT_FALSE(protection.isEndpointSecurityBundle(id)) << id;

    EXPECT_TRUE(protection.isEndpointSecurityPath("/Library/LaunchDaemons/com.sentinelone.sentineld.plist"));
    // The ten-character team ID is stripped from the Group Containers name before prefix matching.
    EXPECT_TRUE(protection.isEndpointSecurityPath("/Users/ann/Library/Group Containers/9XYZ123456.com.jamf.connect/x"));
    EXPECT_TRUE(protection.isEndpointSecurityPath("/private/var/com.zscaler.x/y"));
    // Standardising gives /var/y, which has no component carrying a prefix.
    EXPECT_FALSE(protection.isEndpointSecurityPath("/private/var/com.zscaler.x/../y"));  // standardised away
    EXPECT_FALSE(protection.isEndpointSecurityPath("/Library/LaunchDaemons/org.example.daemon.plist"));
}

// Only a leading ten-character run of upper-case letters and digits followed by a dot is removed,
// as these cases show. Nine or eleven characters, lower-case letters, a hyphen, or a missing dot
// leave the name as it is.
TEST(PathProtectionBundles, StripsOnlyATenCharacterTeamIdentifier) {
    struct Case {
        const char* name;
        const char* stripped;
    };
    const Case cases[] = {
        {"ABCDE12345.com.vendor.agent", "com.vendor.agent"},
        {"0123456789.x", "x"},
        {"ABCDE12345.", ""},
        {"ABCDE1234.com.vendor", "ABCDE1234.com.vendor"},
        {"ABCDE123456.com.vendor", "ABCDE123456.com.vendor"},
        {"abcde12345.com.vendor", "abcde12345.com.vendor"},
        {"ABCDE-2345.com.vendor", "ABCDE-2345.com.vendor"},
        {"group.com.vendor", "group.com.vendor"},
        {"", ""},
        {"ABCDE12345", "ABCDE12345"},
    };
    // A failure names the input that was stripped wrongly.
    for (const auto& c : cases) EXPECT_EQ(PathProtection::strippingTeamID(c.name), c.stripped) << c.name;
}

// Only a folder's direct entries and the entries of its sub-folders are examined. The vendor file
// three levels down under "third" is not seen.
TEST(PathProtectionContents, LooksTwoLevelsDeepAndNoFurther) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.folder("top/com.crowdstrike.falcon");
    tree.file("second/vendor/com.sophos.scan.plist");
    tree.file("third/a/b/com.eset.agent");
    tree.file("clean/a/b");
    tree.file("teamid/ABCDE12345.com.jamf.trust");
    tree.file("file-not-folder");
    const auto protection = forAnn();
    EXPECT_TRUE(protection.containsEndpointSecurityItem(tmp / "top"));
    EXPECT_TRUE(protection.containsEndpointSecurityItem(tmp / "second"));
    EXPECT_FALSE(protection.containsEndpointSecurityItem(tmp / "third"));
    EXPECT_FALSE(protection.containsEndpointSecurityItem(tmp / "clean"));
    // The entry carries a team ID; it is found only because the ID is stripped before matching.
    EXPECT_TRUE(protection.containsEndpointSecurityItem(tmp / "teamid"));
    // A missing folder and a plain file both give false rather than an error.
    EXPECT_FALSE(protection.containsEndpointSecurityItem(tmp / "missing"));
    EXPECT_FALSE(protection.containsEndpointSecurityItem(tmp / "file-not-folder"));
}

// The lister is injected, so the cap can be tested without creating 2,001 files on disk.
TEST(PathProtectionContents, ReadsAtMostTwoThousandEntriesPerListing) {
    using FileSystem::DirectoryEntry;
    using FileSystem::EntryKind;
    // A fake listing: the folder holds 2,001 entries; the marker is entry 2,001 (never read) or
    // entry 2,000 (read), at the first or at the second level.
    const auto makeLister = [](size_t markerIndex, bool nested) {
        return [=](const std::string& path) -> Expected<std::vector<DirectoryEntry>> {
            std::vector<DirectoryEntry> entries;
            // Paths containing "/sub" are treated as the inner listing; any other path is the top
            // folder.
            const bool inner = path.find("/sub") != std::string::npos;
            // In nested mode the top folder holds only "sub", so the marker can only be reached at
            // the second level.
            if (nested && !inner) {
                entries.push_back(DirectoryEntry{"sub", EntryKind::directory, 1});
                return entries;
            }
            // Entries are numbered 1 to 2001, so with a cap of 2,000 the marker at 2000 is read
            // and the marker at 2001 is not.
            for (size_t i = 1; i <= 2001; ++i)
                entries.push_back(DirectoryEntry{i == markerIndex ? "com.tanium.client" : "item" + std::to_string(i),
                                                 EntryKind::regular, i});
            return entries;
        };
    };
    const auto protection = forAnn();
    // With the cap applied at both levels, the same 2000/2001 split is expected when the marker is
    // at the first level and when it is at the second.
    EXPECT_TRUE(protection.containsEndpointSecurityItem("/x", makeLister(2000, false)));
    EXPECT_FALSE(protection.containsEndpointSecurityItem("/x", makeLister(2001, false)));
    EXPECT_TRUE(protection.containsEndpointSecurityItem("/x", makeLister(2000, true)));
    EXPECT_FALSE(protection.containsEndpointSecurityItem("/x", makeLister(2001, true)));
    // A sub-folder that cannot be listed is passed over.
    const auto failingInner = [](const std::string& path) -> Expected<std::vector<DirectoryEntry>> {
        // The marker is listed after "sub", so the scan must go on past the failed sub-folder to
        // find it.
        if (path == "/x") return std::vector<DirectoryEntry>{{"sub", EntryKind::directory, 1}, {"com.fortinet.x", EntryKind::regular, 2}};
        // Every path other than "/x" fails to list, including the sub-folder.
        return Error::fromReading(13, path);
    };
    // The listing failure is not passed on: the top folder's own marker still gives true.
    EXPECT_TRUE(protection.containsEndpointSecurityItem("/x", failingInner));
}

TEST(PathProtectionShared, UsesTheCurrentHome) {
    // Two calls return the same address, so shared() gives one instance.
    const auto& shared = PathProtection::shared();
    EXPECT_EQ(&shared, &PathProtection::shared());
    // The shared instance's home is the current home after normalise.
    EXPECT_EQ(shared.home(), PathProtection::normalise(Paths::home()));
    EXPECT_TRUE(shared.shouldProtect(Paths::home()));
    EXPECT_TRUE(shared.shouldProtect("/usr/lib"));
    // 97 is the size of the default system-critical table checked in the first test.
    EXPECT_EQ(shared.systemCriticalBundles().size(), 97u);
}

}  // namespace
}  // namespace vantrel
