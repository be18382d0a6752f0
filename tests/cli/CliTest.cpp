// The command-line entry: usage, version, help, dispatch, the failure routine and the JSON emitter,
// in-process and through the built program.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "cli/CliHarness.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

// A std::string copy of the usage text, so the cases below can append to it and compare against
// it.
const std::string usageText = cli::usage;

TEST(CliUsage, IsTheFixedTextOf548BytesWithoutTrailingNewline) {
    // The exact byte count catches any change to the text, including a stray trailing newline,
    // which the dispatch tests then add themselves.
    EXPECT_EQ(usageText.size(), 548u);
    EXPECT_EQ(usageText.rfind("Usage: vantrel-cli <command> [options]\n\nCommands:\n", 0), 0u);
    EXPECT_TRUE(usageText.ends_with("\n\nNothing is ever removed by this tool."));
    // The continuation line under "log export" is 27 spaces and the description.
    EXPECT_NE(usageText.find("  log export <path> [--csv]\n" + std::string(27, ' ') +
                             "Write the operation log to a file (JSON Lines by default).\n"),
              std::string::npos);
    // Every command line puts its description in the column after 27 characters.
    for (const char* line : {"  scan [--json]            Measure", "  status [--json]          Current",
                             "  policy [--json]          The administrator", "  log verify               Check",
                             "  version                  Print"})
        EXPECT_NE(usageText.find(std::string("\n") + line), std::string::npos) << line;
    EXPECT_EQ(std::string(cli::cliVersion), "0.11.2");
}

TEST(CliDispatch, UsageHelpAndVersionPrintOnStandardOutput) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    // No arguments, help and its two option forms all print the text plus one newline. Each case
    // must also return 0 and leave standard error empty.
    const std::vector<Case> cases = {
        {{}, usageText + "\n"},
        {{"help"}, usageText + "\n"},
        {{"--help"}, usageText + "\n"},
        {{"-h"}, usageText + "\n"},
        {{"version"}, "vantrel-cli 0.11.2\n"},
        {{"--version"}, "vantrel-cli 0.11.2\n"},
        // "--json" after the command does not turn version into JSON, and extra arguments are ignored.
        {{"version", "--json"}, "vantrel-cli 0.11.2\n"},
        {{"help", "scan", "--json"}, usageText + "\n"},
    };
    for (const auto& c : cases) {
        auto r = test::runCli(c.arguments);
        // The arguments are printed with each failure so the failing case can be told apart.
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.arguments);
    }
}

TEST(CliDispatch, UnknownCommandsPrintUsageOnStandardErrorWithStatus2) {
    // Commands compare exactly: case matters and options are not commands.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--json"}, {"SCAN"}, {"Policy"}, {"bogus"}, {""}, {"policy "},
                                               {"--json", "policy"}, {"-v"}}) {
        // An empty string and a name with a trailing space are unknown too, and the usage goes to
        // standard error only.
        auto r = test::runCli(arguments);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(arguments);
        EXPECT_EQ(r.err, usageText + "\n") << ::testing::PrintToString(arguments);
    }
}

TEST(CliDispatch, InstallsTheGivenStoreBeforeDispatchAndComputesJson) {
    auto previous = AppDefaults::store();
    auto store = std::make_shared<InMemoryPreferenceStore>();
    std::ostringstream out, err;
    // json is set because --json appears among the arguments, even after an extra one, and even
    // though version ignores it.
    cli::Context context{out, err, {"version", "x", "--json"}, false, store};
    EXPECT_EQ(cli::run(context), 0);
    // run leaves the given store installed afterwards; restoring the previous one is the caller's
    // job.
    EXPECT_EQ(AppDefaults::store(), store);
    EXPECT_TRUE(context.json);

    // No store keeps the one already installed; "--json" must match exactly.
    cli::Context keep{out, err, {"version", "--JSON", "-json"}, false, nullptr};
    EXPECT_EQ(cli::run(keep), 0);
    EXPECT_EQ(AppDefaults::store(), store);
    EXPECT_FALSE(keep.json);
    // Restores the store found at the start so later tests are unaffected.
    AppDefaults::setStore(previous);
}

struct Emitted {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs emit with json on and turns a thrown cli::Exit into its code. The status stays 0 when emit
// returns normally.
Emitted emitted(const nlohmann::json& value) {
    std::ostringstream out, err;
    cli::Context context{out, err, {}, true, nullptr};
    Emitted result;
    try {
        cli::emit(context, value);
    } catch (const cli::Exit& exit) {
        result.status = exit.code;
    }
    result.out = out.str();
    result.err = err.str();
    return result;
}

TEST(CliEmit, PrettyPrintsWithSortedKeysUnescapedSlashesAndUTF8) {
    nlohmann::json value = {
        {"zeta", 1},
        {"alpha", {{"path", "/Users/ana/Library/Caches"}, {"b", true}, {"a", nullptr}}},
        {"name", "Caf\u00e9 \u2014 \"quoted\"\ttab"},
        {"disabledFeatures", nlohmann::json::array()},
        {"disableNetworkLookups", false},
        {"ratio", 0.5},
    };
    auto r = emitted(value);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Keys come out sorted at every level with two-space indentation. Slashes and non-ASCII
    // characters appear unescaped, quotes and tabs are escaped, and a newline ends the output.
    const std::string expected =
        "{\n"
        "  \"alpha\": {\n"
        "    \"a\": null,\n"
        "    \"b\": true,\n"
        "    \"path\": \"/Users/ana/Library/Caches\"\n"
        "  },\n"
        "  \"disableNetworkLookups\": false,\n"
        "  \"disabledFeatures\": [],\n"
        "  \"name\": \"Caf\u00e9 \u2014 \\\"quoted\\\"\\ttab\",\n"
        "  \"ratio\": 0.5,\n"
        "  \"zeta\": 1\n"
        "}\n";
    EXPECT_EQ(r.out, expected);
}

TEST(CliEmit, NonFiniteNumbersAndInvalidUTF8FailWithNothingOnStandardOutput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and infinities fail even when nested inside arrays and objects, and a bad byte fails in
    // a key as well as in a value.
    const std::vector<nlohmann::json> bad = {
        nlohmann::json{{"x", nan}},
        nlohmann::json{{"deep", {{"list", {1, 2, -inf}}}}},
        nlohmann::json::array({1.0, inf}),
        nlohmann::json{{"name", "bad \xC3 byte"}},
        nlohmann::json{{"bad \xFF key", 1}},
    };
    for (const auto& value : bad) {
        auto r = emitted(value);
        EXPECT_EQ(r.status, 1);
        // Standard output must be empty, so emit cannot have written part of the document before
        // failing.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Could not encode output.\n");
    }
}

TEST(CliFail, WritesTheMessageAndOneNewlineThenEndsWithTheCode) {
    std::ostringstream out, err;
    cli::Context context{out, err, {}, false, nullptr};
    try {
        cli::fail(context, "Clean is disabled by your organisation.", 3);
        // fail must end by throwing cli::Exit; reaching this line means it returned.
        FAIL() << "fail returned";
    } catch (const cli::Exit& exit) {
        EXPECT_EQ(exit.code, 3);
    }
    EXPECT_EQ(err.str(), "Clean is disabled by your organisation.\n");
    EXPECT_EQ(out.str(), "");
}

TEST(CliDates, AreISO8601InUTCWithWholeSecondsAndZ) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{year{2025} / March / 1} + hours{9} + minutes{30};
    EXPECT_EQ(cli::isoDate(base), "2025-03-01T09:30:00Z");
    // Fractions of a second are dropped: 999 ms past a whole second still prints that second.
    EXPECT_EQ(cli::isoDate(base + milliseconds{999}), "2025-03-01T09:30:00Z");
    EXPECT_EQ(cli::isoDate(system_clock::time_point{}), "1970-01-01T00:00:00Z");
    // This point is half a second before the epoch. Truncating toward zero would print the epoch
    // itself, so the 23:59:59 result shows the time is floored.
    EXPECT_EQ(cli::isoDate(sys_days{year{1969} / December / 31} + seconds{86399} + milliseconds{500}),
              "1969-12-31T23:59:59Z");
}

// The built program, with HOME pointing at a fixture home.
TEST(CliProgram, ExitStatusesAndStreamsMatchTheInProcessCommands) {
    test::FixtureHome home;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, 0, usageText + "\n", ""},
        {{"version"}, 0, "vantrel-cli 0.11.2\n", ""},
        {{"--version", "--json"}, 0, "vantrel-cli 0.11.2\n", ""},
        {{"--help"}, 0, usageText + "\n", ""},
        {{"--json"}, 2, "", usageText + "\n"},
        {{"SCAN"}, 2, "", usageText + "\n"},
    };
    for (const auto& c : cases) {
        // VANTREL_CLI_PATH names the built program. The fixture home runs it as a child with its
        // own HOME, and the same statuses and streams as the in-process runs are expected.
        auto r = home.run(VANTREL_CLI_PATH, c.arguments);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.arguments) << r.err;
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.arguments);
    }
}

TEST(CliProgram, VersionWritesNoPreferenceFile) {
    // Start-up installs the application's suite but reads or writes nothing for a command that needs no setting.
    test::FixtureHome home;
    auto r = home.run(VANTREL_CLI_PATH, {"version"});
    EXPECT_EQ(r.status, 0);
    // Neither preference file name may appear in the current or the legacy preferences folder.
    for (const auto& folder : {home.preferencesFolder(), home.legacyPreferencesFolder()}) {
        EXPECT_FALSE(std::filesystem::exists(folder + "/com.quillmere.Vantrel.plist"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/vantrel-cli.plist"));
    }
}

}  // namespace
}  // namespace vantrel
