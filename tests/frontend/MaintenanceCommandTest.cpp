// `vantrel maintenance` end to end: the built program on a fixture home scans all ten tasks without
// changing anything, applies only with --apply (and --yes without a terminal), moves exactly the
// files its scan showed to the Trash, and keeps the log's chain intact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/OperationLog.hpp"
#include "frontend/FrontendHarness.hpp"
#include "support/FileDates.hpp"
#include "support/FixtureHome.hpp"
#include "support/ForeignPropertyLists.hpp"
#include "support/TrashContents.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Fixture home with three findings: a saved-state folder 40 days old, a saved-state file 2 days
// old, and a Launch Agent whose Program is "/nowhere/agent". The tests expect only the old folder
// and that agent to be reported.
struct MaintenanceHome {
    test::FixtureHome home{"vantrel-care-home"};
    std::string oldState, youngState, brokenAgent;

    MaintenanceHome() {
        auto& t = home.tree();
        oldState = t.file("Library/Saved Application State/org.example.old.savedState/windows.plist", "w");
        // The file call returns the path of windows.plist, so the parent is taken. The scan's
        // output and the Trash then name the .savedState folder, not the file inside it.
        oldState = fs::path(oldState).parent_path().string();
        youngState = t.file("Library/Saved Application State/org.example.young.savedState", "w");
        const auto now = std::chrono::system_clock::now();
        // The dates are set after the files are written. Writing windows.plist into the folder
        // would otherwise reset the folder's modification time to now.
        test::setModificationTime(oldState, now - std::chrono::hours(24 * 40));
        test::setModificationTime(youngState, now - std::chrono::hours(24 * 2));
        brokenAgent = t.file("Library/LaunchAgents/org.example.gone.plist",
                             *plist::writeXML(plist::Value(plist::Dictionary{{"Program", plist::Value("/nowhere/agent")}})));
    }

    // NO_COLOR=1 keeps the text output free of colour codes, so the exact substring and equality
    // checks on stdout and stderr can match.
    test::ProgramResult vantrel(const std::vector<std::string>& arguments) const {
        return home.run(VANTREL_FRONTEND_PATH, arguments, {{"NO_COLOR", "1"}});
    }

    // This is a linear search by "id". On a miss it records a non-fatal failure and returns a
    // static null value. Being static, the returned reference stays valid after the call, unlike a
    // local.
    static const nlohmann::json& task(const nlohmann::json& list, const std::string& id) {
        for (const auto& t : list)
            if (t.at("id") == id) return t;
        static const nlohmann::json none;
        ADD_FAILURE() << "no task " << id;
        return none;
    }
};

TEST(MaintenanceProgram, ScansEveryTaskAndChangesNothing) {
    MaintenanceHome f;
    const auto r = f.vantrel({"maintenance", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    // A plain scan reports all ten tasks, each with an id, label, outcome and output.
    ASSERT_EQ(doc.at("scan").size(), 10u);
    // A run without --apply writes no "applied" key at all.
    EXPECT_FALSE(doc.contains("applied"));
    const auto& saved = MaintenanceHome::task(doc.at("scan"), "saved_state");
    // An outcome is an object keyed by its case name, "recommended" here, with the message under
    // "_0".
    EXPECT_EQ(saved.at("outcome"), nlohmann::json::parse(R"j({"recommended":{"_0":"Would remove 1 old saved state(s)"}})j"));
    EXPECT_EQ(saved.at("label"), "Recommended");
    // Only the 40-day-old folder is listed. The 2-day-old saved state is too recent to appear.
    EXPECT_EQ(saved.at("output"), nlohmann::json::array({f.oldState}));
    EXPECT_EQ(MaintenanceHome::task(doc.at("scan"), "launch_agents").at("output"), nlohmann::json::array({f.brokenAgent}));
    // This system has no privacy store and no register tool: said so, never a success.
    EXPECT_TRUE(MaintenanceHome::task(doc.at("scan"), "network_privacy").at("outcome").contains("unavailable"));
    EXPECT_TRUE(MaintenanceHome::task(doc.at("scan"), "launch_services").at("outcome").contains("unavailable"));
    // No task in the scan may claim to have applied anything.
    for (const auto& t : doc.at("scan")) EXPECT_FALSE(t.at("outcome").contains("applied")) << t.at("id");
    EXPECT_TRUE(fs::exists(f.oldState));
    EXPECT_TRUE(fs::exists(f.brokenAgent));

    const auto text = f.vantrel({"maintenance", "--task", "saved_state"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The text layout is the title, label and id on one line, then the message indented by two
    // spaces and each path by four.
    EXPECT_THAT(text.out, HasSubstr("App State Cleanup  Recommended  saved_state\n  Would remove 1 old saved state(s)\n    " +
                                    f.oldState + "\n"));
    // The hint goes to stderr, so stdout holds only the listing.
    EXPECT_EQ(text.err, "Nothing was changed. Run again with --apply TASK to apply a task.\n");
    // An unknown task id ends with status 2 before anything runs.
    EXPECT_EQ(f.vantrel({"maintenance", "--task", "nope"}).status, 2);
}

TEST(MaintenanceProgram, AppliesOnlyWhatItShowedAndOnlyWhenConfirmed) {
    MaintenanceHome f;
    // No terminal to ask on and no --yes: nothing happens.
    const auto refused = f.vantrel({"maintenance", "--apply", "saved_state"});
    // A refusal exits with 2, the same status as the unknown task above.
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("Run again with --yes"));
    EXPECT_TRUE(fs::exists(f.oldState));

    // The items are snapshotted before applying, so their copies in the Trash can later be
    // compared and shown to be unchanged.
    const auto oldStateBefore = test::snapshotItem(f.oldState);
    const auto agentBefore = test::snapshotItem(f.brokenAgent);
    // --apply is repeated once per task. The scan is then limited to those two tasks, as the size
    // check below shows.
    const auto r = f.vantrel({"maintenance", "--apply", "saved_state", "--apply", "launch_agents", "--yes", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc.at("scan").size(), 2u);
    ASSERT_EQ(doc.at("applied").size(), 2u);
    EXPECT_EQ(MaintenanceHome::task(doc.at("applied"), "saved_state").at("outcome"),
              nlohmann::json::parse(R"j({"applied":{"_0":"Removed 1 old saved state(s)"}})j"));
    EXPECT_EQ(MaintenanceHome::task(doc.at("applied"), "launch_agents").at("outcome"),
              nlohmann::json::parse(R"j({"applied":{"_0":"Removed 1 broken Launch Agent(s)"}})j"));
    EXPECT_FALSE(fs::exists(f.oldState));
    EXPECT_FALSE(fs::exists(f.brokenAgent));
    // The recent saved state is not part of what was shown, so it must stay.
    EXPECT_TRUE(fs::exists(f.youngState));

    // Exactly the two shown items are in the home's Trash, unchanged, each with its record.
    const auto trashed = test::readTrash(f.home.trashFolder());
    ASSERT_EQ(trashed.size(), 2u);
    ASSERT_TRUE(trashed.contains(f.oldState));
    ASSERT_TRUE(trashed.contains(f.brokenAgent));
    EXPECT_EQ(test::snapshotItem(trashed.at(f.oldState).filesPath), oldStateBefore);
    EXPECT_EQ(test::snapshotItem(trashed.at(f.brokenAgent).filesPath), agentBefore);
    // Each Trash record must carry a deletion date in the form isTrashDate accepts.
    for (const auto& [original, item] : trashed) EXPECT_TRUE(test::isTrashDate(item.deletionDate)) << original;

    // The refused run's scan, two scans, two applies, two moved items; the chain holds.
    OperationLog log(f.home.operationLogFile(), true);
    EXPECT_EQ(log.recent(100).size(), 7u);
    // The chain is checked twice, in-process here and through the separate CLI program below.
    EXPECT_TRUE(log.verifyChain().isIntact());
    const auto verify = f.home.run(VANTREL_CLI_PATH, {"log", "verify"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

// A Linux home (no Library) with something for each task that can run here: the scan recommends
// exactly those, and applying all of them succeeds, moves the reviewed files to the Trash and keeps
// the log's chain intact. The macOS-only tasks say so.
TEST(MaintenanceProgram, ALinuxHomeGetsTheLinuxTasks) {
    test::FixtureHome home("vantrel-care-linux-home");
    fs::remove_all(home / "Library");
    auto& t = home.tree();
    // The backdating applies only to broken, recent and gone. The thumbnail and Viewer.desktop
    // keep their creation time.
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(2);
    // This thumbnail gives finder_cache something to recommend. After applying, the whole
    // thumbnails folder is expected gone.
    t.file(".cache/thumbnails/normal/0a.png", "png");
    // A valid entry with a MimeType gives launch_services work. Applying it must keep this file
    // and leave a mimeinfo.cache beside it.
    t.file(".local/share/applications/org.example.Viewer.desktop",
           "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\nMimeType=text/x-vantrel;\n");
    // This content has no [Desktop Entry] group, which makes broken_configs report the file.
    const std::string broken = t.file(".local/share/applications/broken.desktop", "no entry at all");
    // This unterminated XBEL document is what shared_file_lists reports.
    const std::string recent = t.file(".local/share/recently-used.xbel", "<xbel><bookmark");
    // This autostart entry's Exec names a program that does not exist, which is what launch_agents
    // reports.
    const std::string gone = t.file(".config/autostart/gone.desktop", "[Desktop Entry]\nName=Gone\nExec=/opt/gone/gone\n");
    for (const auto& path : {broken, recent, gone}) test::setModificationTime(path, old);
    // XDG_CONFIG_DIRS is pointed at a sibling of the fixture home instead of the machine's default
    // folders.
    const std::map<std::string, std::string> env = {{"NO_COLOR", "1"}, {"XDG_CONFIG_DIRS", home / "../xdg"}};

    const auto scanned = home.run(VANTREL_FRONTEND_PATH, {"maintenance", "--json"}, env);
    ASSERT_EQ(scanned.status, 0) << scanned.err;
    const auto doc = nlohmann::json::parse(scanned.out);
    std::set<std::string> recommended;
    for (const auto& task : doc.at("scan"))
        if (task.at("outcome").contains("recommended")) recommended.insert(task.at("id").get<std::string>());
    EXPECT_EQ(recommended, (std::set<std::string>{"finder_cache", "launch_services", "broken_configs", "shared_file_lists",
                                                  "launch_agents"}));
    // These four can only run on macOS. Each must be unavailable with a reason naming macOS, not
    // silently pass.
    for (const char* task : {"saved_state", "prevent_dsstore", "legacy_overrides", "network_privacy"}) {
        const auto& outcome = MaintenanceHome::task(doc.at("scan"), task).at("outcome");
        ASSERT_TRUE(outcome.contains("unavailable")) << task;
        EXPECT_THAT(outcome.at("unavailable").at("_0").get<std::string>(), HasSubstr("macOS")) << task;
    }
    // There are no fonts in the home, so font_cache is "unchanged" rather than unavailable or
    // recommended.
    EXPECT_EQ(MaintenanceHome::task(doc.at("scan"), "font_cache").at("outcome"),
              nlohmann::json::parse(R"j({"unchanged":{"_0":"No fonts of yours to cache"}})j"));

    std::vector<std::string> arguments{"maintenance", "--yes", "--json"};
    // One --apply per recommended id, in the set's sorted order, all in a single run.
    for (const auto& id : recommended) {
        arguments.push_back("--apply");
        arguments.push_back(id);
    }
    const auto applied = home.run(VANTREL_FRONTEND_PATH, arguments, env);
    ASSERT_EQ(applied.status, 0) << applied.err;
    const auto done = nlohmann::json::parse(applied.out).at("applied");
    // Every requested task appears in "applied", with none dropped.
    ASSERT_EQ(done.size(), recommended.size());
    for (const auto& task : done) EXPECT_TRUE(task.at("outcome").contains("applied")) << task.dump();
    for (const auto& path : {broken, recent, gone, home / ".cache/thumbnails"}) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(home / ".local/share/applications/mimeinfo.cache"));
    EXPECT_TRUE(fs::exists(home / ".local/share/applications/org.example.Viewer.desktop"));

    const auto verify = home.run(VANTREL_CLI_PATH, {"log", "verify"}, env);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    const std::string exported = home / "../log.jsonl";
    ASSERT_EQ(home.run(VANTREL_CLI_PATH, {"log", "export", exported}, env).status, 0);
    std::ifstream in(exported);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The quotes make this match the whole JSON string. An id can therefore not match inside a
    // longer action name.
    for (const auto& id : recommended) EXPECT_THAT(log, HasSubstr("\"optimize." + id + "\"")) << id;
}

// A broken entry whose file name would steer the terminal: the listing shows it escaped, and JSON
// keeps the exact name even where it is not UTF-8.
TEST(MaintenanceProgram, AFoundFileWithAHostileNameIsShownEscapedAndKeptExactInJSON) {
    test::FixtureHome home("vantrel-care-hostile-home");
    fs::remove_all(home / "Library");
    // The name holds ESC [2J, the ANSI erase-display sequence, and a 0xFF byte, which is not valid
    // UTF-8.
    const std::string broken =
        home.tree().file(".local/share/applications/bad\x1b[2J\xff.desktop", "no entry at all");
    test::setModificationTime(broken, std::chrono::system_clock::now() - std::chrono::hours(2));
    const std::map<std::string, std::string> env = {{"NO_COLOR", "1"}, {"XDG_CONFIG_DIRS", home / "../xdg"}};

    const auto text = home.run(VANTREL_FRONTEND_PATH, {"maintenance", "--task", "broken_configs"}, env);
    ASSERT_EQ(text.status, 0) << text.err;
    // No raw ESC may reach stdout, or the terminal would act on it.
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    // Both bytes appear as backslash escapes, and the rest of the name stays readable.
    EXPECT_THAT(text.out, HasSubstr("/.local/share/applications/bad\\x1b[2J\\xff.desktop\n"));

    const auto json = home.run(VANTREL_FRONTEND_PATH, {"maintenance", "--task", "broken_configs", "--json"}, env);
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = nlohmann::json::parse(json.out);
    const auto& task = MaintenanceHome::task(document.at("scan"), "broken_configs");
    // "outputBytes" is expected here because the name is not valid UTF-8.
    ASSERT_TRUE(task.contains("outputBytes")) << task.dump();
    // The log's lossless form: a byte that is not UTF-8 as %XX, everything else as it is.
    EXPECT_EQ(task.at("outputBytes"),
              nlohmann::json::array({home / ".local/share/applications/bad\x1b[2J%FF.desktop"}));
    // Both runs only scanned, so the file is still there.
    EXPECT_TRUE(fs::exists(broken));
}

// Preference files saved by other programs in UTF-16, UTF-32 or with a comment first are valid:
// applying the preference repair moves only the damaged one to the Trash.
TEST(MaintenanceProgram, RepairsOnlyDamagedPreferenceFilesWhateverTheirEncoding) {
    test::FixtureHome home{"vantrel-care-prefs"};
    // The helper writes four valid files in foreign encodings and returns their paths.
    const auto valid = test::writeForeignPreferenceFiles(home.preferencesFolder());
    ASSERT_EQ(valid.size(), 4u);
    // A leading 0x01 byte followed by plain text is not any property list format.
    const auto broken = home.tree().file("Library/Preferences/org.example.broken.plist", "\x01 not a list");
    const auto hourAgo = std::chrono::system_clock::now() - std::chrono::hours(1);
    // Valid and broken files get the same age, so only their content can separate them.
    for (const auto& path : valid) test::setModificationTime(path, hourAgo);
    test::setModificationTime(broken, hourAgo);

    const auto r = home.run(VANTREL_FRONTEND_PATH, {"maintenance", "--apply", "broken_configs", "--yes", "--json"},
                            {{"NO_COLOR", "1"}});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(MaintenanceHome::task(doc.at("scan"), "broken_configs").at("output"), nlohmann::json::array({broken}));
    EXPECT_EQ(MaintenanceHome::task(doc.at("applied"), "broken_configs").at("outcome"),
              nlohmann::json::parse(R"j({"applied":{"_0":"Repaired 1 corrupted preference file(s)"}})j"));
    for (const auto& path : valid) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(broken));
    std::set<std::string> trashed;
    // Only names are compared, so the test depends on the Trash folder's layout and not on its
    // record format.
    for (const auto& e : fs::directory_iterator(home / ".local/share/Trash/files")) trashed.insert(e.path().filename().string());
    EXPECT_EQ(trashed, std::set<std::string>{"org.example.broken.plist"});
}

TEST(MaintenanceCommand, DisabledByTheAdministrator) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"maintenance"}, {"maintenance", "--apply", "saved_state", "--yes"}, {"privacy", "--json"}}) {
        // Each argument list gets a fresh setup and store, so one run's state cannot carry into
        // the next.
        test::FrontendSetup setup;
        auto store = std::make_shared<InMemoryPreferenceStore>();
        store->force("DisabledFeatures", plist::Value::strings({"optimize"}));
        setup.store = store;
        const auto r = test::runFrontend(arguments, setup);
        // A disabled feature exits with 3, prints nothing on stdout and exactly one line on
        // stderr.
        EXPECT_EQ(r.status, 3) << ::testing::PrintToString(arguments);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Maintenance is disabled by your organisation.\n");
    }
}

}  // namespace
}  // namespace vantrel
