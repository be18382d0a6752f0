// Dispatch, usage, the failure routine and the JSON emitter of vantrel-cli.
#include "cli/Cli.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <ostream>

#include "core/AppDefaults.hpp"

namespace vantrel::cli {

const char* const cliVersion = "0.11.2";

// Byte for byte what scripts and the manual page show; 548 bytes, no trailing newline (printing adds it).
const char* const usage =
    "Usage: vantrel-cli <command> [options]\n"
    "\n"
    "Commands:\n"
    "  scan [--json]            Measure what Clean could reclaim, per category.\n"
    "  status [--json]          Current CPU, memory, disk, battery and health score.\n"
    "  policy [--json]          The administrator policy in effect on this Mac.\n"
    "  log verify               Check the operation log's integrity chain.\n"
    "  log export <path> [--csv]\n"
    "                           Write the operation log to a file (JSON Lines by default).\n"
    "  version                  Print the version.\n"
    "\n"
    "Nothing is ever removed by this tool.";

void fail(Context& context, std::string_view message, int code) {
    // One write, so that the message never interleaves with another writer's output.
    std::string line(message);
    line += '\n';
    context.err.write(line.data(), static_cast<std::streamsize>(line.size()));
    context.err.flush();
    throw Exit(code);
}

namespace {


void printLine(Context& context, std::string_view text) {
    std::string line(text);
    line += '\n';
    context.out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void printUsage(Context& context) { printLine(context, usage); }

void printVersion(Context& context) { printLine(context, std::string("vantrel-cli ") + cliVersion); }

using Handler = void (*)(Context&);

struct Command {
    std::string_view name;
    Handler handler;
};

// The command table, compared exactly (case-sensitive) with the first argument.
const Command commands[] = {
    {"policy", runPolicy},
    {"version", printVersion},
    {"--version", printVersion},
    {"help", printUsage},
    {"--help", printUsage},
    {"-h", printUsage},
    // Commands implemented in their own files join here, one line each (declared in Cli.hpp).
    // ---- command table: more commands below ----
    {"scan", runScan},
    {"log", [](Context& c) { runLog(c, {c.arguments.begin() + 1, c.arguments.end()}); }},
    {"status", runStatus},
};

}  // namespace

// A NaN or an infinity has no JSON form; the encoder must refuse the whole value rather than
// print a placeholder for it.
bool hasNonFiniteNumber(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::number_float:
        return !std::isfinite(value.get<double>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
        return std::any_of(value.begin(), value.end(), [](const nlohmann::json& v) { return hasNonFiniteNumber(v); });
    default:
        return false;
    }
}

void emit(Context& context, const nlohmann::json& value) {
    std::string text;
    if (hasNonFiniteNumber(value)) fail(context, "Could not encode output.", 1);
    try {
        // object_t is an ordered map, so keys come out sorted; "/" is never escaped by this
        // encoder, and non-ASCII text is written as UTF-8. Invalid UTF-8 throws.
        text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        fail(context, "Could not encode output.", 1);
    }
    text += '\n';
    context.out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string isoDate(std::chrono::system_clock::time_point date) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (gmtime_r(&t, &parts) == nullptr) return {};
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(buffer, n);
}

int run(Context& context) {
    // Before anything reads a preference, so every reader sees the application's own settings and
    // the values an administrator forced for it.
    if (context.store) AppDefaults::setStore(context.store);
    context.json = std::find(context.arguments.begin(), context.arguments.end(), "--json") != context.arguments.end();

    try {
        if (context.arguments.empty()) {
            printUsage(context);
        } else {
            const std::string& first = context.arguments.front();
            const auto found = std::find_if(std::begin(commands), std::end(commands),
                                            [&](const Command& c) { return c.name == first; });
            if (found == std::end(commands)) fail(context, usage, 2);
            found->handler(context);
        }
        context.out.flush();
    } catch (const Exit& exit) {
        context.out.flush();
        return exit.code;
    } catch (const std::exception& error) {
        // A fault inside the engine ends the command with a message rather than an abort.
        context.out.flush();
        const std::string line = std::string("vantrel-cli: ") + error.what() + "\n";
        context.err.write(line.data(), static_cast<std::streamsize>(line.size()));
        context.err.flush();
        return 1;
    }
    return 0;
}

}  // namespace vantrel::cli
