/*
 * Tests for AppTeardown, which undoes an app's background presence before uninstall. It unloads
 * user launch agents that refer to the app, boots out login-item helpers found inside the bundle,
 * removes login items by name, unregisters the bundle with LaunchServices through `lsregister`,
 * and writes one operation-log entry summing up the result. External programs run through a
 * ScriptedRunner that records each call and returns canned outputs, and login-item calls go to a
 * StubLoginItemService. This lets each test check both the reported result and what was, or was
 * not, executed. The last tests cover the reverse-DNS rule and the System Events login-item
 * service on its own.
 */
#include "features/uninstall/AppTeardown.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/OperationLog.hpp"
#include "support/AppBundleFixture.hpp"
#include "support/DeleterFixture.hpp"

namespace vantrel {
namespace {

using nlohmann::json;

// Answers for programs by path, recording every call.
struct ScriptedRunner {
    // State sits behind a `shared_ptr` so the runner closures handed to AppTeardown and the test's
    // ScriptedRunner see the same calls and answers. The mutex guards reads and writes made
    // through the runner and `calls()`.
    struct State {
        std::mutex lock;
        std::vector<std::vector<std::string>> calls;
        std::map<std::string, ProcessRunner::Output> answers;  // by program path
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    void answer(const std::string& program, ProcessRunner::Output out) { state->answers[program] = std::move(out); }
    std::vector<std::vector<std::string>> calls() const {
        std::lock_guard guard(state->lock);
        return state->calls;
    }
    ProcessRunner::Runner runner() const {
        // The timeout argument is ignored. A program with no scripted answer is reported as having
        // exited with status 0.
        return [state = state](const std::string& path, const std::vector<std::string>& args, double) {
            std::lock_guard guard(state->lock);
            // Each recorded call is the program path followed by its arguments, the shape the
            // tests compare against.
            std::vector<std::string> call{path};
            call.insert(call.end(), args.begin(), args.end());
            state->calls.push_back(call);
            auto found = state->answers.find(path);
            if (found != state->answers.end()) return found->second;
            ProcessRunner::Output out;
            out.exitCode = 0;
            return out;
        };
    }
};

// A run that started and ended with the given exit status.
ProcessRunner::Output exited(int status) {
    ProcessRunner::Output out;
    out.exitCode = status;
    return out;
}

// A run that never started. `stderr` carries the reason, which teardown copies into its error
// text.
ProcessRunner::Output notStarted(const std::string& why) {
    ProcessRunner::Output out;
    out.launchFailed = true;
    out.stderr = why;
    return out;
}

class AppTeardownTest : public ::testing::Test {
protected:
    // The app tree lives under `data` and the fake system Library under `Library`. The four nested
    // helpers cover a normal identifier, one with an empty piece, an Apple one and one with no
    // dot. Only the first two are booted out.
    AppTeardownTest() : apps(f.root / "data"), library(f.root / "Library") {
        library.folder("LaunchAgents");
        library.folder("LaunchDaemons");
        // The registration tool is an executable stub script. Its path is what the runner sees
        // when teardown unregisters the app.
        lsregister = library.file("Tools/lsregister", "#!/bin/sh\n", 0755);
        appPath = test::makeAppBundle(apps, "Applications/Editor.app",
                                      {{"CFBundleIdentifier", "com.vendor.editor"}, {"CFBundleName", "Editor"}});
        test::makeAppBundle(apps, "Applications/Editor.app/Contents/Library/LoginItems/Launcher.app",
                            {{"CFBundleIdentifier", "com.vendor.editor.launcher"}});
        test::makeAppBundle(apps, "Applications/Editor.app/Contents/Library/LoginItems/Double.app",
                            {{"CFBundleIdentifier", "com..vendor.double"}});
        test::makeAppBundle(apps, "Applications/Editor.app/Contents/Library/LoginItems/Apple.app",
                            {{"CFBundleIdentifier", "com.apple.editorhelper"}});
        test::makeAppBundle(apps, "Applications/Editor.app/Contents/Library/LoginItems/Plain.app",
                            {{"CFBundleIdentifier", "plain"}});
        f.homeTree.folder("Library/LaunchAgents");
        app.id = app.url = appPath;
        app.name = "Editor";
        app.bundleID = "com.vendor.editor";
    }

    // Writes a launch agent into the user's own LaunchAgents folder and returns its path.
    std::string agent(const std::string& name, const json& contents) {
        const std::string path = f.home + "/Library/LaunchAgents/" + name;
        test::writePythonPlist(path, contents);
        return path;
    }

    // UID 501 fixes the launchd domain to `gui/501`. The first registration tool does not exist,
    // so the second is the one used. The copies callback answers every "other copies" question
    // with the given list.
    AppTeardown teardown(std::vector<std::string> copies = {}) {
        AppTeardown::Environment environment;
        environment.runner = runner.runner();
        environment.userID = 501;
        environment.library = library.root();
        environment.registrationTools = {f.root / "Library/Tools/missing-lsregister", lsregister};
        return AppTeardown(f.home, f.deleter, f.log, stub, [copies](const AppInventory::AppInfo&) { return copies; },
                           environment);
    }

    test::DeleterFixture f;
    test::TreeBuilder apps;
    test::TreeBuilder library;
    std::string lsregister;
    std::string appPath;
    AppInventory::AppInfo app;
    ScriptedRunner runner;
    std::shared_ptr<StubLoginItemService> stub = std::make_shared<StubLoginItemService>();
};

TEST_F(AppTeardownTest, ADryRunReportsEverythingAndChangesNothing) {
    // Agents match by file name equal to the bundle ID, by a Program inside the bundle, or by a
    // ProgramArguments entry inside it.
    const std::string byName = agent("com.vendor.editor.plist", {{"Label", "x"}});
    const std::string byProgram = agent("org.other.sync.plist", {{"Program", appPath + "/Contents/MacOS/Editor"}});
    const std::string byArgument =
        agent("net.third.agent.plist", {{"ProgramArguments", {"/usr/bin/env", appPath + "/Contents/MacOS/Editor", "-x"}}});
    agent("com.apple.editor.plist", {{"Program", appPath + "/Contents/MacOS/Editor"}});  // never unloaded
    agent("org.prefix.plist", {{"Program", appPath + "Extra/tool"}});                  // "/" must follow the bundle path
    // This agent, which mixes a Program outside the bundle with a non-string argument, is not in
    // the expected unloads.
    agent("org.mixed.plist", {{"Program", "/bin/true"}, {"ProgramArguments", {appPath, 3}}});
    // Not a `.plist`, so it is not treated as an agent.
    f.homeTree.file("Library/LaunchAgents/com.vendor.editor.txt", "x");
    // Agents and daemons in the system Library are reported as skipped and never unloaded.
    test::writePythonPlist(library.path("LaunchDaemons/com.vendor.editor.plist"), {{"Label", "com.vendor.editor"}});
    test::writePythonPlist(library.path("LaunchAgents/org.sys.agent.plist"), {{"Program", appPath}});
    auto before = test::snapshotTree(f.root.path());

    // A dry run reports what would be done as if it had succeeded, yet no program or stub call is
    // made.
    const auto result = teardown().teardown(app, true).get();
    std::vector<std::pair<std::string, bool>> unloaded = result.launchAgentsUnloaded;
    std::sort(unloaded.begin(), unloaded.end());
    std::vector<std::pair<std::string, bool>> expected{{byName, true}, {byProgram, true}, {byArgument, true}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(unloaded, expected);
    std::vector<std::string> skipped = result.systemLaunchAgentsSkipped;
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{library.path("LaunchAgents/org.sys.agent.plist"),
                                                 library.path("LaunchDaemons/com.vendor.editor.plist")}));
    // "com..vendor.double" has empty pieces but is still a dotted reverse-DNS name for the bootout.
    std::vector<std::string> helpers = result.loginItemHelpersBootedOut;
    std::sort(helpers.begin(), helpers.end());
    EXPECT_EQ(helpers, (std::vector<std::string>{"com..vendor.double", "com.vendor.editor.launcher"}));
    EXPECT_EQ(result.loginItemsRemoved, std::vector<std::string>{"Editor"});
    EXPECT_TRUE(result.unregisteredLaunchServices);
    EXPECT_FALSE(result.skippedBecauseOtherCopyInstalled);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_TRUE(stub->bootoutCalls().empty());
    EXPECT_TRUE(stub->removeByNameCalls().empty());

    auto entries = f.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action, "uninstall.teardown");
    EXPECT_EQ(entries[0].path, appPath);
    EXPECT_EQ(entries[0].outcome, OperationLog::Outcome::dryRun);
    EXPECT_TRUE(entries[0].dryRun);
    EXPECT_EQ(entries[0].sizeBytes, 0);
    // The detail counts agents, helpers and login items, the LaunchServices flag and the error
    // count.
    EXPECT_EQ(entries[0].detail, "agents=3 helpers=2 loginItems=1 ls=true errors=0");
    EXPECT_FALSE(entries[0].trashedPath.has_value());
    EXPECT_FALSE(entries[0].sessionID.has_value());

    auto after = test::snapshotTree(f.root.path());
    // The operation log writes under `logs`, so that folder is left out of the no-change
    // comparison.
    std::erase_if(after, [](const auto& e) { return e.first.starts_with("logs"); });
    std::erase_if(before, [](const auto& e) { return e.first.starts_with("logs"); });
    EXPECT_EQ(after, before);
}

TEST_F(AppTeardownTest, ARealRunCallsTheToolsAndCollectsTheirFailures) {
    const std::string byName = agent("com.vendor.editor.plist", {{"Label", "com.vendor.editor"}});
    // An unload that ran, whatever its exit status, counts as unloaded.
    runner.answer("/bin/launchctl", exited(5));  // started and ended in time: counts as unloaded
    runner.answer(lsregister, notStarted("no such tool"));
    // Failed helper bootouts become errors. A failed login-item removal does not.
    stub->bootoutResult = false;
    stub->removeByNameResult = false;

    const auto result = teardown().teardown(app, false).get();
    EXPECT_EQ(result.launchAgentsUnloaded, (std::vector<std::pair<std::string, bool>>{{byName, true}}));
    EXPECT_TRUE(result.loginItemHelpersBootedOut.empty());
    EXPECT_TRUE(result.loginItemsRemoved.empty());  // not removed, and not an error either
    EXPECT_FALSE(result.unregisteredLaunchServices);
    std::vector<std::string> errors = result.errors;
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{"Failed to bootout login-item helper com..vendor.double",
                                                "Failed to bootout login-item helper com.vendor.editor.launcher",
                                                "LaunchServices unregister failed: no such tool"}));
    const auto calls = runner.calls();
    // Helpers go through the stub, so the runner sees only the agent bootout and the unregister,
    // in that order.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/bin/launchctl", "bootout", "gui/501", byName}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{lsregister, "-u", appPath}));
    EXPECT_EQ(stub->removeByNameCalls(), std::vector<std::string>{"Editor"});

    auto entries = f.entries();
    ASSERT_EQ(entries.size(), 1u);
    // Any error makes the logged outcome `failed`.
    EXPECT_EQ(entries[0].outcome, OperationLog::Outcome::failed);
    EXPECT_FALSE(entries[0].dryRun);
    EXPECT_EQ(entries[0].detail, "agents=1 helpers=0 loginItems=0 ls=false errors=3");
}

TEST_F(AppTeardownTest, AnUnloadThatCouldNotRunIsAnErrorAndTheRestStillRuns) {
    const std::string byName = agent("com.vendor.editor.plist", {{"Label", "com.vendor.editor"}});
    ProcessRunner::Output late;
    // A timed-out unload counts as not unloaded and adds an error, yet the steps after it still
    // run.
    late.timedOut = true;
    runner.answer("/bin/launchctl", late);
    // A tool that ran, even with status 1, counts as having unregistered.
    runner.answer(lsregister, exited(1));  // ran: registration counts as done

    const auto result = teardown().teardown(app, false).get();
    EXPECT_EQ(result.launchAgentsUnloaded, (std::vector<std::pair<std::string, bool>>{{byName, false}}));
    EXPECT_EQ(result.errors, std::vector<std::string>{"Failed to unload " + byName});
    EXPECT_EQ(result.loginItemsRemoved, std::vector<std::string>{"Editor"});
    EXPECT_TRUE(result.unregisteredLaunchServices);
    EXPECT_EQ(stub->bootoutCalls().size(), 2u);
}

// Another installed copy still needs the agents, helpers and login items, so only the unregister
// of this path goes ahead.
TEST_F(AppTeardownTest, AnotherInstalledCopyLeavesEverythingButLaunchServices) {
    agent("com.vendor.editor.plist", {{"Label", "com.vendor.editor"}});
    const auto result = teardown({"/Applications/Editor.app"}).teardown(app, false).get();
    EXPECT_TRUE(result.skippedBecauseOtherCopyInstalled);
    EXPECT_TRUE(result.launchAgentsUnloaded.empty());
    EXPECT_TRUE(result.loginItemHelpersBootedOut.empty());
    EXPECT_TRUE(result.loginItemsRemoved.empty());
    EXPECT_TRUE(result.unregisteredLaunchServices);
    EXPECT_TRUE(stub->bootoutCalls().empty());
    EXPECT_TRUE(stub->removeByNameCalls().empty());
    EXPECT_EQ(runner.calls(), (std::vector<std::vector<std::string>>{{lsregister, "-u", appPath}}));
}

TEST_F(AppTeardownTest, WithoutARegistrationToolTheTeardownFailsEvenInADryRun) {
    // The system environment finds no registration tool here, and that is an error even in a dry
    // run. Agents are 0 only because none were written.
    AppTeardown::Environment environment = AppTeardown::Environment::system();
    environment.library = library.root();
    AppTeardown onThisSystem(f.home, f.deleter, f.log, stub, [](const AppInventory::AppInfo&) { return std::vector<std::string>{}; },
                             environment);
    const auto result = onThisSystem.teardown(app, true).get();
    EXPECT_EQ(result.errors, std::vector<std::string>{"lsregister not found; skipped LaunchServices unregister"});
    EXPECT_FALSE(result.unregisteredLaunchServices);
    auto entries = f.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].outcome, OperationLog::Outcome::failed);
    EXPECT_EQ(entries[0].detail, "agents=0 helpers=2 loginItems=1 ls=false errors=1");
}

TEST(AppTeardownNamesTest, ReverseDNSIdentifiersAndLoginItemNames) {
    // At least two pieces, no leading or trailing dot, no spaces. An empty inner piece, as in
    // `com..vendor`, is allowed.
    const std::pair<const char*, bool> cases[] = {
        {"com.vendor.helper", true}, {"com..vendor.helper", true}, {"vendor.helper", true},
        {"helper", false},           {".com.vendor", false},       {"com.vendor.", false},
        {"com.ven dor.x", false},    {"..", false},                {"", false},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(AppTeardown::isReverseDNS(id), expected) << id;
}

TEST(LoginItemServiceTest, TheRemovalScriptQuotesTheNameSafely) {
    // Backslashes and double quotes are each escaped with a backslash, so the name stays one
    // AppleScript string literal.
    EXPECT_EQ(SystemEventsLoginItemService::escapedForScript(R"(My "Best" App\Tool)"), R"(My \"Best\" App\\Tool)");
    // The loop walks login items from last to first, so deleting one does not shift the indices
    // still to visit. The script returns how many it deleted.
    EXPECT_EQ(SystemEventsLoginItemService::removalScript("Say \"Hi\""),
              "tell application \"System Events\"\n"
              "    set removedCount to 0\n"
              "    repeat with i from (count of login items) to 1 by -1\n"
              "        if name of login item i is \"Say \\\"Hi\\\"\" then\n"
              "            delete login item i\n"
              "            set removedCount to removedCount + 1\n"
              "        end if\n"
              "    end repeat\n"
              "    return removedCount\n"
              "end tell");
}

TEST(LoginItemServiceTest, AnswersFollowTheToolsOutcome) {
    struct Case {
        ProcessRunner::Output out;
        bool removed;
    };
    auto output = [](int status, std::string text) {
        ProcessRunner::Output out;
        out.exitCode = status;
        out.stdout = std::move(text);
        return out;
    };
    ProcessRunner::Output timedOut = output(0, "1");
    timedOut.timedOut = true;
    // Removal counts only for a run that started, did not time out, exited 0 and printed a
    // positive count. Surrounding whitespace is allowed, as in " 2\n". Zero, non-numeric or empty
    // output, a non-zero status or a timeout all mean not removed.
    const Case cases[] = {
        {output(0, " 2\n"), true}, {output(0, "0\n"), false}, {output(0, "many"), false}, {output(0, ""), false},
        {output(1, "3"), false},   {timedOut, false},         {notStarted("missing"), false},
    };
    for (const auto& c : cases) {
        ScriptedRunner runner;
        runner.answer("/usr/bin/osascript", c.out);
        SystemEventsLoginItemService service(runner.runner(), 501);
        EXPECT_EQ(service.removeLoginItemByName("Editor"), c.removed) << c.out.stdout;
        ASSERT_EQ(runner.calls().size(), 1u);
        // The script is passed inline after `-e`.
        EXPECT_EQ(runner.calls()[0][1], "-e");
    }

    ScriptedRunner runner;
    SystemEventsLoginItemService service(runner.runner(), 501);
    // An empty name or label, or an Apple helper, is refused without running any program.
    EXPECT_FALSE(service.removeLoginItemByName(""));
    EXPECT_FALSE(service.bootoutLoginItemHelper(""));
    EXPECT_FALSE(service.bootoutLoginItemHelper("com.apple.helper"));
    EXPECT_TRUE(runner.calls().empty());
    // As with agents, a bootout that ran counts whatever its exit status. The target is the label
    // appended to the `gui/501` domain.
    runner.answer("/bin/launchctl", exited(3));
    EXPECT_TRUE(service.bootoutLoginItemHelper("com.vendor.helper"));
    EXPECT_EQ(runner.calls()[0], (std::vector<std::string>{"/bin/launchctl", "bootout", "gui/501/com.vendor.helper"}));

    // On a system without these tools, both operations report failure.
    SystemEventsLoginItemService real;
    EXPECT_FALSE(real.removeLoginItemByName("Editor"));
    EXPECT_FALSE(real.bootoutLoginItemHelper("com.vendor.helper"));
}

}  // namespace
}  // namespace vantrel
