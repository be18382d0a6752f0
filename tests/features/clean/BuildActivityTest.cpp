// Build-tool detection: which running process names count, what an unreadable or changing process
// list means, and a real process started under a build tool's name.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/ProcessRunner.hpp"
#include "features/clean/BuildActivity.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

BuildActivity::ProcessSource table(std::optional<std::vector<int>> ids, std::map<int, std::string> names) {
    return BuildActivity::ProcessSource{
        [ids] { return ids; },
        [names](int pid) -> std::optional<std::string> {
            const auto found = names.find(pid);
            if (found == names.end()) return std::nullopt;
            return found->second;
        },
    };
}

TEST(BuildActivityNames, AreExactAndCaseSensitive) {
    EXPECT_EQ(BuildActivity::toolNames.size(), 51u);
    for (const char* name : {"xcodebuild", "clang++", "ld-classic", "python3", "Python", "Python3", "MSBuild", "ruby",
                             "gradlew", "swift-frontend"})
        EXPECT_TRUE(BuildActivity::isToolName(name)) << name;
    for (const char* name : {"", "Clang", "PYTHON", "python3.11", "clang-14", "cc1plus", "ninja ", "bash", "ctest",
                             "msbuild"})
        EXPECT_FALSE(BuildActivity::isToolName(name)) << name;
}

TEST(BuildActivityNames, MatchTheListedNamesEntryByEntry) {
    // Written out here independently of the code.
    const std::vector<std::string_view> listed{
        "xcodebuild", "xcbuild", "swift", "swiftc", "swift-build", "swift-frontend", "clang", "clang++", "gcc",
        "g++", "cc", "c++", "ld", "ld-classic", "lld", "make", "gmake", "ninja", "cmake", "bazel", "bazelisk",
        "java", "javac", "gradle", "gradlew", "mvn", "mvnd", "go", "rustc", "cargo", "node", "npm", "npx",
        "pnpm", "yarn", "bun", "deno", "python", "python3", "Python", "Python3", "pip", "pip3", "dotnet",
        "MSBuild", "dsymutil", "actool", "ibtool", "metal", "brew", "ruby"
    };
    ASSERT_EQ(BuildActivity::toolNames.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(BuildActivity::toolNames[i], listed[i]) << "entry " << i;
}

TEST(BuildActivityDetection, ReportsTheToolNamesAmongRunningProcesses) {
    struct Case {
        const char* what;
        std::optional<std::vector<int>> ids;
        std::map<int, std::string> names;
        std::optional<std::set<std::string>> expected;
    };
    const Case cases[] = {
        {"tools among others", std::vector<int>{1, 20, 30, 40, 50},
         {{1, "systemd"}, {20, "clang"}, {30, "make"}, {40, "clang"}, {50, "bash"}},
         std::set<std::string>{"clang", "make"}},
        {"no tool", std::vector<int>{1, 2}, {{1, "init"}, {2, "sshd"}}, std::set<std::string>{}},
        {"a process that ended meanwhile has no name", std::vector<int>{1, 2, 3}, {{1, "init"}, {3, "ninja"}},
         std::set<std::string>{"ninja"}},
        {"ids that are no process are skipped", std::vector<int>{0, -4, 7}, {{0, "cargo"}, {-4, "go"}, {7, "go"}},
         std::set<std::string>{"go"}},
        {"unreadable list", std::nullopt, {}, std::nullopt},
        {"empty list", std::vector<int>{}, {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildActivity::runningToolNames(table(c.ids, c.names)), c.expected) << c.what;
}

TEST(BuildActivityDetection, CancellationMeansNoAnswer) {
    int asked = 0;
    std::stop_source stop;
    const BuildActivity::ProcessSource source{
        [] { return std::optional<std::vector<int>>(std::vector<int>{1, 2, 3, 4}); },
        [&](int) -> std::optional<std::string> {
            if (++asked == 2) stop.request_stop();
            return "bash";
        },
    };
    EXPECT_EQ(BuildActivity::runningToolNames(source, stop.get_token()), std::nullopt);
    EXPECT_EQ(asked, 2);
}

TEST(BuildActivityDetection, SeesARealProcessRunningUnderAToolName) {
    // The kernel names a process after the file it was started from, so a link called "gmake" to
    // sleep(1) runs as "gmake".
    test::TemporaryFolder folder("build-activity");
    test::TreeBuilder tree(folder.path());
    const std::string sleeper = tree.symlink("gmake", "/bin/sleep");
    auto running = ProcessRunner::run(sleeper, {"5"}, 20);

    std::optional<std::set<std::string>> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < deadline) {
        seen = BuildActivity::runningToolNames();
        ASSERT_TRUE(seen.has_value()) << "the live process list must be readable";
        if (seen->count("gmake") > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(seen->count("gmake"), 1u);
    for (const auto& name : *seen) EXPECT_TRUE(BuildActivity::isToolName(name)) << name;
    EXPECT_EQ(running.get().exitCode, 0);
}

}  // namespace
}  // namespace vantrel
