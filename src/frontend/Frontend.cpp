// Command-line parsing with CLI11, the subcommand registry, the output conventions and the run loop.
#include "frontend/Frontend.hpp"

#include "cli/Cli.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <ostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "core/AppDefaults.hpp"
#include "core/ManagedPolicy.hpp"
#include "features/helper/PrivilegedHelperClient.hpp"

namespace vantrel::frontend {

// Printed by `--version` and handed to the diagnostics report.
const char* const frontendVersion = "0.11.2";

// Every subcommand file provides its add function; Subcommands.def lists them.
#define VANTREL_SUBCOMMAND(Name) void add##Name##Command(Registry& registry);
#include "frontend/Subcommands.def"
#undef VANTREL_SUBCOMMAND

// Dates are written exactly as the command-line tool writes them.
std::string isoDate(std::chrono::system_clock::time_point date) { return cli::isoDate(date); }

namespace {

// Callers decide when to flush: `line` leaves stdout buffered until `run` flushes it, while `note`
// flushes stderr at once.
void write(std::ostream& stream, std::string_view text) {
    // One write, so that a line never interleaves with another writer's output.
    std::string line(text);
    line += '\n';
    stream.write(line.data(), static_cast<std::streamsize>(line.size()));
}


}  // namespace

void Output::line(std::string_view text) { write(context_.out, text); }

// Flushed straight away so progress and errors appear while the command is still working, not only
// when `run` flushes at the end.
void Output::note(std::string_view text) {
    write(context_.err, text);
    context_.err.flush();
}

// An empty message writes nothing and only ends the run. The thrown Exit is caught in `run`, which
// returns its code as the exit status.
void Output::fail(std::string_view message, int code) {
    if (!message.empty()) note(message);
    throw Exit(code);
}

void Output::emit(const nlohmann::json& document) {
    // A second call throws logic_error. `run` reports it as "vantrel: …" with status 1.
    if (emitted_) throw std::logic_error("a run prints one JSON document");
    // Checked before dumping because nlohmann::json writes NaN and infinity as null instead of
    // failing.
    if (cli::hasNonFiniteNumber(document)) fail("Could not encode output.", ExitStatus::failed);
    std::string text;
    try {
        // Indent 2, non-ASCII left as UTF-8. The strict handler throws on invalid UTF-8, which
        // ends the run with status 1.
        text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        fail("Could not encode output.", ExitStatus::failed);
    }
    // Set only once the text is encoded, so a document that failed to encode never counts as
    // emitted.
    emitted_ = true;
    text += '\n';
    context_.out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Never in a --json run, so escape sequences cannot enter a JSON document.
bool Output::colour() const { return context_.outputIsTerminal && !context_.noColor && !json_; }

std::string Output::styled(const char* code, std::string_view text) const {
    if (!colour()) return std::string(text);
    // An ANSI SGR sequence followed by a reset. For example, bold("x") gives "\x1b[1mx\x1b[0m".
    return std::string("\x1b[") + code + "m" + std::string(text) + "\x1b[0m";
}

std::string Output::bold(std::string_view text) const { return styled("1", text); }
std::string Output::green(std::string_view text) const { return styled("32", text); }
std::string Output::red(std::string_view text) const { return styled("31", text); }
std::string Output::dim(std::string_view text) const { return styled("2", text); }

const SafeFileDeleter& Run::deleter() const {
    return context.deleter != nullptr ? *context.deleter : SafeFileDeleter::shared();
}

PrivilegedHelperClient& Run::helper() const {
    // Created on first use and kept in the context, so every later call in the run shares one
    // client.
    if (!context.helper) context.helper = std::make_shared<PrivilegedHelperClient>();
    return *context.helper;
}

CLI::App& Registry::add(const std::string& name, const std::string& description, Handler handler) {
    CLI::App* command = app_.add_subcommand(name, description);
    // Options of the program itself (--json) may also stand after the subcommand.
    command->fallthrough();
    handlers_.emplace_back(command, std::move(handler));
    return *command;
}

const Handler* Registry::chosen() const {
    for (const auto& [command, handler] : handlers_) {
        // require_subcommand(0, 1) allows at most one parsed subcommand, so the first match is the
        // only one.
        if (command->parsed()) return &handler;
    }
    return nullptr;
}

void requireFeature(Run& run, const std::string& feature, std::string_view message) {
    if (ManagedPolicy::shared().isFeatureDisabled(feature)) run.output.fail(message, ExitStatus::disabled);
}

int run(Context& context) {
    // Before anything reads a preference, so every reader sees the application's settings and the
    // values an administrator forced for it.
    if (context.store) AppDefaults::setStore(context.store);

    CLI::App app("Scan, show and clean up this computer. Nothing is removed without --apply.", "vantrel");
    app.set_version_flag("--version", std::string("vantrel ") + frontendVersion);
    bool json = false;
    app.add_flag("--json", json, "Print one JSON document on standard output");
    app.require_subcommand(0, 1);
    app.footer("Removal always goes to the Trash; `vantrel putback SESSION` brings items back.");

    Registry registry(app);
#define VANTREL_SUBCOMMAND(Name) add##Name##Command(registry);
#include "frontend/Subcommands.def"
#undef VANTREL_SUBCOMMAND

    // CLI11's vector overload of parse reads the arguments from the back, so they are handed over
    // reversed.
    std::vector<std::string> arguments(context.arguments.rbegin(), context.arguments.rend());
    try {
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        std::ostringstream out, err;
        // --help and --version also arrive here as ParseError, with exit code 0. They print their
        // text and end with status 0. A real usage error ends with status 2.
        const int code = app.exit(error, out, err);
        context.out << out.str();
        context.err << err.str();
        context.out.flush();
        context.err.flush();
        return code == 0 ? ExitStatus::done : ExitStatus::usage;
    }

    const Handler* handler = registry.chosen();
    // With no subcommand the help goes to stdout, and the status is 0.
    if (handler == nullptr) {
        context.out << app.help();
        context.out.flush();
        return ExitStatus::done;
    }

    Output output(context, json);
    Run run{context, output, context.stop.get_token()};
    int status = ExitStatus::done;
    try {
        status = (*handler)(run);
    } catch (const Exit& exit) {
        status = exit.code;
    } catch (const std::exception& error) {
        // A fault inside the engine ends the command with a message rather than an abort.
        context.out.flush();
        write(context.err, std::string("vantrel: ") + error.what());
        status = ExitStatus::failed;
    }
    context.out.flush();
    context.err.flush();
    return status;
}

}  // namespace vantrel::frontend
