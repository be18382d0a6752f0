// `vantrel clean` end to end on a Linux desktop and developer home: the built program finds every
// kind in its section, offers none of the home's secrets, profiles, settings or documents, leaves a
// running browser's caches alone and every developer cache while a build tool runs; --apply moves
// what it showed into the desktop's Trash, where the desktop's own tools see it, and `vantrel putback`
// brings it all back byte for byte.
//
// The program detects running programs from the process table. So that what else runs on this
// machine (builds of other projects, say) cannot change the answer, each run gets a process table of
// its own (a new PID namespace with its own /proc), in which the test starts exactly the programs it
// wants: copies of sleep(1) named like a browser or a build tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "frontend/FrontendHarness.hpp"
#include "support/FixtureHome.hpp"
#include "support/LinuxHome.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using PathSet = std::set<std::string>;

// Programs named as the test wants, each a copy of sleep(1).
struct FakePrograms {
    test::TemporaryFolder folder{"vantrel-fake-programs"};
    std::string make(const std::string& name) {
        const std::string path = folder / name;
        if (!fs::exists(path)) fs::copy_file("/bin/sleep", path);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        return path;
    }
};

// Starts each of `running` in a fresh process table, waits until the table shows it under its name,
// then runs vantrel with `arguments`; everything started ends with the table.
const char* isolatedRun = R"script(bin=$1; shift; names=$1; shift
for name in $names; do
  "$bin/$name" 3600 &
  pid=$!
  until [ "$(cat /proc/$pid/comm 2>/dev/null)" = "$name" ]; do
    kill -0 $pid 2>/dev/null || exit 97
  done
done
"$@"
)script";

struct Isolated {
    test::LinuxHome& home;
    FakePrograms programs;

    test::ProgramResult vantrel(const std::vector<std::string>& arguments, const std::vector<std::string>& running = {}) {
        std::string names;
        for (const auto& name : running) {
            programs.make(name);
            names += (names.empty() ? "" : " ") + name;
        }
        std::vector<std::string> command = {"--pid", "--fork", "--mount-proc", "/bin/sh", "-c", isolatedRun, "sh",
                                            programs.folder.path(), names, VANTREL_FRONTEND_PATH};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return home.run("/usr/bin/unshare", command, {{"NO_COLOR", "1"}});
    }
};

// Shown items per section id, and what each section set aside as protected.
struct Shown {
    std::map<std::string, PathSet> items;
    std::map<std::string, int> protectedItems;
    PathSet all;
};

Shown shownBy(const std::string& json) {
    Shown shown;
    const auto document = nlohmann::json::parse(json);
    for (const auto& section : document.at("sections")) {
        const std::string id = section.at("id");
        shown.items[id];
        shown.protectedItems[id] = section.at("protectedItems").get<int>();
        for (const auto& item : section.at("items")) {
            shown.items[id].insert(item.at("url").get<std::string>());
            shown.all.insert(item.at("url").get<std::string>());
        }
    }
    return shown;
}

bool isAtOrInside(const std::string& path, const std::string& folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// sha256sum of every regular file below `root`, except below the folders in `leaveOut` (the Trash and
// our own log, which a cleanup changes by design).
std::map<std::string, std::string> contentDigests(const std::string& root, const std::vector<std::string>& leaveOut) {
    const auto r = test::runProgram("/bin/sh", {"-c", "find \"$1\" -type f -print0 | xargs -0 -r sha256sum", "sh", root});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> digests;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 67) continue;
        const std::string path = line.substr(66);
        bool skipped = false;
        for (const auto& folder : leaveOut) skipped = skipped || isAtOrInside(path, folder);
        if (!skipped) digests[path] = line.substr(0, 64);
    }
    return digests;
}

class LinuxHomeCleanProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // A process table of its own needs the superuser (as the test machines run); without it the
        // answer would depend on whatever else this machine runs.
        if (!test::runningAsRoot()) GTEST_SKIP() << "a private process table needs the superuser";
        const auto probe = test::runProgram("/usr/bin/unshare", {"--pid", "--fork", "--mount-proc", "/bin/true"});
        if (probe.status != 0) GTEST_SKIP() << "no private process table here: " << probe.err;
    }
};

TEST_F(LinuxHomeCleanProgram, FindsEveryKindInItsSectionAndNothingThatMustStay) {
    test::LinuxHome home;
    Isolated run{home};
    const auto r = run.vantrel({"clean", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto shown = shownBy(r.out);
    ASSERT_EQ(shown.items.size(), 7u);
    for (const auto& [section, paths] : shown.items) {
        const PathSet expected = home.expected().count(section) ? home.expected().at(section) : PathSet{};
        EXPECT_EQ(paths, expected) << section;
        EXPECT_FALSE(paths.empty()) << section;
    }
    for (const auto& kept : home.neverOffered())
        for (const auto& item : shown.all) EXPECT_FALSE(isAtOrInside(kept, item)) << item << " would take " << kept;
    EXPECT_EQ(shown.protectedItems.at("userAppCache"), 1);  // the link into ~/.ssh

    // The text form says nothing of places a Linux home never had.
    const auto text = run.vantrel({"clean"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, ::testing::Not(::testing::HasSubstr("Library")));
    EXPECT_FALSE(fs::exists(home / "Library"));
}

TEST_F(LinuxHomeCleanProgram, ARunningBrowserKeepsItsCachesAndABuildKeepsTheDeveloperCaches) {
    test::LinuxHome home;
    Isolated run{home};
    const PathSet& firefox = home.cachesOfRunningProgram().at("firefox");

    const auto browsing = run.vantrel({"clean", "--json"}, {"firefox"});
    ASSERT_EQ(browsing.status, 0) << browsing.err;
    const auto whileBrowsing = shownBy(browsing.out);
    PathSet expected = home.expected().at("browserCache");
    for (const auto& path : firefox) EXPECT_EQ(expected.erase(path), 1u) << path;
    EXPECT_EQ(whileBrowsing.items.at("browserCache"), expected);
    EXPECT_EQ(whileBrowsing.items.at("devTools"), home.expected().at("devTools"));

    const auto building = run.vantrel({"clean", "--json"}, {"cargo"});
    ASSERT_EQ(building.status, 0) << building.err;
    const auto whileBuilding = shownBy(building.out);
    EXPECT_TRUE(whileBuilding.items.at("devTools").empty());
    EXPECT_EQ(whileBuilding.items.at("browserCache"), home.expected().at("browserCache"));
    EXPECT_EQ(whileBuilding.items.at("appSpecificCache"), home.expected().at("appSpecificCache"));
}

TEST_F(LinuxHomeCleanProgram, ApplyMovesTheShownItemsToTheDesktopsTrashAndPutBackRestoresThemExactly) {
    test::LinuxHome home;
    Isolated run{home};
    // Everything but the Trash section, whose items are removed for good by design.
    std::vector<std::string> sections;
    for (const char* id : {"userAppCache", "browserCache", "devTools", "systemLogs", "appSpecificCache", "recentItems"}) {
        sections.push_back("--section");
        sections.push_back(id);
    }
    const std::string trash = home / ".local/share/Trash";
    const std::vector<std::string> changedByDesign = {trash, home / "Library", home / ".local/state/vantrel"};
    const auto before = contentDigests(home.path(), changedByDesign);
    const auto temporaryBefore = contentDigests(home.temporaryFolder(), {});

    std::vector<std::string> show = {"clean", "--json"};
    show.insert(show.end(), sections.begin(), sections.end());
    const auto listed = run.vantrel(show);
    ASSERT_EQ(listed.status, 0) << listed.err;
    const PathSet shown = shownBy(listed.out).all;
    ASSERT_GE(shown.size(), 30u);

    std::vector<std::string> apply = {"clean", "--apply", "--yes"};
    apply.insert(apply.end(), sections.begin(), sections.end());
    const auto applied = run.vantrel(apply);
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(applied.out, match, std::regex("Put back with: vantrel putback ([0-9A-F-]{36})")))
        << applied.out;
    const std::string session = match[1];

    // Gone from their places, and in the desktop's Trash as its own tools list it.
    for (const auto& path : shown) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    const auto listing = home.run("/usr/bin/trash-list", {});
    ASSERT_EQ(listing.status, 0) << listing.err;
    // The Trash records the real place an item left: a folder reached through a link (a snap's
    // "current") is named by the folder the link leads to.
    for (const auto& path : shown) {
        const fs::path shownPath(path);
        const std::string real = (fs::canonical(shownPath.parent_path()) / shownPath.filename()).string();
        EXPECT_THAT(listing.out, ::testing::HasSubstr(" " + real + "\n")) << path;
    }
    // What was never shown is where it was.
    for (const auto& kept : home.neverOffered()) EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;

    // The session also holds the one candidate that was set aside as protected (the link into ~/.ssh):
    // it was never moved, so everything that could go back does, and that one is mentioned once.
    const auto back = run.vantrel({"putback", session});
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_THAT(back.out, ::testing::HasSubstr("Put back " + std::to_string(shown.size()) + " of " +
                                               std::to_string(shown.size()) + " items."));
    EXPECT_THAT(back.out + back.err, ::testing::HasSubstr("1 items of this session were never removed"));
    EXPECT_EQ(contentDigests(home.path(), changedByDesign), before);
    EXPECT_EQ(contentDigests(home.temporaryFolder(), {}), temporaryBefore);
    for (const auto& path : shown) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
}

}  // namespace
}  // namespace vantrel
