// The health score's thresholds and jumps, its words and labels, the bands, battery classes and uptime text.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "features/status/HealthScore.hpp"

namespace vantrel {
namespace {

// A calm machine: usage 40, memory 60 % "normal", disk 50 %, no temperature, no disk throughput, no
// battery, up for an hour.
MetricsSnapshot calm() {
    // This baseline scores 100 with message "Excellent", as the first row of the table shows, so
    // each row's difference comes from its own change alone.
    MetricsSnapshot s;
    s.cpu.usage = 40;
    s.memory.usedPercent = 60;
    s.memory.pressure = "normal";
    s.disks = {DiskStatus{"/", 50, 100, 50}};
    s.uptimeSeconds = 3600;
    return s;
}

// Percent 80 and "Discharging" stay fixed. Only cycles and design capacity vary, because the
// scoring rows below depend only on those two.
BatteryStatus battery(int64_t cycles, int64_t capacity) { return BatteryStatus{80, "Discharging", cycles, capacity}; }

// Each row names itself, a change applied to a fresh calm snapshot, and the expected whole score
// and message.
struct Case {
    const char* name;
    std::function<void(MetricsSnapshot&)> change;
    int64_t score;
    const char* message;
};

// Each row starts from calm() and changes one thing, so the expected score is 100 minus that one
// step's penalty. Expected scores are whole numbers, so a fractional result such as the 78.4 for
// usage 86 must come out as 78. Rows come in pairs around each threshold. Temperature 100 and 101
// both give 85, and only 101 adds a label. Disk 93 loses points with no label, while 95 adds "Disk
// Almost Full".
TEST(HealthScoreTest, EachStepAtItsThresholds) {
    const Case cases[] = {
        {"calm machine", [](auto&) {}, 100, "Excellent"},
        // Processor: flat to 50, gentle to 85, then steep with a label: 85 gives 85, 86 gives 78.4.
        {"cpu 50", [](auto& s) { s.cpu.usage = 50; }, 100, "Excellent"},
        {"cpu 60", [](auto& s) { s.cpu.usage = 60; }, 95, "Excellent"},
        {"cpu 85", [](auto& s) { s.cpu.usage = 85; }, 85, "Excellent"},
        {"cpu 86", [](auto& s) { s.cpu.usage = 86; }, 78, "Good: High CPU"},
        {"cpu 100", [](auto& s) { s.cpu.usage = 100; }, 70, "Good: High CPU"},
        // Memory.
        {"memory 70", [](auto& s) { s.memory.usedPercent = 70; }, 100, "Excellent"},
        {"memory 88", [](auto& s) { s.memory.usedPercent = 88; }, 87, "Excellent"},
        {"memory 89", [](auto& s) { s.memory.usedPercent = 89; }, 84, "Good: High Memory"},
        {"memory 100 critical", [](auto& s) { s.memory.usedPercent = 100; s.memory.pressure = "critical"; }, 60,
         "Fair: High Memory, Critical Memory"},
        // Pressure is compared exactly.
        {"pressure warn", [](auto& s) { s.memory.pressure = "warn"; }, 95, "Excellent: Memory Pressure"},
        {"pressure critical", [](auto& s) { s.memory.pressure = "critical"; }, 85, "Excellent: Critical Memory"},
        {"pressure Warn", [](auto& s) { s.memory.pressure = "Warn"; }, 100, "Excellent"},
        // Startup volume; a label may stand next to "Excellent".
        {"disk 80", [](auto& s) { s.disks[0].usedPercent = 80; }, 100, "Excellent"},
        {"disk 93", [](auto& s) { s.disks[0].usedPercent = 93; }, 90, "Excellent"},
        {"disk 95", [](auto& s) { s.disks[0].usedPercent = 95; }, 85, "Excellent: Disk Almost Full"},
        {"no disk", [](auto& s) { s.disks.clear(); }, 100, "Excellent"},
        // Temperature; 0 is unknown.
        {"temperature 85", [](auto& s) { s.thermal.cpuTemp = 85; }, 100, "Excellent"},
        {"temperature 100", [](auto& s) { s.thermal.cpuTemp = 100; }, 85, "Excellent"},
        {"temperature 101", [](auto& s) { s.thermal.cpuTemp = 101; }, 85, "Excellent: Overheating"},
        // Disk throughput counts both directions.
        {"io 50", [](auto& s) { s.diskIO = {25, 25}; }, 100, "Excellent"},
        {"io 150", [](auto& s) { s.diskIO = {100, 50}; }, 90, "Excellent"},
        {"io 151", [](auto& s) { s.diskIO = {100, 51}; }, 90, "Excellent: Heavy Disk IO"},
        // Battery: only the first one counts; a capacity of 0 is unknown.
        {"battery unknown capacity", [](auto& s) { s.batteries = {battery(100, 0)}; }, 100, "Excellent"},
        {"battery capacity 59", [](auto& s) { s.batteries = {battery(100, 59)}; }, 95, "Excellent: Battery Service Soon"},
        {"battery capacity 60", [](auto& s) { s.batteries = {battery(100, 60)}; }, 98, "Excellent"},
        {"battery capacity 80, 800 cycles", [](auto& s) { s.batteries = {battery(800, 80)}; }, 100, "Excellent"},
        {"battery 801 cycles", [](auto& s) { s.batteries = {battery(801, 0)}; }, 98, "Excellent"},
        {"battery 901 cycles", [](auto& s) { s.batteries = {battery(901, 95)}; }, 95, "Excellent: Battery Service Soon"},
        {"second battery ignored", [](auto& s) { s.batteries = {battery(10, 100), battery(990, 30)}; }, 100, "Excellent"},
        // Uptime.
        {"uptime 7 days", [](auto& s) { s.uptimeSeconds = 604'800; }, 100, "Excellent"},
        {"uptime 7 days + 1 s", [](auto& s) { s.uptimeSeconds = 604'801; }, 99, "Excellent"},
        {"uptime 14 days", [](auto& s) { s.uptimeSeconds = 1'209'600; }, 99, "Excellent"},
        {"uptime 14 days + 1 s", [](auto& s) { s.uptimeSeconds = 1'209'601; }, 97, "Excellent: Restart Recommended"},
    };
    // A new calm snapshot per row keeps changes from piling up across rows. The streamed name
    // identifies the failing row.
    for (const auto& c : cases) {
        auto snapshot = calm();
        c.change(snapshot);
        const auto result = HealthScore::calculate(snapshot);
        EXPECT_EQ(result.score, c.score) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
    }
}

// The message's leading word follows bands that these scores bear out: 85 is "Excellent" and 84
// "Good", 65 is "Good" and 64 "Fair", 45 is "Fair" and 44 "Needs Attention". Labels follow the
// word after a colon, joined by commas.
TEST(HealthScoreTest, WordsAtTheirBoundariesAndTheFloor) {
    // Base penalties that are whole numbers: temperature 85 + k costs k.
    const auto withTemperature = [](double t, std::function<void(MetricsSnapshot&)> base) {
        auto s = calm();
        base(s);
        s.thermal.cpuTemp = t;
        return HealthScore::calculate(s);
    };
    const auto critical = [](MetricsSnapshot& s) { s.memory.pressure = "critical"; };                 // 85
    const auto criticalFullDisk = [](MetricsSnapshot& s) { s.memory.pressure = "critical"; s.disks[0].usedPercent = 100; };  // 65
    const auto plusHeavyIO = [&](MetricsSnapshot& s) { criticalFullDisk(s); s.diskIO = {200, 0}; };  // 55

    EXPECT_EQ(withTemperature(0, critical).message, "Excellent: Critical Memory");
    // 85 for critical pressure minus 1 for temperature 86 gives 84, one point under the
    // "Excellent" band.
    EXPECT_EQ(withTemperature(86, critical).score, 84);
    EXPECT_EQ(withTemperature(86, critical).message, "Good: Critical Memory");
    EXPECT_EQ(withTemperature(0, criticalFullDisk).score, 65);
    EXPECT_EQ(withTemperature(0, criticalFullDisk).message, "Good: Critical Memory, Disk Almost Full");
    // 65 - 1 = 64 crosses from "Good" into "Fair".
    EXPECT_EQ(withTemperature(86, criticalFullDisk).score, 64);
    EXPECT_EQ(withTemperature(86, criticalFullDisk).message, "Fair: Critical Memory, Disk Almost Full");
    // 55 - 10 = 45 is the lowest "Fair" score; on the next check 96 costs 11, giving 44.
    EXPECT_EQ(withTemperature(95, plusHeavyIO).score, 45);
    EXPECT_EQ(withTemperature(95, plusHeavyIO).message, "Fair: Critical Memory, Disk Almost Full, Heavy Disk IO");
    EXPECT_EQ(withTemperature(96, plusHeavyIO).score, 44);
    EXPECT_EQ(withTemperature(96, plusHeavyIO).message,
              "Needs Attention: Critical Memory, Disk Almost Full, Heavy Disk IO");

    // Everything wrong at once: far below zero, held at 0, every label in step order.
    auto worst = calm();
    // Every field is pushed past its threshold, so each label is expected, and the sum of
    // penalties far exceeds 100.
    worst.cpu.usage = 100;
    worst.memory.usedPercent = 100;
    worst.memory.pressure = "critical";
    worst.disks[0].usedPercent = 100;
    worst.thermal.cpuTemp = 120;
    worst.diskIO = {500, 500};
    worst.batteries = {battery(1000, 40)};
    worst.uptimeSeconds = 2'000'000;
    const auto result = HealthScore::calculate(worst);
    EXPECT_EQ(result.score, 0);
    EXPECT_EQ(result.message,
              "Needs Attention: High CPU, High Memory, Critical Memory, Disk Almost Full, Overheating, Heavy Disk IO, "
              "Battery Service Soon, Restart Recommended");
}

TEST(HealthScoreTest, NonFiniteFiguresNeverBreakTheScore) {
    auto s = calm();
    // A NaN usage adds no "High CPU" label; only the memory label appears in the message below.
    s.cpu.usage = std::numeric_limits<double>::quiet_NaN();
    s.memory.usedPercent = std::numeric_limits<double>::infinity();
    const auto result = HealthScore::calculate(s);
    EXPECT_EQ(result.score, 0);  // infinite memory use: an infinite penalty, held at 0
    EXPECT_EQ(result.message, "Needs Attention: High Memory");
}

// band() maps a score to a word, colour and symbol. Lower bounds are 90, 75, 60 and 40. Below 60
// the word stays "Needs Maintenance", while the colour and symbol still change at 40. These band
// words differ from the words that calculate() puts in its message.
TEST(HealthScoreTest, Bands) {
    using HealthScore::Color;
    struct BandCase {
        int64_t score;
        const char* word;
        Color color;
        const char* symbol;
    };
    const BandCase cases[] = {
        {100, "Great", Color::accentTeal, "checkmark.circle.fill"},
        {90, "Great", Color::accentTeal, "checkmark.circle.fill"},
        {89, "Good", Color::accentTeal, "checkmark.circle.fill"},
        {75, "Good", Color::accentTeal, "checkmark.circle.fill"},
        {74, "OK", Color::yellow, "exclamationmark.circle.fill"},
        {60, "OK", Color::yellow, "exclamationmark.circle.fill"},
        {59, "Needs Maintenance", Color::orange, "exclamationmark.triangle.fill"},
        {40, "Needs Maintenance", Color::orange, "exclamationmark.triangle.fill"},
        {39, "Needs Maintenance", Color::red, "xmark.octagon.fill"},
        {0, "Needs Maintenance", Color::red, "xmark.octagon.fill"},
    };
    for (const auto& c : cases) {
        const auto band = HealthScore::band(c.score);
        EXPECT_EQ(band.word, c.word) << c.score;
        EXPECT_EQ(band.color, c.color) << c.score;
        EXPECT_EQ(band.symbol, c.symbol) << c.score;
    }
    // Each score sits inside one band, so each explanation belongs to a band and not to a single
    // score.
    EXPECT_EQ(HealthScore::band(95).explanation, "No urgent issues detected");
    EXPECT_EQ(HealthScore::band(80).explanation, "Minor pressure detected");
    EXPECT_EQ(HealthScore::band(65).explanation, "Some maintenance is worth reviewing");
    EXPECT_EQ(HealthScore::band(10).explanation, "Action recommended");
    // The colour components are compared exactly, with alpha 1.0.
    EXPECT_EQ(HealthScore::accentTeal(), (HealthScore::RGB{0.42, 0.94, 0.86, 1.0}));
}

// Cycles above 800 or capacity below 80 give warn. Cycles above 900 or capacity below 60 give
// danger. A capacity of 0 or below counts as unknown, so 100 cycles with -5 stays ok.
TEST(HealthScoreTest, BatteryHealthClasses) {
    using HealthScore::BatteryHealth;
    struct BatteryCase {
        int64_t cycles;
        int64_t capacity;
        BatteryHealth health;
    };
    const BatteryCase cases[] = {
        {0, 0, BatteryHealth::ok},        {100, 0, BatteryHealth::ok},     {800, 80, BatteryHealth::ok},
        {801, 100, BatteryHealth::warn},  {100, 79, BatteryHealth::warn},  {100, 60, BatteryHealth::warn},
        {900, 100, BatteryHealth::warn},  {901, 100, BatteryHealth::danger}, {100, 59, BatteryHealth::danger},
        {100, 1, BatteryHealth::danger},  {100, -5, BatteryHealth::ok},
    };
    // Both inputs are streamed so a failure shows which pair broke.
    for (const auto& c : cases)
        EXPECT_EQ(HealthScore::batteryHealth(c.cycles, c.capacity), c.health) << c.cycles << " cycles, " << c.capacity << "%";
}

// Under an hour only whole minutes are shown, with seconds dropped (59 gives "0m"). Under a day it
// shows hours and minutes. From a day on it shows days and hours, with minutes dropped. For
// example, 90061 s is 1 d 1 h 1 m 1 s and gives "1d 1h".
TEST(HealthScoreTest, UptimeText) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0m"},         {59, "0m"},          {60, "1m"},        {3'599, "59m"},
        {3'600, "1h 0m"},  {86'399, "23h 59m"}, {86'400, "1d 0h"}, {90'061, "1d 1h"},
        {1'209'601, "14d 0h"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(HealthScore::formatUptime(seconds), text) << seconds;
}

}  // namespace
}  // namespace vantrel
