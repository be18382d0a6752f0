// The duplicates, large, artifacts and similar subcommands of the built program on fixture homes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <set>

#include "frontend/TrashRoundTrip.hpp"
#include "support/FileDates.hpp"
#include "support/FixtureHome.hpp"
#include "support/TerminalProgram.hpp"

namespace vantrel {
namespace {

using test::FixtureHome;

// Runs the built front end on fixture homes to check the subcommands that walk document folders.
// The duplicates tests check that a group is shown without being moved, that non-keeper copies go
// to the fixture's Trash only with --apply and come back with putback, and that a group whose kept
// file changes while the question waits keeps every copy. The large, artifacts and similar tests
// check the size threshold, a project's build folder and image candidates. The last test removes
// Library so the home looks like a Linux one, then checks that each walk reads only the folders
// named in user-dirs.dirs, or the default names when that file is gone. Each test builds its own
// FixtureHome, so no state passes between them.
TEST(DuplicatesCommand, ShowsThenMovesEveryCopyButTheKeeperToTheTrash) {
    FixtureHome home;
    // Two 1,200,000-byte files with the same bytes form the expected group. other.bin has the same
    // size but other bytes. The two four-byte text files also match, yet the single-group
    // assertion shows they are not reported.
    const std::string content(1'200'000, 'd');
    home.tree().file("Documents/a/report.bin", content);
    home.tree().file("Documents/b/report copy.bin", content);
    home.tree().file("Documents/other.bin", std::string(1'200'000, 'o'));
    home.tree().file("Documents/small-1.txt", "same");
    home.tree().file("Documents/small-2.txt", "same");

    // Without --apply the JSON only describes the plan. --keep picks which copy stays, and the
    // missing "execution" key shows that nothing ran.
    const auto shown = home.run(VANTREL_FRONTEND_PATH, {"duplicates", "--json", "--keep", home / "Documents/a/report.bin"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto document = nlohmann::json::parse(shown.out);
    ASSERT_EQ(document.at("groups").size(), 1u) << shown.out;
    const auto& group = document.at("groups")[0];
    EXPECT_EQ(group.at("files").size(), 2u);
    EXPECT_EQ(group.at("keeper"), home / "Documents/a/report.bin");
    EXPECT_FALSE(document.contains("execution"));
    EXPECT_TRUE(std::filesystem::exists(home / "Documents/b/report copy.bin")) << "nothing moves without --apply";

    // The keeper is snapshotted before the apply so the next check can prove it was left
    // untouched. TrashRoundTrip records the copy's state so it can be compared after trashing and
    // again after put-back.
    const auto keeperBefore = test::snapshotItem(home / "Documents/a/report.bin");
    const test::TrashRoundTrip roundTrip(home, {home / "Documents/b/report copy.bin"});
    // --yes stands in for the confirmation, so this run needs no terminal.
    const auto applied =
        home.run(VANTREL_FRONTEND_PATH, {"duplicates", "--apply", "--yes", "--keep", home / "Documents/a/report.bin"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(test::snapshotItem(home / "Documents/a/report.bin"), keeperBefore);
    roundTrip.expectTrashed("duplicates");
    // Exactly one Trash entry: the copy. other.bin has the keeper's size but not its content, so
    // it stays.
    EXPECT_EQ(test::readTrash(home.trashFolder()).size(), 1u) << "only the copy";
    EXPECT_TRUE(std::filesystem::exists(home / "Documents/other.bin"));
    // The putback command printed here is what sessionFrom reads below to restore the copy.
    EXPECT_NE(applied.out.find("vantrel putback "), std::string::npos) << applied.out;

    // With the copy gone the keeper has no partner, so no group is left.
    const auto again = home.run(VANTREL_FRONTEND_PATH, {"duplicates", "--json"});
    EXPECT_EQ(nlohmann::json::parse(again.out).at("groups").size(), 0u);

    // Put back, the copy is where it was and the pair is found again.
    roundTrip.expectPutBack(test::sessionFrom(applied.out), "duplicates");
    // The restored copy pairs with the keeper again, giving back exactly one group.
    const auto restored = home.run(VANTREL_FRONTEND_PATH, {"duplicates", "--json"});
    EXPECT_EQ(nlohmann::json::parse(restored.out).at("groups").size(), 1u);
}

// While the question waits for an answer, the copy that was to be kept changes: its group is no
// longer a set of identical files, so none of its copies goes; the other group's copy does.
TEST(DuplicatesCommand, AGroupWhoseKeptCopyChangedAtTheQuestionKeepsAllItsCopies) {
    FixtureHome home;
    // Both ages are measured from one instant, so each kept file is reliably 24 hours newer than
    // its copy.
    const auto now = std::chrono::system_clock::now();
    // The sizes differ (1,200,000 and 1,300,000), so the two contents can never fall into one
    // group.
    const std::string a(1'200'000, 'a'), b(1'300'000, 'b');
    const std::string keptA = home.tree().file("Documents/a.bin", a);
    const std::string copyA = home.tree().file("Downloads/a copy.bin", a);
    const std::string keptB = home.tree().file("Documents/b.bin", b);
    const std::string copyB = home.tree().file("Downloads/b copy.bin", b);
    // The newest copy of each group is the one kept.
    for (const auto& copy : {copyA, copyB}) test::setModificationTime(copy, now - std::chrono::hours(48));
    for (const auto& kept : {keptA, keptB}) test::setModificationTime(kept, now - std::chrono::hours(24));

    // No --yes, so the program must ask on its pseudo-terminal. NO_COLOR keeps escape codes out of
    // the text that waitFor matches.
    test::TerminalProgram program({VANTREL_FRONTEND_PATH, "duplicates", "--apply"}, home.environment({{"NO_COLOR", "1"}}));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitFor(") to the Trash? [y/N] ")) << program.output();
    // One copy per group is planned, two items in all, before anything changes on disk.
    EXPECT_THAT(program.output(), ::testing::HasSubstr("Move 2 items ("));
    // The new content has the old size, so only a comparison of bytes, not of sizes, can notice
    // the change.
    home.tree().file("Documents/a.bin", std::string(1'200'000, 'z'));  // rewritten while the question waits
    ASSERT_TRUE(program.type("y\n"));
    EXPECT_EQ(program.wait(), 0) << program.output();
    // The one item left alone is copyA, because its group's keeper no longer matches it.
    EXPECT_THAT(program.output(), ::testing::HasSubstr("1 items were left alone"));
    EXPECT_TRUE(std::filesystem::exists(copyA)) << "the only copy of the first content left";
    EXPECT_FALSE(std::filesystem::exists(copyB));
    const auto trashed = test::readTrash(home.trashFolder());
    // Only copyB reached the Trash.
    ASSERT_EQ(trashed.size(), 1u);
}

TEST(LargeCommand, ListsFilesAtTheThresholdAndNothingBelow) {
    FixtureHome home;
    home.tree().file("Downloads/big.iso", std::string(2'000'000, 'b'));
    home.tree().file("Downloads/small.iso", std::string(999'999, 's'));
    // --min-mb 1 becomes a threshold of 1,000,000 bytes, so 2,000,000 is listed and 999,999, one
    // byte short, is not.
    const auto result = home.run(VANTREL_FRONTEND_PATH, {"large", "--min-mb", "1", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document.at("thresholdBytes"), 1'000'000);
    ASSERT_EQ(document.at("files").size(), 1u);
    EXPECT_EQ(document.at("files")[0].at("url"), home / "Downloads/big.iso");
    // A zero threshold is rejected as a usage error with status 2.
    EXPECT_EQ(home.run(VANTREL_FRONTEND_PATH, {"large", "--min-mb", "0"}).status, 2);
}

TEST(ArtifactsCommand, FindsABuildFolderOfAProject) {
    FixtureHome home;
    // package.json marks Projects/site as a project, so its node_modules is reported with the
    // project's folder name.
    home.tree().file("Projects/site/package.json", "{}");
    home.tree().file("Projects/site/node_modules/left-pad/index.js", std::string(10'000, 'x'));
    const auto result = home.run(VANTREL_FRONTEND_PATH, {"artifacts", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = nlohmann::json::parse(result.out);
    bool found = false;
    for (const auto& a : document.at("artifacts"))
        if (a.at("url") == home / "Projects/site/node_modules") {
            found = true;
            EXPECT_EQ(a.at("artifactType"), "node_modules");
            EXPECT_EQ(a.at("projectName"), "site");
            // The folder was written moments ago, so it counts as recent.
            EXPECT_TRUE(a.at("isRecent"));
        }
    EXPECT_TRUE(found) << result.out;
    // artifacts only lists what it finds, so the build folder is still on disk.
    EXPECT_TRUE(std::filesystem::exists(home / "Projects/site/node_modules/left-pad/index.js"));
}

TEST(SimilarCommand, AnEmptyHomeHasNoGroups) {
    FixtureHome home;
    // 60,000 bytes of text under a .jpg name is counted in imagesExamined yet gives no print, so
    // no group can form.
    home.tree().file("Pictures/not-an-image.jpg", std::string(60'000, 't'));
    const auto result = home.run(VANTREL_FRONTEND_PATH, {"similar", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document.at("groups").size(), 0u);
    EXPECT_EQ(document.at("imagesExamined"), 1) << "the text file named .jpg is a candidate that gives no print";
}

// A Linux home (no Library): the document folders are the XDG user directories of user-dirs.dirs,
// localised names included, one disabled by pointing it at the home; duplicates, large files and
// similar images walk exactly those. Without the file, ~/Videos is walked in place of ~/Movies.
TEST(DocumentFolders, ALinuxHomeWalksItsUserDirectories) {
    FixtureHome home("vantrel-xdg-dirs-home");
    // Without Library the home looks like a Linux one, which makes the program read
    // user-dirs.dirs.
    std::filesystem::remove_all(home / "Library");
    auto& t = home.tree();
    // XDG_VIDEOS_DIR points at the home itself, which disables the videos folder instead of
    // walking the whole home.
    t.file(".config/user-dirs.dirs",
           "# written by xdg-user-dirs-update\n"
           "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
           "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
           "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
           "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
           "XDG_VIDEOS_DIR=\"$HOME/\"\n");
    const std::string copy(1'500'000, 'c');
    // Each of the four files is at least 1 MB and lies in a named folder, so large must find
    // exactly these. The three identical copies are expected to form one duplicate group.
    const std::set<std::string> walked = {
        t.file("Schreibtisch/a.bin", copy), t.file("Downloads/b.bin", copy), t.file("Dokumente/deep/c.bin", copy),
        t.file("Bilder/photo.jpg", std::string(1'100'000, 'p'))};
    // Not a document folder of this home: the home itself (the disabled videos), the music folder,
    // and the default names that user-dirs.dirs replaced.
    for (const char* other : {"top.bin", "Musik/d.bin", "Documents/e.bin", "Desktop/f.bin", "Videos/g.bin", "Movies/h.bin"})
        t.file(other, copy);

    // The result must equal the walked set: none of the decoys, and nothing from Musik even though
    // user-dirs.dirs names it.
    const auto large = home.run(VANTREL_FRONTEND_PATH, {"large", "--min-mb", "1", "--json"});
    ASSERT_EQ(large.status, 0) << large.err;
    std::set<std::string> found;
    const auto largeDocument = nlohmann::json::parse(large.out);
    for (const auto& f : largeDocument.at("files")) found.insert(f.at("url").get<std::string>());
    EXPECT_EQ(found, walked) << large.out << large.err;

    // photo.jpg differs in content, so the one group holds only the three .bin copies, one from
    // each named folder.
    const auto duplicates = home.run(VANTREL_FRONTEND_PATH, {"duplicates", "--json"});
    ASSERT_EQ(duplicates.status, 0) << duplicates.err;
    const auto groups = nlohmann::json::parse(duplicates.out).at("groups");
    ASSERT_EQ(groups.size(), 1u) << duplicates.out;
    std::set<std::string> copies;
    for (const auto& f : groups[0].at("files")) copies.insert(f.at("url").get<std::string>());
    EXPECT_EQ(copies, (std::set<std::string>{home / "Schreibtisch/a.bin", home / "Downloads/b.bin", home / "Dokumente/deep/c.bin"}));

    // Pictures has been replaced by Bilder, so this candidate is never reached and only photo.jpg
    // is counted.
    t.file("Pictures/ignored.jpg", std::string(60'000, 'i'));
    const auto similar = home.run(VANTREL_FRONTEND_PATH, {"similar", "--json"});
    ASSERT_EQ(similar.status, 0) << similar.err;
    EXPECT_EQ(nlohmann::json::parse(similar.out).at("imagesExamined"), 1) << "only Bilder/photo.jpg";

    // Without user-dirs.dirs the defaults hold, and videos live in ~/Videos.
    std::filesystem::remove(home / ".config/user-dirs.dirs");
    // With the default names, Downloads, Documents, Desktop and Videos are walked. Movies and
    // Musik are not, and the localised folders have lost their names.
    const auto defaults = home.run(VANTREL_FRONTEND_PATH, {"large", "--min-mb", "1", "--json"});
    ASSERT_EQ(defaults.status, 0) << defaults.err;
    std::set<std::string> byDefault;
    const auto defaultsDocument = nlohmann::json::parse(defaults.out);
    for (const auto& f : defaultsDocument.at("files")) byDefault.insert(f.at("url").get<std::string>());
    EXPECT_EQ(byDefault, (std::set<std::string>{home / "Downloads/b.bin", home / "Documents/e.bin", home / "Desktop/f.bin",
                                                home / "Videos/g.bin"}));
}

}  // namespace
}  // namespace vantrel
