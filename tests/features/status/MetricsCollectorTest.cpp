// The collector's own parts on fake sources with a test clock: processor usage from wrapped tick
// differences, memory from page counts, the startup volume, batteries, uptime and the assembled snapshot.
#include <gtest/gtest.h>

#include <atomic>

#include "features/status/MetricsCollector.hpp"
#include "support/FakeMetricSources.hpp"

namespace vantrel {
namespace {

using namespace std::chrono;
using testing::FakeMetricSources;

// The collector shares the fake sources with the test, so the test changes readings between calls.
// The clock lambda holds the shared atomic counter by value, so it stays alive as long as the
// collector does, and advance moves the collector's time.
struct Fixture {
    std::shared_ptr<FakeMetricSources> sources = std::make_shared<FakeMetricSources>();
    // Read from the collector's worker threads; changed only between collections.
    std::shared_ptr<std::atomic<int64_t>> nowMillis = std::make_shared<std::atomic<int64_t>>(1'700'000'000'000);
    MetricsCollector collector{sources, [t = nowMillis] { return MetricsCollector::Date{milliseconds{t->load()}}; }};

    void advance(milliseconds by) { *nowMillis += by.count(); }
};

// Usage is (Δuser + Δsystem + Δnice) / (Δ of all four) × 100, each Δ taken modulo 2^32. Example:
// 20 + 5 + 5 busy of 100 gives 30 %. The wrapped case gives 16 + 8 + 4 of 100 = 28 %. A zero total
// gives 0 rather than dividing by zero.
TEST(MetricsCollectorTest, ProcessorUsageFromTickDifferences) {
    struct Case {
        const char* name;
        CPUTicks before;
        CPUTicks after;
        double usage;
    };
    const Case cases[] = {
        {"fully idle", {100, 50, 1000, 5}, {100, 50, 1400, 5}, 0},
        {"never idle", {100, 50, 1000, 5}, {300, 150, 1000, 5}, 100},
        {"30 % busy", {100, 50, 1000, 5}, {120, 55, 1070, 10}, 30},
        {"no ticks at all", {100, 50, 1000, 5}, {100, 50, 1000, 5}, 0},
        // Every counter wrapped past 2^32 between the samples: 16 user, 8 system, 72 idle, 4 nice.
        {"wrapped counters", {4294967290u, 4294967295u, 4294967270u, 4294967294u}, {10, 7, 46, 2}, 28},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sources->ticks = c.before;
        const auto first = f.collector.collectCPU();
        EXPECT_EQ(first.usage, 0) << c.name;  // no previous sample yet
        f.advance(1s);
        f.sources->ticks = c.after;
        const auto second = f.collector.collectCPU();
        EXPECT_NEAR(second.usage, c.usage, 1e-9) << c.name;
        // The fake reports 4 cores. logicalCPU is 4 only when ticks were readable, and no per-core
        // figures are produced.
        EXPECT_EQ(second.coreCount, 4) << c.name;
        EXPECT_EQ(second.logicalCPU, 4) << c.name;
        EXPECT_TRUE(second.perCore.empty()) << c.name;
        EXPECT_EQ(f.collector.prevCPUTicks, c.after) << c.name;
    }
}

// After the unreadable read the stored sample is still {0, 0, 0, 0} from t0. So the next read, 59
// s old, compares to it: 50 busy of 100 = 50 %. A sample exactly 60 s old gives 0 but still
// replaces the stored one, so 1 s later 50 busy of 50 = 100 %.
TEST(MetricsCollectorTest, ProcessorSampleWindowAndUnreadableCounters) {
    Fixture f;
    f.sources->ticks = CPUTicks{0, 0, 0, 0};
    f.collector.collectCPU();

    // Unreadable counters: usage 0, logicalCPU 0, and the stored sample stays as it was.
    f.advance(1s);
    f.sources->ticks.reset();
    const auto unread = f.collector.collectCPU();
    EXPECT_EQ(unread.usage, 0);
    EXPECT_EQ(unread.logicalCPU, 0);
    EXPECT_EQ(unread.coreCount, 4);

    f.advance(58s);  // 59 s after the stored sample
    f.sources->ticks = CPUTicks{50, 0, 50, 0};
    EXPECT_DOUBLE_EQ(f.collector.collectCPU().usage, 50);

    f.advance(60s);  // exactly 60 s: too old for a rate
    f.sources->ticks = CPUTicks{100, 0, 50, 0};
    EXPECT_EQ(f.collector.collectCPU().usage, 0);
    f.advance(1s);
    f.sources->ticks = CPUTicks{150, 0, 50, 0};
    EXPECT_DOUBLE_EQ(f.collector.collectCPU().usage, 100);
}

// Used pages are max(internal − purgeable, 0) + wired + compressor, with VMStatistics ordered page
// size, internal, purgeable, wired, compressor. Example: 1000 − 200 + 100 + 50 = 950 pages × 4096.
// Used is saturated and capped at total, and available is total − used. Unknown pressure reads
// "normal". Missing statistics give used and available 0 whatever the pressure. A zero total gives
// 0 %, not a division by zero.
TEST(MetricsCollectorTest, MemoryFromPageCounts) {
    constexpr uint64_t GiB = 1ull << 30;
    struct Case {
        const char* name;
        std::optional<VMStatistics> vm;
        uint64_t total;
        std::optional<int> pressure;
        MemoryStatus expected;
    };
    const Case cases[] = {
        {"page formula", VMStatistics{4096, 1000, 200, 100, 50}, 16 * GiB, MemoryPressureLevel::normal,
         {950 * 4096, 16 * GiB, 16 * GiB - 950 * 4096, 950.0 * 4096 / (16.0 * GiB) * 100, "normal"}},
        {"purgeable beyond internal", VMStatistics{4096, 100, 200, 10, 0}, 4096 * 100, MemoryPressureLevel::warning,
         {40960, 409600, 368640, 10, "warn"}},
        {"more in use than installed", VMStatistics{4096, 1'000'000, 0, 0, 0}, 4096 * 100, MemoryPressureLevel::critical,
         {409600, 409600, 0, 100, "critical"}},
        {"absurd page counts saturate", VMStatistics{4096, UINT64_MAX, 0, UINT64_MAX, 5}, GiB, std::nullopt,
         {GiB, GiB, 0, 100, "normal"}},
        {"negative page size", VMStatistics{-4096, 1000, 0, 0, 0}, GiB, 7, {0, GiB, GiB, 0, "normal"}},
        {"no statistics", std::nullopt, GiB, MemoryPressureLevel::critical, {0, GiB, 0, 0, "normal"}},
        {"no installed memory", VMStatistics{4096, 10, 0, 0, 0}, 0, std::nullopt, {0, 0, 0, 0, "normal"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sources->vm = c.vm;
        f.sources->memory = c.total;
        f.sources->pressure = c.pressure;
        const auto memory = f.collector.collectMemory();
        EXPECT_EQ(memory.used, c.expected.used) << c.name;
        EXPECT_EQ(memory.total, c.expected.total) << c.name;
        EXPECT_EQ(memory.available, c.expected.available) << c.name;
        EXPECT_NEAR(memory.usedPercent, c.expected.usedPercent, 1e-9) << c.name;
        EXPECT_EQ(memory.pressure, c.expected.pressure) << c.name;
    }
}

// VolumeCapacity is ordered total, important-usage available, available. Used is total minus the
// important figure when present, else minus available, clamped to 0…total: 1000 − 400 = 600, so 60
// %. A missing or zero total gives no disk, and "/" is always the path queried.
TEST(MetricsCollectorTest, StartupVolume) {
    struct Case {
        const char* name;
        std::optional<VolumeCapacity> volume;
        std::vector<DiskStatus> expected;
    };
    const Case cases[] = {
        {"query failed", std::nullopt, {}},
        {"no total", VolumeCapacity{std::nullopt, std::nullopt, 10}, {}},
        {"zero total", VolumeCapacity{0, std::nullopt, 0}, {}},
        {"available", VolumeCapacity{1000, std::nullopt, 250}, {{"/", 750, 1000, 75}}},
        {"important usage first", VolumeCapacity{1000, 400, 250}, {{"/", 600, 1000, 60}}},
        {"negative available", VolumeCapacity{1000, std::nullopt, -5}, {{"/", 1000, 1000, 100}}},
        {"nothing available known", VolumeCapacity{1000, std::nullopt, std::nullopt}, {{"/", 1000, 1000, 100}}},
        {"more available than total", VolumeCapacity{1000, std::nullopt, 2000}, {{"/", 0, 1000, 0}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sources->volume = c.volume;
        EXPECT_EQ(f.collector.collectDisks(), c.expected) << c.name;
        EXPECT_EQ(f.sources->lastVolumePath, "/") << c.name;
    }
}

// The one health dictionary gives every entry 312 cycles and 4550 / 5000 = 91 %. Missing entries
// and text Types other than InternalBattery are skipped. The percentage is current / max × 100,
// e.g. 3000 / 4000 = 75.
TEST(MetricsCollectorTest, Batteries) {
    using plist::Dictionary;
    Fixture f;
    EXPECT_TRUE(f.collector.collectBatteries().empty());  // no power-source list at all

    f.sources->battery = Dictionary{{"CycleCount", int64_t{312}}, {"AppleRawMaxCapacity", int64_t{4550}}, {"DesignCapacity", int64_t{5000}}};
    f.sources->power = std::vector<std::optional<Dictionary>>{
        Dictionary{{"Type", "InternalBattery"}, {"Current Capacity", int64_t{80}}, {"Max Capacity", int64_t{100}}, {"Is Charging", true}},
        Dictionary{{"Type", "UPS"}, {"Current Capacity", int64_t{100}}},
        std::nullopt,
        Dictionary{{"Current Capacity", int64_t{3000}}, {"Max Capacity", int64_t{4000}}, {"Is Charged", true}},
        Dictionary{{"Type", int64_t{3}}, {"Current Capacity", int64_t{50}}, {"Max Capacity", int64_t{0}}, {"Power Source State", "AC Power"}},
        Dictionary{{"Current Capacity", 42.5}, {"Is Charging", int64_t{1}}, {"Power Source State", "Battery Power"}},
        Dictionary{{"Current Capacity", int64_t{30}}, {"Max Capacity", "lots"}, {"Is Charged", "yes"}},
    };
    const std::vector<BatteryStatus> expected = {
        {80, "Charging", 312, 91},
        {75, "Charged", 312, 91},
        {0, "On Power", 312, 91},       // a "Type" that is not text does not exclude; max 0 gives 0 %
        {42.5, "Discharging", 312, 91},  // no max: the current figure is the percentage; 1 is not true
        {30, "Discharging", 312, 91},    // a max that is not a number counts as 100
    };
    EXPECT_EQ(f.collector.collectBatteries(), expected);

    // Without the health dictionary the batteries are still listed, with cycle count and capacity
    // 0.
    f.sources->battery.reset();
    const auto withoutHealth = f.collector.collectBatteries();
    ASSERT_EQ(withoutHealth.size(), 5u);
    EXPECT_EQ(withoutHealth[0].cycleCount, 0);
    EXPECT_EQ(withoutHealth[0].capacity, 0);
}

// 5000700 ms is floored to 5000 s. Uptime is now − boot only for a boot time between 1 and now −
// 1. A boot time of 0 or less, now or later, or unknown gives 0.
TEST(MetricsCollectorTest, Uptime) {
    Fixture f;
    *f.nowMillis = 5'000'700;  // 5000.7 s since 1970
    const std::pair<std::optional<int64_t>, uint64_t> cases[] = {
        {1000, 4000}, {5000, 0}, {6000, 0}, {0, 0}, {-5, 0}, {std::nullopt, 0}, {1, 4999},
    };
    for (const auto& [boot, uptime] : cases) {
        f.sources->boot = boot;
        EXPECT_EQ(f.collector.collectUptime(), uptime) << boot.value_or(-999);
    }
}

// The first collect has no earlier sample, so processor, network and disk rates are all zero.
// collectedAt drops the 250 ms. The score loses 15 for the 101 °C die reading alone, giving 85.
TEST(MetricsCollectorTest, CollectAssemblesAndScoresTheSnapshot) {
    Fixture f;
    *f.nowMillis = 1'700'000'000'250;
    auto& s = *f.sources;
    s.ticks = CPUTicks{0, 0, 0, 0};
    s.memory = 1000 * 4096;
    s.vm = VMStatistics{4096, 500, 0, 0, 0};
    s.pressure = MemoryPressureLevel::normal;
    s.boot = 1'700'000'000 - 3600;
    s.volume = VolumeCapacity{1000, std::nullopt, 500};
    s.sensors = {"die"};
    s.temperatures = {{"die", 101}};
    s.counters = InterfaceCounters{{{"en0", 0}}, {{"en0", 0}}};
    s.addresses = std::vector<InterfaceAddress>{{"en0", "192.0.2.9"}};
    s.storage = std::vector<plist::Dictionary>{{{"Bytes (Read)", int64_t{0}}, {"Bytes (Written)", int64_t{0}}}};
    s.displays = R"({"SPDisplaysDataType": [{"_name": "Test GPU"}]})";
    s.accelerators = std::vector<plist::Dictionary>{{{"Device Utilization %", int64_t{7}}}};
    s.powerText = "Fan 1 Speed: 1200 rpm\n";

    const auto first = f.collector.collect();
    EXPECT_EQ(first.cpu.usage, 0);
    EXPECT_TRUE(first.network.empty());
    EXPECT_EQ(first.diskIO, (DiskIOStatus{0, 0}));
    EXPECT_EQ(first.hardware, HardwareInfo{});
    EXPECT_EQ(first.host, "Test Machine");
    EXPECT_EQ(first.uptimeSeconds, 3600u);
    EXPECT_EQ(first.collectedAt, MetricsCollector::Date{1'700'000'000s});  // whole seconds
    EXPECT_EQ(first.disks, (std::vector<DiskStatus>{{"/", 500, 1000, 50}}));
    EXPECT_DOUBLE_EQ(first.memory.usedPercent, 50);
    EXPECT_EQ(first.thermal.cpuTemp, 101);
    EXPECT_EQ(first.thermal.fanSpeed, 1200);
    ASSERT_EQ(first.gpu.size(), 1u);
    EXPECT_EQ(first.gpu[0].usage, 7);
    EXPECT_TRUE(first.batteries.empty());
    EXPECT_EQ(first.healthScore, 85);
    EXPECT_EQ(first.healthScoreMsg, "Excellent: Overheating");

    // After 1 s, en0 received 2 × 1048576 bytes, reported as 2. The lo interface is left out of
    // the network list, and 200 × 1048576 bytes read gives a read rate of 200.
    f.advance(1s);
    s.ticks = CPUTicks{100, 0, 0, 0};
    s.counters = InterfaceCounters{{{"en0", 2 * 1'048'576}, {"lo", 99'999'999}}, {{"en0", 0}, {"lo", 99'999'999}}};
    s.storage = std::vector<plist::Dictionary>{{{"Bytes (Read)", int64_t{200} * 1'048'576}, {"Bytes (Written)", int64_t{0}}}};
    const auto second = f.collector.collect();
    EXPECT_EQ(second.cpu.usage, 100);
    ASSERT_EQ(second.network.size(), 1u);
    EXPECT_EQ(second.network[0], (NetworkStatus{"en0", 2, 0, "192.0.2.9"}));
    EXPECT_DOUBLE_EQ(second.diskIO.readRate, 200);
    EXPECT_EQ(second.uptimeSeconds, 3601u);
    // 100 % processor (70), overheating (−15), heavy disk traffic (−10).
    EXPECT_EQ(second.healthScore, 45);
    EXPECT_EQ(second.healthScoreMsg, "Fair: High CPU, Overheating, Heavy Disk IO");
}

// Two rounds, so the second collect also runs with a previous sample. The fake still reports 4
// cores, and everything else stays at zero, empty or "normal", with a perfect score.
TEST(MetricsCollectorTest, NothingReadableGivesNeutralValues) {
    Fixture f;  // every source absent or empty
    f.sources->host = "";
    for (int i = 0; i < 2; ++i) {
        const auto snapshot = f.collector.collect();
        EXPECT_EQ(snapshot.cpu, (CPUStatus{0, {}, 4, 0}));
        EXPECT_EQ(snapshot.memory, (MemoryStatus{0, 0, 0, 0, "normal"}));
        EXPECT_TRUE(snapshot.disks.empty());
        EXPECT_TRUE(snapshot.batteries.empty());
        EXPECT_TRUE(snapshot.network.empty());
        EXPECT_TRUE(snapshot.gpu.empty());
        EXPECT_EQ(snapshot.diskIO, (DiskIOStatus{0, 0}));
        EXPECT_EQ(snapshot.thermal, ThermalStatus{});
        EXPECT_EQ(snapshot.uptimeSeconds, 0u);
        EXPECT_EQ(snapshot.healthScore, 100);
        EXPECT_EQ(snapshot.healthScoreMsg, "Excellent");
        f.advance(1s);
    }
}

}  // namespace
}  // namespace vantrel
