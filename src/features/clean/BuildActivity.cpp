/*
 * Checks running process names against a fixed list of build tool names. runningToolNames takes
 * the process IDs, reads each process's name and collects the names that match into a set. It
 * returns absent when the list cannot be read, is empty, or a stop is requested. ProcessSource
 * lets a test supply another process table.
 */
#include "features/clean/BuildActivity.hpp"

#include <algorithm>

#include "platform/ProcessList.hpp"

namespace vantrel {

// The 51 in the type must equal the number of names listed. Matching is exact, so each spelling,
// such as "Python" and "python", needs its own entry.
const std::array<std::string_view, 51> BuildActivity::toolNames = {
    "xcodebuild", "xcbuild", "swift",  "swiftc",  "swift-build", "swift-frontend", "clang", "clang++", "gcc",
    "g++",        "cc",      "c++",    "ld",      "ld-classic",  "lld",            "make",  "gmake",   "ninja",
    "cmake",      "bazel",   "bazelisk", "java",  "javac",       "gradle",         "gradlew", "mvn",    "mvnd",
    "go",         "rustc",   "cargo",  "node",    "npm",         "npx",            "pnpm",  "yarn",    "bun",
    "deno",       "python",  "python3", "Python", "Python3",     "pip",            "pip3",  "dotnet",  "MSBuild",
    "dsymutil",   "actool",  "ibtool", "metal",   "brew",        "ruby",
};

// A linear search over the 51 names.
bool BuildActivity::isToolName(std::string_view name) {
    return std::find(toolNames.begin(), toolNames.end(), name) != toolNames.end();
}

BuildActivity::ProcessSource BuildActivity::ProcessSource::system() {
    return ProcessSource{
        [] { return ProcessList::processIDs(); },
        [](int pid) { return ProcessList::processName(pid); },
    };
}

std::optional<std::set<std::string>> BuildActivity::runningToolNames(std::stop_token stop) {
    return runningToolNames(ProcessSource::system(), stop);
}

std::optional<std::set<std::string>> BuildActivity::runningToolNames(const ProcessSource& source, std::stop_token stop) {
    const auto ids = source.processIDs();
    // Not knowing what runs is not the same as nothing running: the caller must stay careful.
    if (!ids || ids->empty()) return std::nullopt;
    std::set<std::string> found;
    for (const int pid : *ids) {
        if (pid <= 0) continue;
        // A stop returns absent, not the partial set, so that an unfinished read is never taken as
        // no tool running.
        if (stop.stop_requested()) return std::nullopt;
        // A process that ended since the list was taken simply has no name any more.
        const auto name = source.processName(pid);
        if (name && isToolName(*name)) found.insert(*name);
    }
    return found;
}

}  // namespace vantrel
