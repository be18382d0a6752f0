#pragma once
// Runs an external program with arguments, collects everything it writes to standard output and
// standard error while it runs, and enforces a time-out (SIGTERM, then SIGKILL two seconds later).
// Every tool the engine and the helper daemon shell out to goes through here.
//
//   auto out = ProcessRunner::runBlocking("/usr/bin/systemctl", {"is-enabled", unit}, 10);
//   if (out.succeeded()) ...
//
// `runBlocking` never reports an error: a launch failure and a time-out are fields of the Output,
// and a non-zero exit is left to the caller.

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace vantrel {

class ProcessRunner {
public:
    struct Output {
        // The program's termination status: its exit status, or the number of the signal that
        // ended it; -1 when it could not be started.
        int exitCode = -1;
        // Standard output decoded as UTF-8; empty when it is not valid UTF-8.
        std::string stdout;
        // Standard error decoded as UTF-8; when the program could not be started, the description
        // of the launch error.
        std::string stderr;
        bool launchFailed = false;
        bool timedOut = false;

        bool succeeded() const { return !launchFailed && !timedOut && exitCode == 0; }
        bool operator==(const Output&) const = default;
    };

    // Something that runs a program the way runBlocking does; services that shell out take one
    // so that tests can answer in place of the real tool.
    using Runner = std::function<Output(const std::string& executablePath, const std::vector<std::string>& arguments,
                                        double timeoutSeconds)>;

    // Starts `executablePath` (no search path) with `arguments` (argv[1...]), standard input from the
    // null device, and blocks the calling thread until the program has ended and its output has been
    // collected. A descendant that keeps a pipe open delays the return by at most two seconds after
    // the program itself exits.
    static Output runBlocking(const std::string& executablePath, const std::vector<std::string>& arguments,
                              double timeoutSeconds);

    // The same on the runner's concurrent queue ("Vantrel.process"), so that no caller's thread is
    // blocked; several programs may run at once.
    static std::future<Output> run(std::string executablePath, std::vector<std::string> arguments,
                                   double timeoutSeconds);
    // Completion-handler form: `completion` is called on the runner's queue.
    static void run(std::string executablePath, std::vector<std::string> arguments, double timeoutSeconds,
                    std::function<void(Output)> completion);

    // runBlocking as a Runner value.
    static Runner blockingRunner();
};

}  // namespace vantrel
