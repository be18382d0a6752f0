/*
 * Tests for AppInventory, which lists `.app` bundles under a list of roots, reads each bundle's
 * identity, name and version from its `Info.plist`, and answers questions about one app: size,
 * dates, App Store receipt, other installed copies, protection and running instances. The fixture
 * builds a temporary tree holding `home`, `Applications` and `home/Applications`. Its
 * `inventory()` helper points an inventory at the last two folders, with the system-wide root
 * first, and at a PathProtection whose two list callbacks return nothing. Each test lays out
 * bundles with `makeAppBundle` or `TreeBuilder` and then calls `scan`, `appBundleURLs`, `inspect`
 * or the query methods, checking both what was found and what was left out.
 */
#include "features/uninstall/AppInventory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "core/PathProtection.hpp"
#include "core/ScanCoverage.hpp"
#include "platform/TextCase.hpp"
#include "support/AppBundleFixture.hpp"
#include "support/FixtureDeleter.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using test::makeAppBundle;
using test::PlistFormat;
using nlohmann::json;

// Each test gets a fresh temporary root, so bundles made by one test never reach another.
class AppInventoryTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so `root` exists before `tree` uses `root.path()`.
    // The deleter and the protection are both scoped to `root/home`.
    AppInventoryTest()
        : root("apps-inventory"), tree(root.path()), deleter(root / "home"),
          protection(root / "home", [] { return std::vector<std::string>{}; }, [] { return std::vector<std::string>{}; }) {
        // These folders are created up front because `inventory()` lists both Applications roots,
        // and a root that cannot be listed is recorded as a coverage issue.
        tree.folder("home");
        tree.folder("Applications");
        tree.folder("home/Applications");
    }

    // The user ID defaults to the effective UID, so bundles created by this process count as the
    // current user's. Passing another ID makes them look as if they belong to someone else.
    AppInventory inventory(uint32_t userID = static_cast<uint32_t>(geteuid())) const {
        AppInventory::Sources sources;
        sources.roots = {root / "Applications", root / "home/Applications"};
        sources.currentUserID = userID;
        // The inventory keeps a pointer to the fixture's `protection` member, so any inventory
        // returned here must not outlive the fixture.
        sources.protection = &protection;
        return AppInventory(sources);
    }

    // Collects names in scan order, for readable failure messages and for order checks.
    static std::vector<std::string> names(const std::vector<AppInventory::AppInfo>& apps) {
        std::vector<std::string> out;
        for (const auto& app : apps) out.push_back(app.name);
        return out;
    }

    test::TemporaryFolder root;
    test::TreeBuilder tree;
    test::FixtureDeleter deleter;
    PathProtection protection;
};

// Only Foo, Tool and Mine are expected. Baz is two folder levels down, the dot-named bundles are
// hidden at both levels, the text file is not a bundle, and the linked folder is not followed.
TEST_F(AppInventoryTest, FindsBundlesInTheRootsAndOneLevelOfSubFoldersOnly) {
    makeAppBundle(tree, "Applications/Foo.app", {{"CFBundleIdentifier", "com.example.foo"}});
    makeAppBundle(tree, "Applications/Utilities/Tool.app", {{"CFBundleIdentifier", "com.example.tool"}});
    makeAppBundle(tree, "Applications/Foo Folder/Bar/Baz.app", {{"CFBundleIdentifier", "com.example.baz"}});
    makeAppBundle(tree, "Applications/.Hidden.app", {{"CFBundleIdentifier", "com.example.hidden"}});
    makeAppBundle(tree, "Applications/Utilities/.Secret.app", {{"CFBundleIdentifier", "com.example.secret"}});
    makeAppBundle(tree, "home/Applications/Mine.app", {{"CFBundleIdentifier", "com.example.mine"}});
    tree.file("Applications/readme.txt", "x");
    tree.symlink("Applications/Linked", root / "home/Applications");  // a link to a folder is not searched

    // Called with no coverage recorder.
    const auto found = inventory().appBundleURLs();
    std::vector<std::string> expected = {root / "Applications/Foo.app", root / "Applications/Utilities/Tool.app",
                                         root / "home/Applications/Mine.app"};
    // Order within one root is not specified, so both lists are sorted before the set comparison.
    // Only the order between roots is checked afterwards.
    auto sorted = found;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    // The system-wide root comes first.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back(), root / "home/Applications/Mine.app");
}

// An Applications folder that is a link (to a second disk) is listed, and an application that is
// itself a link is listed with the identity and version its bundle holds, under the linked name.
TEST_F(AppInventoryTest, ALinkedApplicationsFolderAndALinkedBundleAreReadThroughTheLink) {
    // A second temporary folder stands in for another disk that the home Applications folder will
    // link to.
    test::TemporaryFolder disk("apps-disk");
    test::TreeBuilder d(disk.path());
    makeAppBundle(d, "Apps/Real.app", {{"CFBundleIdentifier", "com.example.real"}, {"CFBundleShortVersionString", "1.0"}});
    makeAppBundle(d, "Elsewhere/Linked.app",
                  {{"CFBundleIdentifier", "com.example.linked"}, {"CFBundleShortVersionString", "2.5"}, {"CFBundleName", "Linked Tool"}},
                  PlistFormat::binary);
    // A relative link inside `Apps`, so `Linked.app` is a bundle that is itself a link.
    d.symlink("Apps/Linked.app", "../Elsewhere/Linked.app");
    // The real `home/Applications` folder is replaced by a link to `disk/Apps`, so the root itself
    // is a link.
    test::removeFixtureTree(root / "home/Applications");
    tree.symlink("home/Applications", disk / "Apps");

    ScanCoverageRecorder coverage([] { return true; });
    // The last callback always answers true, so the scan is never asked to stop.
    const auto apps = inventory().scan(deleter, &coverage, [] { return true; });
    ASSERT_EQ(apps.size(), 2u) << ::testing::PrintToString(names(apps));
    // "Linked Tool" sorts before "Real", the file-name fallback for `Real.app`. The URL keeps the
    // path under the link and is not the resolved target.
    EXPECT_EQ(apps[0].url, root / "home/Applications/Linked.app");
    EXPECT_EQ(apps[0].name, "Linked Tool");
    EXPECT_EQ(apps[0].bundleID, "com.example.linked");
    EXPECT_EQ(apps[0].version, "2.5");
    EXPECT_EQ(apps[1].url, root / "home/Applications/Real.app");
    EXPECT_EQ(apps[1].bundleID, "com.example.real");
    EXPECT_EQ(apps[1].version, "1.0");
    const auto record = coverage.snapshot();
    // The streamed detail is evaluated only when the expectation fails, that is when `issues` is
    // non-empty, so `front()` is safe to call there.
    EXPECT_TRUE(record.issues.empty()) << record.issues.front().detail;
    // The root that is a link still counts as a checked path.
    EXPECT_NE(std::find(record.checkedPaths.begin(), record.checkedPaths.end(), root / "home/Applications"),
              record.checkedPaths.end());
}

// The first root does not exist. The scan must record it and still list the second.
TEST_F(AppInventoryTest, RecordsRootsThatCannotBeListedAndGoesOn) {
    makeAppBundle(tree, "home/Applications/Mine.app", {{"CFBundleIdentifier", "com.example.mine"}});
    AppInventory::Sources sources;
    sources.roots = {root / "Missing", root / "home/Applications"};
    sources.protection = &protection;
    ScanCoverageRecorder coverage([] { return true; });
    // No `currentUserID` is set here; listing does not depend on it.
    const auto found = AppInventory(sources).appBundleURLs(&coverage);
    EXPECT_EQ(found, std::vector<std::string>{root / "home/Applications/Mine.app"});
    const auto record = coverage.snapshot();
    // Exactly one issue, of kind `missing`, and only the root that was listed appears in
    // `checkedPaths`.
    ASSERT_EQ(record.issues.size(), 1u);
    EXPECT_EQ(record.issues[0].path, root / "Missing");
    EXPECT_EQ(record.issues[0].kind, ScanCoverage::Kind::missing);
    EXPECT_EQ(record.checkedPaths, std::vector<std::string>{root / "home/Applications"});
}

// Each case drops one more source of the name. A display name that is not text (42) is skipped in
// favour of `CFBundleName`. With no name keys, or no information dictionary at all, the file name
// minus `.app` is used.
TEST_F(AppInventoryTest, NameFallsBackFromDisplayNameToBundleNameToFileName) {
    struct Case {
        const char* bundle;
        json info;
        PlistFormat format;
        const char* expectedName;
    };
    const Case cases[] = {
        {"Display.app", {{"CFBundleDisplayName", "Shown Name"}, {"CFBundleName", "Plain"}}, PlistFormat::xml, "Shown Name"},
        {"Plain.app", {{"CFBundleName", "Plain Name"}}, PlistFormat::binary, "Plain Name"},
        {"NotText.app", {{"CFBundleDisplayName", 42}, {"CFBundleName", "Second"}}, PlistFormat::xml, "Second"},
        {"Nameless.app", {{"CFBundleIdentifier", "com.example.nameless"}}, PlistFormat::binary, "Nameless"},
        {"NoInfo.app", nullptr, PlistFormat::xml, "NoInfo"},
    };
    for (const auto& c : cases) makeAppBundle(tree, std::string("Applications/") + c.bundle, c.info, c.format);
    const auto apps = inventory().scan(deleter);
    ASSERT_EQ(apps.size(), std::size(cases));
    for (const auto& c : cases) {
        // `root / "Applications"` yields a string, so `+ "/" + c.bundle` rebuilds the exact URL
        // the scan should report.
        auto found = std::find_if(apps.begin(), apps.end(), [&](const auto& a) { return a.url == root / "Applications" + "/" + c.bundle; });
        ASSERT_NE(found, apps.end()) << c.bundle;
        EXPECT_EQ(found->name, c.expectedName) << c.bundle;
    }
}

// Store has a receipt and a 200,000-byte resource. Plain has no receipt and gives its version as a
// number.
TEST_F(AppInventoryTest, InspectReadsIdentityVersionSizeDatesAndReceipt) {
    const std::string bundle = makeAppBundle(
        tree, "Applications/Store.app",
        {{"CFBundleIdentifier", "com.example.store"}, {"CFBundleShortVersionString", "2.4.1"}, {"CFBundleName", "Store"}},
        PlistFormat::binary);
    // Sets a lower bound for `sizeBytes`, whatever the other files allocate.
    tree.fileOfSize("Applications/Store.app/Contents/Resources/big.bin", 200'000);
    // A file under `Contents/_MASReceipt` is what makes `isAppStore` true. Plain.app lacks it.
    tree.file("Applications/Store.app/Contents/_MASReceipt/receipt", "receipt");
    makeAppBundle(tree, "Applications/Plain.app", {{"CFBundleIdentifier", "com.example.plain"}, {"CFBundleShortVersionString", 3}});

    const auto mine = inventory();
    const auto app = mine.inspect(bundle, deleter);
    // The `id` is the path handed to `inspect`.
    EXPECT_EQ(app.id, bundle);
    EXPECT_EQ(app.bundleID, "com.example.store");
    EXPECT_EQ(app.version, "2.4.1");
    EXPECT_TRUE(app.isAppStore);
    // Allocated bytes of the bundle's regular files, as find(1) counts them.
    EXPECT_EQ(app.sizeBytes, test::findAllocatedBytesOfRegularFiles(bundle));
    EXPECT_GE(app.sizeBytes, 200'000);
    EXPECT_TRUE(app.lastModified.has_value());
    EXPECT_FALSE(app.lastUsed.has_value());  // no metadata index here
    EXPECT_FALSE(app.requiresAdministrator);

    const auto plain = mine.inspect(root / "Applications/Plain.app", deleter);
    EXPECT_FALSE(plain.isAppStore);
    EXPECT_FALSE(plain.version.has_value());  // a number is not a version string
}

// Ownership is compared with the inventory's `currentUserID`, so the same bundle flips from no
// administrator needed to administrator needed when the ID is off by one.
TEST_F(AppInventoryTest, ABundleOwnedBySomeoneElseNeedsAnAdministrator) {
    const std::string bundle = makeAppBundle(tree, "Applications/Pkg.app", {{"CFBundleIdentifier", "com.example.pkg"}});
    // The bundle belongs to the account running the test; seen from any other account it is someone else's.
    EXPECT_FALSE(inventory(static_cast<uint32_t>(geteuid())).inspect(bundle, deleter).requiresAdministrator);
    EXPECT_TRUE(inventory(static_cast<uint32_t>(geteuid()) + 1).inspect(bundle, deleter).requiresAdministrator);
}

// Every case ends with a bundle that has no identifier and is named after its file. Malformed,
// garbage, non-dictionary, deeply nested and huge files, a FIFO, and links that lead out of the
// bundle must all fail to give an identity.
TEST_F(AppInventoryTest, HostileInformationFilesGiveTheFileNameAndNoIdentifier) {
    // A valid dictionary outside the bundle that links must not reach.
    test::writePythonPlist(root / "outside.plist", {{"CFBundleIdentifier", "com.outside.app"}, {"CFBundleName", "Outside"}});
    tree.folder("outsideContents");
    test::writePythonPlist(root / "outsideContents/Info.plist", {{"CFBundleIdentifier", "com.outside.app"}});

    // 100,000 nested arrays wrap a dictionary that would give an identifier if the parser reached
    // it.
    std::string deepXML = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100'000; ++i) deepXML += "<array>";
    deepXML += "<dict><key>CFBundleIdentifier</key><string>com.deep.app</string></dict>";
    for (int i = 0; i < 100'000; ++i) deepXML += "</array>";
    deepXML += "</plist>";

    std::string hugeXML = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.huge.app</string><key>Pad</key><string>";
    // `9u << 20` is 9,437,184 bytes of padding, which makes the file about 9 MiB.
    hugeXML += std::string(9u << 20, 'a');
    hugeXML += "</string></dict></plist>";

    struct Case {
        const char* bundle;
        std::function<void(const std::string&)> makeInfo;  // given the bundle's path
    };
    // `b` is absolute, while `TreeBuilder` paths are relative to the root, so
    // `substr(root.path().size() + 1)` strips the root and its slash. `writePythonPlist` takes the
    // absolute path. The garbage literal has an explicit length so the bytes after its embedded
    // zero are kept.
    const Case cases[] = {
        {"Malformed.app", [&](const std::string& b) { tree.file(b.substr(root.path().size() + 1) + "/Contents/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>CFBundle"); }},
        {"Garbage.app", [&](const std::string& b) { tree.file(b.substr(root.path().size() + 1) + "/Contents/Info.plist", std::string("bplist00\xff\xff\x00\x01 garbage", 20)); }},
        {"NotADictionary.app", [&](const std::string& b) { test::writePythonPlist(b + "/Contents/Info.plist", json::array({"com.list.app"})); }},
        {"Deep.app", [&](const std::string& b) { tree.file(b.substr(root.path().size() + 1) + "/Contents/Info.plist", deepXML); }},
        {"Huge.app", [&](const std::string& b) { tree.file(b.substr(root.path().size() + 1) + "/Contents/Info.plist", hugeXML); }},
        {"Fifo.app", [&](const std::string& b) { tree.fifo(b.substr(root.path().size() + 1) + "/Contents/Info.plist"); }},
        {"LinkedInfo.app", [&](const std::string& b) { tree.symlink(b.substr(root.path().size() + 1) + "/Contents/Info.plist", root / "outside.plist"); }},
        {"LinkedContents.app", [&](const std::string& b) {
             // The real Contents folder is removed and replaced by a link to `outsideContents`,
             // whose `Info.plist` is valid and must not be read.
             test::removeFixtureTree(b + "/Contents");
             tree.symlink(b.substr(root.path().size() + 1) + "/Contents", root / "outsideContents");
         }},
    };
    for (const auto& c : cases) {
        const std::string bundle = makeAppBundle(tree, std::string("Applications/") + c.bundle, nullptr);
        c.makeInfo(bundle);
    }
    // A bundle that is itself a link whose target resolves to the test root, outside
    // `Applications`. It is the extra entry counted below.
    tree.symlink("Applications/LinkedBundle.app", root / "outsideContents/..");

    const auto apps = inventory().scan(deleter);
    ASSERT_EQ(apps.size(), std::size(cases) + 1);
    for (const auto& app : apps) {
        EXPECT_FALSE(app.bundleID.has_value()) << app.url << " gave " << app.bundleID.value_or("");
        // The name must equal the file name without `.app`.
        EXPECT_EQ(app.name + ".app", app.url.substr(app.url.find_last_of('/') + 1));
    }
}

// Two Editor bundles share an identifier across the two roots. The two Bare bundles have no
// identifier, so they never count as copies of each other.
TEST_F(AppInventoryTest, TwoCopiesListEachOtherAndAnAppWithoutIdentifierHasNone) {
    const std::string system = makeAppBundle(tree, "Applications/Editor.app", {{"CFBundleIdentifier", "com.example.editor"}});
    const std::string mine = makeAppBundle(tree, "home/Applications/Editor.app", {{"CFBundleIdentifier", "com.example.editor"}}, PlistFormat::binary);
    makeAppBundle(tree, "Applications/Other.app", {{"CFBundleIdentifier", "com.example.other"}});
    const std::string bare = makeAppBundle(tree, "Applications/Bare.app", {{"CFBundleName", "Bare"}});
    makeAppBundle(tree, "Applications/Bare Twin.app", {{"CFBundleName", "Bare"}});

    const auto inv = inventory();
    EXPECT_EQ(inv.otherCopies(inv.inspect(system, deleter)), std::vector<std::string>{mine});
    EXPECT_EQ(inv.otherCopies(inv.inspect(mine, deleter)), std::vector<std::string>{system});
    // A path spelled differently is still the same bundle.
    auto spelled = inv.inspect(system, deleter);
    // The `./` spelling must still be recognised as the app itself, so it is excluded from its own
    // copies.
    spelled.url = root / "Applications/./Editor.app";
    EXPECT_EQ(inv.otherCopies(spelled), std::vector<std::string>{mine});
    EXPECT_TRUE(inv.otherCopies(inv.inspect(bare, deleter)).empty());
    // An explicit list is used as given.
    EXPECT_TRUE(inv.otherCopies(inv.inspect(system, deleter), std::vector<std::string>{system}).empty());
}

// The names mix upper and lower case, so a plain byte-order sort would put Bravo, Echo and Golf
// first.
TEST_F(AppInventoryTest, SortsByNameIgnoringCaseAndAStoppedScanIsStillSorted) {
    const char* labels[] = {"delta", "Bravo", "alpha", "Echo", "charlie", "foxtrot", "Golf", "hotel"};
    for (const char* name : labels) makeAppBundle(tree, std::string("Applications/") + name + ".app", {{"CFBundleName", name}});

    const auto all = inventory().scan(deleter);
    EXPECT_EQ(names(all), (std::vector<std::string>{"alpha", "Bravo", "charlie", "delta", "Echo", "foxtrot", "Golf", "hotel"}));

    // Polls beyond the third answer "stop": some bundles are left out, what came back is sorted.
    std::atomic<int> polls{0};
    // `fetch_add` returns the old count, so polls 0, 1 and 2 answer continue and every later poll
    // answers stop.
    const auto partial = inventory().scan(deleter, nullptr, [&] { return polls.fetch_add(1) < 3; });
    EXPECT_LT(partial.size(), all.size());
    EXPECT_TRUE(std::is_sorted(partial.begin(), partial.end(), [](const auto& a, const auto& b) {
        return TextCase::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    }));
    // A callback that stops at once yields an empty result.
    EXPECT_TRUE(inventory().scan(deleter, nullptr, [] { return false; }).empty());
}

TEST_F(AppInventoryTest, ProtectionReasons) {
    const std::string self = makeAppBundle(tree, "Applications/Vantrel.app", {{"CFBundleIdentifier", "com.quillmere.Vantrel"}});
    AppInventory::Sources sources;
    sources.roots = {root / "Applications"};
    sources.protection = &protection;
    // The `..` spelling must still match the bundle at `Applications/Vantrel.app`.
    sources.mainBundlePath = root / "Applications/../Applications/Vantrel.app";
    const AppInventory inv(sources);

    // Builds an AppInfo with `id` and `url` both set to the path, which is all `protectionReason`
    // is given here.
    auto app = [](std::string url, std::optional<std::string> id) {
        AppInventory::AppInfo info;
        info.id = info.url = std::move(url);
        info.bundleID = std::move(id);
        return info;
    };
    struct Case {
        AppInventory::AppInfo app;
        std::optional<std::string> reason;
    };
    // The first case has no identifier and is matched by path alone. The next two are matched by
    // identifier: security software and an operating-system component. The last two are not
    // protected.
    const Case cases[] = {
        {app(self, std::nullopt), "This is Vantrel"},
        {app("/Applications/Falcon.app", "com.crowdstrike.falcon.Agent"), "Security or device-management software"},
        {app("/Applications/Finder.app", "com.apple.finder"), "Part of macOS"},
        {app("/Applications/Editor.app", "com.example.editor"), std::nullopt},
        {app("/Applications/Bare.app", std::nullopt), std::nullopt},
    };
    for (const auto& c : cases) {
        // `isProtected` must agree with whether a reason is given.
        EXPECT_EQ(inv.protectionReason(c.app), c.reason) << c.app.url;
        EXPECT_EQ(inv.isProtected(c.app), c.reason.has_value()) << c.app.url;
    }
}

// Running instances are matched by standardized bundle path, not by bundle identifier.
TEST_F(AppInventoryTest, RunningInstancesMatchTheStandardizedBundlePath) {
    const std::string bundle = makeAppBundle(tree, "Applications/Editor.app", {{"CFBundleIdentifier", "com.example.editor"}});
    AppInventory::Sources sources;
    sources.roots = {root / "Applications"};
    sources.protection = &protection;
    sources.runningApplications = [&] {
        // Process 10 uses a `./` spelling and a trailing slash and must match. Process 11 shares
        // the identifier but sits at another path, so it must not.
        return std::vector<AppInventory::RunningApplication>{{10, root / "Applications/./Editor.app/", "com.example.editor"},
                                                             {11, root / "Applications/Editor Copy.app", "com.example.editor"}};
    };
    const AppInventory inv(sources);
    const auto app = inv.inspect(bundle, deleter);
    const auto running = inv.runningInstances(app);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].processID, 10);
    EXPECT_TRUE(inv.isRunning(app));
    // Without a source of running applications (this platform), nothing runs.
    EXPECT_FALSE(inventory().isRunning(app));
}

// The outermost component ending in `.app` wins, so a helper nested inside a bundle maps to the
// outer bundle.
TEST(AppInventoryBundleTest, TheEnclosingBundleIsTheOutermostAppFolder) {
    EXPECT_EQ(AppInventory::enclosingBundle("/Applications/Vantrel.app/Contents/MacOS/Vantrel"), "/Applications/Vantrel.app");
    EXPECT_EQ(AppInventory::enclosingBundle("/Applications/Vantrel.app/Contents/Helpers/Agent.app/Contents/MacOS/Agent"),
              "/Applications/Vantrel.app");
    EXPECT_EQ(AppInventory::enclosingBundle("/usr/bin/vantrel"), std::nullopt);
    // A component named just `.app` does not make a bundle.
    EXPECT_EQ(AppInventory::enclosingBundle("/opt/.app/bin/tool"), std::nullopt);
}

}  // namespace
}  // namespace vantrel
