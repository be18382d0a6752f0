// The four Library file repairs on fixture homes: which files each task selects, the review that
// an apply needs, what goes to the Trash and what the log says, and the inspection failures that
// make a run unavailable. Plus the whole round over a fixture home: scan all ten tasks, apply the
// four file repairs with the reviewed paths, check the Trash and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stop_token>

#include "ArchiveFixture.hpp"
#include "RunnerFixture.hpp"
#include "core/PathText.hpp"
#include "features/optimize/MaintenanceCatalog.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Trash.hpp"
#include "support/FileDates.hpp"
#include "support/ForeignPropertyLists.hpp"
#include "support/OperationLogFixture.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using K = MaintenanceOutcome::Kind;
using nlohmann::json;

// Turns scan output into a set, because the tests do not rely on the order of a task's output and
// the reviewed paths passed to an apply are themselves a set. Duplicates collapse, so a path
// reported twice would go unnoticed here.
std::set<std::string> asSet(const std::vector<std::string>& list) { return {list.begin(), list.end()}; }

// The names now in the fixture home's Trash (the deleter fixture's files/ folder).
std::set<std::string> trashedNames(const test::DeleterFixture& f) {
    std::set<std::string> names;
    // If the Trash folder cannot be listed (absent, or a plain file as in the unusable-Trash
    // test), the set stays empty instead of failing the test. The callers then compare it with the
    // names they expect.
    if (auto entries = FileSystem::listDirectory(f.trashFolder))
        for (const auto& e : *entries) names.insert(e.name);
    return names;
}

// Each test gets its own RunnerFixture. w.now is fixed once, and aged() backdates files from that
// instant. For example, a file aged 31 * 24h is exactly 31 days older than the clock the runner is
// given through w.environment().
struct FileRepairs : ::testing::Test {
    test::RunnerFixture w;
    FileRepairs() { w.now = std::chrono::system_clock::now(); }
    // Maps a path relative to Library to the absolute path inside the fixture home, matching the
    // strings the runner reports.
    std::string lib(const std::string& relative) { return w.f.homeTree.path("Library/" + relative); }
    // Returns the path it was given, so it can wrap an inline tree.file(...) call, as in
    // aged(tree.file(...), 40 * 24h).
    std::string aged(const std::string& path, std::chrono::system_clock::duration age) {
        test::setModificationTime(path, w.now - age);
        return path;
    }
};

// First pass: the four Library folders do not exist, and both the scan (true) and the apply
// (false) report unchanged with a message per task. The apply is not refused for lacking a review,
// so the missing folder is judged before the review. Second pass: the folders exist but are empty.
TEST_F(FileRepairs, MissingFoldersLeaveEveryTaskUnchanged) {
    auto runner = w.runner();
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"saved_state", "Saved Application State directory not present"},
        {"shared_file_lists", "Shared file lists directory not present"},
        {"broken_configs", "Preferences directory not present"},
        {"launch_agents", "LaunchAgents directory not present"},
    };
    for (const auto& [task, text] : rows) {
        EXPECT_EQ(runner.run(task, true).outcome, MaintenanceOutcome::unchanged(text)) << task;
        EXPECT_EQ(runner.run(task, false).outcome, MaintenanceOutcome::unchanged(text)) << task;
    }
    // Empty folders: nothing to do.
    for (const char* folder : {"Saved Application State", "Application Support/com.apple.sharedfilelist", "Preferences", "LaunchAgents"})
        w.f.homeTree.folder(std::string("Library/") + folder);
    // Only scans are checked here. Each message names the task's own test (age, health, validity)
    // rather than saying the folder is missing.
    const std::vector<std::pair<std::string, std::string>> empty = {
        {"saved_state", "No saved states older than 30 days"},
        {"shared_file_lists", "Shared file lists all healthy"},
        {"broken_configs", "All preference files valid"},
        {"launch_agents", "Launch Agents all healthy"},
    };
    for (const auto& [task, text] : empty) EXPECT_EQ(runner.run(task, true).outcome, MaintenanceOutcome::unchanged(text)) << task;
}

// Four entries and one candidate. The visible .savedState folder aged 31 days passes the 30-day
// cut. The 29-day one does not. The hidden entry and the .txt file are not taken, although they
// are 90 days old.
TEST_F(FileRepairs, SavedStatesOlderThanThirtyDaysNeedTheReviewToGo) {
    auto& tree = w.f.homeTree;
    tree.file("Library/Saved Application State/org.old.savedState/window_1.data", "w");
    tree.file("Library/Saved Application State/org.young.savedState/window_1.data", "w");
    tree.file("Library/Saved Application State/.org.hidden.savedState", "h");
    tree.file("Library/Saved Application State/notes.txt", "n");
    // The folders are backdated only after their window files are written, because writing inside
    // a folder updates the folder's own modification time. The age that counts is the folder's,
    // not the file's.
    const auto old = aged(lib("Saved Application State/org.old.savedState"), 31 * 24h);
    const auto young = aged(lib("Saved Application State/org.young.savedState"), 29 * 24h);
    aged(lib("Saved Application State/.org.hidden.savedState"), 90 * 24h);
    aged(lib("Saved Application State/notes.txt"), 90 * 24h);
    auto runner = w.runner();

    const auto scan = runner.run("saved_state", true);
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("Would remove 1 old saved state(s)"));
    EXPECT_EQ(scan.output, std::vector<std::string>{old});

    // No review, a review that misses the candidate: refused, nothing touched.
    for (const auto& reviewed : {std::optional<std::set<std::string>>(), std::optional<std::set<std::string>>(std::set<std::string>{young})}) {
        // Both a missing review and one that does not hold the planned candidate are refused with
        // the same stale-review message. An apply needs every planned path to be in the review.
        const auto refused = runner.run("saved_state", false, reviewed);
        EXPECT_EQ(refused.outcome, MaintenanceOutcome::failed("The files changed after review. Scan and review this task again."));
        EXPECT_TRUE(FileSystem::exists(old));
    }
    // A review that holds more than the plan is fine.
    const auto applied = runner.run("saved_state", false, std::set<std::string>{old, young, "/elsewhere"});
    // Extra reviewed paths (the young state, a path outside the home) are ignored. Only the plan's
    // items are removed, so the young state stays.
    EXPECT_EQ(applied.outcome, MaintenanceOutcome::applied("Removed 1 old saved state(s)"));
    EXPECT_EQ(applied.output, std::vector<std::string>{old});
    EXPECT_FALSE(FileSystem::exists(old));
    EXPECT_TRUE(FileSystem::exists(young));
    // The Trash keeps the item under its last path component.
    EXPECT_EQ(trashedNames(w.f), std::set<std::string>{"org.old.savedState"});

    // The deleter logged the item under the task's action; the runner logged each run.
    size_t itemEntries = 0;
    // The deleter writes one entry per removed item. It carries the task's action name and the
    // Trash location, so that entry alone is enough to put the item back.
    for (const auto& e : w.f.entries())
        if (e.path == old) {
            ++itemEntries;
            EXPECT_EQ(e.action, "optimize.saved_state");
            EXPECT_EQ(e.outcome, OperationLog::Outcome::success);
            EXPECT_TRUE(e.trashedPath.has_value());
        }
    EXPECT_EQ(itemEntries, 1u);
    // Run entries follow call order: the scan, the two refused applies and then the successful
    // apply.
    const auto runs = w.runEntries();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].outcome, OperationLog::Outcome::dryRun);
    EXPECT_EQ(runs[1].outcome, OperationLog::Outcome::failed);
    EXPECT_EQ(runs[3].outcome, OperationLog::Outcome::success);

    // After the apply the only remaining state is younger than 30 days, so a new scan is
    // unchanged.
    EXPECT_EQ(runner.run("saved_state", true).outcome, MaintenanceOutcome::unchanged("No saved states older than 30 days"));
}

// Plain .savedState files count as well as folders. Exclusions are applied before counting, so
// both the number in the message and the output follow the plan, not the files on disk.
TEST_F(FileRepairs, ThePlanDecidesWhatIsReported) {
    for (const char* name : {"a", "b", "c"})
        aged(w.f.homeTree.file(std::string("Library/Saved Application State/") + name + ".savedState", "x"), 40 * 24h);
    // The user excluded one of them: the plan keeps two.
    w.f.exclusions.add(lib("Saved Application State/b.savedState"));
    auto runner = w.runner();
    const auto scan = runner.run("saved_state", true);
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("Would remove 2 old saved state(s)"));
    EXPECT_EQ(asSet(scan.output), (std::set<std::string>{lib("Saved Application State/a.savedState"),
                                                         lib("Saved Application State/c.savedState")}));
    // With every candidate excluded, the message says "removable". This tells it apart from the
    // message for a folder that holds no old states at all.
    w.f.exclusions.add(lib("Saved Application State/a.savedState"));
    w.f.exclusions.add(lib("Saved Application State/c.savedState"));
    EXPECT_EQ(runner.run("saved_state", true).outcome,
              MaintenanceOutcome::unchanged("No removable saved states older than 30 days"));
}

// Only lists that fail to parse are candidates. The damaged ApplicationRecentDocuments list is not
// reported, and notes.txt is ignored because of its extension.
TEST_F(FileRepairs, SharedFileListsThatDoNotParseAreRepaired) {
    auto& tree = w.f.homeTree;
    const std::string folder = "Library/Application Support/com.apple.sharedfilelist/";
    const auto broken = tree.file(folder + "com.apple.LSSharedFileList.FavoriteItems.sfl3", "\x01\x02 not a list {");
    const auto truncated = tree.file(folder + "com.apple.LSSharedFileList.FavoriteVolumes.sfl2", "bplist00\xd1\x01\x02");
    // Written through Python so that it is a real binary property list, including a UID value. It
    // parses, so it counts as healthy.
    test::writeWithPython(json{{"items", json::array({test::uid(1)})}}, tree.path(folder + "valid.sfl3"));
    tree.file(folder + "com.apple.LSSharedFileList.ApplicationRecentDocuments.sfl3", "\x01 damaged");
    tree.file(folder + "notes.txt", "\x01 damaged");
    auto runner = w.runner();
    const auto scan = runner.run("shared_file_lists", true);
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("Would repair 2 corrupted shared file list(s)"));
    EXPECT_EQ(asSet(scan.output), (std::set<std::string>{broken, truncated}));
    // The apply is given exactly the scanned paths as its review.
    const auto applied = runner.run("shared_file_lists", false, asSet(scan.output));
    EXPECT_EQ(applied.outcome, MaintenanceOutcome::applied("Repaired 2 corrupted shared file list(s)"));
    // The repaired lists left the folder, so a new scan finds only the valid list.
    EXPECT_EQ(runner.run("shared_file_lists", true).outcome, MaintenanceOutcome::unchanged("Shared file lists all healthy"));
}

TEST_F(FileRepairs, BrokenPreferenceFilesSkipSystemHiddenAndFreshFiles) {
    auto& tree = w.f.homeTree;
    const std::string prefs = "Library/Preferences/";
    tree.folder("Library/Preferences");
    // A real binary plist is written and its bytes read back. The truncated copy below is then the
    // first half of a genuine file, and the size check keeps that half from being trivially short.
    test::writeWithPython(json{{"Volume", 3}, {"Name", "x"}}, tree.path(prefs + "org.example.valid.plist"));
    const std::string binary = test::readFileBytes(tree.path(prefs + "org.example.valid.plist"));
    ASSERT_GT(binary.size(), 20u);
    const auto truncated = tree.file(prefs + "org.example.truncated.plist", binary.substr(0, binary.size() / 2));
    const auto cutXML = tree.file(prefs + "org.example.cut.plist", "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    // The system-prefixed, hidden and .txt files are damaged but never reported. They are not
    // backdated, and they are still skipped in the later scan, when they are past the freshness
    // wait, so their exclusion does not depend on age.
    tree.file(prefs + "com.apple.finder.plist", "\x01 damaged");
    tree.file(prefs + ".org.example.hidden.plist", "\x01 damaged");
    tree.file(prefs + "org.example.notes.txt", "\x01 damaged");
    const auto fresh = tree.file(prefs + "org.example.fresh.plist", "\x01 damaged");
    // One hour clears the freshness wait. The fresh file, at 30 seconds, is held back as possibly
    // still being written.
    for (const auto& p : {truncated, cutXML, tree.path(prefs + "org.example.valid.plist")}) aged(p, 1h);
    aged(fresh, 30s);
    auto runner = w.runner();
    const auto scan = runner.run("broken_configs", true);
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("Would repair 2 corrupted preference file(s)"));
    EXPECT_EQ(asSet(scan.output), (std::set<std::string>{truncated, cutXML}));
    // A minute later the freshly written file is judged too.
    w.now += 2min;
    // A new runner is built from w.environment() so that it sees the clock moved two minutes on.
    // The fresh file is then about two and a half minutes old and is judged.
    auto later = MaintenanceRunner(w.f.home, w.f.deleter, w.f.log, w.environment());
    EXPECT_EQ(asSet(later.run("broken_configs", true).output), (std::set<std::string>{truncated, cutXML, fresh}));
}

// The four foreign-encoded files are valid and must parse, so only the single damaged file is
// reported.
TEST_F(FileRepairs, ValidPreferenceFilesInAnyEncodingAreNotRepaired) {
    auto& tree = w.f.homeTree;
    const std::string folder = tree.folder("Library/Preferences");
    const auto valid = test::writeForeignPreferenceFiles(folder);
    ASSERT_EQ(valid.size(), 4u);
    const auto broken = tree.file("Library/Preferences/org.example.broken.plist", "\x01 damaged");
    for (const auto& path : valid) aged(path, 1h);
    aged(broken, 1h);
    auto runner = w.runner();
    const auto scan = runner.run("broken_configs", true);
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("Would repair 1 corrupted preference file(s)"));
    EXPECT_EQ(scan.output, std::vector<std::string>{broken});
}

// A Preferences folder that is a link (the library kept on another disk) is inspected where it
// leads; the damaged file is named through the link.
TEST_F(FileRepairs, ALinkedPreferencesFolderIsInspected) {
    auto& tree = w.f.homeTree;
    // The fixture's real Preferences folder is removed so that a symlink can take its place.
    // Library is ensured to exist for the link.
    test::removeFixtureTree(tree.path("Library/Preferences"));
    tree.folder("Library");
    // The link target lives in the fixture's data tree, outside the home.
    const std::string real = w.f.data.folder("library/Preferences");
    tree.symlink("Library/Preferences", real);
    test::writeWithPython(json{{"Volume", 3}}, real + "/org.example.valid.plist");
    w.f.data.file("library/Preferences/org.example.broken.plist", "\x01 damaged");
    for (const char* name : {"valid", "broken"}) aged(real + "/org.example." + name + ".plist", 1h);
    auto runner = w.runner();
    const auto scan = runner.run("broken_configs", true);
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("Would repair 1 corrupted preference file(s)"));
    // The reported path runs through the link inside the home, not through the real folder it
    // leads to.
    EXPECT_EQ(scan.output, std::vector<std::string>{tree.path("Library/Preferences/org.example.broken.plist")});
}

TEST_F(FileRepairs, LaunchAgentsWhosePathIsGoneAreBootedOutAndTrashed) {
    auto& tree = w.f.homeTree;
    auto agent = [&](const std::string& name, const plist::Dictionary& contents) {
        return tree.file("Library/LaunchAgents/" + name, *plist::writeXML(plist::Value(contents)));
    };
    using plist::Value;
    // Candidates are agents whose absolute program path is missing, taken from Program or from the
    // first ProgramArguments entry. The others stay: a path under /Volumes, empty arguments, a
    // relative path, an existing program, a system label, a system-prefixed file name and a
    // non-.plist file.
    const auto gone = agent("org.ex.gone.plist", {{"Label", Value("org.ex.gone")},
                                                  {"Program", Value("/Applications/Gone.app/Contents/MacOS/Gone")}});
    const auto args = agent("org.ex.args.plist", {{"ProgramArguments", Value::strings({"/opt/vantrel-absent/bin/tool", "-x"})}});
    agent("org.ex.volumes.plist", {{"ProgramArguments", Value::strings({"/Volumes/External/tool"})}});
    agent("org.ex.empty.plist", {{"Label", Value("org.ex.empty")}, {"ProgramArguments", Value(plist::Array{})}});
    agent("org.ex.relative.plist", {{"Program", Value("bin/tool")}});
    agent("org.ex.present.plist", {{"Program", Value("/bin/sh")}});
    agent("org.ex.applelabel.plist", {{"Label", Value("com.apple.helper")}, {"Program", Value("/gone/tool")}});
    agent("com.apple.thing.plist", {{"Program", Value("/gone/tool")}});
    agent("org.ex.notlist.txt", {{"Program", Value("/gone/tool")}});
    auto runner = w.runner();
    const auto scan = runner.run("launch_agents", true);
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("Would remove 2 broken Launch Agent(s)"));
    EXPECT_EQ(asSet(scan.output), (std::set<std::string>{gone, args}));
    // Scanning runs no tools. The bootout happens only on apply.
    EXPECT_TRUE(w.tools.calls.empty());

    const auto applied = runner.run("launch_agents", false, asSet(scan.output));
    EXPECT_EQ(applied.outcome, MaintenanceOutcome::applied("Removed 2 broken Launch Agent(s)"));
    std::vector<std::string> expectedCalls;
    // Apply boots out each agent through launchctl, in the order of the scan output, before it
    // removes the file. The fake tool runner records each command line.
    for (const auto& path : scan.output) expectedCalls.push_back("/bin/launchctl bootout gui/501 " + path);
    EXPECT_EQ(w.tools.calls, expectedCalls);
    EXPECT_FALSE(FileSystem::exists(gone));
    EXPECT_FALSE(FileSystem::exists(args));
}

TEST_F(FileRepairs, UninspectableLaunchAgentsMakeTheRunUnavailable) {
    auto& tree = w.f.homeTree;
    // A real candidate is present, yet the next scan is unavailable, not recommended. One file
    // that cannot be inspected makes the whole run unavailable.
    tree.file("Library/LaunchAgents/org.ex.gone.plist",
              *plist::writeXML(plist::Value(plist::Dictionary{{"Program", plist::Value("/gone/x")}})));
    // The file parses but its root is an array, not a dictionary. The message is fixed and names
    // the file.
    const auto array = tree.file("Library/LaunchAgents/org.ex.array.plist",
                                 *plist::writeXML(plist::Value(plist::Array{plist::Value("x")})));
    auto runner = w.runner();
    EXPECT_EQ(runner.run("launch_agents", true).outcome,
              MaintenanceOutcome::unavailable("Couldn\u2019t inspect the launch agent at " + array));
    // The array file is removed so that only the unparsable one decides the second outcome.
    std::filesystem::remove(array);
    const auto garbage = tree.file("Library/LaunchAgents/org.ex.garbage.plist", "\x01\x02");
    const auto outcome = runner.run("launch_agents", true).outcome;
    EXPECT_EQ(outcome.kind(), K::unavailable);
    // For unparsable bytes, the detail is the path followed by ": " and the parser's own text, so
    // only the prefix is compared. rfind(..., 0) == 0 is a starts-with test.
    EXPECT_EQ(outcome.detail()->rfind("Couldn\u2019t inspect " + garbage + ": ", 0), 0u) << *outcome.detail();
}

TEST_F(FileRepairs, CancellationBeforeTheRemovalIsReported) {
    auto& tree = w.f.homeTree;
    for (const char* name : {"org.a.plist", "org.b.plist"})
        tree.file(std::string("Library/LaunchAgents/") + name,
                  *plist::writeXML(plist::Value(plist::Dictionary{{"Program", plist::Value("/gone/x")}})));
    auto runner = w.runner();
    const auto scan = runner.run("launch_agents", true);
    ASSERT_EQ(scan.output.size(), 2u);
    // Cancelled while the first agent is booted out: the second is not, and nothing is trashed.
    std::stop_source stop;
    // The fake tool runner requests the stop during the first bootout and still reports success.
    // Any stop is therefore seen after one tool call.
    w.tools.answer = [&](const std::string&, const std::vector<std::string>&) {
        stop.request_stop();
        return test::FakeTools::exit(0);
    };
    // The token is checked before each further bootout and before trashing. Result: one call, a
    // skipped outcome, and both files left in place.
    const auto first = runner.run("launch_agents", false, asSet(scan.output), stop.get_token());
    EXPECT_EQ(first.outcome, MaintenanceOutcome::skipped("Cancelled before removing Launch Agents"));
    EXPECT_EQ(w.tools.calls.size(), 1u);
    for (const auto& p : scan.output) EXPECT_TRUE(FileSystem::exists(p));
}

// The user stops once something has gone: the run says how many went, and exactly those are in the
// Trash. The exclusion list, read again before every removal, is where the stop is triggered: as soon
// as a state has left its place, the next check requests the stop.
TEST_F(FileRepairs, AStopMidwayReportsWhatWasRemovedSoFar) {
    std::vector<std::string> states;
    for (const char* name : {"org.a.savedState", "org.b.savedState", "org.c.savedState", "org.d.savedState"})
        states.push_back(aged(w.f.homeTree.file(std::string("Library/Saved Application State/") + name, "w"), 40 * 24h));
    std::stop_source stop;
    // The first provider is called before every removal. It returns no exclusions and is used only
    // as a hook to request the stop.
    const PathProtection protection(
        w.f.home,
        [&] {
            // Each call checks all four states. The first call after any removal requests the
            // stop, so at least one state is already gone when it fires.
            for (const auto& state : states)
                if (!FileSystem::exists(state)) stop.request_stop();
            return std::vector<std::string>{};
        },
        [] { return std::vector<std::string>{}; });
    // The deleter is built on this protection but shares the fixture's log and Trash location, so
    // its entries and moved files show up in w.f.entries() and trashedNames.
    const SafeFileDeleter deleter(Trash(w.f.home, Trash::currentUserID()), protection, w.f.log);
    MaintenanceRunner runner(w.f.home, deleter, w.f.log, w.environment());

    const auto scan = runner.run("saved_state", true);
    ASSERT_EQ(asSet(scan.output), asSet(states));
    const auto stopped = runner.run("saved_state", false, asSet(scan.output), stop.get_token());
    // The removed states are counted from disk instead of assumed, because the test fixes only
    // that the stop comes after the first removal and before the last.
    std::set<std::string> gone, goneNames;
    for (const auto& state : states)
        if (!FileSystem::exists(state)) gone.insert(state), goneNames.insert(PathText::lastComponent(state));
    // At least one, but not all four, must be gone for the check on the stopped message to mean
    // anything.
    ASSERT_GE(gone.size(), 1u);
    ASSERT_LT(gone.size(), states.size()) << "the stop came too late to leave anything";
    // The skipped message counts only the states actually removed. Here two would give "Stopped
    // after removing 2 saved state(s)".
    EXPECT_EQ(stopped.outcome,
              MaintenanceOutcome::skipped("Stopped after removing " + std::to_string(gone.size()) + " saved state(s)"));
    EXPECT_EQ(trashedNames(w.f), goneNames);
    size_t moved = 0;
    // Each removed state must have exactly one success entry under the task's action.
    for (const auto& e : w.f.entries())
        if (gone.count(e.path) && e.outcome == OperationLog::Outcome::success && e.action == "optimize.saved_state") ++moved;
    EXPECT_EQ(moved, gone.size());
}

// An item that becomes protected while the apply runs (here: as soon as the first of two reviewed
// items has gone, the other is excluded) is set aside by the deleter's last check; the first is in
// the Trash, the other stays, and the user is told to scan again.
TEST_F(FileRepairs, ItemsThatBecameProtectedDuringTheApplyStayAndAskForANewScan) {
    const struct {
        const char* task;
        const char* folder;
        const char* extension;
        const char* content;  // none: a Launch Agent whose program is gone
        const char* message;
    } rows[] = {
        {"saved_state", "Saved Application State", ".savedState", "w", "Some saved states became protected; scan again"},
        {"broken_configs", "Preferences", ".plist", "\x01 damaged", "Some preferences became protected; scan again"},
        {"shared_file_lists", "Application Support/com.apple.sharedfilelist", ".sfl3", "\x01 damaged",
         "Some shared file lists became protected; scan again"},
        {"launch_agents", "LaunchAgents", ".plist", nullptr, "Some Launch Agents became protected; scan again"},
    };
    for (const auto& row : rows) {
        // A fresh fixture for each task, so the Trash, the log and the items of one row cannot
        // affect the next.
        test::RunnerFixture fresh;
        fresh.now = std::chrono::system_clock::now();
        // Content for the launch_agents row: a dictionary whose absolute program path is missing,
        // which makes the file a candidate.
        const std::string agent =
            *plist::writeXML(plist::Value(plist::Dictionary{{"Program", plist::Value("/gone/program")}}));
        std::vector<std::string> items;
        for (const char* name : {"org.first", "org.second"}) {
            const auto path = fresh.f.homeTree.file(std::string("Library/") + row.folder + "/" + name + row.extension,
                                                    row.content ? row.content : agent);
            // Backdated 40 days. This passes the 30-day cut for saved states and the freshness
            // wait for preferences, and it is harmless for the other tasks.
            test::setModificationTime(path, fresh.now - 40 * 24h);
            items.push_back(path);
        }
        const PathProtection protection(
            fresh.f.home,
            [&items] {
                std::vector<std::string> excluded;
                const bool oneGone = !FileSystem::exists(items[0]) || !FileSystem::exists(items[1]);
                if (oneGone)
                    for (const auto& item : items)
                        if (FileSystem::exists(item)) excluded.push_back(item);
                return excluded;
            },
            [] { return std::vector<std::string>{}; });
        const SafeFileDeleter deleter(Trash(fresh.f.home, Trash::currentUserID()), protection, fresh.f.log);
        MaintenanceRunner runner(fresh.f.home, deleter, fresh.f.log, fresh.environment());

        const auto scan = runner.run(row.task, true);
        // Both items must be candidates, or the row would not test a change made during the apply.
        ASSERT_EQ(asSet(scan.output), asSet(items)) << row.task;
        const auto applied = runner.run(row.task, false, asSet(scan.output));
        // The apply reports skipped with the task's "scan again" message, not applied or failed.
        EXPECT_EQ(applied.outcome, MaintenanceOutcome::skipped(row.message)) << row.task;
        std::set<std::string> stayed, goneNames;
        for (const auto& item : items) {
            if (FileSystem::exists(item)) stayed.insert(item);
            else goneNames.insert(PathText::lastComponent(item));
        }
        // Exactly one item moved and one stayed. Which of the two moved is left open, since it
        // depends on the plan's order.
        EXPECT_EQ(stayed.size(), 1u) << row.task;
        EXPECT_EQ(trashedNames(fresh.f), goneNames) << row.task;
        size_t skippedEntries = 0;
        for (const auto& e : fresh.f.entries())
            if (stayed.count(e.path) && e.outcome == OperationLog::Outcome::skipped) ++skippedEntries;
        // The item that was set aside gets exactly one skipped entry in the log.
        EXPECT_EQ(skippedEntries, 1u) << row.task;
    }
}

TEST_F(FileRepairs, AnUnusableTrashLeavesEveryFileInPlace) {
    const auto old = aged(w.f.homeTree.file("Library/Saved Application State/org.old.savedState", "state"), 40 * 24h);
    auto runner = w.runner();
    const auto scan = runner.run("saved_state", true);
    ASSERT_EQ(scan.output, std::vector<std::string>{old});
    // A file where the Trash folder should be.
    std::filesystem::remove_all(w.f.trashFolder);
    // A regular file takes the name of the Trash folder, so any move into the Trash fails.
    test::TreeBuilder(PathText::parent(w.f.trashFolder)).file(PathText::lastComponent(w.f.trashFolder), "not a folder");

    const auto result = runner.run("saved_state", false, asSet(scan.output));
    // The failure message carries both counts, removed 0 and failed 1, and the file stays where it
    // was.
    EXPECT_EQ(result.outcome, MaintenanceOutcome::failed("Removed 0, failed 1 saved state(s)"));
    EXPECT_TRUE(FileSystem::exists(old));
    bool loggedFailure = false;
    // The loop keeps the outcome of the last entry for this path, so that latest entry must be the
    // failure.
    for (const auto& e : w.f.entries())
        if (e.path == old) loggedFailure = e.outcome == OperationLog::Outcome::failed;
    EXPECT_TRUE(loggedFailure);
    // The run's own entry is failed as well.
    EXPECT_EQ(w.runEntries().back().outcome, OperationLog::Outcome::failed);
}

TEST_F(FileRepairs, UnreadableFilesAndFoldersAreReportedNotJudged) {
    auto& tree = w.f.homeTree;
    // Mode 0000 on the file, and below it on the shared file list folder, so the unprivileged
    // child can read neither.
    const auto locked = tree.file("Library/Preferences/org.example.locked.plist", "\x01 damaged", 0000);
    aged(locked, 1h);
    const auto lists = tree.folder("Library/Application Support/com.apple.sharedfilelist", 0000);
    // The home must be reachable for the unprivileged user.
    for (const char* f : {"", "Library", "Library/Preferences", "Library/Application Support"})
        tree.chmod(f, 0755);
    // Copied into locals so the lambda run in the child does not depend on the fixture's state.
    const std::string home = w.f.home;
    // The child logs to its own file under the fixture root, separate from the fixture's log.
    const std::string logPath = w.f.root / "child-logs/operations.log";
    // Each scan's kind and detail go out as one "kind|detail" line, and the test reads them back
    // from the child's output.
    auto r = test::runUnprivileged([&] {
        test::PlainDeleter plain(home, logPath);
        MaintenanceRunner::Environment env = w.environment();
        MaintenanceRunner runner(home, plain.deleter, plain.log, env);
        std::string out;
        for (const char* task : {"broken_configs", "shared_file_lists"}) {
            const auto o = runner.run(task, true).outcome;
            out += std::string(MaintenanceOutcome::name(o.kind())) + "|" + o.detail().value_or("") + "\n";
        }
        return out;
    });
    ASSERT_TRUE(r.completed) << r.output;
    const auto lines = r.output;
    // The damaged but unreadable preference file is no candidate, and the run says why it is incomplete.
    EXPECT_NE(lines.find("unavailable|Couldn\u2019t read " + locked + ": "), std::string::npos) << lines;
    // The damaged preference file cannot be read, so it is not a candidate, and the run is
    // unavailable. The shared file list folder cannot be listed, which gives the inspect message.
    // Both details end in the system's error text, so only the prefix is searched.
    EXPECT_NE(lines.find("unavailable|Couldn\u2019t inspect " + lists + ": "), std::string::npos) << lines;
}

TEST(MaintenanceRound, ScanAllThenApplyTheReviewedFileRepairs) {
    test::RunnerFixture w;
    w.now = std::chrono::system_clock::now();
    auto& tree = w.f.homeTree;
    // Same as FileRepairs::aged, on a plain TEST without that fixture.
    auto age = [&](const std::string& p, std::chrono::system_clock::duration d) {
        test::setModificationTime(p, w.now - d);
        return p;
    };
    std::set<std::string> expected;
    // The folder is backdated after its file is written, as with saved states above. 45 days
    // clears the 30-day cut, while the 1-day state stays.
    tree.file("Library/Saved Application State/org.old.savedState/data", "s");
    expected.insert(age(tree.path("Library/Saved Application State/org.old.savedState"), 45 * 24h));
    age(tree.file("Library/Saved Application State/org.new.savedState", "s"), 1 * 24h);
    // Not backdated: this list is reported without any wait on its age.
    expected.insert(tree.file("Library/Application Support/com.apple.sharedfilelist/broken.sfl2", "\x01 nope"));
    // Two hours clears the freshness wait on preferences. The valid file written next has the same
    // age but is kept.
    expected.insert(age(tree.file("Library/Preferences/org.example.broken.plist", "\x01 nope"), 2h));
    test::writeWithPython(json{{"ok", true}}, tree.path("Library/Preferences/org.example.fine.plist"));
    age(tree.path("Library/Preferences/org.example.fine.plist"), 2h);
    expected.insert(tree.file("Library/LaunchAgents/org.example.gone.plist",
                              *plist::writeXML(plist::Value(plist::Dictionary{{"Program", plist::Value("/nowhere/x")}}))));
    // The real process runner: none of the system tools exists here.
    auto env = w.environment();
    // The real process runner. Tool calls therefore go to the real system rather than the fake,
    // which matters for the tool-based tasks in the full scan.
    env.runProcess = ProcessRunner::blockingRunner();
    MaintenanceRunner runner(w.f.home, w.f.deleter, w.f.log, env);

    std::vector<std::string> all;
    for (const auto& t : MaintenanceCatalog::tasks()) all.push_back(t.id);
    // Every task in the catalog is scanned in one call. The result is keyed by task id.
    const auto scan = runner.run(all, true);
    ASSERT_EQ(scan.size(), 10u);
    // A scan must never apply anything, whatever a task's outcome is.
    for (const auto& [id, result] : scan) EXPECT_NE(result.outcome.kind(), K::applied) << id;
    std::set<std::string> reported;
    for (const char* task : {"saved_state", "shared_file_lists", "broken_configs", "launch_agents"}) {
        EXPECT_EQ(scan.at(task).outcome.kind(), K::recommended) << task;
        EXPECT_EQ(scan.at(task).output.size(), 1u) << task;
        for (const auto& p : scan.at(task).output) reported.insert(p);
    }
    EXPECT_EQ(reported, expected);
    // With no privacy archive in the fixture home, this task is unavailable, not recommended or
    // unchanged.
    EXPECT_EQ(scan.at("network_privacy").outcome.kind(), K::unavailable);

    for (const char* task : {"saved_state", "shared_file_lists", "broken_configs", "launch_agents"}) {
        const auto applied = runner.run(task, false, asSet(scan.at(task).output));
        EXPECT_EQ(applied.outcome.kind(), K::applied) << task << ": " << applied.outcome.detail().value_or("");
    }
    std::set<std::string> expectedNames;
    for (const auto& p : expected) {
        EXPECT_FALSE(FileSystem::exists(p)) << p;
        expectedNames.insert(PathText::lastComponent(p));
    }
    EXPECT_EQ(trashedNames(w.f), expectedNames);
    EXPECT_TRUE(FileSystem::exists(tree.path("Library/Saved Application State/org.new.savedState")));
    EXPECT_TRUE(FileSystem::exists(tree.path("Library/Preferences/org.example.fine.plist")));

    const auto entries = w.f.entries();
    // 10 scan runs plus 4 apply runs give 14 run entries. Each trashed item adds one more, giving
    // 18 in total for the four expected paths.
    EXPECT_EQ(entries.size(), 10u + 4u + expected.size());
    EXPECT_EQ(w.runEntries().size(), 14u);
    // The log's chain check passes after all 18 entries.
    EXPECT_TRUE(w.f.log.verifyChain().isIntact());
}

}  // namespace
}  // namespace vantrel
