// `vantrel clean` end to end: the built program on a fixture home shows what `vantrel-cli scan`
// counts, changes nothing unless asked, moves exactly what it showed when asked, refuses when the
// administrator switched Clean off, and draws its progress line only on a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "core/OperationLog.hpp"
#include "frontend/FrontendHarness.hpp"
#include "support/FileDates.hpp"
#include "support/FixtureHome.hpp"
#include "support/TerminalProgram.hpp"
#include "support/TrashContents.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Everything about the items of a tree that a write could change.
std::map<std::string, std::string> treeState(const std::string& root) {
    // Each path under the root maps to one line of its type and permission bits, then its
    // modification time for files and folders, then its size for files alone, so any write that
    // changes one of these makes two calls compare unequal.
    std::map<std::string, std::string> state;
    // With no root the map is empty, so two calls on an absent tree still compare equal.
    if (!fs::exists(root)) return state;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // symlink_status describes a link itself rather than its target, so a link whose target is
        // gone is still recorded.
        const auto status = it->symlink_status();
        std::string line = std::to_string(static_cast<int>(status.type())) + " " +
                           std::to_string(static_cast<unsigned>(status.permissions()));
        // Links and other special items carry only type and permissions; a time is read only where
        // last_write_time applies to the item itself.
        if (status.type() == fs::file_type::regular || status.type() == fs::file_type::directory)
            line += " " + std::to_string(fs::last_write_time(it->path()).time_since_epoch().count());
        if (status.type() == fs::file_type::regular) line += " " + std::to_string(it->file_size());
        state[it->path().string()] = line;
    }
    return state;
}

// A home with something in several sections, and the temporary folder the programs are given.
struct CleanHome {
    // The home and the temporary folder are separate, and TMPDIR points the programs at the
    // latter, so the stale blob there is found without touching the real temporary folder.
    test::FixtureHome home{"vantrel-clean-home"};
    test::TemporaryFolder temporary{"vantrel-clean-tmp"};
    std::map<std::string, std::string> environment;

    CleanHome() {
        auto& t = home.tree();
        t.fileOfSize("Library/Caches/com.example.editor/cache.db", 40'000);
        t.fileOfSize("Library/Caches/org.example.viewer/thumbs/1", 10'000);
        // The Chrome cache lies under Library/Caches too, yet the first test expects userAppCache
        // to hold only the editor and viewer folders.
        t.fileOfSize("Library/Caches/Google/Chrome/Default/Cache/data_0", 120'000);
        t.fileOfSize("Library/Logs/com.example.app/app.log", 3'000);
        t.fileOfSize("Library/Application Support/discord/Cache/f_000001", 25'000);
        // keep.txt is never meant to be shown; the apply test checks that it stays.
        t.fileOfSize("Documents/keep.txt", 2'000);
        test::TreeBuilder tmp(temporary.path());
        tmp.fileOfSize("stale/blob", 6'000);
        // The blob and its folder are both backdated by five days.
        const auto old = Clock::now() - std::chrono::hours(24 * 5);
        test::setModificationTime(temporary / "stale/blob", old);
        test::setModificationTime(temporary / "stale", old);
        // NO_COLOR keeps escape codes out of the text output, so the substring checks compare
        // plain text.
        environment = {{"TMPDIR", temporary.path()}, {"NO_COLOR", "1"}};
    }

    // Runs the built front end with the fixture's environment; scan runs of the other program pass
    // the same environment explicitly.
    test::ProgramResult vantrel(const std::vector<std::string>& arguments) const {
        return home.run(VANTREL_FRONTEND_PATH, arguments, environment);
    }

    // Every shown item's path, per section id.
    static std::map<std::string, std::vector<std::string>> shownItems(const nlohmann::json& document) {
        // Items keep the order of the document within each section; sections missing from the
        // document get no key.
        std::map<std::string, std::vector<std::string>> shown;
        for (const auto& section : document.at("sections"))
            for (const auto& item : section.at("items")) shown[section.at("id")].push_back(item.at("url"));
        return shown;
    }
};

TEST(CleanProgram, JSONListsPerSectionTheItemsAndBytesThatScanCounts) {
    CleanHome fixture;
    // Taken before both runs, so the final comparison covers scan, clean --json and plain clean
    // together.
    const auto before = treeState(fixture.home.path());
    const auto scan = fixture.home.run(VANTREL_CLI_PATH, {"scan", "--json"}, fixture.environment);
    const auto clean = fixture.vantrel({"clean", "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    ASSERT_EQ(clean.status, 0) << clean.err;
    const auto scanned = nlohmann::json::parse(scan.out);
    const auto shown = nlohmann::json::parse(clean.out);

    EXPECT_EQ(shown.at("totalBytes"), scanned.at("totalBytes"));
    EXPECT_EQ(shown.at("totalItems"), scanned.at("totalItems"));
    // Six is the count of items the fixture plants: five under the home plus the stale folder.
    EXPECT_GE(shown.at("totalItems").get<int>(), 6);
    ASSERT_EQ(shown.at("sections").size(), scanned.at("sections").size());
    for (size_t i = 0; i < shown.at("sections").size(); ++i) {
        const auto& mine = shown.at("sections")[i];
        const auto& theirs = scanned.at("sections")[i];
        EXPECT_EQ(mine.at("id"), theirs.at("id"));
        EXPECT_EQ(mine.at("name"), theirs.at("name"));
        EXPECT_EQ(mine.at("bytes"), theirs.at("bytes")) << mine.at("id");
        // In the scan document "items" is a count, while clean's "items" is the list itself, so
        // both its itemCount and its length are compared against that count.
        EXPECT_EQ(mine.at("itemCount"), theirs.at("items")) << mine.at("id");
        EXPECT_EQ(mine.at("items").size(), theirs.at("items").get<size_t>()) << mine.at("id");
        int64_t sum = 0;
        for (const auto& item : mine.at("items")) {
            sum += item.at("sizeBytes").get<int64_t>();
            // An item's id is its path.
            EXPECT_EQ(item.at("id"), item.at("url"));
            EXPECT_TRUE(fs::exists(item.at("url").get<std::string>())) << item.at("url");
        }
        // The section's bytes must be exactly the sum of its items' sizes, so no hidden item adds
        // to the total.
        EXPECT_EQ(sum, mine.at("bytes").get<int64_t>()) << mine.at("id");
    }
    // The app caches are shown as their top folders, not as the files inside them.
    EXPECT_THAT(CleanHome::shownItems(shown)["userAppCache"],
                ::testing::UnorderedElementsAre(fixture.home / "Library/Caches/com.example.editor",
                                                fixture.home / "Library/Caches/org.example.viewer"));
    // Without --apply nothing is executed, so the document has no execution part.
    EXPECT_FALSE(shown.contains("execution"));

    // The text form lists the same items, and neither form changed anything.
    const auto text = fixture.vantrel({"clean"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr(fixture.home / "Library/Logs/com.example.app"));
    EXPECT_THAT(text.out, HasSubstr(fixture.temporary / "stale"));
    EXPECT_THAT(text.out, Not(HasSubstr("\x1b[")));  // NO_COLOR, and not a terminal anyway
    // The advice goes to standard error, leaving standard output to the list alone.
    EXPECT_EQ(text.err, "Nothing was changed. Run again with --apply to move these items to the Trash.\n");
    EXPECT_EQ(treeState(fixture.home.path()), before);
}

TEST(CleanProgram, SectionsChosenByIdInSectionOrderAndUnknownOnesRefused) {
    CleanHome fixture;
    // The sections are asked for in reverse order; the output still follows the program's own
    // section order.
    const auto r = fixture.vantrel({"clean", "--json", "--section", "systemLogs", "--section", "userAppCache"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto document = nlohmann::json::parse(r.out);
    ASSERT_EQ(document.at("sections").size(), 2u);
    EXPECT_EQ(document.at("sections")[0].at("id"), "userAppCache");
    EXPECT_EQ(document.at("sections")[1].at("id"), "systemLogs");
    // Only the items of the two chosen sections are counted.
    EXPECT_EQ(document.at("totalItems"), 4);

    const auto unknown = fixture.vantrel({"clean", "--section", "everythingElse"});
    // An unknown section is a usage error: status 2 and nothing on standard output.
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_THAT(unknown.err, HasSubstr("Unknown section \"everythingElse\""));
}

TEST(CleanProgram, ApplyWithoutATerminalAndWithoutYesChangesNothingAndSaysWhy) {
    CleanHome fixture;
    const auto before = treeState(fixture.home.path());
    const auto temporaryBefore = treeState(fixture.temporary.path());
    // Both the text and the JSON form refuse in the same way.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"clean", "--apply"}, {"clean", "--apply", "--json"}}) {
        // Without a terminal the program cannot ask, so --apply alone must not move anything.
        const auto r = fixture.vantrel(arguments);  // standard input is /dev/null
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr("Nothing was moved: there is no terminal to ask for confirmation. Run again "
                                     "with --yes"));
    }
    EXPECT_EQ(treeState(fixture.home.path()), before);
    EXPECT_EQ(treeState(fixture.temporary.path()), temporaryBefore);
}

TEST(CleanProgram, ApplyWithYesMovesExactlyTheShownItemsToTheTrashAndPrintsTheSession) {
    CleanHome fixture;
    // The list comes from a run without --apply, so what is moved can be compared with what was
    // shown.
    const auto shownDocument = fixture.vantrel({"clean", "--json"});
    ASSERT_EQ(shownDocument.status, 0) << shownDocument.err;
    std::set<std::string> shown;
    for (const auto& [section, paths] : CleanHome::shownItems(nlohmann::json::parse(shownDocument.out)))
        shown.insert(paths.begin(), paths.end());
    ASSERT_EQ(shown.size(), 6u);
    std::map<std::string, std::map<std::string, test::TreeEntry>> before;
    // Each item's contents are recorded now, to be compared with its copy in the Trash after the
    // move.
    for (const auto& path : shown) before[path] = test::snapshotItem(path);

    const auto r = fixture.vantrel({"clean", "--apply", "--yes"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The two lines end the output, and each carries the same 36-character upper-case UUID.
    const std::regex sessionLines("Session: ([0-9A-F-]{36})\nPut back with: vantrel putback ([0-9A-F-]{36})\n$");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(r.out, match, sessionLines)) << r.out;
    EXPECT_EQ(match[1], match[2]);
    const auto session = Uuid::parse(match[1].str());
    ASSERT_TRUE(session);

    // The program's own log has the session with exactly the shown items, each now in the home's
    // Trash with its record and its content unchanged.
    OperationLog log(fixture.home.operationLogFile(), true);
    // A fresh fixture has had one cleanup only, so asking for up to ten sessions must return
    // exactly one.
    const auto sessions = log.cleanupSessions(10);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].id, *session);
    std::set<std::string> moved;
    const auto trashed = test::readTrash(fixture.home.trashFolder());
    for (const auto& entry : sessions[0].entries) {
        EXPECT_EQ(entry.outcome, OperationLog::Outcome::success) << entry.path;
        moved.insert(entry.path);
        // symlink_status lets a leftover link count as still present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry.path))) << entry.path;
        ASSERT_TRUE(entry.trashedPath) << entry.path;
        ASSERT_TRUE(trashed.contains(entry.path)) << entry.path;
        // The path the log records matches the files path read from the Trash's own records.
        EXPECT_EQ(*entry.trashedPath, trashed.at(entry.path).filesPath);
        EXPECT_EQ(test::snapshotItem(*entry.trashedPath), before.at(entry.path)) << entry.path;
    }
    EXPECT_EQ(moved, shown);
    // The Trash holds nothing beyond the moved items.
    EXPECT_EQ(trashed.size(), shown.size());
    // What was not shown stayed.
    EXPECT_TRUE(fs::exists(fixture.home / "Documents/keep.txt"));
    // Only the app folders inside Library/Caches move; the folder itself stays.
    EXPECT_TRUE(fs::exists(fixture.home / "Library/Caches"));
}

TEST(CleanCommand, DisabledByTheAdministratorForTextJSONAndApply) {
    // The fourth form puts --json before the command and adds --dry-run, so the refusal does not
    // depend on argument order or mode.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"clean"}, {"clean", "--json"}, {"clean", "--apply", "--yes"}, {"--json", "clean", "--dry-run"}}) {
        // The front end runs in-process with a preference store that forces Clean onto the
        // disabled list.
        test::FrontendSetup setup;
        auto store = std::make_shared<InMemoryPreferenceStore>();
        store->force("DisabledFeatures", plist::Value::strings({"Clean"}));
        setup.store = store;
        const auto r = test::runFrontend(arguments, setup);
        // Status 3 with the message alone on standard error and nothing on standard output.
        EXPECT_EQ(r.status, 3) << ::testing::PrintToString(arguments);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Clean is disabled by your organisation.\n");
    }
}

TEST(CleanProgram, ProgressLineOnATerminalAndNotInAPipe) {
    CleanHome fixture;
    // script(1) gives the program a pseudo-terminal for all three streams and copies what it wrote.
    const auto terminal = fixture.home.run("/usr/bin/script",
                                           {"-qec", std::string(VANTREL_FRONTEND_PATH) + " clean", "/dev/null"},
                                           fixture.environment);
    ASSERT_EQ(terminal.status, 0) << terminal.out << terminal.err;
    // A carriage return followed by erase-to-end-of-line redraws the progress on the same line.
    EXPECT_THAT(terminal.out, HasSubstr("\r\x1b[KScanning User App Cache"));
    // The counter reaches its last step, with the same number on both sides.
    EXPECT_THAT(terminal.out, HasSubstr("7/7"));
    EXPECT_THAT(terminal.out, HasSubstr("Reclaimable:"));

    const auto pipe = fixture.vantrel({"clean"});
    EXPECT_EQ(pipe.status, 0);
    EXPECT_THAT(pipe.err, Not(HasSubstr("Scanning")));
    EXPECT_THAT(pipe.out, Not(HasSubstr("Scanning")));
    // In a pipe nothing redraws a line, so no carriage return appears on standard error either.
    EXPECT_THAT(pipe.err, Not(HasSubstr("\r")));
}

TEST(CleanProgram, OnATerminalApplyAsksFirstAndCtrlCStopsWithNothingMoved) {
    // The answer is typed once the question is on the terminal.
    const struct {
        // What is typed, the status expected, a text the output must hold, and whether the two app
        // caches are gone afterwards.
        const char* typed;
        int status;
        const char* says;
        bool moved;
    } cases[] = {
        {"y\n", 0, "Put back with: vantrel putback ", true},
        {"n\n", 1, "Nothing was moved.", false},
        {"\003", 130, "Interrupted: nothing was moved.", false},  // Ctrl-C
    };
    for (const auto& c : cases) {
        // A fresh fixture per case, since the yes case moves the items.
        CleanHome fixture;
        test::TerminalProgram program({VANTREL_FRONTEND_PATH, "clean", "--apply", "--section", "userAppCache"},
                                      fixture.home.environment(fixture.environment));
        ASSERT_TRUE(program.started());
        // Typing waits for the question, so the answer cannot arrive before the program reads it.
        ASSERT_TRUE(program.waitFor(") to the Trash? [y/N] ")) << program.output();
        EXPECT_TRUE(fs::exists(fixture.home / "Library/Caches/com.example.editor")) << "nothing moves before the answer";
        ASSERT_TRUE(program.type(c.typed));
        EXPECT_EQ(program.wait(), c.status) << c.typed << program.output();
        // The userAppCache section holds the editor and viewer folders, hence two items.
        EXPECT_THAT(program.output(), HasSubstr("Move 2 items (")) << c.typed;
        EXPECT_THAT(program.output(), HasSubstr(c.says)) << c.typed;
        // Both folders are gone only after a yes.
        EXPECT_EQ(fs::exists(fixture.home / "Library/Caches/com.example.editor"), !c.moved) << c.typed;
        EXPECT_EQ(fs::exists(fixture.home / "Library/Caches/org.example.viewer"), !c.moved) << c.typed;
    }
}

// The one way `vantrel` removes something for good: what already lies in a Trash. The question says
// so first; only a yes removes it, and then it is gone from the Trash with its record, while nothing
// else was touched and no put-back is offered for it.
TEST(CleanProgram, ItemsAlreadyInTheTrashAreRemovedForGoodOnlyAfterAWarning) {
    // No comes first and yes second, each on its own fresh fixture.
    for (const char* answer : {"n\n", "y\n"}) {
        CleanHome fixture;
        test::TreeBuilder trash(fixture.home.trashFolder());
        // Item and record follow the files and info layout of a freedesktop Trash, with the record
        // naming the original place in Downloads.
        const std::string trashed = trash.file("files/old.iso", std::string(30'000, 'o'));
        const std::string record = trash.file("info/old.iso.trashinfo",
                                              "[Trash Info]\nPath=" + fixture.home / "Downloads/old.iso" +
                                                  "\nDeletionDate=2026-01-02T03:04:05\n");
        const auto cachesBefore = test::snapshotItem(fixture.home / "Library/Caches");

        test::TerminalProgram program({VANTREL_FRONTEND_PATH, "clean", "--apply", "--section", "trash"},
                                      fixture.home.environment(fixture.environment));
        ASSERT_TRUE(program.waitFor("to the Trash? [y/N] ")) << program.output();
        const std::string shownSoFar = program.output();
        // When the question counts other than one item, Trash contents outside the fixture are in
        // play, and the test answers no and skips rather than remove them.
        if (shownSoFar.find("Move 1 items (") == std::string::npos) {
            // The Trash section also takes this user's Trash on every mounted volume; something there
            // is not the fixture's to remove.
            program.type("n\n");
            program.wait();
            GTEST_SKIP() << "a mounted volume's Trash holds items of this user: " << shownSoFar;
        }
        EXPECT_THAT(shownSoFar, HasSubstr("1 of these items already lie in a Trash; they will be removed for good."));
        // The warning must come before the prompt, so it is read before answering.
        EXPECT_LT(shownSoFar.find("removed for good"), shownSoFar.find("[y/N]"));
        EXPECT_TRUE(fs::exists(trashed));
        ASSERT_TRUE(program.type(answer));
        const bool yes = answer[0] == 'y';
        // Yes ends with 0, no with 1.
        EXPECT_EQ(program.wait(), yes ? 0 : 1) << program.output();
        EXPECT_EQ(fs::exists(trashed), !yes);
        EXPECT_EQ(fs::exists(record), !yes) << "the record goes with the item";
        // Choosing only the trash section leaves the caches exactly as they were.
        EXPECT_EQ(test::snapshotItem(fixture.home / "Library/Caches"), cachesBefore);
        if (!yes) {
            EXPECT_THAT(program.output(), HasSubstr("Nothing was moved."));
            continue;
        }
        EXPECT_THAT(program.output(), HasSubstr("Removed 1 items ("));
        EXPECT_THAT(program.output(), HasSubstr(") that already lay in the Trash."));
        EXPECT_THAT(program.output(), Not(HasSubstr("Put back with:")));
        // Nowhere in the Trash either: not moved, removed.
        EXPECT_TRUE(test::readTrash(fixture.home.trashFolder()).empty());
        // The files folder is still there; its snapshot counts a single entry.
        EXPECT_EQ(test::snapshotItem(fixture.home.trashFolder() + "/files").size(), 1u);
        // The log says it was removed for good.
        OperationLog log(fixture.home.operationLogFile(), true);
        bool logged = false;
        // The last fifty log entries are searched for the removed item's path.
        for (const auto& entry : log.recent(50))
            if (entry.path == trashed) {
                logged = true;
                // A permanent removal succeeds and has no Trash path, since nothing was moved.
                EXPECT_EQ(entry.mode, OperationLog::Mode::permanent);
                EXPECT_EQ(entry.outcome, OperationLog::Outcome::success);
                EXPECT_FALSE(entry.trashedPath.has_value());
            }
        EXPECT_TRUE(logged);
    }
}

}  // namespace
}  // namespace vantrel
