#include "core/ProcessRunner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/Log.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

ProcessRunner::Output sh(const std::string& script, double timeout = 60) {
    return ProcessRunner::runBlocking("/bin/sh", {"-c", script}, timeout);
}

TEST(ProcessRunner, CollectsBothStreamsAndTheExitStatus) {
    auto out = sh("echo out; echo err >&2; exit 3");
    EXPECT_EQ(out.exitCode, 3);
    EXPECT_EQ(out.stdout, "out\n");
    EXPECT_EQ(out.stderr, "err\n");
    EXPECT_FALSE(out.launchFailed);
    EXPECT_FALSE(out.timedOut);
    EXPECT_FALSE(out.succeeded());
    EXPECT_TRUE(sh("true").succeeded());
}

TEST(ProcessRunner, PassesArgumentsUnchangedWithoutAShell) {
    // Spaces, quotes, globs, dollar signs and an empty argument reach the program as they are.
    auto out = ProcessRunner::runBlocking("/usr/bin/printf", {"[%s]", "a b", "c\"d", "*", "$HOME", "", "x\\y"}, 10);
    ASSERT_TRUE(out.succeeded()) << out.stderr;
    EXPECT_EQ(out.stdout, "[a b][c\"d][*][$HOME][][x\\y]");
}

TEST(ProcessRunner, StandardInputIsTheNullDevice) {
    // cat would wait for ever on an inherited terminal or pipe; on the null device it ends at once.
    auto out = ProcessRunner::runBlocking("/bin/cat", {}, 10);
    EXPECT_TRUE(out.succeeded());
    EXPECT_FALSE(out.timedOut);
    EXPECT_EQ(out.stdout, "");
}

TEST(ProcessRunner, ChildInheritsNoOtherDescriptors) {
    // A privileged caller must not hand its sockets or files to the tools it runs.
    int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(fd, 3);
    int high = ::fcntl(fd, F_DUPFD, 57);
    ASSERT_GE(high, 57);
    ::close(fd);
    auto out = sh("if [ -e /dev/fd/" + std::to_string(high) + " ]; then echo open; else echo closed; fi");
    ::close(high);
    EXPECT_EQ(out.stdout, "closed\n");
}

TEST(ProcessRunner, IgnoredSignalsAreNotPassedOn) {
    // The daemon ignores SIGPIPE; a tool it runs must still die of a broken pipe as usual.
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    auto out = sh("trap - PIPE; yes | head -c 10 >/dev/null; echo done");
    ::signal(SIGPIPE, previous);
    EXPECT_TRUE(out.succeeded());
    EXPECT_EQ(out.stdout, "done\n");
}

TEST(ProcessRunner, ReadsSeveralMegabytesFromBothPipesWhileTheProgramRuns) {
    // Far beyond a pipe's 64 KiB: a runner that read only after exit, or one stream after the other,
    // would stall here until the time-out.
    auto out = sh("head -c 6000000 /dev/zero | tr '\\0' a & head -c 5000000 /dev/zero | tr '\\0' b >&2; wait", 120);
    EXPECT_FALSE(out.timedOut);
    EXPECT_EQ(out.exitCode, 0);
    ASSERT_EQ(out.stdout.size(), 6000000u);
    ASSERT_EQ(out.stderr.size(), 5000000u);
    EXPECT_EQ(out.stdout.find_first_not_of('a'), std::string::npos);
    EXPECT_EQ(out.stderr.find_first_not_of('b'), std::string::npos);
}

TEST(ProcessRunner, TimeOutTerminatesTheProgram) {
    ScopedLogCapture capture;
    auto start = Clock::now();
    auto out = ProcessRunner::runBlocking("/bin/sleep", {"10"}, 1);
    double elapsed = secondsSince(start);
    EXPECT_TRUE(out.timedOut);
    EXPECT_FALSE(out.launchFailed);
    EXPECT_EQ(out.exitCode, SIGTERM);
    EXPECT_FALSE(out.succeeded());
    EXPECT_GE(elapsed, 0.9);  // never before the time-out; how much later depends on the machine's load
    auto logged = capture.sink().matching("process", "/bin/sleep timed out after 1.000000s and was terminated");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, LogLevel::error);
}

TEST(ProcessRunner, ProgramIgnoringTerminationIsKilledTwoSecondsLater) {
    // The ignored disposition survives exec, so sleep itself ignores SIGTERM. The shell marks the
    // moment its trap is in place; only a run whose trap was set before the termination came shows
    // the kill. A run whose shell was terminated before it got there (a loaded machine) proves the
    // first step only, and is run again.
    test::TemporaryFolder folder("vantrel-runner");
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string ready = folder / ("ready-" + std::to_string(attempt));
        auto start = Clock::now();
        auto out = sh("trap '' TERM; : > '" + ready + "'; exec sleep 30", 2);
        double elapsed = secondsSince(start);
        struct stat marker {};
        EXPECT_TRUE(out.timedOut);
        if (::stat(ready.c_str(), &marker) != 0) {
            EXPECT_EQ(out.exitCode, SIGTERM);
            continue;
        }
        EXPECT_EQ(out.exitCode, SIGKILL);
        EXPECT_GE(elapsed, 3.9);  // the time-out, then two seconds of grace
        return;
    }
    FAIL() << "the shell never set its trap within two seconds in 20 runs";
}

TEST(ProcessRunner, ProgramFinishingInTimeIsNotReportedAsTimedOut) {
    auto out = sh("sleep 0.2; echo ok", 5);
    EXPECT_FALSE(out.timedOut);
    EXPECT_EQ(out.stdout, "ok\n");
}

TEST(ProcessRunner, SignalEndingTheProgramIsItsTerminationStatus) {
    auto out = sh("kill -KILL $$");
    EXPECT_EQ(out.exitCode, SIGKILL);
    EXPECT_FALSE(out.timedOut);
    EXPECT_FALSE(out.succeeded());
}

TEST(ProcessRunner, LaunchFailures) {
    test::TemporaryFolder folder("vantrel-runner");
    test::TreeBuilder tree(folder.path());
    const std::string notExecutable = tree.file("script.sh", "#!/bin/sh\necho hi\n", 0644);
    struct Case {
        std::string path;
        std::string description;
    } cases[] = {
        {folder / "missing-tool", "No such file or directory"},
        {notExecutable, "Permission denied"},
    };
    for (const auto& c : cases) {
        ScopedLogCapture capture;
        auto out = ProcessRunner::runBlocking(c.path, {"x"}, 5);
        EXPECT_TRUE(out.launchFailed) << c.path;
        EXPECT_FALSE(out.timedOut);
        EXPECT_EQ(out.exitCode, -1);
        EXPECT_EQ(out.stdout, "");
        EXPECT_EQ(out.stderr, c.description);
        auto logged = capture.sink().matching("process", "could not launch " + c.path + ": " + c.description);
        ASSERT_EQ(logged.size(), 1u) << c.path;
        EXPECT_EQ(logged[0].level, LogLevel::error);
        EXPECT_FALSE(out.succeeded());
    }
}

TEST(ProcessRunner, DescendantHoldingThePipeDelaysTheReturnByAtMostTwoSeconds) {
    auto start = Clock::now();
    // The background sleep keeps standard output open long after the shell has exited.
    auto out = sh("sleep 30 & echo $!", 60);
    double elapsed = secondsSince(start);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_FALSE(out.timedOut);
    EXPECT_GE(elapsed, 1.9);  // it did wait for the rest of the output
    int descendant = std::atoi(out.stdout.c_str());
    ASSERT_GT(descendant, 1) << out.stdout;
    // It returned while the descendant still held the pipe: it did not wait for the pipe to close.
    EXPECT_EQ(::kill(descendant, 0), 0) << "the descendant had already ended";
    ::kill(descendant, SIGKILL);
}

TEST(ProcessRunner, OutputThatIsNotUtf8BecomesEmpty) {
    auto out = sh("printf 'ok\\377'; printf 'caf\\303\\251' >&2");
    EXPECT_EQ(out.stdout, "");
    EXPECT_EQ(out.stderr, "caf\xC3\xA9");
    auto surrogate = sh("printf '\\355\\240\\200'");
    EXPECT_EQ(surrogate.stdout, "");
    auto overlong = sh("printf '\\300\\257'");
    EXPECT_EQ(overlong.stdout, "");
}

TEST(ProcessRunner, RunCompletesOnTheQueueAndRunsProgramsConcurrently) {
    // Each program waits for the other's mark: they can only both finish when they run at once.
    test::TemporaryFolder folder("vantrel-runner");
    const std::string a = folder / "a", b = folder / "b";
    auto waitFor = [](const std::string& mine, const std::string& theirs) {
        return "touch '" + mine + "'; while [ ! -e '" + theirs + "' ]; do sleep 0.05; done; echo " + mine;
    };
    auto first = ProcessRunner::run("/bin/sh", {"-c", waitFor(a, b)}, 30);
    auto second = ProcessRunner::run("/bin/sh", {"-c", waitFor(b, a)}, 30);
    auto one = first.get(), two = second.get();
    EXPECT_TRUE(one.succeeded());
    EXPECT_TRUE(two.succeeded());
    EXPECT_EQ(one.stdout, a + "\n");
    EXPECT_EQ(two.stdout, b + "\n");

    std::promise<ProcessRunner::Output> done;
    ProcessRunner::run("/bin/echo", {"callback"}, 10, [&](ProcessRunner::Output o) { done.set_value(std::move(o)); });
    EXPECT_EQ(done.get_future().get().stdout, "callback\n");
}

}  // namespace
}  // namespace vantrel
