// Build artifacts in project folders on fixture homes: the purge_paths file rules, the default
// search folders, the two-level search (hidden projects, hidden artifacts, nothing deeper), the
// recent flag, the order by size and the plan handed to the deleter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "features/purge/ProjectArtifactScanner.hpp"
#include "platform/Paths.hpp"
#include "support/FileDates.hpp"
#include "support/FixtureDeleter.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

using Clock = std::chrono::system_clock;
using Scanner = ProjectArtifactScanner;
constexpr std::chrono::hours day{24};

std::vector<std::string> defaultsUnder(const std::string& home) {
    return {home + "/Projects", home + "/GitHub", home + "/dev", home + "/Developer",
            home + "/code",     home + "/src",    home + "/MyProjects"};
}

TEST(ProjectArtifactScanner, ConfigurationFileRules) {
    struct Case {
        const char* text;
        std::vector<std::string> configured;  // "~" stands for the current user's home
    };
    const std::string user = Paths::home();
    const std::vector<Case> cases = {
        {"# my folders\n\n   ~/work \t\n", {user + "/work"}},
        {"/srv/code\n#/ignored\n/opt/a/../b/\r\n~\n", {"/srv/code", "/opt/b", user}},
        {"\n   \n# nothing here\n", {}},
        {"relative/path\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        test::FixtureHome home;
        home.tree().file(".config/Vantrel/purge_paths", c.text);
        EXPECT_EQ(Scanner::configuredPaths(home.path()), c.configured) << c.text;
        EXPECT_EQ(Scanner::searchPaths(home.path()), c.configured.empty() ? defaultsUnder(home.path()) : c.configured)
            << c.text;
    }
    test::FixtureHome noFile;
    EXPECT_TRUE(Scanner::configuredPaths(noFile.path()).empty());
    EXPECT_EQ(Scanner::searchPaths(noFile.path()), defaultsUnder(noFile.path()));
}

TEST(ProjectArtifactScanner, FindsArtifactsTwoLevelsDownWithTheirAgeAndSize) {
    test::FixtureHome home;
    auto& t = home.tree();
    const auto now = Clock::now();
    t.fileOfSize("Projects/app/node_modules/left-pad/index.js", 40'000);
    t.fileOfSize("Projects/app/.venv/lib/site.py", 8'000);
    t.fileOfSize("Projects/app/src/main.c", 100);
    t.fileOfSize("Projects/app/packages/lib/node_modules/x.js", 90'000);  // too deep
    t.fileOfSize("Projects/.hidden-project/build/out.o", 90'000);          // hidden project
    t.fileOfSize("code/tool/.build/debug/tool", 20'000);                   // hidden artifacts count
    t.file("code/tool/build", "a plain file named build");                 // not necessarily a folder
    t.fileOfSize("code/tool/Build/x", 5'000);                              // names are case-sensitive
    t.file("code/README", "a file, not a project");
    test::setModificationTime(home / "Projects/app/node_modules", now - 10 * day);
    test::setModificationTime(home / "Projects/app/.venv", now - day);
    test::setModificationTime(home / "code/tool/.build", now - 8 * day);
    test::setModificationTime(home / "code/tool/build", now - 6 * day);

    test::FixtureDeleter deleter(home.path());
    const auto artifacts = Scanner::scan(deleter, home.path(), {}, now);
    ASSERT_EQ(artifacts.size(), 4u);
    std::vector<std::string> ids;
    for (const auto& a : artifacts) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::string>{home / "Projects/app/node_modules", home / "code/tool/.build",
                                             home / "Projects/app/.venv", home / "code/tool/build"}));
    EXPECT_EQ(artifacts[0].projectName, "app");
    EXPECT_EQ(artifacts[0].artifactType, "node_modules");
    EXPECT_FALSE(artifacts[0].isRecent);
    EXPECT_GE(artifacts[0].sizeBytes, 40'000);
    EXPECT_EQ(artifacts[1].projectName, "tool");
    EXPECT_FALSE(artifacts[1].isRecent);
    EXPECT_EQ(artifacts[2].artifactType, ".venv");
    EXPECT_TRUE(artifacts[2].isRecent);
    EXPECT_TRUE(artifacts[3].isRecent);
    ASSERT_TRUE(artifacts[3].lastModified);
    EXPECT_EQ(*artifacts[3].lastModified, now - 6 * day);
    EXPECT_GT(artifacts[3].sizeBytes, 0);

    const auto plan = Scanner::plan(artifacts, deleter);
    ASSERT_EQ(plan.items.size(), 4u);
    for (size_t i = 0; i < plan.items.size(); ++i) {
        EXPECT_EQ(plan.items[i].id, ids[i]);
        EXPECT_EQ(plan.items[i].category, SafeFileDeleter::Category::artifact);
    }
}

// The names decide what a user is offered for deletion, so the table is checked in full against a
// copy written out here, and a scan of a project holding every name and a set of look-alikes (a
// project's history, its sources, case variants) offers exactly the listed ones.
TEST(ProjectArtifactScanner, EveryTargetNameAndNothingElseIsOffered) {
    const std::vector<std::string> targets = {"node_modules", "target", "build", "dist", ".build",
                                              "venv", ".venv", "__pycache__", ".gradle", "DerivedData",
                                              ".next", ".turbo", ".cache"};
    ASSERT_EQ(Scanner::targetNames.size(), targets.size());
    for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(Scanner::targetNames[i], targets[i]) << i;
    const std::vector<std::string> defaults = {"~/Projects", "~/GitHub", "~/dev", "~/Developer",
                                               "~/code", "~/src", "~/MyProjects"};
    ASSERT_EQ(Scanner::defaultSearchPaths.size(), defaults.size());
    for (size_t i = 0; i < defaults.size(); ++i) EXPECT_EQ(Scanner::defaultSearchPaths[i], defaults[i]) << i;

    const std::vector<std::string> lookAlikes = {".git", ".svn", ".hg", "src", "lib", "vendor", ".idea", ".vscode",
                                                 "Build", "Target", "node_module", "builds", "cache", ".Cache",
                                                 "venv2", "dist.old", ".github", "Sources", "out", "bin"};
    test::FixtureHome home;
    for (const auto& name : targets) home.tree().file("Projects/every/" + name + "/content", "x");
    for (const auto& name : lookAlikes) home.tree().file("Projects/every/" + name + "/content", "x");
    test::FixtureDeleter deleter(home.path());
    std::vector<std::string> offered;
    for (const auto& artifact : Scanner::scan(deleter, home.path())) {
        offered.push_back(artifact.artifactType);
        EXPECT_EQ(artifact.url, home / ("Projects/every/" + artifact.artifactType));
        EXPECT_EQ(artifact.projectName, "every");
    }
    std::sort(offered.begin(), offered.end());
    auto expected = targets;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(offered, expected);
}

TEST(ProjectArtifactScanner, ConfiguredFoldersReplaceTheDefaultsAndMissingOnesArePassedOver) {
    test::FixtureHome home;
    test::TemporaryFolder elsewhere;
    test::TreeBuilder other(elsewhere.path());
    other.fileOfSize("site/dist/bundle.js", 3'000);
    home.tree().fileOfSize("Projects/app/target/debug/app", 3'000);  // a default folder, not searched now
    home.tree().file(".config/Vantrel/purge_paths", "/does/not/exist\n" + elsewhere.path() + "\n");
    test::FixtureDeleter deleter(home.path());
    const auto artifacts = Scanner::scan(deleter, home.path());
    ASSERT_EQ(artifacts.size(), 1u);
    EXPECT_EQ(artifacts[0].id, elsewhere / "site/dist");
    EXPECT_EQ(artifacts[0].projectName, "site");
}

// A Projects folder on a second disk, reached through a link in the home, is searched and its
// artifacts keep the home's path; a project that is itself a link is not entered.
TEST(ProjectArtifactScanner, ALinkedSearchFolderIsSearchedButLinkedProjectsAreNot) {
    test::FixtureHome home;
    test::TemporaryFolder disk;
    test::TreeBuilder d(disk.path());
    d.fileOfSize("Projects/app/node_modules/left-pad/index.js", 30'000);
    d.fileOfSize("Projects/app/src/main.c", 100);
    d.fileOfSize("other/lib/target/debug/lib", 20'000);
    d.symlink("Projects/lib", "../other/lib");
    home.tree().symlink("Projects", disk / "Projects");
    test::FixtureDeleter deleter(home.path());
    const auto artifacts = Scanner::scan(deleter, home.path());
    ASSERT_EQ(artifacts.size(), 1u);
    EXPECT_EQ(artifacts[0].id, home / "Projects/app/node_modules");
    EXPECT_EQ(artifacts[0].projectName, "app");
    EXPECT_GE(artifacts[0].sizeBytes, 30'000);
}

}  // namespace
}  // namespace vantrel
