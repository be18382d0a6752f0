#pragma once
// Whether a build tool is running. Developer caches are in use while a build runs, so the Clean
// scanner offers none of them then.

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct BuildActivity {
    // Process names of build tools, compilers, package managers and language runtimes (exact, case-sensitive).
    static const std::array<std::string_view, 51> toolNames;

    // Where the process table comes from; the system's own unless a test gives another.
    struct ProcessSource {
        std::function<std::optional<std::vector<int>>()> processIDs;
        std::function<std::optional<std::string>(int pid)> processName;
        static ProcessSource system();
    };

    // The names from `toolNames` that running processes carry, or absent when the process list cannot
    // be read or `stop` is requested while it is being read.
    static std::optional<std::set<std::string>> runningToolNames(std::stop_token stop = {});
    static std::optional<std::set<std::string>> runningToolNames(const ProcessSource& source, std::stop_token stop = {});

    static bool isToolName(std::string_view name);
};

}  // namespace vantrel
