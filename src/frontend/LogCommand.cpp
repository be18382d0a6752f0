// `vantrel log verify` and `vantrel log export PATH [--csv]`: the operation log's integrity check and
// export, the same code and messages as vantrel-cli's `log` command. Both only read the log.
//
// JSON of `log verify --json`: {"verified", "unchained", "firstBrokenLine"?, "truncated", "isIntact"}
// (status 4 when the chain is broken, as in text). `log export` writes a file and prints its path.
#include <sstream>

#include <CLI/CLI.hpp>

#include "cli/Cli.hpp"
#include "core/OperationLog.hpp"
#include "frontend/Frontend.hpp"

namespace vantrel::frontend {

namespace {

struct LogOptions {
    std::string destination;
    bool csv = false;
    CLI::App* verify = nullptr;
};

// Runs vantrel-cli's log command on this run's streams and turns its ending into our status.
int runCliLog(Run& run, const std::vector<std::string>& arguments) {
    cli::Context context{run.context.out, run.context.err, {}, false, nullptr};
    context.arguments = arguments;
    context.arguments.insert(context.arguments.begin(), "log");
    try {
        cli::runLog(context, arguments);
    } catch (const cli::Exit& exit) {
        return exit.code;
    }
    return ExitStatus::done;
}

int runVerify(Run& run) {
    if (!run.output.json()) return runCliLog(run, {"verify"});
    const auto status = OperationLog::shared().verifyChain();
    nlohmann::json document = {{"verified", status.verified},
                               {"unchained", status.unchained},
                               {"truncated", status.truncated},
                               {"isIntact", status.isIntact()}};
    if (status.firstBrokenLine) document["firstBrokenLine"] = *status.firstBrokenLine;
    run.output.emit(document);
    return status.isIntact() ? ExitStatus::done : ExitStatus::logBroken;
}

int runExport(Run& run, const LogOptions& options) {
    if (run.output.json()) run.output.fail("log export writes a file; --json does not apply to it.", ExitStatus::usage);
    std::vector<std::string> arguments = {"export", options.destination};
    if (options.csv) arguments.push_back("--csv");
    return runCliLog(run, arguments);
}

}  // namespace

void addLogCommand(Registry& registry) {
    auto options = std::make_shared<LogOptions>();
    auto& command = registry.add("log", "Check or export the operation log", [options](Run& run) {
        return options->verify != nullptr && options->verify->parsed() ? runVerify(run) : runExport(run, *options);
    });
    command.require_subcommand(1);
    options->verify = command.add_subcommand("verify", "Check the operation log's integrity chain");
    auto* exportCommand = command.add_subcommand("export", "Write the operation log to a file (JSON Lines by default)");
    exportCommand->add_option("path", options->destination, "Where to write it")->required();
    exportCommand->add_flag("--csv", options->csv, "Write CSV instead of JSON Lines");
    options->verify->fallthrough();
    exportCommand->fallthrough();
}

}  // namespace vantrel::frontend
