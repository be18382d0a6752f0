#pragma once
// Asks the system's purge tool to free the inactive file cache and reports the outcome in one
// sentence. Linux has no such tool at its path, so there the answer is that purging is not available.

#include <functional>
#include <future>
#include <string>

#include "core/ProcessRunner.hpp"

namespace vantrel::MemoryOptimizer {

inline constexpr const char* purgePath = "/usr/bin/purge";
inline constexpr double purgeTimeout = 60;  // seconds

struct Result {
    bool succeeded = false;
    std::string message;
    bool operator==(const Result&) const = default;
};

// Answers whether a path names an executable file; the real file system unless a test supplies one.
using ExecutableCheck = std::function<bool(const std::string& path)>;
bool isExecutableFile(const std::string& path);

bool isPurgeAvailable(const ExecutableCheck& fileManager = isExecutableFile, const std::string& path = purgePath);

// Runs the purge tool on the process runner's queue; never fails, every outcome is in the result.
std::future<Result> freeInactiveMemory();
// The same, blocking, with the tool's path, the file check and the runner supplied.
Result freeInactiveMemory(const std::string& path, const ExecutableCheck& fileManager,
                          const ProcessRunner::Runner& runner);

}  // namespace vantrel::MemoryOptimizer
