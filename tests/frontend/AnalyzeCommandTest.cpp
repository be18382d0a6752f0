// `vantrel analyze` end to end: the built program on a fixture home lists what find counts per
// child, folds hidden items unless asked, names the largest files, shows the startup volume, and
// refuses what it cannot measure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "frontend/FrontendHarness.hpp"
#include "features/analyze/DiskScanner.hpp"
#include "platform/FileSystem.hpp"
#include "support/FixtureHome.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;

// Fixture home whose Projects folder holds two real subfolders, a dot-named .git folder, a plain
// file, a symlink to app, and the largest file, inside video. Every run gets NO_COLOR=1.
struct AnalyzeHome {
    test::FixtureHome home{"vantrel-analyze-home"};
    std::map<std::string, std::string> environment{{"NO_COLOR", "1"}};

    AnalyzeHome() {
        auto& t = home.tree();
        t.fileOfSize("Projects/app/build/output.bin", 900'000);
        t.fileOfSize("Projects/app/src/main.c", 12'000);
        t.fileOfSize("Projects/.git/objects/pack", 300'000);
        t.fileOfSize("Projects/notes.txt", 5'000);
        // The link target is relative to Projects. The tests expect it listed as a row but never
        // treated as a folder.
        t.symlink("Projects/shortcut", "app");
        t.fileOfSize("Projects/video/clip.mov", 2'000'000);
    }
    std::string projects() const { return home.path() + "/Projects"; }
    // Runs the built frontend binary against the fixture home with the fixed environment,
    // returning its status and captured output.
    test::ProgramResult vantrel(const std::vector<std::string>& arguments) const {
        return home.run(VANTREL_FRONTEND_PATH, arguments, environment);
    }
};

// Allocated bytes on disk rather than the logical length, because that is what analyze reports.
// The path must exist.
int64_t allocatedOf(const std::string& path) { return FileSystem::status(path)->allocatedBytes; }

TEST(AnalyzeProgram, JSONListsEachChildWithWhatFindCounts) {
    AnalyzeHome f;
    // "--top 2" caps the largeFiles list at two entries.
    const auto r = f.vantrel({"analyze", f.projects(), "--json", "--top", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto document = nlohmann::json::parse(r.out);
    EXPECT_EQ(document.at("folder"), f.projects());
    EXPECT_EQ(document.at("overview"), false);
    std::map<std::string, nlohmann::json> rows;
    for (const auto& e : document.at("entries")) rows[e.at("name")] = e;
    // Four visible children plus one synthetic row that folds every dot-named child.
    ASSERT_EQ(rows.size(), 5u) << r.out;  // app, video, notes.txt, shortcut, Hidden Items
    // Each folder's size must equal find's total of allocated bytes of the regular files beneath
    // it.
    for (const char* folder : {"app", "video"}) {
        EXPECT_EQ(rows[folder].at("sizeBytes"), test::findAllocatedBytesOfRegularFiles(f.projects() + "/" + folder, true))
            << folder;
        EXPECT_EQ(rows[folder].at("isNavigable"), true);
    }
    // childCount counts direct children only: app holds build and src.
    EXPECT_EQ(rows["app"].at("childCount"), 2);
    EXPECT_EQ(rows["shortcut"].at("isNavigable"), false);
    EXPECT_EQ(rows["Hidden Items"].at("id"), "synthetic://Hidden Items");
    EXPECT_EQ(rows["Hidden Items"].at("sizeBytes"), test::findAllocatedBytesOfRegularFiles(f.projects() + "/.git"));
    // Entries come largest first: video with 2,000,000 bytes outranks app with 912,000.
    EXPECT_EQ(document.at("entries")[0].at("name"), "video") << "largest first";

    const auto& largest = document.at("largeFiles");
    ASSERT_EQ(largest.size(), 2u);
    // Large files are ranked across the whole tree. With --top 2, the 300,000-byte pack file and
    // everything smaller are left out.
    EXPECT_EQ(largest[0].at("url"), f.projects() + "/video/clip.mov");
    EXPECT_EQ(largest[0].at("sizeBytes"), allocatedOf(f.projects() + "/video/clip.mov"));
    EXPECT_EQ(largest[1].at("url"), f.projects() + "/app/build/output.bin");
    EXPECT_TRUE(document.at("coverage").at("issues").empty());
}

// Without --hidden, .git appears only inside "Hidden Items", counted as one item. With --hidden it
// is listed under its own name and the synthetic row disappears.
TEST(AnalyzeProgram, TextShowsHiddenItemsOneByOneWhenAsked) {
    AnalyzeHome f;
    const auto folded = f.vantrel({"analyze", f.projects()});
    ASSERT_EQ(folded.status, 0) << folded.err;
    EXPECT_THAT(folded.out, HasSubstr(f.projects() + "  "));
    EXPECT_THAT(folded.out, HasSubstr("\tHidden Items  (1 items)"));
    EXPECT_THAT(folded.out, HasSubstr("\tapp/  (2 items)"));
    EXPECT_THAT(folded.out, ::testing::Not(HasSubstr(".git")));
    const auto shown = f.vantrel({"analyze", "--hidden", f.projects()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("\t.git/  (1 items)"));
    EXPECT_THAT(shown.out, ::testing::Not(HasSubstr("Hidden Items")));
}

// With --overview and no folder, the document omits "folder", describes the volume that
// DiskScanner::startupVolumeInfo reports, and ends with a synthetic Free entry.
TEST(AnalyzeProgram, TheOverviewEndsWithTheFreeSpaceOfTheStartupVolume) {
    AnalyzeHome f;
    const auto r = f.vantrel({"analyze", "--overview", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto document = nlohmann::json::parse(r.out);
    EXPECT_EQ(document.at("overview"), true);
    EXPECT_FALSE(document.contains("folder"));
    const auto info = DiskScanner::startupVolumeInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(document.at("volume").at("name"), info->name);
    EXPECT_EQ(document.at("volume").at("totalBytes"), info->totalBytes);
    const auto& entries = document.at("entries");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().at("id"), "synthetic://Free");
}

// Each refusal prints its reason on stderr and nothing on stdout. Status 1 is for a path that
// cannot be measured as a folder: a file, a missing path, or a symlink even to a folder. Status 2
// is for bad arguments.
TEST(AnalyzeProgram, RefusesWhatItCannotMeasure) {
    AnalyzeHome f;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"analyze", f.projects() + "/notes.txt"}, 1, "Not a folder: " + f.projects() + "/notes.txt"},
        {{"analyze", f.projects() + "/absent"}, 1, "Not a folder: " + f.projects() + "/absent"},
        {{"analyze", f.projects() + "/shortcut"}, 1, "Not a folder: " + f.projects() + "/shortcut"},
        {{"analyze", f.projects(), "--overview"}, 2, "A folder and --overview cannot be given together."},
        {{"analyze", f.projects(), "--top", "-1"}, 2, "--top needs a number of files from 1 up."},
    };
    for (const auto& c : cases) {
        const auto r = f.vantrel(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments.back() << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace
}  // namespace vantrel
