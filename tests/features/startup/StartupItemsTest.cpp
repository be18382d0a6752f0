/*
 * Tests the macOS startup item lister on a fixture home and Library: plists are read from the
 * user's LaunchAgents and the Library's LaunchAgents and LaunchDaemons, each giving a label,
 * program, RunAtLoad flag, scope and protection. The tests also cover helper tools found under
 * PrivilegedHelperTools, removal plans built for the deleter, coverage issues for folders and
 * files that cannot be used, and stopping agents. Every test makes its StartupItems through
 * items(), which joins the fixture's path protection, a recording runner and user id 501, so
 * launchctl is only recorded until the last test swaps in the real runner.
 */
#include "features/startup/StartupItems.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "core/PathProtection.hpp"
#include "core/ScanCoverage.hpp"
#include "support/AppBundleFixture.hpp"
#include "support/DeleterFixture.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using nlohmann::json;
using test::PlistFormat;
using test::writePythonPlist;
using Scope = StartupItems::Scope;

// Records every program the items ask to run instead of running it.
struct RecordingRunner {
    // The lock and the call list sit behind shared pointers, so every copy of the runner lambda,
    // including the one StartupItems keeps, appends to the same list the test reads afterwards.
    // The lock serialises appends if the runner is called from another thread.
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::vector<std::string>>> calls = std::make_shared<std::vector<std::vector<std::string>>>();
    ProcessRunner::Runner runner() const {
        // Each call is stored as the program path followed by its arguments, and the timeout is
        // ignored. Every call answers exit code 0 with no output, so code under test always sees
        // success.
        return [lock = lock, calls = calls](const std::string& path, const std::vector<std::string>& args, double) {
            std::lock_guard guard(*lock);
            std::vector<std::string> call{path};
            call.insert(call.end(), args.begin(), args.end());
            calls->push_back(call);
            ProcessRunner::Output out;
            out.exitCode = 0;
            return out;
        };
    }
};

class StartupItemsTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so f exists before home and library copy its paths,
    // and library is set before libraryTree is rooted at it. The constructor creates the four
    // folders scan looks in, so only a test that removes one sees a missing folder.
    StartupItemsTest() : home(f.home), library(f.root / "Library"), libraryTree(library) {
        f.homeTree.folder("Library/LaunchAgents");
        libraryTree.folder("LaunchAgents");
        libraryTree.folder("LaunchDaemons");
        libraryTree.folder("PrivilegedHelperTools");
    }

    // The user id 501 reaches launchctl as the target "gui/501" in the stop test.
    StartupItems items() const { return StartupItems(f.protection, runner.runner(), 501); }
    std::string helperTools() const { return library + "/PrivilegedHelperTools"; }

    test::DeleterFixture f;
    std::string home;
    std::string library;
    test::TreeBuilder libraryTree;
    RecordingRunner runner;
};

TEST_F(StartupItemsTest, ScanListsTheThreeFoldersSortedByLabel) {
    // The expected order shows the sort is case-sensitive by byte: "Com.Acme.Updater" starts with
    // 'C' (0x43), which comes before the 'c' (0x63) of "com.example.Sync", and both come before
    // "net." and "org.".
    writePythonPlist(home + "/Library/LaunchAgents/com.example.sync.plist", {{"Label", "com.example.Sync"}, {"Program", "/bin/true"}});
    writePythonPlist(home + "/Library/LaunchAgents/org.zeta.agent.plist", {{"Label", "org.zeta.agent"}}, PlistFormat::binary);
    // The hidden file, the ".plist.bak" file and README are not listed. Only the four real plists
    // appear, and each of the three folders is recorded once as checked.
    f.homeTree.file("Library/LaunchAgents/.hidden.plist", "{}");
    f.homeTree.file("Library/LaunchAgents/notes.plist.bak", "{}");
    f.homeTree.file("Library/LaunchAgents/README", "x");
    writePythonPlist(library + "/LaunchAgents/com.acme.updater.plist", {{"Label", "Com.Acme.Updater"}});
    writePythonPlist(library + "/LaunchDaemons/net.beta.daemon.plist", {{"Label", "net.beta.daemon"}}, PlistFormat::binary);

    ScanCoverageRecorder coverage([] { return true; });
    const auto found = items().scan(home, library, &coverage);
    std::vector<std::pair<std::string, Scope>> seen;
    for (const auto& item : found) seen.emplace_back(item.label, item.scope);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, Scope>>{{"Com.Acme.Updater", Scope::systemAgent},
                                                                 {"com.example.Sync", Scope::user},
                                                                 {"net.beta.daemon", Scope::systemDaemon},
                                                                 {"org.zeta.agent", Scope::user}}));
    const auto record = coverage.snapshot();
    EXPECT_TRUE(record.issues.empty());
    EXPECT_EQ(record.checkedPaths.size(), 3u);
}

TEST_F(StartupItemsTest, AFolderThatCannotBeListedIsACoverageIssue) {
    // With LaunchDaemons gone, the scan still returns the agent from LaunchAgents and records the
    // lost folder as exactly one "missing" issue.
    test::removeFixtureTree(library + "/LaunchDaemons");
    writePythonPlist(library + "/LaunchAgents/com.acme.updater.plist", {{"Label", "com.acme.updater"}});
    ScanCoverageRecorder coverage([] { return true; });
    const auto found = items().scan(home, library, &coverage);
    ASSERT_EQ(found.size(), 1u);
    const auto record = coverage.snapshot();
    ASSERT_EQ(record.issues.size(), 1u);
    EXPECT_EQ(record.issues[0].path, library + "/LaunchDaemons");
    EXPECT_EQ(record.issues[0].kind, ScanCoverage::Kind::missing);
}

TEST_F(StartupItemsTest, ReadsLabelProgramAndRunAtLoad) {
    struct Case {
        const char* file;
        json contents;
        std::string label;
        std::optional<std::string> program;
        bool missing;
        bool runsAtLoad;
        std::optional<std::string> owningApp;
    };
    // A Label that is absent or not a string gives the file name without ".plist". RunAtLoad only
    // counts when it is the boolean true, so "yes" gives false. An absent program path is marked
    // missing, but "/Volumes/…" and a bare name are not. A ProgramArguments array with a
    // non-string element, or an empty one, gives no program. The owning app name comes from the
    // ".app" folder in the path.
    const Case cases[] = {
        {"labelled.plist", {{"Label", "com.example.labelled"}, {"Program", "/bin/sh"}, {"RunAtLoad", true}},
         "com.example.labelled", "/bin/sh", false, true, std::nullopt},
        {"unlabelled.plist", {{"Program", "/nonexistent/tool"}}, "unlabelled", "/nonexistent/tool", true, false, std::nullopt},
        {"arguments.plist",
         {{"ProgramArguments", {"/Applications/Example.app/Contents/MacOS/Example", "--background"}}, {"RunAtLoad", "yes"}},
         "arguments", "/Applications/Example.app/Contents/MacOS/Example", true, false, "Example"},
        {"volumes.plist", {{"Program", "/Volumes/External/tool"}}, "volumes", "/Volumes/External/tool", false, false, std::nullopt},
        {"relative.plist", {{"Program", "tool"}}, "relative", "tool", false, false, std::nullopt},
        {"mixed-arguments.plist", {{"ProgramArguments", {"/bin/sh", 3}}}, "mixed-arguments", std::nullopt, false, false, std::nullopt},
        {"empty-arguments.plist", {{"ProgramArguments", json::array()}, {"Label", 7}}, "empty-arguments", std::nullopt, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string path = home + "/Library/LaunchAgents/" + c.file;
        writePythonPlist(path, c.contents, PlistFormat::binary);
        const auto item = items().item(path, Scope::user, helperTools(), nullptr);
        EXPECT_EQ(item.label, c.label) << c.file;
        EXPECT_EQ(item.program, c.program) << c.file;
        EXPECT_EQ(item.programMissing, c.missing) << c.file;
        EXPECT_EQ(item.runsAtLoad, c.runsAtLoad) << c.file;
        EXPECT_EQ(item.owningAppName(), c.owningApp) << c.file;
        EXPECT_FALSE(item.isProtected) << c.file;
        EXPECT_FALSE(item.contentsUnreadable) << c.file;
        EXPECT_TRUE(item.isRemovable()) << c.file;
        EXPECT_FALSE(item.needsAdministrator()) << c.file;
    }
}

TEST_F(StartupItemsTest, ProtectsSystemEndpointSecurityAndProtectedPaths) {
    struct Case {
        std::string path;
        json contents;
        Scope scope;
    };
    // A file name starting "com.apple.", a label starting "com.apple.", an endpoint security
    // label, and a path on the fixture's exclusion list each make an item protected, so it can be
    // neither removed nor planned.
    const Case cases[] = {
        {library + "/LaunchDaemons/com.apple.something.plist", {{"Label", "org.other.label"}}, Scope::systemDaemon},
        {home + "/Library/LaunchAgents/org.vendor.agent.plist", {{"Label", "com.apple.mimic"}}, Scope::user},
        {home + "/Library/LaunchAgents/falcon.plist", {{"Label", "com.crowdstrike.falcon.agent"}}, Scope::user},
        {home + "/Library/LaunchAgents/excluded.plist", {{"Label", "org.vendor.excluded"}}, Scope::user},
    };
    f.exclusions.add(home + "/Library/LaunchAgents/excluded.plist");
    for (const auto& c : cases) {
        writePythonPlist(c.path, c.contents);
        const auto item = items().item(c.path, c.scope, helperTools(), nullptr);
        EXPECT_TRUE(item.isProtected) << c.path;
        EXPECT_FALSE(item.canRemove(true)) << c.path;
        EXPECT_FALSE(item.isRemovable()) << c.path;
    }
}

TEST_F(StartupItemsTest, HelperToolsAreFoundAndPlannedOnce) {
    // The tool is a regular executable file whose path the helper daemon's Program names; the
    // second daemon reaches it through "/./" in ProgramArguments.
    const std::string tool = libraryTree.file("PrivilegedHelperTools/com.example.helper", "binary", 0755);
    libraryTree.symlink("PrivilegedHelperTools/com.example.linked", "/bin/true");
    writePythonPlist(library + "/LaunchDaemons/com.example.helper.plist",
                     {{"Label", "com.example.helper"}, {"Program", library + "/PrivilegedHelperTools/com.example.helper"}});
    writePythonPlist(library + "/LaunchDaemons/com.example.second.plist",
                     {{"Label", "com.example.second"}, {"ProgramArguments", {library + "/PrivilegedHelperTools/./com.example.helper"}}});
    writePythonPlist(library + "/LaunchDaemons/com.example.linked.plist",
                     {{"Label", "com.example.linked"}, {"Program", library + "/PrivilegedHelperTools/com.example.linked"}});
    writePythonPlist(library + "/LaunchAgents/com.example.elsewhere.plist", {{"Label", "com.example.elsewhere"}, {"Program", "/bin/true"}});
    writePythonPlist(home + "/Library/LaunchAgents/com.example.user.plist",
                     {{"Label", "com.example.user"}, {"Program", library + "/PrivilegedHelperTools/com.example.helper"}});

    const auto all = items().scan(home, library, nullptr);
    auto byLabel = [&](const std::string& label) {
        return *std::find_if(all.begin(), all.end(), [&](const auto& i) { return i.label == label; });
    };
    EXPECT_EQ(byLabel("com.example.helper").helperTool, tool);
    EXPECT_TRUE(byLabel("com.example.second").helperTool.has_value());
    // Only computer-wide items pointing at a regular file in PrivilegedHelperTools get a helper
    // tool: the linked daemon points at a symlink, the Library agent at /bin/true, and the user
    // agent lies outside that scope.
    EXPECT_FALSE(byLabel("com.example.linked").helperTool.has_value());  // a link is not a helper tool
    EXPECT_FALSE(byLabel("com.example.elsewhere").helperTool.has_value());
    EXPECT_FALSE(byLabel("com.example.user").helperTool.has_value());  // only computer-wide items have one

    // Both daemons share one tool, yet the plan holds it once, after the two plists, and files
    // every entry as a leftover.
    const auto plan = items().removalPlan({byLabel("com.example.helper"), byLabel("com.example.second")}, true, f.deleter);
    std::vector<std::string> planned;
    for (const auto& item : plan.items) {
        planned.push_back(item.url);
        EXPECT_EQ(item.category, SafeFileDeleter::Category::leftover);
    }
    EXPECT_EQ(planned, (std::vector<std::string>{library + "/LaunchDaemons/com.example.helper.plist",
                                                 library + "/LaunchDaemons/com.example.second.plist", tool}));

    // Without the helper only user items can be removed.
    const auto userOnly = items().removalPlan(all, false, f.deleter);
    ASSERT_EQ(userOnly.items.size(), 1u);
    EXPECT_EQ(userOnly.items[0].url, home + "/Library/LaunchAgents/com.example.user.plist");
}

TEST_F(StartupItemsTest, BadFilesAreListedWithDefaultsAndRecorded) {
    const std::string agents = home + "/Library/LaunchAgents/";
    // The five bad files are a plist whose top level is an array, truncated XML, 100,000 nested
    // open dicts, a text plist of 9u << 20 = 9,437,184 bytes, and a named pipe. Each is still
    // listed, with a label taken from its file name and no program, and each adds one coverage
    // issue.
    writePythonPlist(agents + "list.plist", json::array({"not", "a", "dictionary"}));
    f.homeTree.file("Library/LaunchAgents/malformed.plist", "<?xml version=\"1.0\"?><plist><dict><key>Label");
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100'000; ++i) deep += "<dict><key>k</key>";
    f.homeTree.file("Library/LaunchAgents/deep.plist", deep);
    f.homeTree.file("Library/LaunchAgents/huge.plist", "{ Label = \"" + std::string(9u << 20, 'a') + "\"; }");
    // Opening a pipe with no writer would block a plain read, so the test finishing shows the scan
    // does not wait on it.
    f.homeTree.fifo("Library/LaunchAgents/pipe.plist");

    ScanCoverageRecorder coverage([] { return true; });
    const auto found = items().scan(home, library, &coverage);
    ASSERT_EQ(found.size(), 5u);
    for (const auto& item : found) {
        EXPECT_EQ(item.label + ".plist", item.url.substr(agents.size())) << item.url;
        EXPECT_FALSE(item.program.has_value()) << item.url;
        EXPECT_FALSE(item.contentsUnreadable) << item.url;
    }
    const auto record = coverage.snapshot();
    ASSERT_EQ(record.issues.size(), 5u);
    auto issue = std::find_if(record.issues.begin(), record.issues.end(), [&](const auto& i) { return i.path == agents + "list.plist"; });
    ASSERT_NE(issue, record.issues.end());
    // The array case is reported as "unavailable" with the fixed not-a-dictionary detail; the
    // kinds of the other four issues are not checked.
    EXPECT_EQ(issue->kind, ScanCoverage::Kind::unavailable);
    EXPECT_EQ(issue->detail, StartupItems::notADictionaryDetail);
}

TEST_F(StartupItemsTest, AFileTheUserMayNotReadIsListedWithoutAnIssue) {
    const std::string path = library + "/LaunchDaemons/com.vendor.private.plist";
    writePythonPlist(path, {{"Label", "com.vendor.private"}, {"Program", "/bin/true"}});
    // Mode 0600 lets only the owner read the plist, so the unprivileged lambda below cannot open
    // it.
    libraryTree.chmod("LaunchDaemons/com.vendor.private.plist", 0600);
    // The items object and the tools path are made outside the lambda, so only item() itself runs
    // unprivileged.
    const auto items = this->items();
    const std::string tools = helperTools();
    auto result = test::runUnprivileged([&] {
        ScanCoverageRecorder coverage([] { return true; });
        const auto item = items.item(path, Scope::systemDaemon, tools, &coverage);
        return item.label + " unreadable=" + std::to_string(item.contentsUnreadable) +
               " program=" + item.program.value_or("-") + " issues=" + std::to_string(coverage.snapshot().issues.size());
    });
    ASSERT_TRUE(result.completed) << result.output;
    // An unreadable file is listed with its label from the file name and no program, flagged as
    // unreadable, and adds no coverage issue.
    EXPECT_EQ(result.output, "com.vendor.private unreadable=1 program=- issues=0");
}

TEST_F(StartupItemsTest, StopUnloadsOnlyUnprotectedUserAgents) {
    StartupItems::Item agent;
    agent.url = home + "/Library/LaunchAgents/com.example.sync.plist";
    agent.label = "com.example.sync";
    StartupItems::Item daemon = agent;
    daemon.scope = Scope::systemDaemon;
    StartupItems::Item protectedAgent = agent;
    protectedAgent.isProtected = true;

    const auto startup = items();
    // The daemon and the protected agent produce no runner call. Only the plain agent is unloaded,
    // as "launchctl bootout gui/501 <plist path>".
    startup.stop(daemon).get();
    startup.stop(protectedAgent).get();
    startup.stop(agent).get();
    ASSERT_EQ(runner.calls->size(), 1u);
    EXPECT_EQ((*runner.calls)[0], (std::vector<std::string>{"/bin/launchctl", "bootout", "gui/501", agent.url}));

    // With the real runner and no launchctl on this system, stopping an agent that is there leaves
    // its file exactly as it was.
    writePythonPlist(agent.url, {{"Label", "com.example.sync"}, {"Program", "/bin/true"}});
    const auto before = test::snapshotTree(home + "/Library/LaunchAgents");
    ASSERT_EQ(before.size(), 1u);
    // The real blocking runner is used here; comparing tree snapshots before and after shows a
    // failed launchctl call leaves the agent's plist untouched.
    StartupItems(f.protection, ProcessRunner::blockingRunner(), 501).stop(agent).get();
    EXPECT_EQ(test::snapshotTree(home + "/Library/LaunchAgents"), before);
}

}  // namespace
}  // namespace vantrel
