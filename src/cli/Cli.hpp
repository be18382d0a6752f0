#pragma once
// The command layer of vantrel-cli. `main` only builds a Context from the process and calls `run`;
// tests build a Context with string streams and an in-memory preference store.

#include <chrono>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/PreferenceStore.hpp"

namespace vantrel::cli {

extern const char* const cliVersion;  // "0.11.2"
extern const char* const usage;       // the usage text, without a trailing newline

struct Context {
    std::ostream& out;
    std::ostream& err;
    std::vector<std::string> arguments;  // argument 0 dropped
    bool json = false;                   // "--json" anywhere in arguments
    // Installed as AppDefaults::store before dispatch; null keeps the store already installed.
    std::shared_ptr<PreferenceStore> store;
};

// Thrown by `fail` after the message is written; `run` turns it into the exit status.
class Exit : public std::exception {
public:
    explicit Exit(int code) : code(code) {}
    const char* what() const noexcept override { return "vantrel-cli exit"; }
    int code;
};

// Writes `message` and one "\n" to the error stream in one write, then ends the command with `code`.
[[noreturn]] void fail(Context& context, std::string_view message, int code);
// Prints `value` as pretty JSON with sorted keys, "/" unescaped, UTF-8, followed by "\n".
// A non-finite number or invalid UTF-8 anywhere fails with "Could not encode output." and status 1.
// True when the value holds a NaN or an infinity anywhere: such a document has no JSON form.
bool hasNonFiniteNumber(const nlohmann::json& value);

void emit(Context& context, const nlohmann::json& value);
// A date as JSON outputs write it: ISO 8601 in UTC, whole seconds, "Z" suffix (2025-03-01T09:30:00Z).
std::string isoDate(std::chrono::system_clock::time_point date);

// Dispatches on the first argument and returns the exit status.
int run(Context& context);

// Command handlers, one file each.
void runPolicy(Context& context);
// `scan [--json]`: what Clean could reclaim, per section (ScanCommand.cpp).
void runScan(Context& context);
// `log verify` and `log export <path> [--csv]`; `args` are the arguments after "log".
void runLog(Context& context, const std::vector<std::string>& args);
// `status [--json]`: the machine's current health, measured over one second (StatusCommand.cpp).
void runStatus(Context& context);

}  // namespace vantrel::cli
