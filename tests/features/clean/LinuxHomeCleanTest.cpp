// The Clean sections on a Linux home: every kind of cache, log and list such a home keeps is offered
// in its section, natively and in flatpak and snap sandboxes; profiles, settings, secrets and
// documents never are; a running program's caches and, during a build, the developer caches are left
// alone; a home without ~/Library reports nothing about the macOS places it never had.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/PathProtection.hpp"
#include "core/ScanCoverage.hpp"
#include "features/clean/CleanScanner.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/linux/LinuxPlaces.hpp"
#include "support/FileDates.hpp"
#include "support/FixtureDeleter.hpp"
#include "support/LinuxHome.hpp"
#include "support/ScopedMount.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using Section = CleanScanner::Section;
using Clock = std::chrono::system_clock;
using PathSet = std::set<std::string>;

std::set<std::string> itemIDs(const SafeFileDeleter::Plan& plan) {
    std::set<std::string> ids;
    for (const auto& item : plan.items) ids.insert(item.id);
    return ids;
}

// What the fixture expects of a section when its home is given explicitly: the temporary folder is
// then home/private/tmp, not the fixture's own.
PathSet expectedWithGivenHome(const test::LinuxHome& home, const std::string& section) {
    PathSet expected = home.expected().count(section) ? home.expected().at(section) : PathSet{};
    for (auto it = expected.begin(); it != expected.end();)
        it = it->rfind(home.temporaryFolder(), 0) == 0 ? expected.erase(it) : std::next(it);
    return expected;
}

// The section's targets: what it offers, plus the candidates the preview then sets aside as protected
// (the link from the cache folder into ~/.ssh).
PathSet candidatesWithGivenHome(const test::LinuxHome& home, const std::string& section) {
    PathSet candidates = expectedWithGivenHome(home, section);
    if (section == "userAppCache") candidates.insert(home / ".cache/ssh-keys");
    return candidates;
}

bool isAtOrInside(const std::string& path, const std::string& folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

TEST(LinuxHomeClean, EveryKindIsOfferedInItsSectionAndNothingThatMustStay) {
    test::LinuxHome home;
    test::FixtureDeleter deleter(home.path());
    ScanCoverageRecorder coverage([] { return true; });
    const auto plans = CleanScanner::scanAllConcurrently(deleter, home.path(), &coverage);
    ASSERT_EQ(plans.size(), 7u);

    PathSet offered;
    for (const Section section : CleanScanner::allSections) {
        const std::string id = CleanScanner::id(section);
        const auto& plan = plans.at(section);
        EXPECT_EQ(itemIDs(plan), expectedWithGivenHome(home, id)) << id;
        for (const auto& item : plan.items) {
            EXPECT_TRUE(offered.insert(item.id).second) << item.id << " is offered by two sections";
            EXPECT_EQ(item.category, CleanScanner::category(section)) << item.id;
        }
        int64_t total = 0;
        for (const auto& path : expectedWithGivenHome(home, id)) total += test::findAllocatedBytesOfRegularFiles(path);
        EXPECT_EQ(plan.totalReclaimable, total) << id;
    }
    for (const auto& kept : home.neverOffered())
        for (const auto& item : offered) EXPECT_FALSE(isAtOrInside(kept, item)) << item << " would take " << kept;

    // The link into the keys folder was a candidate and was set aside as protected.
    const auto& protectedItems = plans.at(Section::userAppCache).protectedItems;
    ASSERT_EQ(protectedItems.size(), 1u);
    EXPECT_EQ(protectedItems[0].id, home / ".cache/ssh-keys");

    // No Library folder: the macOS places were not looked for, so nothing is reported missing or unread.
    EXPECT_TRUE(coverage.snapshot().issues.empty()) << coverage.snapshot().issues.front().path;
    for (const Section section : CleanScanner::allSections)
        for (const auto& missing : plans.at(section).missingItems)
            ADD_FAILURE() << CleanScanner::id(section) << " looked for " << missing.id;
    EXPECT_FALSE(FileSystem::exists(home / "Library"));
}

TEST(LinuxHomeClean, ALibraryHoldingOnlyOurEarlierFilesLeavesTheHomeALinuxOne) {
    // Earlier versions kept their log and settings in ~/Library on every system; once the log has
    // moved to the state folder, the emptied folders stay behind. Neither they nor the old files make
    // the home a Mac's: the offer is the Linux one and no macOS place is looked for.
    const std::vector<std::vector<std::string>> leftovers = {
        {"Library/Logs/"},
        {"Library/Logs/", "Library/Preferences/"},
        {"Library/Logs/Vantrel/operations.log", "Library/Preferences/com.quillmere.Vantrel.plist"},
    };
    for (const auto& left : leftovers) {
        test::LinuxHome home;
        for (const auto& relative : left) {
            if (relative.back() == '/') home.tree().folder(relative.substr(0, relative.size() - 1));
            else home.tree().file(relative, "x");
        }
        const std::string label = ::testing::PrintToString(left);
        test::FixtureDeleter deleter(home.path());
        ScanCoverageRecorder coverage([] { return true; });
        const auto plans = CleanScanner::scanAllConcurrently(deleter, home.path(), &coverage);
        for (const Section section : CleanScanner::allSections) {
            const std::string id = CleanScanner::id(section);
            EXPECT_EQ(itemIDs(plans.at(section)), expectedWithGivenHome(home, id)) << id << " with " << label;
            for (const auto& missing : plans.at(section).missingItems)
                ADD_FAILURE() << id << " looked for " << missing.id << " with " << label;
        }
        for (const auto& issue : coverage.snapshot().issues) ADD_FAILURE() << issue.path << " with " << label;
        for (const auto& path : coverage.snapshot().checkedPaths)
            EXPECT_FALSE(isAtOrInside(path, home / "Library")) << path << " with " << label;
    }
}

TEST(LinuxHomeClean, ARunningProgramKeepsItsCachesInEveryHomeItMayUse) {
    test::LinuxHome home;
    const auto now = Clock::now();
    const auto targetsWhile = [&](Section section, std::set<std::string> running) {
        const auto list = CleanScanner::targets(section, home.path(), running, std::set<std::string>{}, now, nullptr);
        return PathSet(list.begin(), list.end());
    };
    const auto without = [](PathSet all, const PathSet& gone) {
        for (const auto& path : gone) all.erase(path);
        return all;
    };
    const PathSet browsers = expectedWithGivenHome(home, "browserCache");
    const PathSet apps = expectedWithGivenHome(home, "appSpecificCache");
    const PathSet& firefox = home.cachesOfRunningProgram().at("firefox");
    const PathSet& slack = home.cachesOfRunningProgram().at("slack");
    const PathSet discord = {home / ".var/app/com.discordapp.Discord/config/discord/Cache"};
    const PathSet chromiumSnap = {home / "snap/chromium/common/.cache/chromium/Default/Cache",
                                home / "snap/chromium/current/.config/chromium/Default/GPUCache"};
    const struct {
        std::set<std::string> running;
        Section section;
        PathSet expected;
    } cases[] = {
        {{}, Section::browserCache, browsers},
        {{"bash", "sleep", "org.gnome.Evince"}, Section::browserCache, browsers},
        // Firefox by its process name, natively or as a snap, or by its sandbox's application ID.
        {{"firefox"}, Section::browserCache, without(browsers, firefox)},
        {{"firefox-esr"}, Section::browserCache, without(browsers, firefox)},
        {{"org.mozilla.firefox"}, Section::browserCache, without(browsers, firefox)},
        {{"Firefox"}, Section::browserCache, browsers},  // names compare exactly
        {{"chromium"}, Section::browserCache, without(browsers, chromiumSnap)},
        {{"slack"}, Section::appSpecificCache, without(apps, slack)},
        {{"com.discordapp.Discord"}, Section::appSpecificCache, without(apps, discord)},
        {{"slack", "Discord"}, Section::appSpecificCache, without(without(apps, slack), discord)},
        // A cache-folder entry named like a running program is that program's.
        {{"evolution"}, Section::userAppCache,
         without(candidatesWithGivenHome(home, "userAppCache"), {home / ".cache/evolution"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(targetsWhile(c.section, c.running), c.expected)
            << CleanScanner::id(c.section) << " while " << ::testing::PrintToString(c.running);
}

TEST(LinuxHomeClean, NoDeveloperCacheWhileABuildToolRuns) {
    test::LinuxHome home;
    for (const char* tool : {"cargo", "go", "gradle", "node", "ninja"}) {
        EXPECT_TRUE(CleanScanner::targets(Section::devTools, home.path(), std::nullopt, std::set<std::string>{tool},
                                          Clock::now(), nullptr)
                        .empty())
            << tool;
    }
    const auto idle = CleanScanner::targets(Section::devTools, home.path(), std::nullopt,
                                            std::set<std::string>{"bash", "cargo-watch"}, Clock::now(), nullptr);
    EXPECT_EQ(PathSet(idle.begin(), idle.end()), expectedWithGivenHome(home, "devTools"));
}

TEST(LinuxHomeClean, MountPointsInTheCacheFolderAreNeverOffered) {
    test::LinuxHome home;
    home.tree().folder(".cache/remote-share");
    home.tree().folder(".cache/same-device-bind");
    auto other = test::ScopedMount::tmpfs(home / ".cache/remote-share");
    auto bind = test::ScopedMount::bind(home / ".config", home / ".cache/same-device-bind");
    if (!other.mounted() || !bind.mounted()) GTEST_SKIP() << other.error() << bind.error();
    const auto targets = CleanScanner::targets(Section::userAppCache, home.path(), std::set<std::string>{},
                                               std::set<std::string>{}, Clock::now(), nullptr);
    EXPECT_EQ(PathSet(targets.begin(), targets.end()), candidatesWithGivenHome(home, "userAppCache"));
}

TEST(LinuxHomeClean, LogsAreOfferedOnlyWhenUntouchedForThreeDays) {
    test::LinuxHome home;
    const auto now = Clock::now();
    // Touch an old log inside a log folder: the folder is no longer offered; the others stay.
    test::setModificationTime(home / ".local/state/syncthing/logs/2024-01.log", now - std::chrono::hours(30));
    const auto targets = CleanScanner::targets(Section::systemLogs, home.path(), std::nullopt, std::nullopt, now, nullptr);
    PathSet expected = expectedWithGivenHome(home, "systemLogs");
    expected.erase(home / ".local/state/syncthing/logs");
    EXPECT_EQ(PathSet(targets.begin(), targets.end()), expected);
}

TEST(LinuxHomeClean, TheXDGFoldersOfTheCurrentUserAreFollowedWhereverTheyPoint) {
    // The current user's caches where XDG_CACHE_HOME says, not below the home.
    test::TemporaryFolder elsewhere("vantrel-xdg-cache");
    test::TreeBuilder cache(elsewhere.path());
    cache.fileOfSize("thumbnails/normal/1.png", 5'000);
    cache.fileOfSize("pip/http-v2/x", 5'000);
    const std::string home = vantrel::Paths::home();
    ::setenv("XDG_CACHE_HOME", elsewhere.path().c_str(), 1);
    const auto user = CleanScanner::targets(Section::userAppCache, home, std::set<std::string>{},
                                            std::set<std::string>{}, Clock::now(), nullptr);
    const auto dev = CleanScanner::targets(Section::devTools, home, std::set<std::string>{}, std::set<std::string>{},
                                           Clock::now(), nullptr);
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_NE(std::find(user.begin(), user.end(), elsewhere / "thumbnails"), user.end());
    EXPECT_EQ(std::find(user.begin(), user.end(), elsewhere / "pip"), user.end());
    EXPECT_NE(std::find(dev.begin(), dev.end(), elsewhere / "pip"), dev.end());
}

TEST(LinuxPlacesTables, EveryCacheFolderAnotherSectionOffersIsLeftOutOfTheUserCacheSection) {
    // A program's folder in the cache base that the user-cache section also listed would be offered
    // twice, and its running-program rule bypassed.
    std::set<std::string> owned;
    for (const auto& o : LinuxPlaces::cachesOwnedByOtherSections()) owned.insert(std::string(o.name));
    const auto firstComponent = [](const std::string& path) { return path.substr(0, path.find('/')); };
    for (const auto* table : {&LinuxPlaces::browserCaches(), &LinuxPlaces::appSpecificCaches()}) {
        for (const auto& program : *table) {
            for (const auto& place : program.places) {
                if (place.base != LinuxPlaces::Base::cache) continue;
                EXPECT_EQ(owned.count(firstComponent(place.path)), 1u) << program.name << ": " << place.path;
            }
        }
    }
    for (const auto& place : LinuxPlaces::developerCaches()) {
        if (place.base != LinuxPlaces::Base::cache) continue;
        EXPECT_EQ(owned.count(firstComponent(place.path)), 1u) << place.path;
    }
    // Every row says why it is safe.
    for (const auto* table : {&LinuxPlaces::browserCaches(), &LinuxPlaces::appSpecificCaches()})
        for (const auto& program : *table) EXPECT_FALSE(program.why.empty()) << program.name;
}

TEST(LinuxPlacesTables, PatternComponentsMatchAsWritten) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*", "Default", true},          {"*", "Profile 1", true},   {"*", ".hidden", false},
        {"*.log", "Xorg.0.log", true},   {"*.log", "Xorg.0.log.old", false}, {"*.log", ".log", false},
        {"*.log.old", "Xorg.0.log.old", true}, {"cache2", "cache2", true},  {"cache2", "Cache2", false},
        {"log", "logs", false},          {"Xorg.*", "Xorg.", true},  {"a*b", "ab", true},
        {"a*b", "b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxPlaces::componentMatches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

}  // namespace
}  // namespace vantrel
