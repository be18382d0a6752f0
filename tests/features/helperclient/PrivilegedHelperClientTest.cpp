/*
 * Tests PrivilegedHelperClient, which works out the helper's status from whether its executable
 * and socket unit exist and from the service manager's is-enabled answer, enables or disables the
 * unit through an administrator shell, and removes paths by sending one request over the socket at
 * socketPath. The fixture builds an Environment whose runner, shell and policy callbacks are
 * lambdas that read and write fixture fields. Tests therefore change unitState or disabled between
 * calls and inspect the recorded commands afterwards. FakeHelper stands in for the helper on that
 * socket and answers each decoded request with canned text, or with nothing.
 */
#include "features/helper/PrivilegedHelperClient.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/PrivilegedHelperConstants.hpp"
#include "core/PrivilegedHelperProtocol.hpp"
#include "platform/HelperTransport.hpp"
#include "support/FakeHelper.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

namespace Protocol = PrivilegedHelperProtocol;
using Result = PrivilegedHelperClient::RemovalResult;

using test::FakeHelper;

class PrivilegedHelperClientTest : public ::testing::Test {
protected:
    // tree is built over folder's path, which works only because members are constructed in
    // declaration order and folder is declared before tree.
    PrivilegedHelperClientTest() : tree(folder.path()) {}

    PrivilegedHelperClient::Environment environment() {
        PrivilegedHelperClient::Environment e;
        e.socketPath = folder / "helper.sock";
        e.helperExecutable = folder / "libexec/com.quillmere.Vantrel.helper";
        e.socketUnitFile = folder / "units/com.quillmere.Vantrel.helper.socket";
        e.socketUnitName = "com.quillmere.Vantrel.helper.socket";
        // Records "path arg0 arg1" and exits 0 only when unitState is "enabled", printing the
        // state. For example, "masked" gives exit code 1 and output "masked\n"; the status test
        // relies on both.
        e.runner = [this](const std::string& path, const std::vector<std::string>& args, double) {
            systemctlCalls.push_back(path + " " + args.at(0) + " " + args.at(1));
            ProcessRunner::Output o;
            o.exitCode = unitState == "enabled" ? 0 : 1;
            o.stdout = unitState + "\n";
            return o;
        };
        // Records each command and succeeds with empty output; tests replace this callback to
        // simulate a refused or cancelled authentication.
        e.administratorShell = [this](const std::string& command) -> Expected<std::string> {
            shellCommands.push_back(command);
            return std::string();
        };
        // Every callback captures this, so a client built earlier still sees later changes to
        // unitState or disabled.
        e.privilegedToolsDisabled = [this] { return disabled; };
        return e;
    }

    // Creates the two files that make isBundled true; mode 0755 makes the helper executable.
    void installHelper() {
        tree.file("libexec/com.quillmere.Vantrel.helper", "#!", 0755);
        tree.file("units/com.quillmere.Vantrel.helper.socket", "[Socket]\n");
    }

    test::TemporaryFolder folder{"vantrel-helper-client"};
    test::TreeBuilder tree;
    std::string unitState = "enabled";
    bool disabled = false;
    std::vector<std::string> systemctlCalls, shellCommands;
};

// Builds the expected result for failures that happen before any reply: nothing removed, and every
// path gets the same reason.
Result allFailed(const std::vector<std::string>& paths, const std::string& reason) {
    Result r;
    for (const auto& p : paths) r.failed[p] = reason;
    return r;
}

TEST_F(PrivilegedHelperClientTest, StatusFollowsTheInstallationAndTheServiceManager) {
    PrivilegedHelperClient client(environment());
    EXPECT_FALSE(client.isBundled());
    // With the files absent the answer is notBundled and systemctl is never asked, as the next
    // check shows.
    EXPECT_EQ(client.status(), PrivilegedHelperClient::Status::notBundled);
    EXPECT_TRUE(systemctlCalls.empty());
    installHelper();
    EXPECT_TRUE(client.isBundled());
    EXPECT_EQ(client.status(), PrivilegedHelperClient::Status::enabled);
    EXPECT_TRUE(client.isEnabled());
    EXPECT_EQ(systemctlCalls.front(), "/usr/bin/systemctl is-enabled com.quillmere.Vantrel.helper.socket");
    // The empty state makes the runner print only "\n" with exit code 1, and it still counts as
    // notInstalled.
    for (const char* state : {"disabled", "masked", "static", ""}) {
        unitState = state;
        EXPECT_EQ(client.status(), PrivilegedHelperClient::Status::notInstalled) << state;
        EXPECT_FALSE(client.isEnabled());
    }
    unitState = "enabled";
    // The policy switch overrides a unit that is enabled.
    disabled = true;
    EXPECT_FALSE(client.isEnabled());
}

TEST_F(PrivilegedHelperClientTest, InstallAndUninstallGoThroughTheAdministratorShell) {
    PrivilegedHelperClient client(environment());
    EXPECT_TRUE(client.install());
    EXPECT_TRUE(client.uninstall().get());
    EXPECT_EQ(shellCommands, (std::vector<std::string>{"/usr/bin/systemctl enable --now com.quillmere.Vantrel.helper.socket",
                                                       "/usr/bin/systemctl disable --now com.quillmere.Vantrel.helper.socket"}));
    auto env = environment();
    env.administratorShell = [](const std::string&) -> Expected<std::string> {
        return PrivilegedShell::RunError::cancelled().toError();
    };
    // The cancellation error from the shell reaches the caller with its description unchanged.
    auto refused = PrivilegedHelperClient(env).install();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description, "Authentication was cancelled.");
    EXPECT_FALSE(client.openApprovalSettings());
}

TEST_F(PrivilegedHelperClientTest, FailuresBeforeTheHelperIsReachedApplyToEveryPath) {
    const std::vector<std::string> paths = {"/Applications/A.app", "/Library/LaunchDaemons/com.example.a.plist"};
    {
        PrivilegedHelperClient client(environment());
        // An empty list gives an empty Result without consulting the service manager.
        EXPECT_EQ(client.removeItemsBlocking({}), Result{});  // nothing asked, nothing contacted
        EXPECT_TRUE(systemctlCalls.empty());
    }
    installHelper();
    // Each block below checks one precondition in turn: the policy, then the unit state, then the
    // request size. Each block restores the earlier settings so that only one precondition fails
    // at a time.
    disabled = true;
    EXPECT_EQ(PrivilegedHelperClient(environment()).removeItemsBlocking(paths),
              allFailed(paths, "Administrator actions are disabled by your organisation."));
    disabled = false;
    unitState = "disabled";
    EXPECT_EQ(PrivilegedHelperClient(environment()).removeItemsBlocking(paths),
              allFailed(paths, "The administrator helper isn't installed."));
    unitState = "enabled";
    // More paths than the helper takes in one request: no authorization is asked for, nothing sent.
    std::vector<std::string> many;
    // i runs from 0 through 500, giving 501 paths, all rejected with one reason before anything is
    // sent.
    for (int i = 0; i <= 500; ++i) many.push_back("/Applications/App" + std::to_string(i) + ".app");
    EXPECT_EQ(PrivilegedHelperClient(environment()).removeItemsBlocking(many), allFailed(many, "Too many items in one request."));
    // Installed and enabled, but nothing listens on the socket.
    EXPECT_EQ(PrivilegedHelperClient(environment()).removeItems(paths).get(),
              allFailed(paths, "Couldn't reach the helper: No such file or directory"));
}

TEST_F(PrivilegedHelperClientTest, ThePartialReplyIsReturnedAsItCame) {
    installHelper();
    Result canned;
    canned.removed["/Applications/A.app"] = "/home/ann/.Trash/A.app";
    canned.failed["/Applications/B.app"] = "Part of macOS.";
    // The handler gets the decoded request and returns the reply as encoded text. The client must
    // pass both maps through exactly as they came.
    FakeHelper helper(folder / "helper.sock", [&](const Protocol::RemoveItemsRequest&) {
        return std::optional<std::string>(Protocol::encodeRemovalReply({canned.removed, canned.failed}));
    });
    auto result = PrivilegedHelperClient(environment()).removeItems({"/Applications/A.app", "/Applications/B.app"}).get();
    EXPECT_EQ(result, canned);
    ASSERT_TRUE(helper.received);
    EXPECT_EQ(helper.received->paths, (std::vector<std::string>{"/Applications/A.app", "/Applications/B.app"}));
    // Each request carries a 32-byte authorization alongside the paths.
    EXPECT_EQ(helper.received->authorization.size(), 32u);
}

TEST_F(PrivilegedHelperClientTest, AHelperThatDiesOrMumblesFailsEveryPath) {
    installHelper();
    const std::vector<std::string> paths = {"/Applications/A.app", "/Applications/B.app"};
    {
        // A handler that returns nothing produces the interrupted-connection reason for every
        // path.
        FakeHelper helper(folder / "helper.sock", [](const auto&) { return std::nullopt; });
        EXPECT_EQ(PrivilegedHelperClient(environment()).removeItemsBlocking(paths),
                  allFailed(paths, "Couldn't reach the helper: The connection to the helper was interrupted."));
    }
    {
        // A reply holding only a version field cannot be read as a removal reply, so every path
        // gets the bare reason.
        FakeHelper helper(folder / "helper.sock", [](const auto&) { return std::optional<std::string>(R"({"version":1})"); });
        EXPECT_EQ(PrivilegedHelperClient(environment()).removeItemsBlocking(paths), allFailed(paths, "Couldn't reach the helper."));
    }
}

TEST_F(PrivilegedHelperClientTest, TheLogFormWritesOneEntryPerPath) {
    installHelper();
    FakeHelper helper(folder / "helper.sock", [](const Protocol::RemoveItemsRequest&) {
        Protocol::RemovalReply reply;
        reply.removed["/Applications/A.app"] = "/home/ann/.Trash/A.app";
        reply.removed["/Library/LaunchDaemons/com.example.b.plist"] = "/home/ann/.Trash/com.example.b.plist";
        reply.failed["/Applications/C.app"] = "Protected path.";
        return std::optional<std::string>(Protocol::encodeRemovalReply(reply));
    });
    OperationLog log(folder / "Logs/operations.log", true);
    PrivilegedHelperClient client(environment());
    // Sizes are given for A and C only. B is logged with size 0, and C also logs 0 because it
    // failed, despite the 99 given for it.
    auto logged = client.removeItems({"/Applications/A.app", "/Library/LaunchDaemons/com.example.b.plist", "/Applications/C.app"},
                                     {{"/Applications/A.app", 1234}, {"/Applications/C.app", 99}}, "uninstall", log);
    EXPECT_EQ(logged.removed, (std::set<std::string>{"/Applications/A.app", "/Library/LaunchDaemons/com.example.b.plist"}));
    EXPECT_EQ(logged.failed, (std::map<std::string, std::string>{{"/Applications/C.app", "Protected path."}}));
    // Flushed before reading so that all three entries are visible to recent.
    log.flush();
    auto entries = log.recent(10);
    ASSERT_EQ(entries.size(), 3u);
    std::map<std::string, OperationLog::Entry> byPath;
    for (const auto& e : entries) byPath[e.path] = e;
    const auto& a = byPath.at("/Applications/A.app");
    EXPECT_EQ(a.action, "uninstall");
    EXPECT_EQ(a.sizeBytes, 1234);
    EXPECT_EQ(a.outcome, OperationLog::Outcome::success);
    EXPECT_EQ(a.mode, OperationLog::Mode::trash);
    EXPECT_EQ(a.detail, "Removed with administrator rights");
    EXPECT_EQ(a.trashedPath, "/home/ann/.Trash/A.app");
    EXPECT_FALSE(a.trashedFileNumber);
    EXPECT_FALSE(a.sessionID);
    EXPECT_EQ(byPath.at("/Library/LaunchDaemons/com.example.b.plist").sizeBytes, 0);  // no size given
    const auto& c = byPath.at("/Applications/C.app");
    EXPECT_EQ(c.outcome, OperationLog::Outcome::failed);
    EXPECT_EQ(c.sizeBytes, 0);
    EXPECT_EQ(c.detail, "Protected path.");
    EXPECT_FALSE(c.trashedPath);
    EXPECT_FALSE(c.dryRun);
}

}  // namespace
}  // namespace vantrel
