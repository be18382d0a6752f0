/*
 * Checks HelperPolicy::validateRemoval and validateIdentifier against a tree built in a temporary
 * folder, with Applications and Library roots holding one item for each case the rules tell apart.
 * The fixture's PathProtection reads the exclusions and extraPrefixes members through lambdas, so
 * a test can change those vectors after construction and the next call sees the change. Each path
 * goes through verdict, which turns a success into the kind's name and a failure into its
 * description, so the case tables compare plain strings. The tables pin both the outcome and which
 * rule reports first when several apply.
 */
#include "core/HelperPolicy.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

// Builds a minimal XML property list whose dictionary holds only CFBundleIdentifier. The
// identifier is spliced in unescaped, so callers pass plain identifiers, and infoPlist("") gives a
// bundle with an empty identifier.
std::string infoPlist(const std::string& identifier) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
           identifier + "</string></dict></plist>\n";
}

// A fixture computer: Applications and Library roots in a temporary folder, with one item of every
// kind the rules distinguish.
class HelperPolicyTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so folder exists before tree, apps and lib
    // take its path. The two lambdas capture this and return copies of exclusions and
    // extraPrefixes each time they are called, which is why SetUp can fill those vectors after
    // protection is built.
    HelperPolicyTest()
        : tree(folder.path()),
          apps(folder / "Applications"),
          lib(folder / "Library"),
          protection("/var/empty", [this] { return exclusions; }, [this] { return extraPrefixes; }) {}

    // Builds one item per rule. Some bundles are valid, some are refused only for their identifier
    // or for an exclusion, and the rest break bundle shape: no Info.plist, an empty identifier, an
    // array at the root, content that is no property list, a FIFO, and an Info.plist or Contents
    // folder reached through a symlink.
    void SetUp() override {
        app("Good.app", "com.example.good");
        app("Utilities/Tool.app", "com.example.tool");
        // Two folders below Applications, one deeper than the rules accept, so it is expected to
        // fall outside the allowed locations.
        app("Utilities/Deeper/Foo.app", "com.example.deep");
        app("Vantrel.app", "com.quillmere.Vantrel");
        app("Finder.app", "com.apple.finder");
        // Has a com.apple. prefix followed by more pieces, so it is expected to count as part of
        // macOS.
        app("Settings.app", "com.apple.Settings.extension");
        app("Falcon.app", "com.crowdstrike.falcon");
        // Matches only the administrator prefix put in extraPrefixes at the end of SetUp, not a
        // built-in one.
        app("Guard.app", "com.acme.guard.agent");
        // A valid bundle whose path is put in exclusions at the end of SetUp, so the only reason
        // to refuse it is protection.
        app("Guarded.app", "com.example.guarded");
        tree.folder("Applications/Plain");
        tree.file("Applications/notes.txt", "x");
        // A regular file with a .app name, to show that the suffix alone does not make a bundle.
        tree.file("Applications/File.app", "not a folder");
        tree.folder("Applications/NoPlist.app/Contents");
        tree.file("Applications/EmptyID.app/Contents/Info.plist", infoPlist(""));
        tree.file("Applications/Array.app/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
        tree.file("Applications/Garbage.app/Contents/Info.plist", "\x01\x02 not a property list");
        tree.folder("Applications/Fifo.app/Contents");
        tree.fifo("Applications/Fifo.app/Contents/Info.plist");
        // The link target lies outside Applications and holds a valid property list, so only
        // following the link could make LinkedPlist.app valid.
        tree.file("elsewhere/Info.plist", infoPlist("com.example.linked"));
        tree.folder("Applications/LinkedPlist.app/Contents");
        tree.symlink("Applications/LinkedPlist.app/Contents/Info.plist", folder / "elsewhere/Info.plist");
        tree.folder("Applications/LinkedContents.app");
        tree.folder("elsewhere/Contents");
        tree.file("elsewhere/Contents/Info.plist", infoPlist("com.example.linked"));
        // Here the whole Contents folder is the link, not the Info.plist inside it.
        tree.symlink("Applications/LinkedContents.app/Contents", folder / "elsewhere/Contents");
        // Link.app points at a valid bundle, so the link itself is the only thing to refuse.
        tree.symlink("Applications/Link.app", apps + "/Good.app");
        // The target does not exist; the expected reason is "Is a symbolic link.", not "No longer
        // exists.", so the entry itself is checked without following it.
        tree.symlink("Applications/Dangling.app", folder / "nowhere");
        // A link to the Applications root, used to show that a link in a parent folder of the path
        // is refused.
        tree.symlink("LinkToApplications", apps);

        // Both launch folders get the same names, so one table in LaunchItemsAndHelperTools covers
        // each folder.
        for (const char* dir : {"LaunchDaemons", "LaunchAgents"}) {
            const std::string d = std::string(dir) + "/";
            tree.file("Library/" + d + "com.example.agent.plist", "<plist/>");
            tree.file("Library/" + d + "com.apple.foo.plist", "<plist/>");
            tree.file("Library/" + d + "agent.plist", "<plist/>");
            tree.file("Library/" + d + "com.quillmere.Vantrel.helper.plist", "<plist/>");
            tree.file("Library/" + d + "com.example.agent.txt", "x");
            // A folder with a .plist name, expected to be refused as not a launch plist.
            tree.folder("Library/" + d + "com.example.folder.plist");
            // The empty piece between the two dots makes the name fail the identifier rule.
            tree.file("Library/" + d + "com.example..double.plist", "<plist/>");
            // Expected to be refused as a protected item, like keychain.agent in IdentifierRules.
            tree.file("Library/" + d + "keychain.helper.plist", "<plist/>");
            tree.file("Library/" + d + "com.sophos.agent.plist", "<plist/>");
        }
        // Helper tools carry no extension: a file named after an identifier is accepted, a folder
        // is refused, a vendor prefix is protected and a one-piece name fails the identifier rule.
        tree.file("Library/PrivilegedHelperTools/com.example.helper", "#!");
        tree.folder("Library/PrivilegedHelperTools/com.example.dir");
        tree.file("Library/PrivilegedHelperTools/com.sophos.tool", "#!");
        tree.file("Library/PrivilegedHelperTools/tool", "#!");
        // Preferences is not one of the folders the helper may modify.
        tree.file("Library/Preferences/com.example.plist", "<plist/>");
        // Filled after construction; the protection lambdas read these members on each call.
        exclusions = {apps + "/Guarded.app"};
        extraPrefixes = {"com.acme.guard."};
    }

    // Makes a bundle by writing only its Info.plist under Applications/<relative>/Contents,
    // holding the given identifier.
    void app(const std::string& relative, const std::string& identifier) {
        tree.file("Applications/" + relative + "/Contents/Info.plist", infoPlist(identifier));
    }

    // The kind, or the reason of the rejection.
    std::string verdict(const std::string& path) {
        // Every failure is expected to carry HelperPolicy::errorDomain; checking it here checks it
        // for every table case.
        auto result = HelperPolicy::validateRemoval(path, apps, lib, protection);
        if (!result) {
            EXPECT_EQ(result.error().domain, HelperPolicy::errorDomain);
            return result.error().description;
        }
        // The switch covers each Kind; the trailing "?" keeps a return on every path if the result
        // holds some other value.
        switch (*result) {
        case HelperPolicy::Kind::application: return "application";
        case HelperPolicy::Kind::launchItem: return "launchItem";
        case HelperPolicy::Kind::helperTool: return "helperTool";
        }
        return "?";
    }

    // Declared first so it exists before tree and the paths that read folder.path().
    test::TemporaryFolder folder{"vantrel-helper-policy"};
    test::TreeBuilder tree;
    std::string apps, lib;
    std::vector<std::string> exclusions, extraPrefixes;
    PathProtection protection;
};

// The table fixes the order of the checks: absolute, canonical form, links along the way,
// existence, a link at the end, protection, then location. A NUL byte inside the path counts as
// not absolute, and "/" is not canonical. Cases whose item would not exist still get the earlier
// reason, which shows the checks on the text come before any lookup.
TEST_F(HelperPolicyTest, RejectsMalformedPathsBeforeLookingAtTheFileSystem) {
    struct Case {
        std::string path, reason;
    } cases[] = {
        {"", "Not an absolute path."},
        {"relative/Foo.app", "Not an absolute path."},
        {"Applications/Good.app", "Not an absolute path."},
        {apps + "/Good.app" + std::string(1, '\0') + "/x", "Not an absolute path."},
        {apps + "/Good.app/", "Path is not in canonical form."},
        {apps + "/../Applications/Good.app", "Path is not in canonical form."},
        {apps + "/./Good.app", "Path is not in canonical form."},
        {apps + "//Good.app", "Path is not in canonical form."},
        // Nothing exists at these: a check of the file system first would say "No longer exists.".
        {apps + "/Gone.app/", "Path is not in canonical form."},
        {apps + "/../Applications/Gone.app", "Path is not in canonical form."},
        {"relative/Gone.app", "Not an absolute path."},
        {"/", "Path is not in canonical form."},
        {folder / "LinkToApplications/Good.app", "Path goes through a symbolic link."},
        {apps + "/Link.app", "Path goes through a symbolic link."},
        {apps + "/Gone.app", "No longer exists."},
        {apps + "/Dangling.app", "Is a symbolic link."},
        {apps + "/Guarded.app", "Protected path."},
        {lib, "Outside the locations the helper may modify."},
    };
    // The path is streamed after a failure so the failing case is named in the output.
    for (const auto& c : cases) EXPECT_EQ(verdict(c.path), c.reason) << c.path;
}

// Only bundles directly in Applications or one folder down are in scope; deeper ones and paths
// inside a bundle count as outside. In scope, the item must be a folder with a .app name, its
// Info.plist must give a non-empty string identifier, and only then do the identifier rules
// decide.
TEST_F(HelperPolicyTest, ApplicationsDirectlyOrOneFolderDown) {
    struct Case {
        std::string relative, reason;
    } cases[] = {
        {"Good.app", "application"},
        {"Utilities/Tool.app", "application"},
        {"Utilities/Deeper/Foo.app", "Outside the locations the helper may modify."},
        {"Good.app/Contents", "Outside the locations the helper may modify."},
        {"Plain", "Only application bundles can be removed from Applications."},
        {"notes.txt", "Only application bundles can be removed from Applications."},
        {"File.app", "Only application bundles can be removed from Applications."},
        {"NoPlist.app", "Not a valid application bundle."},
        {"EmptyID.app", "Not a valid application bundle."},
        {"Array.app", "Not a valid application bundle."},
        {"Garbage.app", "Not a valid application bundle."},
        // A pipe in place of the property list must neither hang the helper nor be read.
        {"Fifo.app", "Not a valid application bundle."},
        // The property list is read without following links, so a bundle cannot borrow another's.
        {"LinkedPlist.app", "Not a valid application bundle."},
        {"LinkedContents.app", "Not a valid application bundle."},
        {"Vantrel.app", "Vantrel can't remove itself."},
        {"Finder.app", "Part of macOS."},
        {"Settings.app", "Part of macOS."},
        {"Falcon.app", "Security or device-management software."},
        {"Guard.app", "Security or device-management software."},  // the administrator's extra prefix
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(apps + "/" + c.relative), c.reason) << c.relative;
}

// Launch items must be regular files ending in .plist whose name before the extension passes the
// identifier rules; each launch folder is checked with the same table.
TEST_F(HelperPolicyTest, LaunchItemsAndHelperTools) {
    for (const char* dir : {"LaunchDaemons", "LaunchAgents"}) {
        const std::string d = lib + "/" + dir + "/";
        struct Case {
            std::string name, reason;
        } cases[] = {
            {"com.example.agent.plist", "launchItem"},
            {"com.apple.foo.plist", "Part of macOS."},
            {"agent.plist", "Not named after a bundle identifier."},
            {"com.quillmere.Vantrel.helper.plist", "Vantrel can't remove its own helper."},
            {"com.example.agent.txt", "Not a launch plist."},
            {"com.example.folder.plist", "Not a launch plist."},
            {"com.example..double.plist", "Not named after a bundle identifier."},
            {"keychain.helper.plist", "Protected item."},
            // The path rule sees the vendor's prefix in the name before the identifier rule does.
            {"com.sophos.agent.plist", "Protected path."},
        };
        for (const auto& c : cases) EXPECT_EQ(verdict(d + c.name), c.reason) << d + c.name;
    }
    // Helper tools are judged on their whole name, since they have no extension.
    const std::string tools = lib + "/PrivilegedHelperTools/";
    EXPECT_EQ(verdict(tools + "com.example.helper"), "helperTool");
    EXPECT_EQ(verdict(tools + "com.example.dir"), "Not a helper tool.");
    EXPECT_EQ(verdict(tools + "com.sophos.tool"), "Protected path.");
    EXPECT_EQ(verdict(tools + "tool"), "Not named after a bundle identifier.");
    // Neither an item in Preferences nor a launch folder itself is in scope.
    EXPECT_EQ(verdict(lib + "/Preferences/com.example.plist"), "Outside the locations the helper may modify.");
    EXPECT_EQ(verdict(lib + "/LaunchDaemons"), "Outside the locations the helper may modify.");
}

// Tests validateIdentifier alone. A name needs at least two non-empty dot-separated pieces. The
// com.apple prefix matches without regard to case and only when a dot follows, so "com.apple"
// passes while "COM.Apple.thing" fails. The app's own helper identifier works as a plain prefix,
// so helperTwo is refused while agent passes. Administrator prefixes also ignore case, as
// "Com.Acme.Guard.x" shows.
TEST_F(HelperPolicyTest, IdentifierRules) {
    struct Case {
        std::string name;
        std::optional<std::string> reason;
    } cases[] = {
        {"com.example.tool", std::nullopt},
        {"a.b", std::nullopt},
        {"com.apple", std::nullopt},  // a two-piece name that is not below com.apple.
        {"com", "Not named after a bundle identifier."},
        {"", "Not named after a bundle identifier."},
        {".com.example", "Not named after a bundle identifier."},
        {"com.example.", "Not named after a bundle identifier."},
        {"COM.Apple.thing", "Part of macOS."},
        {"com.quillmere.Vantrel.helper", "Vantrel can't remove its own helper."},
        {"com.quillmere.Vantrel.helperTwo", "Vantrel can't remove its own helper."},
        {"com.quillmere.Vantrel.agent", std::nullopt},
        {"keychain.agent", "Protected item."},
        {"Keyboard.layout", "Protected item."},
        {"com.crowdstrike.falcon.daemon", "Security or device-management software."},
        {"Com.Acme.Guard.x", "Security or device-management software."},
    };
    for (const auto& c : cases) {
        auto result = HelperPolicy::validateIdentifier(c.name, protection);
        if (!c.reason) {
            // On an unexpected failure the reason is printed; the conditional avoids reading
            // error() from a success.
            EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().description);
        } else {
            // ASSERT ends the test here, so error() below is never read from a success.
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().description, *c.reason) << c.name;
        }
    }
}

// Shows protection is read afresh on each call: the same path turns from accepted to protected
// once exclusions changes, with no new policy or protection built.
TEST_F(HelperPolicyTest, ProtectionIsConsultedOnEveryCall) {
    EXPECT_EQ(verdict(apps + "/Good.app"), "application");
    exclusions.push_back(apps + "/Good.app");
    EXPECT_EQ(verdict(apps + "/Good.app"), "Protected path.");
    // An excluded path also protects every folder above it, so the bundle holding it stays.
    exclusions = {apps + "/Utilities/Tool.app/Contents/Resources"};
    EXPECT_EQ(verdict(apps + "/Utilities/Tool.app"), "Protected path.");
}

}  // namespace
}  // namespace vantrel
