// `vantrel sessions` and `vantrel putback` end to end: a clean run on a fixture home becomes a session
// in the log, and putting it back restores every item byte for byte (and file number for file
// number: the items travel by rename only), item by item or all at once, with the reasons when an
// item cannot go back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "support/DeleterFixture.hpp"
#include "support/FileDates.hpp"
#include "support/FixtureHome.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A home whose caches and logs a clean run moves to the Trash.
struct CleanedHome {
    test::FixtureHome home{"vantrel-putback-home"};
    test::TemporaryFolder temporary{"vantrel-putback-tmp"};
    std::map<std::string, std::string> environment;
    std::vector<std::string> watched;  // folders whose content the round trip must keep
    // Keyed by each watched folder and filled before the clean run, so restoredAsBefore compares
    // against the state that existed before anything was moved.
    std::map<std::string, std::map<std::string, test::TreeEntry>> before;
    // Stays empty when the clean run prints no Session line; every test asserts it is non-empty
    // before relying on it.
    std::string session;

    CleanedHome() {
        auto& t = home.tree();
        // The bytes \x01\x02\x03 put non-text content into the cache, so the byte-for-byte
        // comparison after putting back covers binary data too.
        t.file("Library/Caches/com.example.editor/cache.db", "editor cache \x01\x02\x03");
        t.fileOfSize("Library/Caches/com.example.editor/blobs/large", 300'000);
        t.file("Library/Caches/org.example.viewer/thumbs/1", "thumb");
        t.file("Library/Logs/com.example.app/app.log", "log line\n");
        // Mode 0600 is set before the snapshots are taken, so the first test can check that the
        // file comes back with these permissions rather than defaults.
        fs::permissions(home / "Library/Caches/org.example.viewer/thumbs/1", fs::perms(0600));
        // TMPDIR points at the fixture's own temporary folder, which the log test also uses for
        // its export files; NO_COLOR keeps colour codes out of the text output so exact string
        // comparisons hold.
        environment = {{"TMPDIR", temporary.path()}, {"NO_COLOR", "1"}};
        watched = {home / "Library/Caches", home / "Library/Logs/com.example.app"};
        // The snapshots must be taken here, before the clean run below moves the folders away.
        for (const auto& folder : watched) before[folder] = test::snapshotTree(folder);

        // Only the userAppCache and systemLogs sections are cleaned; the sessions test expects
        // exactly three trashed items from this run, one of them the org.example.viewer cache
        // folder and one the com.example.app log folder.
        const auto r = vantrel({"clean", "--apply", "--yes", "--section", "userAppCache", "--section", "systemLogs"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::smatch match;
        // Matches 36 characters of upper-case hex digits and hyphens, the shape of an identifier
        // such as 6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B.
        const std::regex line("Session: ([0-9A-F-]{36})\n");
        if (std::regex_search(r.out, match, line)) session = match[1];
        EXPECT_FALSE(session.empty()) << r.out;
    }

    // Every run shares one environment, so later commands read the same operation log and Trash
    // that the clean run wrote.
    test::ProgramResult vantrel(const std::vector<std::string>& arguments) const {
        return home.run(VANTREL_FRONTEND_PATH, arguments, environment);
    }

    // Returns false as soon as any one watched folder's snapshot differs from its pre-clean
    // snapshot; true only when all of them match.
    bool restoredAsBefore() const {
        for (const auto& folder : watched)
            if (test::snapshotTree(folder) != before.at(folder)) return false;
        return true;
    }
};

TEST(PutBackProgram, SessionsListTheCleanRunAndPutBackRestoresItemByItemThenTheRest) {
    CleanedHome fixture;
    ASSERT_FALSE(fixture.session.empty());
    const auto& home = fixture.home;
    const std::string viewer = home / "Library/Caches/org.example.viewer";
    // The clean run has moved the viewer's cache folder away, so it must be absent before anything
    // is put back.
    EXPECT_FALSE(fs::exists(viewer));

    const auto listed = fixture.vantrel({"sessions", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto sessions = nlohmann::json::parse(listed.out).at("sessions");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].at("id"), fixture.session);
    EXPECT_EQ(sessions[0].at("action"), "clean");
    // availableItems counts items that can still be put back; right after the clean, all three
    // can.
    EXPECT_EQ(sessions[0].at("availableItems"), 3);
    ASSERT_EQ(sessions[0].at("items").size(), 3u);
    for (const auto& item : sessions[0].at("items")) {
        EXPECT_TRUE(item.at("isAvailable").get<bool>());
        EXPECT_EQ(item.at("entry").at("sessionID"), fixture.session);
        EXPECT_FALSE(item.at("entry").contains("prevHash"));
        EXPECT_TRUE(fs::exists(item.at("entry").at("trashedPath").get<std::string>()));
    }
    const auto text = fixture.vantrel({"sessions"});
    // The text form puts the identifier, the action and the item count on one line.
    EXPECT_THAT(text.out, HasSubstr(fixture.session + "  clean  3 items ("));
    EXPECT_THAT(text.out, HasSubstr("3 can be put back"));

    // One item first, named by its original path.
    const auto one = fixture.vantrel({"putback", fixture.session, "--item", viewer});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "Restored " + viewer + "\nPut back 1 of 1 items.\n");
    EXPECT_TRUE(fs::exists(viewer + "/thumbs/1"));
    // The 0600 set in the constructor comes back unchanged, since the items travel by rename only.
    EXPECT_EQ(fs::status(viewer + "/thumbs/1").permissions(), fs::perms(0600));

    // Then the rest; the one already back is reported, and everything is as it was.
    const auto rest = fixture.vantrel({"putback", fixture.session, "--json"});
    // Status 1 even though both remaining items are restored, because the viewer folder put back
    // earlier is reported as unavailable.
    EXPECT_EQ(rest.status, 1) << rest.err;
    const auto document = nlohmann::json::parse(rest.out);
    EXPECT_EQ(document.at("results").size(), 2u);
    for (const auto& result : document.at("results")) {
        EXPECT_TRUE(result.at("restored").get<bool>()) << result;
        EXPECT_EQ(result.at("message"), "Restored");
    }
    ASSERT_EQ(document.at("unavailable").size(), 1u);
    EXPECT_EQ(document.at("unavailable")[0].at("path"), viewer);
    EXPECT_EQ(document.at("unavailable")[0].at("unavailableReason"), "This item is no longer in the Trash.");
    EXPECT_THAT(rest.err, HasSubstr("Cannot put back " + viewer + ": This item is no longer in the Trash."));
    EXPECT_TRUE(fixture.restoredAsBefore());

    // Nothing is left to put back, and the session says so.
    const auto after = nlohmann::json::parse(fixture.vantrel({"sessions", fixture.session, "--json"}).out);
    // Zero after the two put-back runs: of three items, one went back alone and two together.
    EXPECT_EQ(after.at("sessions")[0].at("availableItems"), 0);
}

TEST(PutBackProgram, RefusalsChangeNothing) {
    CleanedHome fixture;
    ASSERT_FALSE(fixture.session.empty());
    const std::string log = fixture.home / "Library/Logs/com.example.app";
    // Each case pairs arguments with the expected status and a part of the error text: 2 for
    // malformed usage, 1 for a well-formed request naming an unknown session or a path that is not
    // one of its items.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {{"putback", "not-a-session"}, 2, "\"not-a-session\" is not a session identifier.\n"},
        {{"putback", "6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B"}, 1,
         "There is no cleanup session 6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B in the operation log.\n"},
        {{"putback", fixture.session, "--item", fixture.home / "Documents"}, 1,
         fixture.home / "Documents" + " is not an item of session " + fixture.session + ".\n"},
        {{"putback"}, 2, "session is required"},
    };
    for (const auto& c : cases) {
        const auto r = fixture.vantrel(c.arguments);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.arguments);
        EXPECT_THAT(r.err, HasSubstr(c.err));
        EXPECT_EQ(r.out, "");
        // The log folder is still absent after each refusal, so a refused command put nothing
        // back.
        EXPECT_FALSE(fs::exists(log));
    }

    // Something new at the original place is never replaced; the item stays in the Trash.
    fixture.home.tree().file("Library/Logs/com.example.app/new.log", "new");
    const auto occupied = fixture.vantrel({"putback", fixture.session, "--item", log});
    EXPECT_EQ(occupied.status, 1);
    EXPECT_THAT(occupied.err, HasSubstr("Cannot put back " + log + ": Something else now exists at the original location."));
    // The summary still goes to standard output, with 0 restored.
    EXPECT_EQ(occupied.out, "Put back 0 of 1 items.\n");
    // The snapshot holds one entry, new.log, so nothing from the trashed copy was merged into the
    // folder.
    EXPECT_EQ(test::snapshotTree(log).size(), 1u);
    const auto listed = nlohmann::json::parse(fixture.vantrel({"sessions", "--json"}).out);
    // Two of three: the log item is still in the Trash but is not counted while something else
    // occupies its original location.
    EXPECT_EQ(listed.at("sessions")[0].at("availableItems"), 2);
}

// The frontend's `log verify` and `log export` output must match what VANTREL_CLI_PATH prints for
// the same environment.
TEST(LogProgram, VerifyAndExportAreVantrelCliOnesAndSeeTheBrokenChain) {
    CleanedHome fixture;
    ASSERT_FALSE(fixture.session.empty());
    const auto mine = fixture.vantrel({"log", "verify"});
    const auto theirs = fixture.home.run(VANTREL_CLI_PATH, {"log", "verify"}, fixture.environment);
    EXPECT_EQ(mine.status, 0) << mine.err;
    EXPECT_EQ(mine.out, theirs.out);
    EXPECT_THAT(mine.out, HasSubstr("OK"));
    const auto json = fixture.vantrel({"log", "verify", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out),
              (nlohmann::json{{"verified", 2}, {"unchained", 1}, {"truncated", false}, {"isIntact", true}}));

    for (const bool csv : {false, true}) {
        const std::string ours = fixture.temporary / (csv ? "ours.csv" : "ours.jsonl");
        const std::string cli = fixture.temporary / (csv ? "cli.csv" : "cli.jsonl");
        std::vector<std::string> a = {"log", "export", ours}, b = {"log", "export", cli};
        // The comma operator appends --csv to both argument lists inside the one if.
        if (csv) a.push_back("--csv"), b.push_back("--csv");
        EXPECT_EQ(fixture.vantrel(a).status, 0);
        EXPECT_EQ(fixture.home.run(VANTREL_CLI_PATH, b, fixture.environment).status, 0);
        std::ifstream x(ours), y(cli);
        const std::string ourText((std::istreambuf_iterator<char>(x)), {}), cliText((std::istreambuf_iterator<char>(y)), {});
        EXPECT_FALSE(ourText.empty());
        EXPECT_EQ(ourText, cliText);
    }
    // A missing export path and a missing log subcommand are both usage errors, status 2.
    EXPECT_EQ(fixture.vantrel({"log", "export"}).status, 2);
    EXPECT_EQ(fixture.vantrel({"log"}).status, 2);

    // An edited line breaks the chain: status 4 in both forms.
    const std::string logFile = fixture.home / ".local/state/vantrel/operations.log";
    std::ifstream in(logFile);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // The key "sizeBytes": is 12 characters and is replaced by 13, which puts a 1 before the first
    // recorded size (for example 9 becomes 19), so that entry no longer matches its recorded
    // chain.
    content.replace(content.find("\"sizeBytes\":"), 12, "\"sizeBytes\":1");
    std::ofstream(logFile, std::ios::trunc) << content;
    const auto broken = fixture.vantrel({"log", "verify"});
    EXPECT_EQ(broken.status, 4);
    EXPECT_THAT(broken.err, HasSubstr("BROKEN"));
    // --json given before the subcommand still selects JSON output.
    const auto brokenJSON = fixture.vantrel({"--json", "log", "verify"});
    EXPECT_EQ(brokenJSON.status, 4);
    EXPECT_EQ(nlohmann::json::parse(brokenJSON.out).at("isIntact"), false);
}

}  // namespace
}  // namespace vantrel
