// `vantrel-cli log verify` and `log export`: messages and exit statuses in-process against the
// test program's own shared log, and end to end through the real program in a fixture home.
#include <gtest/gtest.h>

#include <filesystem>

#include "CliHarness.hpp"
#include "core/OperationLog.hpp"
#include "support/FixtureHome.hpp"
#include "support/OperationLogFixture.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::sampleLogEntry;
using test::splitLines;
using test::writeFileBytes;

// Checks the `log verify` and `log export` subcommands in two ways. The first runs them in-process
// through test::runCli against OperationLog::shared(). The second runs the built program at
// VANTREL_CLI_PATH inside a FixtureHome, with the log file written at logPath. Tests fill a log
// with sampleLogEntry, then damage it by rewriting its lines with splitLines and writeFileBytes.
// They compare exact stdout, stderr and exit status: 0 for success, 1 for a failed export, 2 for
// usage errors and 4 for a broken or truncated chain. The message constants below are shared by
// both fixtures.
const std::string usageOnError = std::string(cli::usage) + "\n";
// The expected report for a three-entry log in both fixtures: two entries verified and one not
// chained.
const std::string intactThree = "OK \u2014 2 entries verified, 1 not chained.\n";
// Expected whenever entry 2 is edited in place: the break is reported at entry 3, the entry after
// the changed one.
const std::string brokenAt3 = "BROKEN at entry 3: the log was edited or an entry was removed.\n";
// Expected when lines are dropped rather than edited, here the last line of the file.
const std::string truncatedMessage = "BROKEN: entries are missing from the start or the end of the log.\n";

// In-process: the shared log of a test program lives in its own temporary folder.
class LogCommandTest : public ::testing::Test {
protected:
    // The shared log outlives each test, so it is emptied before each test to start from nothing.
    void SetUp() override { log.clear(); }
    // Emptied again afterwards so entries from this test cannot reach a later test that uses the
    // same program-wide log.
    void TearDown() override { log.clear(); }
    // Entries are numbered 1 to 3; the flush puts all three lines on disk before the command or
    // the test reads the file.
    void appendThree() {
        for (int n = 1; n <= 3; ++n) log.append(sampleLogEntry(n));
        log.flush();
    }
    // The same process-wide object the in-process command reads, so entries appended here are what
    // `log verify` checks.
    OperationLog& log = OperationLog::shared();
};

TEST_F(LogCommandTest, VerifyReportsAnIntactChainABreakAndMissingEntries) {
    // With nothing logged yet, verify still succeeds, with zero counts and nothing on stderr.
    auto r = test::runCli({"log", "verify"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "OK \u2014 0 entries verified, 0 not chained.\n");
    EXPECT_EQ(r.err, "");

    appendThree();
    // The extra word and `--json` are ignored by verify: the output is still the text line, not
    // JSON.
    r = test::runCli({"log", "verify", "extra", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, intactThree);

    // One line per entry; the assertion guards the indexing into lines below.
    auto lines = splitLines(readFileBytes(log.logURL()));
    ASSERT_EQ(lines.size(), 3u);
    // Keeping only the first two lines counts as truncation, not a chain break: status 4, stdout
    // empty, message on stderr.
    writeFileBytes(log.logURL(), lines[0] + "\n" + lines[1] + "\n");
    r = test::runCli({"log", "verify"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, truncatedMessage);

    // All three lines are written back, but entry 2 has its six-character "item-2" replaced by
    // "item-9", which breaks the chain at entry 3.
    lines[1].replace(lines[1].find("item-2"), 6, "item-9");
    writeFileBytes(log.logURL(), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
    r = test::runCli({"log", "verify"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, brokenAt3);
}

TEST_F(LogCommandTest, MissingOrUnknownSubcommandsAndAMissingDestinationAreUsageErrors) {
    // Each case must exit with 2 and print nothing on stdout. Subcommand names are case-sensitive,
    // so "Verify" is rejected like the unknown "show". Only a bare `export` has its own message
    // instead of the usage text.
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"log"}, usageOnError},
        {{"log", "--json"}, usageOnError},
        {{"log", "Verify"}, usageOnError},
        {{"log", "show"}, usageOnError},
        {{"log", "export"}, "log export needs a destination path.\n"},
    };
    for (const auto& c : cases) {
        const auto r = test::runCli(c.arguments);
        // The last argument labels a failure with the case that caused it.
        EXPECT_EQ(r.status, 2) << c.arguments.back();
        EXPECT_EQ(r.out, "") << c.arguments.back();
        EXPECT_EQ(r.err, c.err) << c.arguments.back();
    }
}

TEST_F(LogCommandTest, ExportWritesTheChosenFormatAndReportsTheAbsolutePathOrTheFailure) {
    appendThree();
    test::TemporaryFolder folder{"log-export"};
    // With no format flag the export is a byte-for-byte copy of the log file, and stdout names the
    // destination path.
    auto r = test::runCli({"log", "export", folder / "log.jsonl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Wrote " + (folder / "log.jsonl") + "\n");
    EXPECT_EQ(readFileBytes(folder / "log.jsonl"), readFileBytes(log.logURL()));

    // With both flags present, `--csv` decides the form. The file has a header line plus one row
    // per entry, so four lines for three entries.
    r = test::runCli({"log", "export", folder / "log.csv", "--json", "--csv"});
    EXPECT_EQ(r.status, 0);
    const auto csv = splitLines(readFileBytes(folder / "log.csv"));
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_EQ(csv[0], "timestamp,action,outcome,mode,dryRun,sizeBytes,path,trashedPath,detail,sessionID");

    // A destination whose parent folders do not exist fails with status 1. Only the start and end
    // of the error text are fixed, so the middle is left unchecked.
    r = test::runCli({"log", "export", folder / "no/such/folder/log.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Export failed: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(".\n")) << r.err;
}

// End to end: the real program, HOME pointing at a fixture home, the log in its Library.
class LogCommandProgramTest : public ::testing::Test {
protected:
    // Creates the log's parent folders so tests can write the log file there before the program
    // runs.
    void SetUp() override { fs::create_directories(fs::path(logPath).parent_path()); }
    // Runs the built program with the fixture home as its home.
    test::ProgramResult cli(const std::vector<std::string>& arguments) { return home.run(VANTREL_CLI_PATH, arguments); }
    // Runs the program with `directory` as its current directory.
    test::ProgramResult cliIn(const std::string& directory, std::vector<std::string> arguments) {
        // Trace: sh runs the script with "sh" as $0 and the directory as $1. `shift` drops the
        // directory, so "$@" becomes the program path followed by the caller's arguments. `exec`
        // then replaces the shell, so the status and output are the program's own.
        arguments.insert(arguments.begin(), {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", directory, VANTREL_CLI_PATH});
        return home.run("/bin/sh", arguments);
    }
    test::FixtureHome home;
    // Where both the test's OperationLog and the program read and write the log inside the fixture
    // home.
    std::string logPath = home / ".local/state/vantrel/operations.log";
};

TEST_F(LogCommandProgramTest, VerifiesALogTheEngineWroteInTheUsersStateFolder) {
    {
        // The block ends the log object's life before the program runs; the test expects all three
        // entries in the file by then.
        OperationLog log(logPath, true);
        for (int n = 1; n <= 3; ++n) log.append(sampleLogEntry(n));
    }
    auto r = cli({"log", "verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, intactThree);
    EXPECT_EQ(r.err, "");

    auto lines = splitLines(readFileBytes(logPath));
    // Replaces the 15-character `"sizeBytes":200` in entry 2 with 201. A one-digit change to a
    // field is enough to report the break at entry 3.
    lines[1].replace(lines[1].find("\"sizeBytes\":200"), 15, "\"sizeBytes\":201");
    writeFileBytes(logPath, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
    r = cli({"log", "verify"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, brokenAt3);
}

TEST_F(LogCommandProgramTest, VerifiesALogWrittenByAnIndependentScript) {
    // Writes a five-entry chain and its totals file without the engine; the program reports four
    // verified and one not chained.
    const auto written = test::writeChainWithStandardTools(logPath, home / ".local/state/vantrel/operations.totals.json", 5);
    ASSERT_EQ(written.status, 0) << written.output;
    auto r = cli({"log", "verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK \u2014 4 entries verified, 1 not chained.\n");

    // Dropping the newest line is noticed through the totals file.
    const auto lines = splitLines(readFileBytes(logPath));
    std::string shorter;
    // Keeps every line but the last: for five lines, indices 0 to 3.
    for (size_t i = 0; i + 1 < lines.size(); ++i) shorter += lines[i] + "\n";
    writeFileBytes(logPath, shorter);
    r = cli({"log", "verify"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, truncatedMessage);
}

TEST_F(LogCommandProgramTest, ExportExpandsTheHomeFolderAndResolvesRelativePaths) {
    {
        OperationLog log(logPath, true);
        auto odd = sampleLogEntry(1);
        // A detail starting with "=" checks how such text is written into the CSV.
        odd.detail = "=cmd|' /C calc'!A0";
        log.append(odd);
        log.append(sampleLogEntry(2));
    }
    // "~/" is expanded to the fixture home, and stdout prints the resulting absolute path.
    auto r = cli({"log", "export", "~/log.csv", "--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Wrote " + (home / "log.csv") + "\n");
    const auto csv = splitLines(readFileBytes(home / "log.csv"));
    ASSERT_EQ(csv.size(), 3u);
    // The detail is written quoted, with an apostrophe placed before the "=".
    EXPECT_NE(csv[1].find(",\"'=cmd|' /C calc'!A0\","), std::string::npos) << csv[1];

    // The path is always the argument after "export", even one that looks like an option.
    const std::string work = home.tree().folder("work");
    // "--csv" right after export is taken as the file name, resolved against the current
    // directory.
    r = cliIn(work, {"log", "export", "--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Wrote " + work + "/--csv\n");
    // The file named "--csv" matches the earlier CSV export, so the same word also still selects
    // the CSV form.
    EXPECT_EQ(readFileBytes(work + "/--csv"), readFileBytes(home / "log.csv"));

    // "." and ".." are taken out of the text before the file is written and the path printed, so a
    // folder named on the way need not exist.
    home.tree().folder("work/sub");
    const struct {
        std::string argument;
        std::string written;
    } cases[] = {
        {"out.jsonl", work + "/out.jsonl"},
        {"./sub/../e.jsonl", work + "/e.jsonl"},
        {"nosuch/../n.jsonl", work + "/n.jsonl"},
        {"sub//./deeper/../s.jsonl", work + "/sub/s.jsonl"},
        {"~/./work/sub/../t.jsonl", work + "/t.jsonl"},
    };
    // Trace for "sub//./deeper/../s.jsonl": the doubled slash collapses, "." drops, and
    // "deeper/.." cancels out, leaving work/sub/s.jsonl. With no format flag, each written file
    // must equal the log's own bytes.
    for (const auto& c : cases) {
        r = cliIn(work, {"log", "export", c.argument});
        EXPECT_EQ(r.status, 0) << c.argument << ": " << r.err;
        EXPECT_EQ(r.out, "Wrote " + c.written + "\n");
        EXPECT_EQ(readFileBytes(c.written), readFileBytes(logPath)) << c.argument;
    }
}

TEST_F(LogCommandProgramTest, ReportsUsageAndMissingPathsWithTheirStatuses) {
    auto r = cli({"log"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usageOnError);
    r = cli({"log", "export"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "log export needs a destination path.\n");
    // No log at all is an intact, empty log; nothing is created by checking it.
    fs::remove_all(home / ".local/state/vantrel");
    r = cli({"log", "verify"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "OK \u2014 0 entries verified, 0 not chained.\n");
    // Verifying read-only: neither the state folder nor a Library/Logs/Vantrel folder appears
    // afterwards.
    EXPECT_FALSE(fs::exists(home / ".local/state/vantrel"));
    EXPECT_FALSE(fs::exists(home / "Library/Logs/Vantrel"));
}

}  // namespace
}  // namespace vantrel
