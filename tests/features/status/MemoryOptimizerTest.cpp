// The purge tool's outcomes, with real child processes standing in for the tool.
#include <gtest/gtest.h>

#include "features/status/MemoryOptimizer.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using MemoryOptimizer::Result;
// Accepts every path, so the run tests below skip the file check and only the child's exit code,
// standard error and timeout decide the Result.
const auto alwaysExecutable = [](const std::string&) { return true; };

// The ASSERT stops the test if a tool is present, because the expected message holds only when the
// default path is missing. The argument-free freeInactiveMemory returns an object read with get().
TEST(MemoryOptimizerTest, ThisMachineHasNoPurgeTool) {
    // Linux ships no purge tool at that path; the answer is the tool's absence, said plainly.
    ASSERT_FALSE(MemoryOptimizer::isExecutableFile(MemoryOptimizer::purgePath)) << "a purge tool exists here";
    EXPECT_FALSE(MemoryOptimizer::isPurgeAvailable());
    const Result expected{false, "Memory purge is not available on this macOS version. Use View Memory Users to find heavy apps."};
    EXPECT_EQ(MemoryOptimizer::freeInactiveMemory().get(), expected);
}

// isExecutableFile follows a symlink to its target, and counts only a regular file with an execute
// bit: a missing path, a 0644 file and a 0755 directory all fail.
TEST(MemoryOptimizerTest, ExecutableFiles) {
    test::TemporaryFolder folder("vantrel-purge");
    test::TreeBuilder tree(folder.path());
    const auto tool = tree.file("tool", "#!/bin/sh\nexit 0\n", 0755);
    const auto plain = tree.file("plain", "text", 0644);
    const auto directory = tree.folder("folder", 0755);
    // The link target is the relative name "tool", so it resolves inside the same folder to the
    // executable script.
    const auto link = tree.symlink("link", "tool");
    EXPECT_TRUE(MemoryOptimizer::isExecutableFile(tool));
    EXPECT_TRUE(MemoryOptimizer::isExecutableFile(link));
    EXPECT_FALSE(MemoryOptimizer::isExecutableFile(plain));
    EXPECT_FALSE(MemoryOptimizer::isExecutableFile(directory));
    EXPECT_FALSE(MemoryOptimizer::isExecutableFile(folder / "missing"));
    // With a checker passed in, the answer for the same path follows that checker alone: true with
    // isExecutableFile, false with a checker that refuses everything.
    EXPECT_TRUE(MemoryOptimizer::isPurgeAvailable(MemoryOptimizer::isExecutableFile, tool));
    EXPECT_FALSE(MemoryOptimizer::isPurgeAvailable([](const std::string&) { return false; }, tool));
}

// Each script's outcome is mapped separately. Exit 0 gives the fixed success text. A non-zero exit
// with text on standard error gives that text with its surrounding spaces and blank lines removed.
// A non-zero exit with only blanks gives the could-not-complete fallback. A launch failure gives
// the could-not-start text.
TEST(MemoryOptimizerTest, OutcomesOfARealRun) {
    test::TemporaryFolder folder("vantrel-purge");
    test::TreeBuilder tree(folder.path());
    const std::pair<std::string, Result> cases[] = {
        {tree.file("ok", "#!/bin/sh\nexit 0\n", 0755), {true, "Inactive file cache purged."}},
        {tree.file("denied", "#!/bin/sh\nprintf '\\n  purge: Operation not permitted \\n\\n' >&2\nexit 1\n", 0755),
         {false, "purge: Operation not permitted"}},
        {tree.file("silent", "#!/bin/sh\nexit 1\n", 0755), {false, "Memory purge could not complete."}},
        {tree.file("blank", "#!/bin/sh\necho '   ' >&2\nexit 3\n", 0755), {false, "Memory purge could not complete."}},
        // The file check passes but the program cannot be started.
        {tree.file("unlaunchable", "#!/nonexistent/interpreter\n", 0755),
         {false, "Memory purge could not start. Use View Memory Users to find heavy apps."}},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(MemoryOptimizer::freeInactiveMemory(path, alwaysExecutable, ProcessRunner::blockingRunner()), expected)
            << path;
}

TEST(MemoryOptimizerTest, TimeOutReportsTheToolsWordsOrTheFallback) {
    // Seeded with a value so that the later empty check proves the call overwrote it.
    std::vector<std::string> seenArguments{"sentinel"};
    double seenTimeout = 0;
    const auto timedOut = [&](std::string stderrText) {
        // stderrText is copied because timedOut's parameter ends when the factory returns. The
        // captured references point at this test's locals, which outlive both calls.
        return [&, stderrText](const std::string&, const std::vector<std::string>& arguments, double timeout) {
            seenArguments = arguments;
            seenTimeout = timeout;
            ProcessRunner::Output output;
            output.exitCode = 15;
            output.timedOut = true;
            output.stderr = stderrText;
            return output;
        };
    };
    // A timed-out run with empty standard error falls back to the could-not-complete text. With
    // text, the trailing newline is trimmed and the tool's words are reported.
    EXPECT_EQ(MemoryOptimizer::freeInactiveMemory("/x", alwaysExecutable, timedOut("")),
              (Result{false, "Memory purge could not complete."}));
    EXPECT_EQ(MemoryOptimizer::freeInactiveMemory("/x", alwaysExecutable, timedOut("still purging\n")),
              (Result{false, "still purging"}));
    EXPECT_TRUE(seenArguments.empty());  // the tool takes no arguments
    EXPECT_EQ(seenTimeout, 60);
}

}  // namespace
}  // namespace vantrel
