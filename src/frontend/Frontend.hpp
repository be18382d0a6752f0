#pragma once
// The front end `vantrel`: one subcommand per area, text for people and `--json` for scripts. This
// header holds everything a subcommand shares with the others: the context of a run, the output
// conventions, the progress bar, the confirmation and apply flow, the policy refusal and the exit
// statuses. `main` only builds a Context from the process and calls `run`; tests build one with
// string streams and drive the same code in-process.
//
// How to add a subcommand
// -----------------------
// 1. Write src/frontend/<Name>Command.cpp with one function `void add<Name>Command(Registry& registry)`
//    that calls `registry.add("name", "One-line description.", handler)` and puts its options on the
//    CLI11 command it returns (include <CLI/CLI.hpp> there). CleanCommand.cpp is the worked example.
// 2. Register it with one line, `VANTREL_SUBCOMMAND(<Name>)`, in src/frontend/Subcommands.def (the
//    lines are already there for the planned subcommands, commented out: uncomment yours). Nothing
//    else is shared; re-run cmake configure so the glob picks up the new file.
// 3. The handler returns the exit status (ExitStatus). It writes results through `run.output`:
//    `line` for text on stdout, `note` for progress and errors on stderr, `emit` for the one JSON
//    document of a `--json` run (`run.output.json()` says which), `fail` to stop with a message and
//    a status. Dates go through `isoDate`, sizes through ByteSizeFormatter, paths as plain strings.
//    A feature the administrator can switch off starts with `requireFeature`.
// 4. Removal only with `--apply`: add the shared options with `addApplyOptions` and hand the chosen
//    plan to `applyPlan`, which asks for confirmation, runs SafeFileDeleter::execute, passes items
//    that need an administrator to the privileged helper and prints the session and the put-back
//    command. Long work shows a ProgressBar and checks `run.stop` (Ctrl-C) between steps.
// 5. JSON shape: the engine's own records with their field names in lowerCamelCase, documented in a
//    comment at the top of the command's file and in docs/vantrel.1.
// 6. An end-to-end test in tests/frontend/<Name>CommandTest.cpp runs the built program
//    (VANTREL_FRONTEND_PATH) on a FixtureHome; in-process cases use FrontendHarness.hpp.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/SafeFileDeleter.hpp"
#include "core/Uuid.hpp"
#include "platform/PreferenceStore.hpp"

namespace CLI {
class App;
}

namespace vantrel {
class PrivilegedHelperClient;
}

namespace vantrel::frontend {

extern const char* const frontendVersion;

// The exit statuses of the front end, the same as vantrel-cli's, plus the interrupt.
struct ExitStatus {
    static constexpr int done = 0;
    static constexpr int failed = 1;
    static constexpr int usage = 2;
    static constexpr int disabled = 3;     // the administrator switched the feature off
    static constexpr int logBroken = 4;    // the operation log's chain is broken
    static constexpr int interrupted = 130;  // Ctrl-C: what was done so far is reported
};

// Where a run happens: its streams, which of them are terminals, and how to reach the engine.
struct Context {
    Context(std::ostream& out, std::ostream& err, std::vector<std::string> arguments)
        : out(out), err(err), arguments(std::move(arguments)) {}

    std::ostream& out;
    std::ostream& err;
    std::vector<std::string> arguments;  // argument 0 dropped

    bool inputIsTerminal = false;
    bool outputIsTerminal = false;
    bool errorIsTerminal = false;
    bool noColor = false;  // NO_COLOR is set, to anything
    int columns = 80;      // width of the terminal behind stderr

    // Reads the answer to a question on the terminal; absent at the end of input or on Ctrl-C.
    std::function<std::optional<std::string>(std::stop_token)> readAnswer;
    // Requested by Ctrl-C.
    std::stop_source stop;

    // Installed as AppDefaults::store before anything runs; null keeps the store already installed.
    std::shared_ptr<PreferenceStore> store;
    // Null: SafeFileDeleter::shared().
    const SafeFileDeleter* deleter = nullptr;
    // Null: a client of the installed helper.
    std::shared_ptr<PrivilegedHelperClient> helper;
};

// Thrown by Output::fail after its message is written; `run` turns it into the exit status.
class Exit : public std::exception {
public:
    explicit Exit(int code) : code(code) {}
    const char* what() const noexcept override { return "vantrel exit"; }
    int code;
};

// A date as every output writes it: ISO 8601 in UTC, whole seconds, "Z" (2025-03-01T09:30:00Z).
std::string isoDate(std::chrono::system_clock::time_point date);

// The output of one run. Results go to stdout, progress, questions and errors to stderr.
class Output {
public:
    Output(Context& context, bool json) : context_(context), json_(json) {}

    bool json() const { return json_; }
    // A line of results on stdout ("\n" added).
    void line(std::string_view text);
    // A line of progress, information or error on stderr ("\n" added), written in one piece.
    void note(std::string_view text);
    // The run's one JSON document on stdout: sorted keys, "/" unescaped, UTF-8, a final "\n". A
    // non-finite number or invalid UTF-8 fails with "Could not encode output." (status 1).
    void emit(const nlohmann::json& document);
    bool emitted() const { return emitted_; }
    // Writes `message` to stderr and ends the run with `code`.
    [[noreturn]] void fail(std::string_view message, int code);

    // Colour for stdout text: only when stdout is a terminal and NO_COLOR is not set.
    bool colour() const;
    std::string bold(std::string_view text) const;
    std::string green(std::string_view text) const;
    std::string red(std::string_view text) const;
    std::string dim(std::string_view text) const;

private:
    std::string styled(const char* code, std::string_view text) const;

    Context& context_;
    bool json_;
    bool emitted_ = false;
};

// What a subcommand's handler gets.
struct Run {
    Context& context;
    Output& output;
    std::stop_token stop;  // Ctrl-C

    const SafeFileDeleter& deleter() const;
    PrivilegedHelperClient& helper() const;
};

using Handler = std::function<int(Run& run)>;

// The subcommands of the program; each subcommand file adds itself here.
class Registry {
public:
    explicit Registry(CLI::App& app) : app_(app) {}
    // Adds `vantrel <name>`; the handler runs when the command line chooses it.
    CLI::App& add(const std::string& name, const std::string& description, Handler handler);

    CLI::App& app() { return app_; }
    // The handler of the subcommand the command line chose, if any.
    const Handler* chosen() const;

private:
    CLI::App& app_;
    std::vector<std::pair<CLI::App*, Handler>> handlers_;
};

// Asks `question` (ending in "[y/N] ") on the terminal and ends the run unless the answer is y or yes:
// "Nothing was {notDone}." (status 1), "Interrupted: nothing was {notDone}." on Ctrl-C (130), and
// without a terminal to ask on "Nothing was {notDone}: there is no terminal to ask for confirmation.
// Run again with --yes to {withYes}." (status 2). `beforeQuestion`, when given, is noted just before
// the question.
void confirmOrStop(Run& run, const std::string& question, const std::string& notDone, const std::string& withYes,
                   const std::string& beforeQuestion = {});

// Ends the run with the policy's message and status 3 when the administrator disabled `feature`.
void requireFeature(Run& run, const std::string& feature, std::string_view message);

// A progress line on stderr: phase, count, rate and a bar, redrawn in place. Draws nothing unless
// stderr is a terminal (and never in a --json run's stdout). At most ten redraws a second.
class ProgressBar {
public:
    ProgressBar(Context& context, std::string phase);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool visible() const { return visible_; }
    void setPhase(std::string phase);
    // `total` 0 means unknown: the count and rate are shown without a bar.
    void update(int64_t completed, int64_t total);
    // Clears the line; further updates draw nothing.
    void finish();

    // The line as drawn (without the carriage return and the erase sequence), for a width of `columns`.
    static std::string render(const std::string& phase, int64_t completed, int64_t total, double perSecond,
                              int columns);

private:
    void draw(bool force);

    Context& context_;
    std::string phase_;
    bool visible_;
    bool drawn_ = false;
    int64_t completed_ = 0;
    int64_t total_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// --apply, --yes and --dry-run, the same on every subcommand that removes.
struct ApplyOptions {
    bool apply = false;
    bool yes = false;
    bool dryRun = false;
};
void addApplyOptions(CLI::App& command, ApplyOptions& options);

// What an apply did.
struct ApplyOutcome {
    SafeFileDeleter::ExecutionResult result;
    std::optional<Uuid> sessionID;  // absent when nothing was executed
    int movedToTrash = 0;           // of result.succeeded
    int64_t movedBytes = 0;
    int removedForGood = 0;  // items that already lay in a Trash
    int64_t removedBytes = 0;
    int throughHelper = 0;      // items the privileged helper moved
    bool helperMissing = false;  // items needed an administrator and the helper is not installed
    int status = ExitStatus::done;

    // {"dryRun", "sessionID" (absent when none), "putBackCommand" (absent when nothing can go back),
    //  "succeeded", "failed", "skipped", "freedBytes", "movedToTrash", "removedForGood",
    //  "throughHelper", "cancelled", "failures": [{"path", "reason", "needsAdministrator"}]}
    nlohmann::json json() const;
    std::string putBackCommand() const;  // "vantrel putback <SESSION>", empty when nothing went to the Trash
};

// The removal flow of every subcommand. Without --apply or --dry-run it returns nothing and the
// caller only shows. With --dry-run it runs the deleter's dry run (logged, nothing changes). With
// --apply it asks "Move N items (SIZE) to the Trash? [y/N]" unless --yes; without a terminal to
// ask on and without --yes it ends the run changing nothing (status 2), and a "no" ends it with
// status 1. In text mode it prints what was done, the session and the put-back command; in a
// --json run the caller puts `json()` into its document. Ctrl-C stops between items (status 130).
//
// `recheck`, when given, is asked once the question is answered (time has passed while the user
// read it) and returns the plan still worth carrying out: the items it leaves out are not touched.
using PlanCheck = std::function<SafeFileDeleter::Plan(const SafeFileDeleter::Plan&)>;
std::optional<ApplyOutcome> applyPlan(Run& run, const SafeFileDeleter::Plan& plan, const std::string& action,
                                      const ApplyOptions& options, const PlanCheck& recheck = {});

// Parses the command line, runs the chosen subcommand and returns the exit status.
int run(Context& context);

}  // namespace vantrel::frontend
