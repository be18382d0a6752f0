/*
 * Runs one command with administrator rights through an injected launcher and runner, and turns
 * the launcher's outcome into trimmed standard output or an Error in this class's domain.
 * runBlocking checks the policy callback, builds the launcher's arguments, runs them with the
 * fixed time-out and hands the Output to interpret. run does the same on a detached thread and
 * delivers the result through a future. RunError converts to and from Error, so callers can tell a
 * cancelled prompt from a failure.
 */
#include "core/PrivilegedShell.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <thread>

#include "core/ManagedPolicy.hpp"
#include "core/TextTrim.hpp"

namespace vantrel {

namespace {

constexpr const char* disabledMessage = "Actions that need an administrator password are disabled by your organisation.";

// Bytes are compared after tolower through unsigned char, so bytes above 0x7F never reach tolower
// as negative values.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != haystack.end();
}

}  // namespace

std::string PrivilegedShell::RunError::description() const {
    if (kind == Kind::cancelled) return "Authentication was cancelled.";
    return message.empty() ? "The command could not complete." : message;
}

Error PrivilegedShell::RunError::toError() const {
    Error e(errorDomain, static_cast<int>(kind), description());
    return e;
}

// Any code other than cancelled's becomes failed with the error's description, so a failed error
// with message "x" comes back as failed("x"), while an empty message comes back as the default
// sentence.
std::optional<PrivilegedShell::RunError> PrivilegedShell::RunError::from(const Error& error) {
    if (error.domain != errorDomain) return std::nullopt;
    if (error.code == static_cast<int>(Kind::cancelled)) return cancelled();
    return failed(error.description);
}

PrivilegedShell::PrivilegedShell(ProcessRunner::Runner runner, std::function<bool()> privilegedToolsDisabled,
                                 AdministratorShell::Launcher launcher)
    : runner_(std::move(runner)), privilegedToolsDisabled_(std::move(privilegedToolsDisabled)), launcher_(std::move(launcher)) {}

PrivilegedShell& PrivilegedShell::shared() {
    static PrivilegedShell instance(ProcessRunner::blockingRunner(),
                                    [] { return ManagedPolicy::shared().disablePrivilegedTools(); });
    return instance;
}

// Backslashes are doubled before quotes are escaped; the reverse order would double the backslash
// added for each quote. Example: a\"b becomes a\\\"b.
std::string PrivilegedShell::escapeForScript(std::string_view command) {
    std::string slashes;
    slashes.reserve(command.size());
    for (char c : command) {
        if (c == '\\') slashes += '\\';
        slashes += c;
    }
    std::string out;
    out.reserve(slashes.size());
    for (char c : slashes) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string PrivilegedShell::script(std::string_view command) {
    return "do shell script \"" + escapeForScript(command) + "\" with administrator privileges";
}

// A time-out counts as cancelled whatever the exit status, and exit 0 returns stdout even when
// stderr has text. After that, the launcher's dismissal status, "-128" or "User canceled" in
// stderr mean cancelled. Otherwise stderr is the message, and with empty stderr an exit of 1 gives
// "Exit code 1".
Expected<std::string> PrivilegedShell::interpret(const ProcessRunner::Output& output) const {
    if (output.launchFailed) return RunError::failed("Couldn't start the authorization prompt: " + output.stderr).toError();
    if (output.timedOut) return RunError::cancelled().toError();
    const std::string out = trimmedWhitespace(output.stdout);
    const std::string err = trimmedWhitespace(output.stderr);
    if (output.exitCode == 0) return out;
    if (output.exitCode == launcher_.dismissedStatus) return RunError::cancelled().toError();
    if (err.find("-128") != std::string::npos || containsIgnoringCase(err, "User canceled")) {
        return RunError::cancelled().toError();
    }
    if (!err.empty()) return RunError::failed(err).toError();
    return RunError::failed("Exit code " + std::to_string(output.exitCode)).toError();
}

Expected<std::string> PrivilegedShell::runBlocking(const std::string& command) const {
    // Checked on every run, before anything starts, so that no prompt ever appears once forbidden.
    if (privilegedToolsDisabled_ && privilegedToolsDisabled_()) return RunError::failed(disabledMessage).toError();
    // The launcher's fixed arguments come first and the command, raw or wrapped as script text, is
    // always the last one.
    std::vector<std::string> arguments = launcher_.leadingArguments;
    arguments.push_back(launcher_.form == AdministratorShell::Launcher::CommandForm::scriptText ? script(command)
                                                                                                : command);
    return interpret(runner_(launcher_.executable, arguments, timeoutSeconds));
}

// The promise is shared so that the detached thread keeps it alive after this call returns the
// future.
std::future<Expected<std::string>> PrivilegedShell::run(std::string command) const {
    auto promise = std::make_shared<std::promise<Expected<std::string>>>();
    auto future = promise->get_future();
    // The shell object outlives the run: shared() lives until exit, and an injected one must be kept
    // alive by its owner until the future is ready.
    std::thread([this, promise, command = std::move(command)] { promise->set_value(runBlocking(command)); }).detach();
    return future;
}

}  // namespace vantrel
