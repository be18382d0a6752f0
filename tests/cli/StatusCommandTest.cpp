// `vantrel-cli status`: the text lines, the JSON form, the priming collection, and the real program on
// this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>
#include <sstream>

#include "cli/StatusCommand.hpp"
#include "core/ByteSizeFormatter.hpp"
#include "support/FakeMetricSources.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

using ::testing::MatchesRegex;

// Base snapshot with no disks or batteries, so only the health, CPU and memory lines print; the
// fractional values 12.97 and 41.99 show that percentages are cut down to whole numbers rather
// than rounded.
MetricsSnapshot calmSnapshot() {
    MetricsSnapshot s;
    s.healthScore = 93;
    s.healthScoreMsg = "Excellent";
    s.cpu.usage = 12.97;
    s.memory.usedPercent = 41.99;
    s.memory.pressure = "normal";
    return s;
}

TEST(StatusCommandTest, TextLines) {
    auto bare = calmSnapshot();  // no battery, no disk: health, processor and memory only
    // Truncation at work: 12.97 prints as 12% and 41.99 as 41%; every line, the last included,
    // ends in a newline.
    EXPECT_EQ(cli::statusText(bare), "Health: 93/100 \u2014 Excellent\nCPU: 12%\nMemory: 41% used, pressure normal\n");

    auto laptop = calmSnapshot();
    laptop.healthScore = 58;
    laptop.healthScoreMsg = "Fair: High Memory, Critical Memory";
    laptop.memory.pressure = "critical";
    // The text shows free space as total minus used: 500,000,000,000 − 400,000,000,000 =
    // 100,000,000,000 bytes free.
    laptop.disks = {DiskStatus{"/", 400'000'000'000, 500'000'000'000, 80}};
    // Two batteries are given but the expected text has a single Battery line built from the
    // first; 80.6 prints as 80%.
    laptop.batteries = {BatteryStatus{80.6, "Charging", 312, 91}, BatteryStatus{5, "Discharging", 0, 0}};
    EXPECT_EQ(cli::statusText(laptop),
              "Health: 58/100 \u2014 Fair: High Memory, Critical Memory\n"
              "CPU: 12%\n"
              "Memory: 41% used, pressure critical\n"
              "Disk: " + ByteSizeFormatter::format(100'000'000'000) + " free of " + ByteSizeFormatter::format(500'000'000'000) + "\n"
              "Battery: 80% Charging, health 91%, 312 cycles\n");

    // Unknown battery health: nothing appended; cycles alone are.
    auto unknown = calmSnapshot();
    // 99.99 truncates to 99, not 100; with health and cycles both 0 nothing follows the state.
    unknown.batteries = {BatteryStatus{99.99, "On Power", 0, 0}};
    EXPECT_NE(cli::statusText(unknown).find("\nBattery: 99% On Power\n"), std::string::npos);
    // Cycles 12 with health 0: only the cycle count is appended.
    unknown.batteries = {BatteryStatus{50, "Discharging", 12, 0}};
    EXPECT_NE(cli::statusText(unknown).find("\nBattery: 50% Discharging, 12 cycles\n"), std::string::npos);

    // A volume claiming more used than total space shows nothing free rather than a wrapped number.
    auto odd = calmSnapshot();
    // Used 2000 exceeds total 1000; free is clamped to 0 instead of wrapping around as an unsigned
    // subtraction would.
    odd.disks = {DiskStatus{"/", 2000, 1000, 200}};
    EXPECT_NE(cli::statusText(odd).find("Disk: " + ByteSizeFormatter::format(0) + " free of " + ByteSizeFormatter::format(1000)),
              std::string::npos);
}

// Everything one command run leaves behind: the exit code (0 unless cli::Exit was thrown), both
// captured streams and each duration handed to the wait hook.
struct Run {
    int status = 0;
    std::string out;
    std::string err;
    std::vector<std::chrono::nanoseconds> waits;
};

// runStatus on fake sources whose clock moves only when the command waits.
Run runStatus(const std::shared_ptr<testing::FakeMetricSources>& sources, bool json) {
    Run run;
    // Shared between the clock and wait lambdas so that waiting is the only thing that advances
    // time.
    auto now = std::make_shared<std::atomic<int64_t>>(1'740'821'400'000'000'000);  // 2025-03-01T09:30:00Z in ns
    cli::StatusEnvironment environment;
    environment.sources = sources;
    // Reads the shared counter; two collections with no wait between them would see the same time.
    environment.clock = [now] { return MetricsCollector::Date{std::chrono::nanoseconds{now->load()}}; };
    // Captures run by reference, which is valid because runStatus has returned before run is
    // returned; the tick bump makes the priming and printed collections differ by 25 busy and 75
    // idle ticks.
    environment.wait = [&run, now, sources](std::chrono::nanoseconds duration) {
        run.waits.push_back(duration);
        *now += duration.count();
        // The second collection sees a second's worth of work: 25 % of the ticks busy.
        sources->ticks = CPUTicks{sources->ticks->user + 25, sources->ticks->system, sources->ticks->idle + 75,
                                  sources->ticks->nice};
    };
    std::ostringstream out, err;
    cli::Context context{out, err, {"status"}, json, nullptr};
    // A failing command leaves by throwing cli::Exit; a normal return keeps the status at 0.
    try {
        cli::runStatus(context, environment);
    } catch (const cli::Exit& exit) {
        run.status = exit.code;
    }
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Sources whose numbers give round results: 6 GiB used of 8 GiB is 75% memory, 100e9 free of 500e9
// bytes, charge 80 of 100, and health 4550 / 5000 = 91%.
std::shared_ptr<testing::FakeMetricSources> laptopSources() {
    auto sources = std::make_shared<testing::FakeMetricSources>();
    sources->ticks = CPUTicks{1000, 500, 9000, 0};
    sources->memory = 8ull << 30;
    // The first field is the 4096-byte page size; the second is (6 GiB) / 4096 pages, which the
    // command reports as 75% of the 8 GiB total.
    sources->vm = VMStatistics{4096, (6ull << 30) / 4096, 0, 0, 0};
    sources->volume = VolumeCapacity{500'000'000'000, std::nullopt, 100'000'000'000};
    // The dictionary carries no charging state, and the printed line in the next test shows
    // Discharging.
    sources->power = std::vector<std::optional<plist::Dictionary>>{
        plist::Dictionary{{"Type", "InternalBattery"}, {"Current Capacity", int64_t{80}}, {"Max Capacity", int64_t{100}}}};
    sources->battery = plist::Dictionary{{"CycleCount", int64_t{312}}, {"AppleRawMaxCapacity", int64_t{4550}}, {"DesignCapacity", int64_t{5000}}};
    // Boot time in seconds, two hours before the start clock, so uptime reads 7200 at the start
    // and 7201 after the one-second wait.
    sources->boot = 1'740'821'400 - 7200;
    return sources;
}

TEST(StatusCommandTest, PrimesWaitsOneSecondAndPrintsTheSecondCollection) {
    const auto run = runStatus(laptopSources(), false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Exactly one wait: a single priming collection, then the collection that gets printed.
    ASSERT_EQ(run.waits.size(), 1u);
    EXPECT_EQ(run.waits[0], std::chrono::nanoseconds(1'000'000'000));
    // 75 % memory (−3.47), 80 % disk (no penalty yet): 96.
    EXPECT_EQ(run.out,
              "Health: 96/100 \u2014 Excellent\n"
              "CPU: 25%\n"
              "Memory: 75% used, pressure normal\n"
              "Disk: " + ByteSizeFormatter::format(100'000'000'000) + " free of " + ByteSizeFormatter::format(500'000'000'000) + "\n"
              "Battery: 80% Discharging, health 91%, 312 cycles\n");
}

// The JSON output must round-trip: decoding it into a MetricsSnapshot and encoding that again has
// to give the same document.
TEST(StatusCommandTest, JSONIsTheSnapshotAndDecodesBackEqual) {
    const auto run = runStatus(laptopSources(), true);
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    const auto document = nlohmann::json::parse(run.out);
    // The start clock plus the one-second wait, in whole seconds and UTC; this shows the record
    // came from the second collection.
    EXPECT_EQ(document["collectedAt"], "2025-03-01T09:30:01Z");
    EXPECT_EQ(document["cpu"]["usage"], 25.0);
    EXPECT_EQ(document["healthScore"], 96);
    // The battery's capacity field holds the health percentage (4550 / 5000), not the charge level
    // of 80.
    EXPECT_EQ(document["batteries"][0]["capacity"], 91);
    // 7200 seconds of uptime at the start plus the one-second wait.
    EXPECT_EQ(document["uptimeSeconds"], 7201);
    const auto decoded = fromJSON<MetricsSnapshot>(document);
    ASSERT_TRUE(decoded) << decoded.error().description;
    EXPECT_EQ(toJSON(*decoded), document);
    // Sorted keys, as every JSON output of the tool.
    EXPECT_LT(run.out.find("\"batteries\""), run.out.find("\"collectedAt\""));
    EXPECT_LT(run.out.find("\"healthScore\""), run.out.find("\"healthScoreMsg\""));
}

// A NaN current capacity reaches the snapshot, and encoding the JSON fails: exit code 1, empty
// standard output, and a single message on the error stream.
TEST(StatusCommandTest, NotANumberAnywhereFailsTheEncoding) {
    auto sources = laptopSources();
    sources->power = std::vector<std::optional<plist::Dictionary>>{
        plist::Dictionary{{"Current Capacity", std::nan("")}, {"Max Capacity", int64_t{100}}}};
    const auto run = runStatus(sources, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Could not encode output.\n");
}

// ---- The real program -------------------------------------------------------------------------

TEST(StatusCommandEndToEnd, TextOnThisMachine) {
    // Runs the built binary at the path defined when compiling, against whatever hardware the test
    // machine has.
    const auto result = test::runProgram(VANTREL_CLI_PATH, {"status"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::istringstream lines(result.out);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_GE(all.size(), 3u) << result.out;
    // A score from 0 to 100, one of four labels, and an optional ": " followed by the reasons.
    EXPECT_THAT(all[0], MatchesRegex("Health: (100|[1-9]?[0-9])/100 \u2014 (Excellent|Good|Fair|Needs Attention)(: .+)?"));
    EXPECT_THAT(all[1], MatchesRegex("CPU: (100|[1-9]?[0-9])%"));
    EXPECT_THAT(all[2], MatchesRegex("Memory: (100|[1-9]?[0-9])% used, pressure (normal|warn|critical)"));
    // A startup volume always; a battery line only on a machine that has one.
    ASSERT_TRUE(all.size() == 4u || all.size() == 5u) << result.out;
    // Digits may carry either grouping or decimal separators, since the number format follows the
    // machine's locale; units run from KB to TB.
    EXPECT_THAT(all[3], MatchesRegex("Disk: [0-9.,]+ [KMGT]B free of [0-9.,]+ [KMGT]B"));
    if (all.size() == 5u) {
        // The health and cycle parts are each optional, as in the fixed-text cases above.
        EXPECT_THAT(all[4], MatchesRegex("Battery: [0-9]+% (Charging|Charged|On Power|Discharging)(, health [0-9]+%)?(, [0-9]+ cycles)?"));
    }
}

TEST(StatusCommandEndToEnd, JSONOnThisMachine) {
    // "--json" counts wherever it stands after the command; extra arguments are ignored.
    const auto result = test::runProgram(VANTREL_CLI_PATH, {"status", "extra", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto document = nlohmann::json::parse(result.out);
    const auto snapshot = fromJSON<MetricsSnapshot>(document);
    ASSERT_TRUE(snapshot) << snapshot.error().description;
    EXPECT_EQ(toJSON(*snapshot), document);

    // The first line of /proc/meminfo is "MemTotal: N kB"; the snapshot's total is N × 1024 bytes.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kilobytes = 0;
    meminfo >> key >> kilobytes;
    ASSERT_EQ(key, "MemTotal:");
    EXPECT_EQ(snapshot->memory.total, kilobytes * 1024);
    // Only the root volume is reported.
    ASSERT_EQ(snapshot->disks.size(), 1u);
    EXPECT_EQ(snapshot->disks[0].mount, "/");
    // Hardware information stays at its default-constructed value on this platform.
    EXPECT_EQ(snapshot->hardware, HardwareInfo{});
    EXPECT_GT(snapshot->cpu.logicalCPU, 0);
    EXPECT_GE(snapshot->healthScore, 0);
    EXPECT_LE(snapshot->healthScore, 100);
    // The printed record is the second collection: a second after the first, so the network list is
    // measured — when the machine has an interface besides loopback; none is made up otherwise.
    bool hasInterface = false;
    // The error_code overload does not throw; if the directory cannot be listed the loop does not
    // run and hasInterface stays false.
    std::error_code listed;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", listed)) {
        // Any entry other than the loopback interface counts.
        if (entry.path().filename() != "lo") hasInterface = true;
    }
    if (hasInterface) EXPECT_FALSE(snapshot->network.empty());
    else EXPECT_TRUE(snapshot->network.empty());
}

}  // namespace
}  // namespace vantrel
