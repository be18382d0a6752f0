#pragma once
// Runs one shell command with administrator rights: the system shows its own password prompt, and
// the outcome becomes the command's trimmed standard output or a RunError. An administrator can
// forbid this altogether ("DisablePrivilegedTools").
//
//   auto out = PrivilegedShell::shared().run("launchctl ...").get();
//   if (!out) if (auto e = PrivilegedShell::RunError::from(out.error()); e && e->isCancelled()) ...

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "core/ProcessRunner.hpp"
#include "platform/AdministratorShell.hpp"
#include "platform/Expected.hpp"

namespace vantrel {

class PrivilegedShell {
public:
    // Errors of a run travel as vantrel::Error in this domain; RunError is their typed view.
    static constexpr const char* errorDomain = "Vantrel.PrivilegedShell";
    // The user has this long to answer the prompt; an unanswered prompt counts as cancelled.
    static constexpr double timeoutSeconds = 300;

    struct RunError {
        enum class Kind { failed = 1, cancelled = 2 };
        Kind kind = Kind::failed;
        std::string message;  // only for `failed`

        static RunError failed(std::string message) { return RunError{Kind::failed, std::move(message)}; }
        static RunError cancelled() { return RunError{Kind::cancelled, {}}; }
        bool isCancelled() const { return kind == Kind::cancelled; }
        // "failed": the message, or "The command could not complete." when it is empty;
        // "cancelled": "Authentication was cancelled."
        std::string description() const;
        Error toError() const;
        // The RunError an error of this domain carries; none for other errors.
        static std::optional<RunError> from(const Error& error);
        bool operator==(const RunError&) const = default;
    };

    // `privilegedToolsDisabled` is asked before every run.
    PrivilegedShell(ProcessRunner::Runner runner, std::function<bool()> privilegedToolsDisabled,
                    AdministratorShell::Launcher launcher = AdministratorShell::launcher());

    // The real runner, the system's launcher and ManagedPolicy::shared().
    static PrivilegedShell& shared();

    // Blocks until the command has ended or the prompt was dismissed.
    Expected<std::string> runBlocking(const std::string& command) const;
    // The same on the process runner's queue.
    std::future<Expected<std::string>> run(std::string command) const;

    // The escaping rule for a script string literal: every backslash doubled first, then every
    // double quote preceded by a backslash.
    static std::string escapeForScript(std::string_view command);
    // do shell script "<escaped command>" with administrator privileges
    static std::string script(std::string_view command);

    // Maps a finished launcher run onto the result (launch failure, time-out, exit status, stderr).
    Expected<std::string> interpret(const ProcessRunner::Output& output) const;

private:
    ProcessRunner::Runner runner_;
    std::function<bool()> privilegedToolsDisabled_;
    AdministratorShell::Launcher launcher_;
};

}  // namespace vantrel
