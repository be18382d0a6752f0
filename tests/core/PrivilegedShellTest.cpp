/*
 * Tests for PrivilegedShell, which passes a shell command to a launcher through an injected
 * runner, turns the runner's Output into trimmed text or a RunError, and refuses without running
 * anything when its policy check returns true. FakeRunner stands in for the process runner and
 * records every call in a shared list. One test uses the real blocking runner with /bin/sh as the
 * launcher. The policy fixture swaps the global preference store for an in-memory one and puts the
 * old one back afterwards, so each test can set forced and user values.
 */
#include "core/PrivilegedShell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/AppDefaults.hpp"
#include "core/ManagedPolicy.hpp"
#include "platform/PreferenceStore.hpp"

namespace vantrel {
namespace {

// One call as the runner received it: the executable, its argument list and the time-out in
// seconds.
struct RecordedCall {
    std::string path;
    std::vector<std::string> arguments;
    double timeout = 0;
};

// A runner that records what it was asked to start and answers with a fixed Output.
struct FakeRunner {
    // Held through a shared pointer so the closure from runner() keeps appending to the same list
    // the test reads, even after the shell takes its own copy of that closure.
    std::shared_ptr<std::vector<RecordedCall>> calls = std::make_shared<std::vector<RecordedCall>>();
    ProcessRunner::Output answer;

    // The pointer and the answer are copied into the closure when this is called, so answer must
    // be set first; a later change to answer does not reach a runner already handed out.
    ProcessRunner::Runner runner() {
        auto c = calls;
        auto a = answer;
        return [c, a](const std::string& path, const std::vector<std::string>& args, double timeout) {
            c->push_back({path, args, timeout});
            return a;
        };
    }
};

// Builds an Output from its fields; launchFailed and timedOut default to false.
ProcessRunner::Output output(int exitCode, std::string out, std::string err, bool launchFailed = false,
                             bool timedOut = false) {
    ProcessRunner::Output o;
    o.exitCode = exitCode;
    o.stdout = std::move(out);
    o.stderr = std::move(err);
    o.launchFailed = launchFailed;
    o.timedOut = timedOut;
    return o;
}

TEST(PrivilegedShell, RunsTheCommandThroughPkexecAsOneArgumentUnchanged) {
    FakeRunner fake;
    fake.answer = output(0, "  done\n", "");
    PrivilegedShell shell(fake.runner(), [] { return false; });
    // Quotes, backslashes, $, && and ; all appear here, so any re-quoting or splitting would show
    // in the recorded third argument.
    const std::string command = R"(rm -f "/tmp/a b" && echo \$HOME 'x' ; printf "%s\\n" "q\"uote")";
    auto result = shell.runBlocking(command);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(*result, "done");
    ASSERT_EQ(fake.calls->size(), 1u);
    EXPECT_EQ((*fake.calls)[0].path, "/usr/bin/pkexec");
    EXPECT_EQ((*fake.calls)[0].arguments, (std::vector<std::string>{"/bin/sh", "-c", command}));
    // 300 seconds is the time-out the shell passes when none is given, and stdout "  done\n" comes
    // back trimmed to "done".
    EXPECT_EQ((*fake.calls)[0].timeout, 300);
}

TEST(PrivilegedShell, QuotesAndBackslashesReachARealShellUnchanged) {
    // The same launcher shape with /bin/sh in place of the prompt, through the real process runner.
    AdministratorShell::Launcher direct{"/bin/sh", {"-c"}, AdministratorShell::Launcher::CommandForm::argument, 126};
    PrivilegedShell shell(ProcessRunner::blockingRunner(), [] { return false; }, direct);
    auto result = shell.runBlocking(R"(printf '%s' 'say "hi" \ back\\slash')");
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(*result, R"(say "hi" \ back\\slash)");
}

TEST(PrivilegedShell, ScriptFormEscapesBackslashesFirstThenQuotes) {
    struct Case {
        std::string command, escaped;
    } cases[] = {
        {"ls", "ls"},
        {R"(echo "hi")", R"(echo \"hi\")"},
        {R"(a\b)", R"(a\\b)"},
        {R"(\")", R"(\\\")"},  // a backslash before a quote: doubled, then the quote escaped
        {"", ""},
    };
    // The order matters: escaping the quote first would turn \" into \\" and then double both
    // backslashes, giving four backslashes before the quote instead of three.
    for (const auto& c : cases) EXPECT_EQ(PrivilegedShell::escapeForScript(c.command), c.escaped) << c.command;
    EXPECT_EQ(PrivilegedShell::script(R"(echo "a\b")"),
              R"(do shell script "echo \"a\\b\"" with administrator privileges)");

    FakeRunner fake;
    fake.answer = output(0, "", "");
    // With the scriptText form, the command is escaped and wrapped by script() and passed as one
    // argument after -e; the fake answers, so nothing is really launched.
    AdministratorShell::Launcher scriptRunner{"/usr/bin/osascript", {"-e"}, AdministratorShell::Launcher::CommandForm::scriptText, -1};
    PrivilegedShell shell(fake.runner(), [] { return false; }, scriptRunner);
    ASSERT_TRUE(shell.runBlocking(R"(echo "x")"));
    EXPECT_EQ((*fake.calls)[0].arguments,
              (std::vector<std::string>{"-e", R"(do shell script "echo \"x\"" with administrator privileges)"}));
}

// Each case runs "true" against a fresh fake. Launch failures prefix stderr. A time-out counts as
// cancelled. Cancellation is also recognised from stderr text in any letter case. Otherwise
// trimmed stderr becomes the message, and whitespace-only stderr falls back to the exit code.
TEST(PrivilegedShell, MapsEveryOutcome) {
    using Kind = PrivilegedShell::RunError::Kind;
    struct Case {
        const char* name;
        ProcessRunner::Output out;
        // Set only for cases that must succeed; kind and description are then not checked.
        std::optional<std::string> success;
        Kind kind;
        std::string description;
    } cases[] = {
        {"launch failure", output(-1, "", "No such file or directory", true), {}, Kind::failed,
         "Couldn't start the authorization prompt: No such file or directory"},
        {"unanswered prompt", output(15, "", "", false, true), {}, Kind::cancelled, "Authentication was cancelled."},
        {"success trimmed", output(0, "\n  result text \t\n", "warning\n"), "result text", Kind::failed, ""},
        {"dismissed dialog", output(126, "", "Error executing command as another user: Request dismissed\n"), {},
         Kind::cancelled, "Authentication was cancelled."},
        {"script runner -128", output(1, "", "execution error: User canceled. (-128)"), {}, Kind::cancelled,
         "Authentication was cancelled."},
        {"user canceled in any case", output(1, "", "USER CANCELED"), {}, Kind::cancelled,
         "Authentication was cancelled."},
        {"stderr becomes the message", output(127, "", "  Error executing command as another user: Not authorized\n"),
         {}, Kind::failed, "Error executing command as another user: Not authorized"},
        {"silent failure", output(5, "some output", " \n"), {}, Kind::failed, "Exit code 5"},
    };
    for (const auto& c : cases) {
        FakeRunner fake;
        fake.answer = c.out;
        PrivilegedShell shell(fake.runner(), [] { return false; });
        auto result = shell.runBlocking("true");
        if (c.success) {
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(*result, *c.success) << c.name;
            continue;
        }
        ASSERT_FALSE(result) << c.name;
        // from() recovers the structured error from the generic Error, and the Error's description
        // must match the RunError's own.
        auto error = PrivilegedShell::RunError::from(result.error());
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind, c.kind) << c.name;
        EXPECT_EQ(error->description(), c.description) << c.name;
        EXPECT_EQ(result.error().description, c.description) << c.name;
    }
}

TEST(PrivilegedShell, ErrorDescriptions) {
    // An empty failure message is replaced by a generic sentence, so a description is never empty.
    EXPECT_EQ(PrivilegedShell::RunError::failed("").description(), "The command could not complete.");
    EXPECT_EQ(PrivilegedShell::RunError::failed("boom").description(), "boom");
    EXPECT_EQ(PrivilegedShell::RunError::cancelled().description(), "Authentication was cancelled.");
    // An Error not built from a RunError yields nothing.
    EXPECT_FALSE(PrivilegedShell::RunError::from(Error::message("other")));
    auto roundTrip = PrivilegedShell::RunError::from(PrivilegedShell::RunError::cancelled().toError());
    ASSERT_TRUE(roundTrip);
    EXPECT_TRUE(roundTrip->isCancelled());
}

// The preference store is global, so TearDown must restore the previous one, or later tests would
// read this in-memory store.
class PrivilegedShellPolicy : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = AppDefaults::store();
        store_ = std::make_shared<InMemoryPreferenceStore>();
        AppDefaults::setStore(store_);
    }
    void TearDown() override { AppDefaults::setStore(previous_); }

    std::shared_ptr<InMemoryPreferenceStore> store_;
    std::shared_ptr<PreferenceStore> previous_;
};

TEST_F(PrivilegedShellPolicy, ForcedDisablePrivilegedToolsRefusesWithoutRunningAnything) {
    // Forced marks a managed value; the shell's check below reads it through
    // ManagedPolicy::shared() at each run.
    store_->force(ManagedPolicy::Key::disablePrivilegedTools, plist::Value(true));
    FakeRunner fake;
    fake.answer = output(0, "ran", "");
    PrivilegedShell shell(fake.runner(), [] { return ManagedPolicy::shared().disablePrivilegedTools(); });
    auto result = shell.runBlocking("echo ran");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description,
              "Actions that need an administrator password are disabled by your organisation.");
    EXPECT_EQ(PrivilegedShell::RunError::from(result.error())->kind, PrivilegedShell::RunError::Kind::failed);
    // The refusal comes before the runner, so no call was recorded.
    EXPECT_TRUE(fake.calls->empty());

    // The shared instance reads the same policy; the asynchronous form refuses the same way.
    auto shared = PrivilegedShell::shared().run("exit 0").get();
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().description,
              "Actions that need an administrator password are disabled by your organisation.");
}

// Only a forced value disables the tools; a user's value of the same key is ignored.
TEST_F(PrivilegedShellPolicy, AUserValueDoesNotCountAndTheForceCanBeLifted) {
    FakeRunner fake;
    fake.answer = output(0, "ran", "");
    PrivilegedShell shell(fake.runner(), [] { return ManagedPolicy::shared().disablePrivilegedTools(); });
    store_->set(ManagedPolicy::Key::disablePrivilegedTools, plist::Value(true));  // the user's own value
    EXPECT_TRUE(shell.runBlocking("x"));
    store_->force(ManagedPolicy::Key::disablePrivilegedTools, plist::Value(true));
    EXPECT_FALSE(shell.runBlocking("x"));
    // Both values are cleared with nullopt, so the last run sees no policy at all.
    store_->force(ManagedPolicy::Key::disablePrivilegedTools, std::nullopt);
    store_->set(ManagedPolicy::Key::disablePrivilegedTools, std::nullopt);
    EXPECT_TRUE(shell.runBlocking("x"));
    // Two calls: the first and third runs reached the runner, and the forced run never did.
    EXPECT_EQ(fake.calls->size(), 2u);
}

}  // namespace
}  // namespace vantrel
