// The Clean scanner's targets on fixture homes: the caches folder rules, running applications and
// build tools, the Logs and temporary-folder rules, the Trash, an explicit home versus the live
// user, the plans built from them, and revalidation of a plan made earlier.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/ScanCoverage.hpp"
#include "features/clean/CleanScanner.hpp"
#include "features/clean/TrashReview.hpp"
#include "platform/FileSystem.hpp"
#include "support/FileDates.hpp"
#include "support/FixtureDeleter.hpp"
#include "support/FixtureHome.hpp"
#include "support/ScopedMount.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using Section = CleanScanner::Section;
using Clock = std::chrono::system_clock;
using Strings = std::vector<std::string>;
constexpr std::chrono::hours day{24};

Strings sorted(Strings v) {
    std::sort(v.begin(), v.end());
    return v;
}

Strings joinedTo(const std::string& folder, const Strings& names) {
    Strings out;
    for (const auto& n : names) out.push_back(folder + "/" + n);
    return out;
}

Strings targetsOf(Section section, const std::string& home, CleanScanner::BundleIDs running = std::nullopt,
                  CleanScanner::ToolNames tools = std::nullopt, ScanCoverageRecorder* coverage = nullptr,
                  Clock::time_point now = Clock::now()) {
    return CleanScanner::targets(section, home, running, tools, now, coverage);
}

// An environment for the "current user" paths that points into a fixture and counts its uses.
struct CountingEnvironment {
    std::string home;
    std::string temporary;
    std::set<std::string> bundleIDs;
    CleanScanner::ToolNames tools = std::set<std::string>{};
    std::string volumes;
    unsigned uid = 501;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    CountingEnvironment(std::string home, std::string temporary, std::set<std::string> bundleIDs = {})
        : home(std::move(home)), temporary(std::move(temporary)), bundleIDs(std::move(bundleIDs)),
          volumes(this->home + "/no-volumes") {}

    CleanScanner::Environment make() const {
        auto c = calls;
        return CleanScanner::Environment{
            [c, h = home] { ++*c; return h; },
            [c, t = temporary] { ++*c; return t; },
            [c, b = bundleIDs] { ++*c; return b; },
            [c, t = tools](std::stop_token) { ++*c; return t; },
            CleanScanner::Environment::volumesIn(volumes),
            [c, u = uid] { ++*c; return u; },
        };
    }
};

const Strings browserCaches = {
    "Library/Caches/Google/Chrome",
    "Library/Containers/com.apple.Safari/Data/Library/Caches",
    "Library/Caches/Firefox",
    "Library/Caches/Microsoft Edge",
    "Library/Caches/BraveSoftware/Brave-Browser",
    "Library/Caches/Arc",
    "Library/Caches/Vivaldi",
    "Library/Caches/com.operasoftware.Opera",
};

const Strings developerCaches = {
    "Library/Developer/Xcode/DerivedData", "Library/Developer/Xcode/iOS Device Logs",
    "Library/Developer/CoreSimulator/Caches", "Library/Caches/com.apple.dt.Xcode", ".npm/_cacache", ".npm/_logs",
    ".cache/node", "Library/Caches/go-build", ".cargo/registry/cache", "Library/Caches/pip", ".gradle/caches",
    "Library/Caches/node-gyp", "Library/Caches/org.swift.swiftpm", "Library/Caches/org.llvm.clang",
    "Library/Caches/Homebrew",
};

// The running-application skip table as the product's documentation lists it.
const std::vector<std::pair<std::string_view, std::string_view>> listedSkipTable{
    {"Library/Caches/Google/Chrome", "com.google.Chrome"},
    {"Library/Containers/com.apple.Safari/Data/Library/Caches", "com.apple.Safari"},
    {"Library/Caches/Firefox", "org.mozilla.firefox"},
    {"Library/Caches/Microsoft Edge", "com.microsoft.edgemac"},
    {"Library/Caches/BraveSoftware/Brave-Browser", "com.brave.Browser"},
    {"Library/Caches/Arc", "company.thebrowser.Browser"},
    {"Library/Caches/Vivaldi", "com.vivaldi.Vivaldi"},
    {"Library/Caches/com.operasoftware.Opera", "com.operasoftware.Opera"},
    {"Library/Developer/Xcode/DerivedData", "com.apple.dt.Xcode"},
    {"Library/Developer/Xcode/iOS Device Logs", "com.apple.dt.Xcode"},
    {"Library/Caches/com.apple.dt.Xcode", "com.apple.dt.Xcode"},
    {"Library/Developer/CoreSimulator/Caches", "com.apple.iphonesimulator"},
    {"Library/Caches/com.spotify.client", "com.spotify.client"},
    {"Library/Caches/com.getdropbox.dropbox", "com.getdropbox.dropbox"},
    {"Library/Application Support/Slack/Cache", "com.tinyspeck.slackmacgap"},
    {"Library/Application Support/Slack/Code Cache", "com.tinyspeck.slackmacgap"},
    {"Library/Containers/com.microsoft.teams2/Data/Library/Caches", "com.microsoft.teams2"},
    {"Library/Application Support/discord/Cache", "com.hnc.Discord"},
    {"Library/Application Support/discord/Code Cache", "com.hnc.Discord"},
    {"Library/Caches/us.zoom.xos", "us.zoom.xos"},
    {"Library/Application Support/zoom.us/data/Cache", "us.zoom.xos"},
};

TEST(CleanSections, IdentityAndOrderAreFixed) {
    using C = SafeFileDeleter::Category;
    const struct {
        Section section;
        const char* id;
        const char* name;
        const char* icon;
        C category;
    } rows[] = {
        {Section::userAppCache, "userAppCache", "User App Cache", "internaldrive", C::cache},
        {Section::browserCache, "browserCache", "Browser Cache", "network", C::cache},
        {Section::devTools, "devTools", "Developer Tools", "hammer", C::cache},
        {Section::systemLogs, "systemLogs", "Logs & Temporary Files", "doc.text", C::log},
        {Section::appSpecificCache, "appSpecificCache", "App-Specific Cache", "app.dashed", C::cache},
        {Section::trash, "trash", "Trash", "trash", C::trash},
        {Section::recentItems, "recentItems", "Recent Items", "clock", C::leftover},
    };
    ASSERT_EQ(CleanScanner::allSections.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(CleanScanner::allSections[i], rows[i].section) << i;
        EXPECT_STREQ(CleanScanner::id(rows[i].section), rows[i].id);
        EXPECT_STREQ(CleanScanner::displayName(rows[i].section), rows[i].name);
        EXPECT_STREQ(CleanScanner::icon(rows[i].section), rows[i].icon);
        EXPECT_EQ(CleanScanner::category(rows[i].section), rows[i].category);
        EXPECT_EQ(CleanScanner::sectionFromID(rows[i].id), rows[i].section);
        EXPECT_GT(std::string(CleanScanner::explanation(rows[i].section)).size(), 20u);
    }
    EXPECT_EQ(CleanScanner::sectionFromID("UserAppCache"), std::nullopt);
    EXPECT_STREQ(CleanScanner::explanation(Section::trash), "Everything in the Trash. This is permanent.");
}

TEST(CleanTargets, CachesFolderLeavesOtherSectionsAppleAndRunningAppsAlone) {
    test::FixtureHome home;
    auto& tree = home.tree();
    for (const char* name : {"com.apple.Safari", "Google", "com.example.editor", "com.example.other", "Homebrew",
                             "pip", "com.apple.dt.Xcode", "org.example.Tool", ".hidden"})
        tree.file(std::string("Library/Caches/") + name + "/data", "x");
    tree.file("Library/Caches/loose-file.db", "x");
    const std::string caches = home / "Library/Caches";

    EXPECT_EQ(sorted(targetsOf(Section::userAppCache, home.path(), std::set<std::string>{"com.example.editor"})),
              joinedTo(caches, {"com.example.other", "loose-file.db", "org.example.Tool"}));
    // Nothing running: the editor's cache is offered too; the other rules still hold.
    EXPECT_EQ(sorted(targetsOf(Section::userAppCache, home.path())),
              joinedTo(caches, {"com.example.editor", "com.example.other", "loose-file.db", "org.example.Tool"}));

    // The live user: running applications come from the environment.
    CountingEnvironment live{home.path(), home / "tmp", {"com.example.editor"}};
    const auto environment = live.make();
    EXPECT_EQ(sorted(CleanScanner::targets(Section::userAppCache, std::nullopt, std::nullopt, std::nullopt,
                                           Clock::now(), nullptr, {}, environment)),
              joinedTo(caches, {"com.example.other", "loose-file.db", "org.example.Tool"}));
}

TEST(CleanTargets, RunningApplicationsDropTheirCachesFromFixedLists) {
    test::FixtureHome home;
    const std::string h = home.path();
    // Chrome running: its cache goes, the other browsers stay, in order.
    Strings expected = joinedTo(h, browserCaches);
    expected.erase(expected.begin());
    EXPECT_EQ(targetsOf(Section::browserCache, h, std::set<std::string>{"com.google.Chrome"}), expected);
    EXPECT_EQ(targetsOf(Section::browserCache, h), joinedTo(h, browserCaches));

    // Slack and Zoom running: their four caches leave the app-specific list.
    EXPECT_EQ(targetsOf(Section::appSpecificCache, h,
                        std::set<std::string>{"com.tinyspeck.slackmacgap", "us.zoom.xos", "com.example.unlisted"}),
              joinedTo(h, {"Library/Caches/com.spotify.client", "Library/Caches/com.getdropbox.dropbox",
                           "Library/Containers/com.microsoft.teams2/Data/Library/Caches",
                           "Library/Application Support/discord/Cache",
                           "Library/Application Support/discord/Code Cache"}));

    // Xcode running: its developer caches go (given no build tool runs).
    const auto dev = targetsOf(Section::devTools, h, std::set<std::string>{"com.apple.dt.Xcode"}, std::set<std::string>{});
    EXPECT_EQ(dev.size(), developerCaches.size() - 3);
    EXPECT_EQ(std::count(dev.begin(), dev.end(), h + "/Library/Developer/Xcode/DerivedData"), 0);
    EXPECT_EQ(std::count(dev.begin(), dev.end(), h + "/Library/Developer/CoreSimulator/Caches"), 1);

    // Every row of the skip table, written out here independently of the code: its path is a target
    // of exactly one section, and is dropped while its application runs.
    for (const auto& [relativePath, bundleID] : listedSkipTable) {
        bool listed = false;
        for (const Section s : CleanScanner::allSections) {
            const auto all = targetsOf(s, h, std::set<std::string>{}, std::set<std::string>{});
            const auto without = targetsOf(s, h, std::set<std::string>{std::string(bundleID)}, std::set<std::string>{});
            const std::string path = h + "/" + std::string(relativePath);
            if (std::count(all.begin(), all.end(), path) == 1) {
                listed = true;
                EXPECT_EQ(std::count(without.begin(), without.end(), path), 0) << path;
            }
        }
        EXPECT_TRUE(listed) << relativePath;
    }
}

TEST(CleanTargets, TheSkipTableAndTheCachesOfOtherSectionsMatchTheListsEntryByEntry) {
    ASSERT_EQ(CleanScanner::runningApplicationSkipTable.size(), listedSkipTable.size());
    for (size_t i = 0; i < listedSkipTable.size(); ++i) {
        EXPECT_EQ(CleanScanner::runningApplicationSkipTable[i].relativePath, listedSkipTable[i].first) << "row " << i;
        EXPECT_EQ(CleanScanner::runningApplicationSkipTable[i].bundleID, listedSkipTable[i].second) << "row " << i;
    }
    const std::vector<std::string_view> listedCaches{
        "Google", "Firefox", "Microsoft Edge", "BraveSoftware", "Arc", "Vivaldi", "com.operasoftware.Opera",
        "com.spotify.client", "com.getdropbox.dropbox", "us.zoom.xos", "go-build", "pip", "com.apple.dt.Xcode",
        "com.apple.helpd", "node-gyp", "org.swift.swiftpm", "org.llvm.clang", "Homebrew"
    };
    ASSERT_EQ(CleanScanner::cachesOwnedByOtherSections.size(), listedCaches.size());
    for (size_t i = 0; i < listedCaches.size(); ++i) {
        EXPECT_EQ(CleanScanner::cachesOwnedByOtherSections[i], listedCaches[i]) << "entry " << i;
    }
}

TEST(CleanTargets, DeveloperCachesOnlyWhileNoBuildToolRuns) {
    test::FixtureHome home;
    const std::string h = home.path();
    const Strings all = joinedTo(h, developerCaches);
    using Tools = CleanScanner::ToolNames;
    const struct {
        Tools tools;
        bool offered;
    } cases[] = {
        {std::nullopt, true},  // an explicit home: no detection, so nothing counts as running
        {std::set<std::string>{}, true},
        {std::set<std::string>{"bash", "sshd"}, true},
        {std::set<std::string>{"clang"}, false},
        {std::set<std::string>{"bash", "cargo"}, false},
        {std::set<std::string>{"Clang", "NODE"}, true},  // names compare exactly
        {std::set<std::string>{"Python3"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(targetsOf(Section::devTools, h, std::nullopt, c.tools), c.offered ? all : Strings{})
            << ::testing::PrintToString(c.tools);
}

TEST(CleanTargets, LiveBuildDetectionThatFailsLeavesDeveloperCachesAlone) {
    test::FixtureHome home;
    CountingEnvironment live{home.path(), home / "tmp"};

    live.tools = std::nullopt;  // the process list could not be read
    ScanCoverageRecorder unknown([] { return false; });
    EXPECT_EQ(CleanScanner::targets(Section::devTools, std::nullopt, std::nullopt, std::nullopt, Clock::now(), &unknown,
                                    {}, live.make()),
              Strings{});
    const auto coverage = unknown.snapshot();
    ASSERT_EQ(coverage.issues.size(), 1u);
    EXPECT_EQ(coverage.issues[0].path, home.path());
    EXPECT_EQ(coverage.issues[0].kind, ScanCoverage::Kind::unavailable);
    EXPECT_EQ(coverage.issues[0].detail, "Build activity could not be checked; developer caches were left alone.");
    EXPECT_TRUE(coverage.isPartial());

    live.tools = std::set<std::string>{"ninja"};
    ScanCoverageRecorder building([] { return false; });
    EXPECT_EQ(CleanScanner::targets(Section::devTools, std::nullopt, std::nullopt, std::nullopt, Clock::now(),
                                    &building, {}, live.make()),
              Strings{});
    EXPECT_TRUE(building.snapshot().issues.empty());

    live.tools = std::set<std::string>{};
    EXPECT_EQ(CleanScanner::targets(Section::devTools, std::nullopt, std::nullopt, std::nullopt, Clock::now(), nullptr,
                                    {}, live.make()),
              joinedTo(home.path(), developerCaches));

    // A set given by the caller wins over detection, even for the live user.
    live.tools = std::nullopt;
    const auto environment = live.make();
    EXPECT_EQ(CleanScanner::targets(Section::devTools, std::nullopt, std::nullopt, std::set<std::string>{},
                                    Clock::now(), nullptr, {}, environment),
              joinedTo(home.path(), developerCaches));
}

TEST(CleanTargets, LogsFolderOffersEverythingButOurOwnLogs) {
    test::FixtureHome home;
    auto& tree = home.tree();
    tree.file("Library/Logs/Vantrel/operations.log", "{}\n");
    tree.file("Library/Logs/com.example.app/old.log", "old");
    tree.file("Library/Logs/fresh.log", "new");
    tree.file("Library/Logs/.hidden.log", "hidden");
    const auto now = Clock::now();
    test::setModificationTime(home / "Library/Logs/com.example.app/old.log", now - 40 * day);
    test::setModificationTime(home / "Library/Logs/com.example.app", now - 40 * day);

    const auto targets = targetsOf(Section::systemLogs, home.path(), std::nullopt, std::nullopt, nullptr, now);
    ASSERT_EQ(targets.size(), 3u);  // no temporary folder in this home
    EXPECT_EQ(sorted({targets[0], targets[1]}), joinedTo(home / "Library/Logs", {"com.example.app", "fresh.log"}));
    EXPECT_EQ(targets[2], home / "Library/Caches/com.apple.helpd");
}

TEST(CleanTargets, TemporaryItemsOnlyWhenNothingInThemChangedForThreeDays) {
    test::FixtureHome home;
    auto& tree = home.tree();
    const auto now = Clock::now();
    const auto cutoff = now - CleanScanner::temporaryItemAge;
    const std::string tmp = home / "private/tmp";
    struct Aged {
        std::string relative;
        Clock::time_point date;
    };
    std::vector<Aged> dates;
    auto file = [&](const std::string& relative, Clock::time_point date) {
        tree.file("private/tmp/" + relative, "content");
        dates.push_back({relative, date});
    };
    auto folder = [&](const std::string& relative, Clock::time_point date) {
        tree.folder("private/tmp/" + relative);
        dates.push_back({relative, date});
    };
    file("two-days", now - 2 * day);
    file("four-days", now - 4 * day);
    folder("old-tree", now - 4 * day);
    folder("old-tree/inner", now - 5 * day);
    file("old-tree/inner/a", now - 6 * day);
    folder("touched-deep-inside", now - 9 * day);
    folder("touched-deep-inside/a", now - 9 * day);
    folder("touched-deep-inside/a/b", now - 9 * day);
    file("touched-deep-inside/a/b/new", now - 1 * day);
    folder("hidden-recent-inside", now - 9 * day);
    file("hidden-recent-inside/.lock", now);
    folder("recent-folder", now - std::chrono::hours(1));
    file("recent-folder/old", now - 30 * day);
    file("exactly-three-days", cutoff);
    file("just-over-three-days", cutoff - std::chrono::seconds(1));
    file("com.apple.launchd.abc", now - 10 * day);
    folder("TemporaryItems", now - 10 * day);
    file(".hidden-old", now - 10 * day);
    folder("with-link", now - 5 * day);
    tree.symlink("private/tmp/with-link/recent-link", "/etc/hostname");  // a link made now is not looked at
    // Deepest first, so that setting a child's date does not move its folder's.
    std::sort(dates.begin(), dates.end(), [](const Aged& a, const Aged& b) { return a.relative > b.relative; });
    for (const auto& d : dates) test::setModificationTime(tmp + "/" + d.relative, d.date);
    test::setModificationTime(home / "private/tmp/with-link", now - 5 * day);

    ScanCoverageRecorder coverage([] { return false; });
    const auto targets = targetsOf(Section::systemLogs, home.path(), std::nullopt, std::nullopt, &coverage, now);
    const auto helpd = std::find(targets.begin(), targets.end(), home / "Library/Caches/com.apple.helpd");
    ASSERT_NE(helpd, targets.end());
    const Strings temporary(helpd + 1, targets.end());
    EXPECT_EQ(sorted(temporary), joinedTo(tmp, {"four-days", "just-over-three-days", "old-tree", "with-link"}));
    EXPECT_TRUE(coverage.snapshot().issues.empty());

    // The newest date inside decides, and the walk stops at the first recent entry.
    EXPECT_EQ(CleanScanner::latestModification(tmp + "/old-tree", cutoff, nullptr), now - 4 * day);
    EXPECT_EQ(CleanScanner::latestModification(tmp + "/touched-deep-inside", cutoff, nullptr), now - 1 * day);
    EXPECT_EQ(CleanScanner::latestModification(tmp + "/two-days", cutoff, nullptr), now - 2 * day);
}

TEST(CleanTargets, LatestModificationIsAbsentWhenItCannotBeTrusted) {
    test::FixtureHome home;
    auto& tree = home.tree();
    const auto now = Clock::now();
    tree.file("old/a", "x");
    tree.symlink("link-to-old", home / "old");
    test::setModificationTime(home / "old/a", now - 10 * day);
    test::setModificationTime(home / "old", now - 10 * day);
    const auto cutoff = now - CleanScanner::temporaryItemAge;

    EXPECT_EQ(CleanScanner::latestModification(home / "old", cutoff, nullptr), now - 10 * day);
    // A symbolic link at the top is never followed.
    EXPECT_EQ(CleanScanner::latestModification(home / "link-to-old", cutoff, nullptr), std::nullopt);
    // A cancelled walk proves nothing.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(CleanScanner::latestModification(home / "old", cutoff, nullptr, stop.get_token()), std::nullopt);
    // Gone: absent and recorded as missing.
    ScanCoverageRecorder coverage([] { return false; });
    EXPECT_EQ(CleanScanner::latestModification(home / "gone", cutoff, &coverage), std::nullopt);
    const auto issues = coverage.snapshot().issues;
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].path, home / "gone");
    EXPECT_EQ(issues[0].kind, ScanCoverage::Kind::missing);
}

TEST(CleanTargets, ASharedStickyTemporaryFolderOffersOnlyTheUsersOwnItems) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "giving a file to another account needs the superuser";
    test::FixtureHome home;
    auto& tree = home.tree();
    const auto now = Clock::now();
    const unsigned me = FileSystem::status(home.path()).value().ownerID;
    const unsigned other = test::unprivilegedUserID();
    ASSERT_NE(me, other);
    // A /tmp-like folder shared by every account (sticky, writable by all), and a private one.
    for (const std::string folder : {"shared", "private"}) {
        tree.folder(folder, folder == "shared" ? 01777 : 0700);
        tree.file(folder + "/mine", "m");
        tree.folder(folder + "/my-folder");
        tree.file(folder + "/theirs", "t");
        tree.folder(folder + "/their-folder");
        tree.chown(folder + "/theirs", other, other);
        tree.chown(folder + "/their-folder", other, other);
        for (const char* name : {"mine", "my-folder", "theirs", "their-folder"})
            test::setModificationTime(home / (folder + "/" + name), now - 10 * day);
    }
    const auto temporaryTargets = [&](const std::string& folder) {
        CountingEnvironment environment(home.path(), home / folder);
        environment.uid = me;
        Strings out;
        for (const auto& t : CleanScanner::targets(Section::systemLogs, std::nullopt, std::nullopt, std::nullopt, now,
                                                   nullptr, {}, environment.make()))
            if (t.starts_with(home / folder)) out.push_back(t);
        return sorted(out);
    };
    EXPECT_EQ(temporaryTargets("shared"), joinedTo(home / "shared", {"mine", "my-folder"}));
    EXPECT_EQ(temporaryTargets("private"), joinedTo(home / "private", {"mine", "my-folder", "their-folder", "theirs"}));
}

TEST(CleanTargets, TemporaryItemWithAnUnreadableCornerIsNotOffered) {
    test::FixtureHome home;
    auto& tree = home.tree();
    const auto now = Clock::now();
    const std::string tmp = home / "private/tmp";
    tree.file("private/tmp/locked-inside/secret/file", "x");
    tree.file("private/tmp/locked-inside/visible", "x");
    tree.file("private/tmp/closed/file", "x");
    tree.file("private/tmp/readable-old/file", "x");
    for (const char* item : {"locked-inside/secret/file", "locked-inside/secret", "locked-inside/visible",
                             "locked-inside", "closed/file", "closed", "readable-old/file", "readable-old"})
        test::setModificationTime(tmp + "/" + item, now - 5 * day);
    // Closing a folder does not change its modification time.
    tree.chmod("private/tmp/locked-inside/secret", 0);
    tree.chmod("private/tmp/closed", 0);

    const auto result = test::runUnprivileged([&] {
        ScanCoverageRecorder coverage([] { return false; });
        const auto targets = targetsOf(Section::systemLogs, home.path(), std::nullopt, std::nullopt, &coverage, now);
        std::ostringstream out;
        for (const auto& t : targets)
            if (t.rfind(tmp, 0) == 0) out << "target " << t.substr(tmp.size() + 1) << "\n";
        for (const auto& issue : coverage.snapshot().issues)
            out << "issue " << issue.path.substr(tmp.size() + 1) << " " << ScanCoverage::text(issue.kind) << " "
                << issue.detail << "\n";
        return out.str();
    });
    ASSERT_TRUE(result.completed) << result.output;
    std::istringstream lines(result.output);
    Strings got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 3u) << result.output;
    EXPECT_EQ(got[0], "target readable-old");
    // The folder that cannot be opened at all, and the sub-folder that stopped the walk.
    EXPECT_EQ(got[1], "issue closed unavailable Temporary folder could not be inspected");
    EXPECT_EQ(got[2].rfind("issue locked-inside/secret ", 0), 0u) << got[2];
}

TEST(CleanTargets, TrashItemsAreTheTrashContentsWithoutDSStore) {
    test::FixtureHome home;
    auto& tree = home.tree();
    tree.file(".Trash/.DS_Store", "x");
    tree.file(".Trash/report.pdf", "x");
    tree.file(".Trash/.profile", "x");
    tree.file(".Trash/folder/inner", "x");
    // The desktop's Trash: its items, never its records.
    tree.file(".local/share/Trash/files/draft.txt", "x");
    tree.file(".local/share/Trash/info/draft.txt.trashinfo", "[Trash Info]\nPath=/x/draft.txt\n");
    Strings expected = joinedTo(home / ".Trash", {".profile", "folder", "report.pdf"});
    expected.push_back(home / ".local/share/Trash/files/draft.txt");
    expected = sorted(expected);
    EXPECT_EQ(sorted(targetsOf(Section::trash, home.path())), expected);

    // The live user also has a Trash on every other volume: .Trash-{uid}, or the older .Trashes/{uid}.
    test::TemporaryFolder volumes("volumes");
    test::TreeBuilder disks(volumes.path());
    disks.file("Backup/.Trashes/501/old.zip", "x");
    disks.file("Backup/.Trashes/501/.DS_Store", "x");
    disks.file("Backup/.Trashes/502/someone-elses", "x");
    disks.file(".hidden-volume/.Trashes/501/skipped", "x");
    disks.file("Backup/.Trash-501/files/thrown.zip", "x");
    disks.file("Backup/.Trash-501/info/thrown.zip.trashinfo", "x");
    disks.file("Backup/.Trash-502/files/someone-elses", "x");
    disks.folder("NoTrash");
    CountingEnvironment live{home.path(), home / "tmp"};
    live.volumes = volumes.path();
    ScanCoverageRecorder coverage([] { return false; });
    const auto liveTargets = CleanScanner::targets(Section::trash, std::nullopt, std::nullopt, std::nullopt,
                                                   Clock::now(), &coverage, {}, live.make());
    Strings liveExpected = expected;
    liveExpected.push_back(volumes / "Backup/.Trashes/501/old.zip");
    liveExpected.push_back(volumes / "Backup/.Trash-501/files/thrown.zip");
    EXPECT_EQ(sorted(liveTargets), sorted(liveExpected));
    // The home's Trash comes first.
    ASSERT_FALSE(liveTargets.empty());
    EXPECT_EQ(liveTargets.back(), volumes / "Backup/.Trashes/501/old.zip");
    const auto snapshot = coverage.snapshot();
    ASSERT_EQ(snapshot.issues.size(), 1u);
    EXPECT_EQ(snapshot.issues[0].path, volumes / "NoTrash/.Trash-501/files");
    EXPECT_EQ(snapshot.issues[0].kind, ScanCoverage::Kind::missing);
    EXPECT_NE(std::find(snapshot.checkedPaths.begin(), snapshot.checkedPaths.end(), home / ".Trash"),
              snapshot.checkedPaths.end());
}

// A Trash folder that is a link to an ordinary folder is no Trash: its "items" are documents that
// were never put in a Trash, and emptying the Trash never offers them.
TEST(CleanTargets, ATrashFolderThatIsALinkToAnOrdinaryFolderOffersNothing) {
    for (const std::string linked : {".Trash", ".local/share/Trash/files", ".local/share/Trash"}) {
        SCOPED_TRACE(linked);
        test::FixtureHome home;
        auto& tree = home.tree();
        tree.file("Stuff/big.iso", "x");
        tree.file("Stuff/files/big.iso", "x");
        tree.file(".local/share/Trash/files/draft.txt", "x");
        if (linked != ".Trash") tree.file(".Trash/report.pdf", "x");
        std::filesystem::remove_all(home / linked);
        tree.symlink(linked, home / "Stuff");
        Strings expected;
        if (linked != ".Trash") expected.push_back(home / ".Trash/report.pdf");
        if (linked == ".Trash") expected.push_back(home / ".local/share/Trash/files/draft.txt");
        EXPECT_EQ(sorted(targetsOf(Section::trash, home.path())), sorted(expected));
    }
}

TEST(CleanTargets, OnThisSystemTheVolumesWithATrashAreTheMountedOnes) {
    test::FixtureHome home;
    home.tree().file(".Trash/mine", "x");
    test::TemporaryFolder mounts("mounts");
    test::TreeBuilder tree(mounts.path());
    tree.folder("USB Stick");
    tree.folder("Scratch");
    auto stick = test::ScopedMount::tmpfs(mounts / "USB Stick");
    auto scratch = test::ScopedMount::tmpfs(mounts / "Scratch");
    if (!stick.mounted() || !scratch.mounted()) GTEST_SKIP() << "mounting is not permitted here";
    tree.file("USB Stick/.Trashes/501/thrown.txt", "x");
    tree.file("USB Stick/.Trashes/502/someone-elses.txt", "x");
    tree.file("USB Stick/.Trash-501/files/desktop-trashed.txt", "x");
    tree.file("USB Stick/.Trash-502/files/someone-elses.txt", "x");
    tree.file("Scratch/not-a-trash.txt", "x");  // a volume that never held a Trash

    CleanScanner::Environment live = CleanScanner::Environment::system();
    live.homeFolder = [h = home.path()] { return h; };
    live.userID = [] { return 501u; };
    ScanCoverageRecorder coverage([] { return false; });
    const auto targets = CleanScanner::targets(Section::trash, std::nullopt, std::nullopt, std::nullopt,
                                               Clock::now(), &coverage, {}, live);
    const std::string stickRoot = FileSystem::resolvingSymlinks(mounts / "USB Stick");
    EXPECT_NE(std::find(targets.begin(), targets.end(), home / ".Trash/mine"), targets.end());
    EXPECT_NE(std::find(targets.begin(), targets.end(), stickRoot + "/.Trashes/501/thrown.txt"), targets.end());
    EXPECT_NE(std::find(targets.begin(), targets.end(), stickRoot + "/.Trash-501/files/desktop-trashed.txt"),
              targets.end());
    for (const auto& t : targets) {
        EXPECT_EQ(t.find("someone-elses"), std::string::npos) << t;
        EXPECT_EQ(t.find("Scratch"), std::string::npos) << t;
    }
    for (const auto& issue : coverage.snapshot().issues) EXPECT_EQ(issue.path.find("Scratch"), std::string::npos);
}

TEST(CleanTargets, AnExplicitHomeDetectsNothingLiveAndLooksOnlyInsideIt) {
    test::FixtureHome home;
    auto& tree = home.tree();
    tree.file(".Trash/mine", "x");
    tree.file("Library/Caches/com.example.editor/x", "x");
    tree.file("private/tmp/stale", "x");
    test::setModificationTime(home / "private/tmp/stale", Clock::now() - 5 * day);

    // The environment would report a running build, a running editor, another temporary folder and
    // another volume's Trash; none of it may be consulted for a given home.
    test::TemporaryFolder elsewhere("elsewhere");
    test::TreeBuilder other(elsewhere.path());
    other.file("tmp/other-stale", "x");
    other.file("Volumes/Disk/.Trashes/501/theirs", "x");
    test::setModificationTime(elsewhere / "tmp/other-stale", Clock::now() - 5 * day);
    CountingEnvironment live{elsewhere.path(), elsewhere / "tmp", {"com.example.editor"}};
    live.tools = std::set<std::string>{"make"};
    live.volumes = elsewhere / "Volumes";
    const auto environment = live.make();

    std::set<std::string> all;
    for (const Section s : CleanScanner::allSections)
        for (const auto& t : CleanScanner::targets(s, home.path(), std::nullopt, std::nullopt, Clock::now(), nullptr,
                                                   {}, environment))
            all.insert(t);
    EXPECT_EQ(live.calls->load(), 0);
    for (const auto& t : all) EXPECT_EQ(t.rfind(home.path() + "/", 0), 0u) << t;
    EXPECT_EQ(all.count(home / ".Trash/mine"), 1u);
    EXPECT_EQ(all.count(home / "Library/Caches/com.example.editor"), 1u);
    EXPECT_EQ(all.count(home / "private/tmp/stale"), 1u);
    EXPECT_EQ(all.count(home / "Library/Developer/Xcode/DerivedData"), 1u);

    // The live user is the environment's: its home, its temporary folder, its volumes.
    std::set<std::string> liveAll;
    for (const Section s : CleanScanner::allSections)
        for (const auto& t : CleanScanner::targets(s, std::nullopt, std::nullopt, std::nullopt, Clock::now(), nullptr,
                                                   {}, environment))
            liveAll.insert(t);
    EXPECT_EQ(liveAll.count(elsewhere / "tmp/other-stale"), 1u);
    EXPECT_EQ(liveAll.count(elsewhere / "Volumes/Disk/.Trashes/501/theirs"), 1u);
    EXPECT_EQ(liveAll.count(elsewhere / "Library/Developer/Xcode/DerivedData"), 0u);  // make is running
    EXPECT_GT(live.calls->load(), 0);
}

// A home with something in every section.
struct PopulatedHome {
    test::FixtureHome home;
    PopulatedHome() {
        auto& t = home.tree();
        const auto old = Clock::now() - 10 * day;
        t.fileOfSize("Library/Caches/com.example.editor/cache.db", 40'000);
        t.fileOfSize("Library/Caches/com.example.other/blob", 9'000);
        t.fileOfSize("Library/Caches/Firefox/Profiles/x/cache2", 30'000);
        t.fileOfSize(".npm/_cacache/index-v5/aa", 12'000);
        t.fileOfSize("Library/Caches/go-build/01/x-d", 7'000);
        t.fileOfSize("Library/Logs/com.example.app/app.log", 5'000);
        t.fileOfSize("private/tmp/stale.bin", 6'000);
        test::setModificationTime(home / "private/tmp/stale.bin", old);
        t.fileOfSize("Library/Application Support/Slack/Cache/data_1", 8'000);
        t.fileOfSize(".Trash/thrown away.txt", 3'000);
        t.file(".Trash/.DS_Store", "x");
        t.fileOfSize("Library/Preferences/com.apple.recentitems.plist", 1'000);
    }
};

std::set<std::string> itemIDs(const SafeFileDeleter::Plan& plan) {
    std::set<std::string> ids;
    for (const auto& item : plan.items) ids.insert(item.id);
    return ids;
}

TEST(CleanScan, PlansMeasureEverySectionsTargets) {
    PopulatedHome fixture;
    const auto& home = fixture.home;
    test::FixtureDeleter deleter(home.path());
    const auto plans = CleanScanner::scanAll(deleter, home.path());
    ASSERT_EQ(plans.size(), 7u);

    const std::map<Section, Strings> expected = {
        {Section::userAppCache, {"Library/Caches/com.example.editor", "Library/Caches/com.example.other"}},
        {Section::browserCache, {"Library/Caches/Firefox"}},
        {Section::devTools, {".npm/_cacache", "Library/Caches/go-build"}},
        {Section::systemLogs, {"Library/Logs/com.example.app", "private/tmp/stale.bin"}},
        {Section::appSpecificCache, {"Library/Application Support/Slack/Cache"}},
        {Section::trash, {".Trash/thrown away.txt"}},
        {Section::recentItems, {"Library/Preferences/com.apple.recentitems.plist"}},
    };
    for (const auto& [section, relatives] : expected) {
        const auto& plan = plans.at(section);
        const Strings paths = joinedTo(home.path(), relatives);
        EXPECT_EQ(itemIDs(plan), std::set<std::string>(paths.begin(), paths.end())) << CleanScanner::id(section);
        int64_t total = 0;
        for (const auto& p : paths) total += test::findAllocatedBytesOfRegularFiles(p);
        EXPECT_EQ(plan.totalReclaimable, total) << CleanScanner::id(section);
        for (const auto& item : plan.items) EXPECT_EQ(item.category, CleanScanner::category(section));
        EXPECT_TRUE(plan.protectedItems.empty());
    }
    // Fixed targets that do not exist are reported missing, not offered.
    EXPECT_EQ(plans.at(Section::browserCache).missingItems.size(), 7u);
    EXPECT_EQ(plans.at(Section::recentItems).missingItems.size(), 4u);

    // One section on its own gives the same plan.
    EXPECT_EQ(itemIDs(CleanScanner::scan(Section::trash, deleter, home.path(), nullptr)), itemIDs(plans.at(Section::trash)));
}

TEST(CleanScan, ScanAllStopsBeforeTheNextSectionOnceCancelled) {
    PopulatedHome fixture;
    test::FixtureDeleter deleter(fixture.home.path());
    std::stop_source before;
    before.request_stop();
    EXPECT_TRUE(CleanScanner::scanAll(deleter, fixture.home.path(), before.get_token()).empty());

    // Cancelled while the developer section asks whether a build runs (the live user's third section).
    std::stop_source during;
    CleanScanner::Environment live = CountingEnvironment{fixture.home.path(), fixture.home / "private/tmp"}.make();
    live.runningToolNames = [&](std::stop_token) {
        during.request_stop();
        return std::optional<std::set<std::string>>(std::set<std::string>{});
    };
    const auto plans = CleanScanner::scanAll(deleter, std::nullopt, during.get_token(), live);
    Strings sections;
    for (const auto& [section, plan] : plans) sections.push_back(CleanScanner::id(section));
    EXPECT_EQ(sections, (Strings{"userAppCache", "browserCache", "devTools"}));
    EXPECT_EQ(plans.at(Section::userAppCache).items.size(), 2u);
}

TEST(CleanScan, ConcurrentScanReportsEachSectionOnceOnTheCallingThread) {
    PopulatedHome fixture;
    const auto& home = fixture.home;
    test::FixtureDeleter deleter(home.path());
    ScanCoverageRecorder coverage([] { return false; });
    const auto caller = std::this_thread::get_id();
    std::vector<Section> reported;
    bool otherThread = false;
    const auto plans = CleanScanner::scanAllConcurrently(deleter, home.path(), &coverage, [&](Section s) {
        reported.push_back(s);
        if (std::this_thread::get_id() != caller) otherThread = true;
    });
    EXPECT_FALSE(otherThread);
    ASSERT_EQ(reported.size(), 7u);
    EXPECT_EQ(std::set<Section>(reported.begin(), reported.end()).size(), 7u);

    const auto sequential = CleanScanner::scanAll(deleter, home.path());
    ASSERT_EQ(plans.size(), 7u);
    for (const Section s : CleanScanner::allSections) {
        EXPECT_EQ(itemIDs(plans.at(s)), itemIDs(sequential.at(s))) << CleanScanner::id(s);
        EXPECT_EQ(plans.at(s).totalReclaimable, sequential.at(s).totalReclaimable) << CleanScanner::id(s);
    }
    // All sections recorded into the one recorder.
    const auto checked = coverage.snapshot().checkedPaths;
    for (const char* folder : {"Library/Caches", "Library/Logs", ".Trash", "Library/Caches/Firefox"})
        EXPECT_NE(std::find(checked.begin(), checked.end(), home / folder), checked.end()) << folder;
}

TEST(CleanRevalidation, DropsWhatStoppedBeingATargetSinceTheScan) {
    PopulatedHome fixture;
    const auto& home = fixture.home;
    test::FixtureDeleter deleter(home.path());
    const auto plans = CleanScanner::scanAll(deleter, home.path());
    const auto everything = SafeFileDeleter::Plan::merged({plans.at(Section::userAppCache), plans.at(Section::devTools),
                                                           plans.at(Section::systemLogs), plans.at(Section::trash)});
    ASSERT_EQ(everything.items.size(), 7u);

    // Nothing changed: nothing is dropped.
    EXPECT_EQ(itemIDs(CleanScanner::revalidated(everything, home.path())), itemIDs(everything));

    // The editor started, a build started, and the stale temporary file was written to.
    test::setModificationTime(home / "private/tmp/stale.bin", Clock::now());
    const auto kept = CleanScanner::revalidated(everything, home.path(), std::set<std::string>{"com.example.editor"},
                                                std::set<std::string>{"cargo"});
    EXPECT_EQ(itemIDs(kept), (std::set<std::string>{home / "Library/Caches/com.example.other",
                                                    home / "Library/Logs/com.example.app",
                                                    home / ".Trash/thrown away.txt"}));
    EXPECT_EQ(kept.totalReclaimable,
              test::findAllocatedBytesOfRegularFiles(home / "Library/Caches/com.example.other") +
                  test::findAllocatedBytesOfRegularFiles(home / "Library/Logs/com.example.app") +
                  test::findAllocatedBytesOfRegularFiles(home / ".Trash/thrown away.txt"));
    EXPECT_NE(kept.id, everything.id);
}

TEST(CleanTrashReview, PreparesTheTrashPlanWithItsCoverage) {
    PopulatedHome fixture;
    const auto& home = fixture.home;
    test::FixtureDeleter deleter(home.path());
    const auto review = TrashReview::prepare(home.path(), deleter);
    ASSERT_EQ(review.plan.items.size(), 1u);
    EXPECT_EQ(review.plan.items[0].id, home / ".Trash/thrown away.txt");
    EXPECT_EQ(review.plan.items[0].category, SafeFileDeleter::Category::trash);
    EXPECT_TRUE(review.plan.items[0].isPermanentRemoval());
    EXPECT_GT(review.plan.totalReclaimable, 0);
    const auto& checked = review.coverage.checkedPaths;
    EXPECT_NE(std::find(checked.begin(), checked.end(), home / ".Trash"), checked.end());
    EXPECT_NE(std::find(checked.begin(), checked.end(), home / ".Trash/thrown away.txt"), checked.end());
    EXPECT_TRUE(review.coverage.issues.empty());

    // Without a Trash folder: nothing to offer, and the coverage says it is missing.
    test::TemporaryFolder bare("bare-home");
    const auto empty = TrashReview::prepare(bare.path(), deleter);
    EXPECT_TRUE(empty.plan.isEmpty());
    ASSERT_EQ(empty.coverage.issues.size(), 1u);
    EXPECT_EQ(empty.coverage.issues[0].path, bare / ".local/share/Trash/files");
    EXPECT_EQ(empty.coverage.issues[0].kind, ScanCoverage::Kind::missing);
    EXPECT_FALSE(empty.coverage.isPartial());
}

}  // namespace
}  // namespace vantrel
