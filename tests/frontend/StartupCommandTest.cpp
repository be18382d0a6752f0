// `vantrel startup` end to end on a fixture home: the user's agents are listed, `stop` leaves files
// alone, and --remove with --apply moves the chosen agent to the Trash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/AppBundleFixture.hpp"
#include "frontend/TrashRoundTrip.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST(StartupProgram, ListsStopsAndRemovesUserAgents) {
    test::FixtureHome home("vantrel-startup-home");
    home.tree().folder("Library/LaunchAgents");
    const std::string sync = home / "Library/LaunchAgents/com.example.sync.plist";
    // This plist uses the default format and the one below uses binary, so both encodings must be
    // read.
    test::writePythonPlist(sync, {{"Label", "com.example.sync"}, {"ProgramArguments", {"/Applications/Sync.app/Contents/MacOS/Sync"}}});
    // A com.apple label: the listing marks it protected and `stop` refuses it further down.
    test::writePythonPlist(home / "Library/LaunchAgents/com.apple.mimic.plist", {{"Label", "com.apple.mimic"}}, test::PlistFormat::binary);

    const auto listed = home.run(VANTREL_FRONTEND_PATH, {"startup", "--json"}, {{"NO_COLOR", "1"}});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto items = nlohmann::json::parse(listed.out).at("items");
    ASSERT_EQ(items.size(), 2u);
    // Here the items come in label order, com.apple.mimic before com.example.sync.
    EXPECT_EQ(items[0].at("label"), "com.apple.mimic");
    EXPECT_EQ(items[0].at("isProtected"), true);
    EXPECT_EQ(items[1].at("label"), "com.example.sync");
    EXPECT_EQ(items[1].at("scope"), "For You");
    EXPECT_EQ(items[1].at("owningAppName"), "Sync");
    // owningAppName is Sync, the .app in the program path; programMissing is expected because
    // /Applications/Sync.app is not expected to exist on the test machine.
    EXPECT_EQ(items[1].at("programMissing"), true);

    const auto stopped = home.run(VANTREL_FRONTEND_PATH, {"startup", "stop", "com.example.sync"}, {{"NO_COLOR", "1"}});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    // `stop` leaves the plist file in place.
    EXPECT_TRUE(fs::exists(sync));
    // Two of the user's agents with one label: both are stopped and one JSON document names both.
    const std::string twin = home / "Library/LaunchAgents/com.example.sync.copy.plist";
    // A second file with the same Label, using Program instead of ProgramArguments.
    test::writePythonPlist(twin, {{"Label", "com.example.sync"}, {"Program", "/usr/bin/true"}});
    const auto both = home.run(VANTREL_FRONTEND_PATH, {"startup", "stop", "com.example.sync", "--json"});
    ASSERT_EQ(both.status, 0) << both.err;
    const auto stoppedBoth = nlohmann::json::parse(both.out).at("stopped");
    ASSERT_EQ(stoppedBoth.size(), 2u) << both.out;
    // Compared as sets, so the order of the two stopped records does not matter.
    EXPECT_EQ(std::set<std::string>({stoppedBoth[0].at("url"), stoppedBoth[1].at("url")}), std::set<std::string>({sync, twin}));
    // With the twin gone, one agent has the label again, so --remove below concerns a single file.
    fs::remove(twin);
    const auto refused = home.run(VANTREL_FRONTEND_PATH, {"startup", "stop", "com.apple.mimic"}, {{"NO_COLOR", "1"}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("protected"));

    const auto shown = home.run(VANTREL_FRONTEND_PATH, {"startup", "--remove", "com.example.sync"}, {{"NO_COLOR", "1"}});
    EXPECT_EQ(shown.status, 0) << shown.err;
    // Without --apply, --remove only shows what it would do and the file stays.
    EXPECT_TRUE(fs::exists(sync));
    // Built before the removing run with sync as the one path to follow; expectTrashed and
    // expectPutBack check that path afterwards for the startup action.
    const test::TrashRoundTrip roundTrip(home, {sync});
    const auto removed = home.run(VANTREL_FRONTEND_PATH, {"startup", "--remove", "com.example.sync", "--apply", "--yes"},
                                  {{"NO_COLOR", "1"}});
    EXPECT_EQ(removed.status, 0) << removed.err;
    roundTrip.expectTrashed("startup");
    // The protected agent is untouched by the removal.
    EXPECT_TRUE(fs::exists(home / "Library/LaunchAgents/com.apple.mimic.plist"));
    // The session identifier comes from the output of the removing run.
    roundTrip.expectPutBack(test::sessionFrom(removed.out), "startup");
}

// A Linux desktop's items: `stop` moves the user's autostart entry and the user unit's link to the
// Trash, `putback` with the printed session brings each back, and a system entry is hidden for the
// user instead. XDG_CONFIG_DIRS and the runtime folder point into the fixture.
TEST(StartupProgram, StopAndPutBackRoundTripForAutostartEntriesAndUserUnits) {
    test::FixtureHome home("vantrel-startup-linux-home");
    // The fixture home's Library folder is removed, so only the Linux locations below hold startup
    // items.
    fs::remove_all(home / "Library");
    auto& t = home.tree();
    const std::string entry = t.file(".config/autostart/org.example.Notes.desktop",
                                     "[Desktop Entry]\nType=Application\nName=Notes\nExec=/opt/notes/notes --background\n");
    t.file(".config/systemd/user/sync.service", "[Unit]\nDescription=File sync\n[Service]\nExecStart=/usr/bin/true\n");
    // The relative target ../sync.service is checked at the end to survive the trip through the
    // Trash.
    const std::string link = t.symlink(".config/systemd/user/default.target.wants/sync.service", "../sync.service");
    // ../xdg lies beside the home and is the folder XDG_CONFIG_DIRS names below, so this entry
    // counts as a system entry for All Users.
    const std::string system = t.file("../xdg/autostart/org.example.Updates.desktop",
                                      "[Desktop Entry]\nType=Application\nName=Updates\nExec=/usr/bin/true\n");
    const std::map<std::string, std::string> env = {
        {"NO_COLOR", "1"}, {"XDG_CONFIG_DIRS", home / "../xdg"}, {"XDG_RUNTIME_DIR", home / "../run"}, {"XDG_CURRENT_DESKTOP", ""}};
    auto vantrel = [&](const std::vector<std::string>& arguments) { return home.run(VANTREL_FRONTEND_PATH, arguments, env); };

    const auto listed = vantrel({"startup", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::map<std::string, nlohmann::json> byLabel;
    const auto listedDocument = nlohmann::json::parse(listed.out);
    for (const auto& item : listedDocument.at("items")) byLabel[item.at("label").get<std::string>()] = item;
    // Only these three labels are required; other items may be listed as well.
    ASSERT_TRUE(byLabel.count("org.example.Notes") && byLabel.count("sync.service") && byLabel.count("org.example.Updates"))
        << listed.out;
    EXPECT_EQ(byLabel["org.example.Notes"].at("origin"), "autostartEntry");
    EXPECT_EQ(byLabel["org.example.Notes"].at("programMissing"), true);
    EXPECT_EQ(byLabel["sync.service"].at("origin"), "userUnit");
    EXPECT_EQ(byLabel["sync.service"].at("scope"), "For You");
    // displayName comes from the unit's Description= line.
    EXPECT_EQ(byLabel["sync.service"].at("displayName"), "File sync");
    EXPECT_EQ(byLabel["org.example.Updates"].at("scope"), "All Users");

    // For the unit the path is the default.target.wants link, not the unit file, so stopping moves
    // only the link.
    for (const auto& [label, path] : std::vector<std::pair<std::string, std::string>>{{"org.example.Notes", entry},
                                                                                      {"sync.service", link}}) {
        const auto stopped = vantrel({"startup", "stop", label, "--json"});
        ASSERT_EQ(stopped.status, 0) << stopped.err;
        const auto record = nlohmann::json::parse(stopped.out).at("stopped").at(0);
        EXPECT_EQ(record.at("url"), path);
        // symlink_status tests the entry itself, so a link counts as present even when its target
        // would not resolve.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
        const auto again = vantrel({"startup", "--json"});
        // The label is searched with its quotes, so a longer label that contains it does not count
        // as a match.
        EXPECT_EQ(again.out.find("\"" + label + "\""), std::string::npos) << label;

        // The session printed by `stop` is the one `putback` receives.
        const auto back = vantrel({"putback", record.at("sessionID").get<std::string>()});
        ASSERT_EQ(back.status, 0) << back.out << back.err;
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
        EXPECT_NE(vantrel({"startup", "--json"}).out.find("\"" + label + "\""), std::string::npos) << label;
    }
    // The link comes back with its relative target text unchanged.
    EXPECT_EQ(fs::read_symlink(link), "../sync.service");

    const auto hidden = vantrel({"startup", "stop", "org.example.Updates"});
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    // A system entry is not moved; the output names a file of the same name in the user's own
    // autostart folder instead.
    EXPECT_THAT(hidden.out, HasSubstr(home / ".config/autostart/org.example.Updates.desktop"));
    // The system file itself stays, yet the next listing no longer shows the label.
    EXPECT_TRUE(fs::exists(system));
    EXPECT_EQ(vantrel({"startup", "--json"}).out.find("org.example.Updates"), std::string::npos);
}

// `vantrel startup` on a Linux home names the program the service manager really starts: a unit whose
// first ExecStart= text is no file (escaped, a specifier, replaced later in the file or by a drop-in)
// is not marked "[program missing]", while one whose program is gone still is. The home has the
// Library that earlier versions left on Linux homes, holding only our own log.
TEST(StartupProgram, UnitsAreJudgedByTheProgramTheServiceManagerStarts) {
    test::FixtureHome home("vantrel-startup-units-home");
    fs::remove_all(home / "Library");
    auto& t = home.tree();
    // Recreates Library holding only an operations log, so that leftover folder must not disturb
    // the Linux listing.
    t.file("Library/Logs/Vantrel/operations.log", "{}\n");
    // The space in "My App" is what the escaped and quoted units below must handle; mode 0755
    // makes both scripts executable.
    t.file("My App/run", "#!/bin/sh\n", 0755);
    t.file("bin/tool", "#!/bin/sh\n", 0755);
    // Expected programs: escaped uses a leading - and \x20 for the space, with an argument after
    // it; quoted wraps the path in quotes; %h stands for the home folder; in reset an empty
    // ExecStart= drops /opt/gone/old so /usr/bin/true counts; dropin's override.conf does the
    // same; gonelater's reset leaves a missing program.
    const std::map<std::string, std::string> units = {
        {"escaped.service", "[Service]\nExecStart=-" + home.path() + "/My\\x20App/run --quiet\n"},
        {"quoted.service", "[Service]\nExecStart=\"" + home.path() + "/My App/run\"\n"},
        {"home.service", "[Service]\nExecStart=%h/bin/tool\n"},
        {"reset.service", "[Service]\nExecStart=/opt/gone/old\nExecStart=\nExecStart=/usr/bin/true\n"},
        {"dropin.service", "[Service]\nExecStart=/opt/gone/old\n"},
        {"gone.service", "[Service]\nExecStart=/opt/gone/bin/daemon\n"},
        {"gonelater.service", "[Service]\nExecStart=/usr/bin/true\nExecStart=\nExecStart=/opt/gone/bin/later\n"},
    };
    for (const auto& [name, text] : units) {
        t.file(".config/systemd/user/" + name, text);
        // Each unit gets a link in default.target.wants, as the earlier test's sync.service did.
        t.symlink(".config/systemd/user/default.target.wants/" + name, "../" + name);
    }
    t.file(".config/systemd/user/dropin.service.d/override.conf", "[Service]\nExecStart=\nExecStart=/usr/bin/true\n");
    const std::map<std::string, std::string> env = {
        {"NO_COLOR", "1"},
        {"TMPDIR", home / "../tmp"},
        {"XDG_CONFIG_DIRS", home / "../xdg"},
        {"XDG_DATA_DIRS", home / "../share"},
        {"XDG_RUNTIME_DIR", home / "../run"},
        {"XDG_CURRENT_DESKTOP", ""},
    };
    // TMPDIR points here, so the folder has to exist before any run.
    fs::create_directories(home / "../tmp");
    const std::string fixture = fs::path(home.path()).parent_path().string() + "/";
    // Every HOME, XDG_ or TMPDIR value in the environment home.environment builds must be empty or
    // lie inside the fixture's parent folder, so no run reads the real user's configuration.
    for (const auto& [name, value] : home.environment(env))
        if (name == "HOME" || name.starts_with("XDG_") || name == "TMPDIR")
            ASSERT_TRUE(value.empty() || value.starts_with(fixture)) << name << "=" << value;

    const auto listed = home.run(VANTREL_FRONTEND_PATH, {"startup", "--json"}, env);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::map<std::string, nlohmann::json> byLabel;
    const auto document = nlohmann::json::parse(listed.out);
    for (const auto& item : document.at("items")) byLabel[item.at("label").get<std::string>()] = item;
    const std::map<std::string, std::pair<std::string, bool>> expected = {
        {"escaped.service", {home / "My App/run", false}},
        {"quoted.service", {home / "My App/run", false}},
        {"home.service", {home / "bin/tool", false}},
        {"reset.service", {"/usr/bin/true", false}},
        {"dropin.service", {"/usr/bin/true", false}},
        {"gone.service", {"/opt/gone/bin/daemon", true}},
        {"gonelater.service", {"/opt/gone/bin/later", true}},
    };
    for (const auto& [label, want] : expected) {
        ASSERT_TRUE(byLabel.count(label)) << label << "\n" << listed.out;
        // value() gives an empty string when "program" is absent, so a missing key fails the
        // comparison instead of throwing.
        EXPECT_EQ(byLabel[label].value("program", std::string()), want.first) << label;
        EXPECT_EQ(byLabel[label].at("programMissing"), want.second) << label;
    }

    const auto shown = home.run(VANTREL_FRONTEND_PATH, {"startup"}, env);
    ASSERT_EQ(shown.status, 0) << shown.err;
    for (const auto& [label, want] : expected) {
        // In the text listing each label follows a tab, which finds the label's own line.
        const auto at = shown.out.find("\t" + label);
        ASSERT_NE(at, std::string::npos) << label << "\n" << shown.out;
        const std::string line = shown.out.substr(at, shown.out.find('\n', at) - at);
        // "[program missing]" must appear exactly for the two units whose final program is gone.
        EXPECT_EQ(line.find("[program missing]") != std::string::npos, want.second) << line;
    }
}

}  // namespace
}  // namespace vantrel
