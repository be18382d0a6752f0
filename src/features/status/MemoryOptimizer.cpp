/*
 * Runs the purge tool when its path names an executable file, and turns the process outcome into a
 * success flag and a sentence. One overload blocks on a supplied or default runner; the other runs
 * asynchronously and answers through a future.
 */
#include "features/status/MemoryOptimizer.hpp"

#include "core/TextTrim.hpp"
#include "platform/FileSystem.hpp"

namespace vantrel::MemoryOptimizer {

bool isExecutableFile(const std::string& path) {
    const auto info = FileSystem::statusFollowingLinks(path);
    // Links are followed, and any of the owner, group or other execute bits counts, whoever runs
    // the process.
    return info && info->isRegularFile() && (info->mode & 0111) != 0;
}

bool isPurgeAvailable(const ExecutableCheck& fileManager, const std::string& path) {
    return fileManager ? fileManager(path) : isExecutableFile(path);
}

namespace {

const char* const unavailableMessage =
    "Memory purge is not available on this macOS version. Use View Memory Users to find heavy apps.";

Result interpret(const ProcessRunner::Output& output) {
    // Launch failure is checked first; a timeout or a non-zero exit then reports the tool's
    // trimmed error output, or a generic sentence when that is empty.
    if (output.launchFailed) return {false, "Memory purge could not start. Use View Memory Users to find heavy apps."};
    if (output.timedOut || output.exitCode != 0) {
        // Without administrator rights the tool refuses; its own words are the most useful message.
        std::string message = trimmedWhitespace(output.stderr);
        return {false, message.empty() ? "Memory purge could not complete." : message};
    }
    return {true, "Inactive file cache purged."};
}

}  // namespace

Result freeInactiveMemory(const std::string& path, const ExecutableCheck& fileManager, const ProcessRunner::Runner& runner) {
    if (!isPurgeAvailable(fileManager, path)) return {false, unavailableMessage};
    return interpret(runner ? runner(path, {}, purgeTimeout) : ProcessRunner::runBlocking(path, {}, purgeTimeout));
}

std::future<Result> freeInactiveMemory() {
    // The promise is shared because the completion callback still holds it after this function
    // returns.
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    // Availability is checked on the calling thread, so a missing tool yields an already-ready
    // future.
    if (!isPurgeAvailable(isExecutableFile, purgePath)) {
        promise->set_value({false, unavailableMessage});
        return future;
    }
    ProcessRunner::run(purgePath, {}, purgeTimeout,
                       [promise](ProcessRunner::Output output) { promise->set_value(interpret(output)); });
    return future;
}

}  // namespace vantrel::MemoryOptimizer
