// The maintenance runner with the tools answered by the test: dispatch and the retired
// identifiers, cancellation, the log entry of every run, the success history that keeps scans
// quiet, each tool task's rules, the privacy task, and the real tools' absence on this system.
#include <gtest/gtest.h>

#include <stop_token>

#include "ArchiveFixture.hpp"
#include "RunnerFixture.hpp"
#include "core/OperationLog.hpp"
#include "features/status/ScanEverythingCoordinator.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using K = MaintenanceOutcome::Kind;
using test::FakeTools;

// The first of the two lsregister locations the runner looks for. A tool counts as present only
// when its path is in the fixture's executables set, so tests add this string to make
// launch_services runnable.
constexpr const char* lsregister =
    "/System/Library/Frameworks/CoreServices.framework/Versions/A/Frameworks/LaunchServices.framework/Versions/A/Support/lsregister";

// Each id runs once for real. Every row gets a fixed answer without any tool call, and each run
// writes one log entry in run order, so entries[i] pairs with rows[i]. "Finder_cache" differs from
// the valid "finder_cache" only by case and is still unknown, so ids match case-sensitively.
TEST(MaintenanceRunnerDispatch, RetiredAndUnknownIdentifiersHaveFixedAnswers) {
    test::RunnerFixture w;
    auto runner = w.runner();
    struct Row {
        const char* id;
        MaintenanceOutcome outcome;
        // What the operation log records for the row: failed outcomes log as failed, while both
        // skipped and unavailable outcomes log as skipped.
        OperationLog::Outcome logged;
    };
    const std::string sudo = "Requires sudo \u2014 not implemented in this phase";
    const std::vector<Row> rows = {
        {"xyz", MaintenanceOutcome::failed("Unknown task ID: xyz"), OperationLog::Outcome::failed},
        {"Finder_cache", MaintenanceOutcome::failed("Unknown task ID: Finder_cache"), OperationLog::Outcome::failed},
        {"periodic", MaintenanceOutcome::skipped(sudo), OperationLog::Outcome::skipped},
        {"dns_spotlight", MaintenanceOutcome::skipped(sudo), OperationLog::Outcome::skipped},
        {"disk_verify", MaintenanceOutcome::skipped(sudo), OperationLog::Outcome::skipped},
        {"quarantine",
         MaintenanceOutcome::unavailable("Removed \u2014 the quarantine history is a live system database and a security record"),
         OperationLog::Outcome::skipped},
        {"spotlight_orphans", MaintenanceOutcome::unavailable("Removed \u2014 Spotlight preferences are system-managed"),
         OperationLog::Outcome::skipped},
        {"sqlite_vacuum",
         MaintenanceOutcome::unavailable("Database optimisation deferred \u2014 active-app safety check pending"),
         OperationLog::Outcome::skipped},
        {"notifications",
         MaintenanceOutcome::unavailable("Notification cleanup deferred \u2014 active-database safety concerns"),
         OperationLog::Outcome::skipped},
        {"coreduet", MaintenanceOutcome::unavailable("Usage data cleanup deferred \u2014 active-database safety concerns"),
         OperationLog::Outcome::skipped},
        {"login_items", MaintenanceOutcome::unavailable("Login items audit deferred \u2014 SMAppService integration pending"),
         OperationLog::Outcome::skipped},
    };
    // Real runs (dryRun false) still give empty output here, because none of these ids reaches a
    // tool.
    for (const auto& row : rows) {
        const auto result = runner.run(row.id, false);
        EXPECT_EQ(result.outcome, row.outcome) << row.id;
        EXPECT_TRUE(result.output.empty());
    }
    // Exactly one entry per run, including unknown ids, so a new fixed answer that forgot to log
    // would change this count.
    const auto entries = w.runEntries();
    ASSERT_EQ(entries.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // The action is "optimize." plus the id exactly as passed, even when that id is unknown.
        EXPECT_EQ(entries[i].action, std::string("optimize.") + rows[i].id);
        EXPECT_EQ(entries[i].outcome, rows[i].logged) << rows[i].id;
        EXPECT_EQ(entries[i].detail, rows[i].outcome.detail());
        // Fixed answers free nothing, carry no session id, and are stamped with the fixture clock
        // w.now rather than the wall clock.
        EXPECT_EQ(entries[i].sizeBytes, 0);
        EXPECT_FALSE(entries[i].sessionID.has_value());
        EXPECT_EQ(entries[i].timestamp, w.now);
    }
    // The whole table is answered without touching the tool layer.
    EXPECT_TRUE(w.tools.calls.empty());
}

// A token already stopped before run() gives a skipped "Cancelled" outcome without calling tools.
// That run still leaves one skipped log entry.
TEST(MaintenanceRunnerCancellation, SkipsRunsAndStopsBatches) {
    test::RunnerFixture w;
    auto runner = w.runner();
    std::stop_source cancelled;
    cancelled.request_stop();
    const auto result = runner.run("finder_cache", false, std::nullopt, cancelled.get_token());
    EXPECT_EQ(result.outcome, MaintenanceOutcome::skipped("Cancelled"));
    EXPECT_TRUE(result.output.empty());
    EXPECT_TRUE(w.tools.calls.empty());
    ASSERT_EQ(w.runEntries().size(), 1u);
    EXPECT_EQ(w.runEntries()[0].outcome, OperationLog::Outcome::skipped);

    // The first task's tool call cancels the batch: one result, nothing run after it.
    std::stop_source source;
    // The fake tool stops the source during its own first call and still reports success with
    // output "1".
    w.tools.answer = [&](const std::string&, const std::vector<std::string>&) {
        source.request_stop();
        return FakeTools::exit(0, "1");
    };
    // The batch of three ids is a dry run. Only prevent_dsstore appears in the result and just one
    // tool call is recorded in total. So the stop is seen before that task's second read as well
    // as before finder_cache and saved_state start.
    const auto batch = runner.run(std::vector<std::string>{"prevent_dsstore", "finder_cache", "saved_state"}, true,
                                  source.get_token());
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch.count("prevent_dsstore"), 1u);
    EXPECT_EQ(w.tools.calls.size(), 1u);
}

// Each row gets a fresh fixture with one success logged "ago" before now, then runs a dry scan.
// Elapsed time is floored to whole days: 20h gives "today", 24h+1s gives "1 day ago". finder_cache
// is quiet at 3 days and recommended at 15; launch_services at 29 and 30; font_cache at 2 and 31.
TEST(MaintenanceRunnerHistory, RecentSuccessKeepsCacheScansQuiet) {
    struct Row {
        const char* task;
        std::chrono::system_clock::duration ago;
        MaintenanceOutcome expected;
    };
    const std::vector<Row> rows = {
        {"finder_cache", 3 * 24h, MaintenanceOutcome::unchanged("Refreshed 3 days ago")},
        {"finder_cache", 20h, MaintenanceOutcome::unchanged("Refreshed today")},
        {"finder_cache", 24h + 1s, MaintenanceOutcome::unchanged("Refreshed 1 day ago")},
        {"finder_cache", 15 * 24h, MaintenanceOutcome::recommended("QuickLook thumbnails and icon caches refreshed")},
        {"launch_services", 29 * 24h, MaintenanceOutcome::unchanged("Repaired 29 days ago")},
        {"launch_services", 30 * 24h, MaintenanceOutcome::recommended("LaunchServices repaired")},
        {"font_cache", 2 * 24h, MaintenanceOutcome::unchanged("Reset 2 days ago")},
        {"font_cache", 31 * 24h, MaintenanceOutcome::recommended("User font cache cleared \u2014 it rebuilds automatically")},
        // A success in the future (a clock set back) counts as today.
        {"finder_cache", -5h, MaintenanceOutcome::unchanged("Refreshed today")},
    };
    for (const auto& row : rows) {
        test::RunnerFixture w;
        // Both tools are marked present so launch_services and font_cache reach the history check.
        // Otherwise they would return the "not found" outcome seen in the tool tests.
        w.executables = {lsregister, "/usr/bin/atsutil"};
        // Records a prior successful run of the task at w.now minus row.ago; a negative ago puts
        // it after now.
        w.succeededAgo(row.task, row.ago);
        auto runner = w.runner();
        const auto result = runner.run(row.task, true);
        EXPECT_EQ(result.outcome, row.expected) << row.task;
        // A dry run executes nothing.
        EXPECT_TRUE(w.tools.calls.empty()) << row.task;
    }
}

// No success is seeded here; history comes only from entries this runner itself writes to the log.
TEST(MaintenanceRunnerHistory, IsReadBackFromTheRunnersOwnLog) {
    test::RunnerFixture w;
    auto runner = w.runner();
    auto scan = runner.run("finder_cache", true);
    EXPECT_EQ(scan.outcome, MaintenanceOutcome::recommended("QuickLook thumbnails and icon caches refreshed"));
    // A dry run is logged with the dryRun outcome, which the next check shows does not count as a
    // success.
    EXPECT_EQ(w.runEntries().back().outcome, OperationLog::Outcome::dryRun);
    // Dry runs are no success; a real one is.
    EXPECT_EQ(runner.run("finder_cache", true).outcome.kind(), K::recommended);
    EXPECT_EQ(runner.run("finder_cache", false).outcome, MaintenanceOutcome::applied("QuickLook thumbnails and icon caches refreshed"));
    EXPECT_EQ(w.runEntries().back().outcome, OperationLog::Outcome::success);
    // The real run made two qlmanage calls, "-r cache" then "-r". Each call is recorded as the
    // path followed by space-joined arguments, and each got a 120-second timeout.
    EXPECT_EQ(w.tools.calls, (std::vector<std::string>{"/usr/bin/qlmanage -r cache", "/usr/bin/qlmanage -r"}));
    EXPECT_EQ(w.tools.timeouts, (std::vector<double>{120, 120}));
    // Three days and one hour after the success floors to "3 days ago", inside the quiet window.
    w.now += 3 * 24h + 1h;
    EXPECT_EQ(runner.run("finder_cache", true).outcome, MaintenanceOutcome::unchanged("Refreshed 3 days ago"));
    // A failed real run is no success either, and the cache is reread after it.
    w.now += 12 * 24h;
    // Only the one-argument call ("-r") exits 1, so one of the two services fails and the detail
    // counts "1 service(s)".
    w.tools.answer = [](const std::string&, const std::vector<std::string>& args) {
        return FakeTools::exit(args.size() == 1 ? 1 : 0);
    };
    EXPECT_EQ(runner.run("finder_cache", false).outcome, MaintenanceOutcome::failed("Finder cache refresh failed (1 service(s))"));
    EXPECT_EQ(w.runEntries().back().outcome, OperationLog::Outcome::failed);
    // The failed run is logged as failed and the last success stays 15 days back, so the scan
    // recommends again.
    EXPECT_EQ(runner.run("finder_cache", true).outcome.kind(), K::recommended);
}

TEST(MaintenanceRunnerTools, LaunchServicesRunsBothCommandsAndCountsFailures) {
    test::RunnerFixture w;
    auto runner = w.runner();
    // With no executables the task stops before any call and reports lsregister as not found.
    EXPECT_EQ(runner.run("launch_services", false).outcome, MaintenanceOutcome::unavailable("lsregister not found"));
    // Only the second candidate location exists, so the runner falls back to it.
    w.executables = {"/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister"};
    EXPECT_EQ(runner.run("launch_services", false).outcome, MaintenanceOutcome::applied("LaunchServices repaired"));
    // executables holds this one path, so begin() is the second candidate used in the expected
    // calls.
    const std::string second = *w.executables.begin();
    // Garbage collection runs first, then the forced re-registration across local, user and system
    // domains.
    EXPECT_EQ(w.tools.calls, (std::vector<std::string>{second + " -gc",
                                                       second + " -r -f -domain local -domain user -domain system"}));
    // The one-argument "-gc" call fails to launch and the longer call times out. Both count as
    // failed commands, giving "2 command(s)". This shows the second command still runs after the
    // first fails.
    w.tools.answer = [](const std::string&, const std::vector<std::string>& args) {
        ProcessRunner::Output timedOut;
        timedOut.timedOut = true;
        return args.size() == 1 ? FakeTools::launchFailure() : timedOut;
    };
    EXPECT_EQ(runner.run("launch_services", false).outcome,
              MaintenanceOutcome::failed("LaunchServices rebuild failed (2 command(s))"));
    // The first candidate wins when both exist.
    w.executables.insert(lsregister);
    EXPECT_EQ(runner.lsregisterPath(), lsregister);
}

TEST(MaintenanceRunnerTools, FontCacheReportsTheToolsOutput) {
    test::RunnerFixture w;
    auto runner = w.runner();
    // Without atsutil in the executables set no call is made.
    EXPECT_EQ(runner.run("font_cache", false).outcome, MaintenanceOutcome::unavailable("atsutil not found"));
    w.executables = {"/usr/bin/atsutil"};
    // Exit 1 with stderr "boom\n": the failure detail appends the stderr text with its trailing
    // line feed removed.
    w.tools.answer = [](const std::string&, const std::vector<std::string>&) { return FakeTools::exit(1, "", "boom\n"); };
    EXPECT_EQ(runner.run("font_cache", false).outcome, MaintenanceOutcome::failed("Font cache reset failed: boom"));
    // The reset is one call, "databases -removeUser", made only once atsutil is present.
    EXPECT_EQ(w.tools.calls, std::vector<std::string>{"/usr/bin/atsutil databases -removeUser"});
    // Clearing the answer returns the fake tools to their default reply, under which the same call
    // now succeeds.
    w.tools.answer = {};
    EXPECT_EQ(runner.run("font_cache", false).outcome,
              MaintenanceOutcome::applied("User font cache cleared \u2014 it rebuilds automatically"));
}

// network and usb are the read outputs for the two keys, writeExit is the exit status of every
// write, and writes lists the write commands expected.
TEST(MaintenanceRunnerTools, DSStorePreventionReadsBothKeysAndWritesWhatIsMissing) {
    struct Row {
        const char* what;
        std::string network, usb;
        bool dryRun;
        int writeExit;
        MaintenanceOutcome expected;
        std::vector<std::string> writes;
    };
    const std::string w1 = "/usr/bin/defaults write com.apple.desktopservices DSDontWriteNetworkStores -bool true";
    const std::string w2 = "/usr/bin/defaults write com.apple.desktopservices DSDontWriteUSBStores -bool true";
    // A value is set when it is "1" or "true" in any case, after trimming whitespace. "0" and
    // empty output count as unset. A scan only recommends and writes nothing. A real run writes
    // just the missing keys, and a failure detail counts how many writes failed.
    const std::vector<Row> rows = {
        {"both set", "1\n", "1", false, 0, MaintenanceOutcome::unchanged(".DS_Store prevention already enabled"), {}},
        {"TRUE counts as set", " TRUE\n", "true", false, 0, MaintenanceOutcome::unchanged(".DS_Store prevention already enabled"), {}},
        {"one off in a scan", "1", "0", true, 0,
         MaintenanceOutcome::recommended(".DS_Store prevention enabled on network & USB volumes"), {}},
        {"one off applied", "0", "1", false, 0,
         MaintenanceOutcome::applied(".DS_Store prevention enabled on network & USB volumes"), {w1}},
        {"both writes fail", "", "", false, 1,
         MaintenanceOutcome::failed("Failed to enable .DS_Store prevention for 2 volume type(s)"), {w1, w2}},
    };
    for (const auto& row : rows) {
        test::RunnerFixture w;
        // args[0] is the verb and args[2] the key (args[1] is the domain). Reads return the row's
        // value for that key, and writes return writeExit.
        w.tools.answer = [&](const std::string&, const std::vector<std::string>& args) {
            if (args[0] == "read") return FakeTools::exit(0, args[2] == "DSDontWriteNetworkStores" ? row.network : row.usb);
            return FakeTools::exit(row.writeExit);
        };
        auto runner = w.runner();
        EXPECT_EQ(runner.run("prevent_dsstore", row.dryRun).outcome, row.expected) << row.what;
        std::vector<std::string> writes;
        // Only write calls are collected; reads are checked separately below.
        for (const auto& call : w.tools.calls)
            if (call.find(" write ") != std::string::npos) writes.push_back(call);
        EXPECT_EQ(writes, row.writes) << row.what;
        // Both keys are always read, in order, also in a scan.
        EXPECT_EQ(w.tools.calls.at(0), "/usr/bin/defaults read com.apple.desktopservices DSDontWriteNetworkStores");
    }
}

// Only NSAppSleepDisabled reads as present. The other reads exit 1 with a "does not exist"
// message, which counts as absent rather than an error.
TEST(MaintenanceRunnerTools, LegacyOverridesAreDeletedFromTheirDomains) {
    test::RunnerFixture w;
    w.tools.answer = [](const std::string&, const std::vector<std::string>& args) {
        if (args[0] == "read")
            return args[2] == "NSAppSleepDisabled" ? FakeTools::exit(0, "YES\n")
                                                   : FakeTools::exit(1, "", "The domain/default pair does not exist\n");
        return FakeTools::exit(0);
    };
    auto runner = w.runner();
    // The dry run counts the one present override without deleting it.
    EXPECT_EQ(runner.run("legacy_overrides", true).outcome, MaintenanceOutcome::recommended("Removed 1 legacy override(s)"));
    // Clears the dry run's reads so the list below holds only the real run's calls.
    w.tools.calls.clear();
    EXPECT_EQ(runner.run("legacy_overrides", false).outcome, MaintenanceOutcome::applied("Removed 1 legacy override(s)"));
    // Each delete follows its own read right away. The three diskimages keys are read but not
    // deleted because they are absent.
    EXPECT_EQ(w.tools.calls, (std::vector<std::string>{
                                 "/usr/bin/defaults read NSGlobalDomain NSAppSleepDisabled",
                                 "/usr/bin/defaults delete NSGlobalDomain NSAppSleepDisabled",
                                 "/usr/bin/defaults read com.apple.frameworks.diskimages skip-verify",
                                 "/usr/bin/defaults read com.apple.frameworks.diskimages skip-verify-locked",
                                 "/usr/bin/defaults read com.apple.frameworks.diskimages skip-verify-remote",
                             }));
    // All four reads return "1" and every delete fails, so the failure counts all 4 overrides.
    w.tools.answer = [](const std::string&, const std::vector<std::string>& args) {
        return args[0] == "read" ? FakeTools::exit(0, "1") : FakeTools::exit(1);
    };
    EXPECT_EQ(runner.run("legacy_overrides", false).outcome, MaintenanceOutcome::failed("Failed to remove 4 override(s)"));
    // Every read reports "does not exist", which means no overrides rather than unknown, so the
    // outcome is unchanged.
    w.tools.answer = [](const std::string&, const std::vector<std::string>&) { return FakeTools::exit(1, "", "does not exist"); };
    EXPECT_EQ(runner.run("legacy_overrides", false).outcome, MaintenanceOutcome::unchanged("No legacy overrides found"));
}

TEST(MaintenanceRunnerTools, AMissingToolIsAFailureNeverASuccess) {
    // The real process runner and file checks: none of these tools exists on this system.
    test::RunnerFixture w;
    // Starts from the fixture environment but swaps in the real blocking process runner and the
    // system executable check.
    MaintenanceRunner::Environment env = w.environment();
    env.runProcess = ProcessRunner::blockingRunner();
    env.isExecutable = MaintenanceRunner::Environment::system().isExecutable;
    MaintenanceRunner runner(w.f.home, w.f.deleter, w.f.log, env);
    // qlmanage cannot run, so both service calls fail and the outcome is failed rather than
    // applied.
    EXPECT_EQ(runner.run("finder_cache", false).outcome, MaintenanceOutcome::failed("Finder cache refresh failed (2 service(s))"));
    EXPECT_EQ(runner.run("launch_services", false).outcome, MaintenanceOutcome::unavailable("lsregister not found"));
    EXPECT_EQ(runner.run("font_cache", false).outcome, MaintenanceOutcome::unavailable("atsutil not found"));
    // Reads cannot run and both writes fail, so both volume types are counted as failures.
    EXPECT_EQ(runner.run("prevent_dsstore", false).outcome,
              MaintenanceOutcome::failed("Failed to enable .DS_Store prevention for 2 volume type(s)"));
    // Without the preferences tool nothing is known about the overrides: not "none found".
    const auto legacy = runner.run("legacy_overrides", false).outcome;
    EXPECT_EQ(legacy.kind(), K::unavailable);
    EXPECT_EQ(legacy.detail(), "Couldn\u2019t read NSGlobalDomain NSAppSleepDisabled: /usr/bin/defaults could not be run");
}

TEST(MaintenanceRunnerPrivacy, OutcomeFollowsTheAuditAndIgnoredFindings) {
    using nlohmann::json;
    test::RunnerFixture w;
    auto runner = w.runner();
    // No archive has been written yet, so the audit cannot read its store.
    const auto missing = runner.run("network_privacy", true).outcome;
    EXPECT_EQ(missing.kind(), K::unavailable);
    // rfind(prefix, 0) == 0 is a starts-with test; the rest of the detail depends on the read
    // error.
    EXPECT_EQ(missing.detail()->rfind("Local Network privacy store could not be inspected: ", 0), 0u) << *missing.detail();
    // A failed audit leaves no report behind.
    EXPECT_FALSE(runner.networkPrivacyReport().has_value());

    // One record pointing at "/gone" yields only an informational finding. That finding is logged
    // as skipped because nothing is repaired.
    test::writeWithPython(test::keyedArchive(json::array({"$null", test::record("com.a", "/gone", false, true)})), w.archive);
    const auto info = runner.run("network_privacy", false);
    EXPECT_EQ(info.outcome, MaintenanceOutcome::information("1 informational item \u2014 no repair needed"));
    ASSERT_TRUE(runner.networkPrivacyReport().has_value());
    EXPECT_EQ(w.runEntries().back().outcome, OperationLog::Outcome::skipped);

    // Ignoring that single finding turns the outcome into unchanged, and the detail notes how many
    // findings were ignored.
    w.findingStore.ignore(runner.networkPrivacyReport()->findings.at(0));
    EXPECT_EQ(runner.run("network_privacy", true).outcome,
              MaintenanceOutcome::unchanged("No issues found \u2014 1 informational item ignored"));

    test::writeWithPython(test::keyedArchive(json::array({"$null", test::record("com.a", "/x", true, true),
                                                          test::record("com.a", "/y", false, true)})),
                          w.archive);
    w.tools.answer = {};
    // Two records for one id now give one issue, reported as needing attention.
    const auto attention = runner.run("network_privacy", true).outcome;
    EXPECT_EQ(attention.kind(), K::attention);
    EXPECT_EQ(attention.detail(), "1 issue needs review in Local Network settings");

    // An archive with no records gives the plain no-issues answer.
    test::writeWithPython(test::keyedArchive(json::array()), w.archive);
    EXPECT_EQ(runner.run("network_privacy", true).outcome, MaintenanceOutcome::unchanged("No Local Network privacy issues found"));
}

// The maintenance task and the scan of everything audit the same archive with the same existence
// test: a program behind a link whose target is gone no longer exists for either, and both give the
// same report, down to the fingerprint of the stale records.
TEST(MaintenanceRunnerPrivacy, TheScanOfEverythingJudgesProgramsAsTheTaskDoes) {
    using nlohmann::json;
    test::RunnerFixture w;
    // present is a regular file and linked is a symlink to it. dangling points at a target that
    // was never made, and missing is a path never created. Only the last two count as stale.
    const std::string present = w.f.data.file("bin/present", "#!/bin/sh\n");
    const std::string linked = w.f.data.symlink("bin/linked", "present");
    const std::string dangling = w.f.data.symlink("bin/dangling", "removed");
    const std::string missing = w.f.data.path("bin/missing");
    test::writeWithPython(test::keyedArchive(json::array({"$null", test::record("com.example.tool", present, false, true),
                                                          test::record("com.example.tool", linked, false, true),
                                                          test::record("com.example.tool", dangling, false, true),
                                                          test::record("com.example.tool", missing, false, true)})),
                          w.archive);

    auto runner = w.runner();
    runner.run("network_privacy", true);
    ASSERT_TRUE(runner.networkPrivacyReport().has_value());
    const auto& fromTask = *runner.networkPrivacyReport();

    // The scan's own scanners are built on the same home, deleter, log and archive. Its audit is
    // then filtered through the same ignore store the task uses.
    const auto scanners = ScanEverythingCoordinator::Scanners::system(w.f.home, w.f.deleter, w.f.log, w.archive);
    const auto audited = scanners.privacyAudit({});
    ASSERT_TRUE(audited) << audited.error().description;
    const auto fromScan = w.findingStore.applyingIgnores(*audited);

    // The two stale records, fingerprinted outside: "{length}:{field}" for each of the four fields,
    // lines sorted bytewise, joined by line feeds, SHA-256 in hexadecimal.
    auto line = [](const std::string& path) {
        // Each stale record becomes length-prefixed fields. com.example.tool is 16 characters, so
        // it gives "16:com.example.tool". A path "/a/b" would add "4:/a/b", followed by
        // "5:false4:true".
        return std::string("16:com.example.tool") + std::to_string(path.size()) + ":" + path + "5:false4:true";
    };
    // The shell prints both lines and sorts them bytewise under the C locale. It drops the final
    // line feed, hashes the result with SHA-256 and keeps the first 64 hex characters.
    const auto hashed = test::runProgram(
        "/bin/sh", {"-c", "printf '%s\\n' \"$1\" \"$2\" | LC_ALL=C sort | head -c -1 | sha256sum | cut -c1-64", "sh",
                    line(dangling), line(missing)});
    ASSERT_EQ(hashed.status, 0) << hashed.err;
    // Keeps only the 64-character digest and drops anything the pipeline appended after it.
    const std::string fingerprint = hashed.out.substr(0, 64);

    // Both reports must hold exactly one stale finding covering the two records, with the
    // fingerprint computed independently above.
    for (const auto* report : {&fromTask, &fromScan}) {
        ASSERT_EQ(report->findings.size(), 1u);
        const auto& stale = report->findings[0];
        EXPECT_EQ(stale.kind, NetworkPrivacyAuditor::FindingKind::stalePrivacyRecords);
        EXPECT_EQ(stale.affectedRecordCount, 2);
        EXPECT_EQ(stale.evidenceFingerprint, fingerprint);
    }
    // The reports must also be equal as whole values, not just in the fields checked above.
    EXPECT_EQ(fromScan, fromTask);
}

}  // namespace
}  // namespace vantrel
