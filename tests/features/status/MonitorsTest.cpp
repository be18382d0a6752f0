// The monitors behind the collector: rates, caches and their intervals, parsers of the slow reports,
// the smart battery's figures. Time is whatever the test says it is.
#include <gtest/gtest.h>

#include "features/status/CPUTemperatureMonitor.hpp"
#include "features/status/DiskIOMonitor.hpp"
#include "features/status/GPUMonitor.hpp"
#include "features/status/NetworkMonitor.hpp"
#include "features/status/SmartBattery.hpp"
#include "features/status/ThermalMonitor.hpp"
#include "support/FakeMetricSources.hpp"

namespace vantrel {
namespace {

using testing::FakeMetricSources;
// One MB here is 2^20 bytes; every MB/s rate below is bytes divided by this.
constexpr uint64_t MB = 1'048'576;

// ---- Network ---------------------------------------------------------------------------------

InterfaceCounters counters(std::map<std::string, std::pair<uint64_t, uint64_t>> bytes) {
    // Builds counters from name → (received, sent) byte totals.
    InterfaceCounters c;
    for (const auto& [name, pair] : bytes) {
        c.received[name] = pair.first;
        c.sent[name] = pair.second;
    }
    return c;
}

TEST(NetworkMonitorTest, NoiseInterfaces) {
    // Each name is treated as noise; the list below shows that "lo" counts while a bare "l" or an
    // empty name does not.
    for (const char* name : {"lo", "lo0", "utun3", "awdl0", "bridge100", "ap1", "llw0", "gif0", "stf0", "xhc20", "anpi1"})
        EXPECT_TRUE(NetworkMonitor::isNoiseInterface(name)) << name;
    for (const char* name : {"en0", "eth0", "wlan0", "ifb0", "enp3s0", "", "l"})
        EXPECT_FALSE(NetworkMonitor::isNoiseInterface(name)) << name;
}

TEST(NetworkMonitorTest, RateRules) {
    // (3 MB − 1 MB) over 2 s gives 1.0 MB/s.
    EXPECT_DOUBLE_EQ(NetworkMonitor::rateMBs(3 * 1'048'576, 1'048'576, 2), 1.0);
    // A counter lower than before gives 0 instead of an unsigned wrap to a huge rate.
    EXPECT_EQ(NetworkMonitor::rateMBs(5, 10, 1), 0);  // counter went back (interface reset)
    // Zero or negative elapsed time gives 0 rather than a division by zero or a negative rate.
    EXPECT_EQ(NetworkMonitor::rateMBs(10, 5, 0), 0);
    EXPECT_EQ(NetworkMonitor::rateMBs(10, 5, -1), 0);
    // The whole unsigned range converts without overflow.
    EXPECT_DOUBLE_EQ(NetworkMonitor::rateMBs(UINT64_MAX, 0, 1), static_cast<double>(UINT64_MAX) / MB);
}

TEST(NetworkMonitorTest, BusiestThreeAfterASecondSampleWithoutNoise) {
    FakeMetricSources sources;
    sources.counters = counters({{"lo0", {0, 0}}, {"en0", {1000, 0}}, {"en1", {0, 0}}, {"en2", {0, 0}},
                                 {"en3", {0, 0}}, {"en4", {0, 0}}, {"utun3", {0, 0}}});
    sources.addresses = std::vector<InterfaceAddress>{{"lo0", "127.0.0.1"}, {"lo0", "::1"}, {"en0", "fe80::1%en0"},
                                                      {"en0", "192.0.2.7"}, {"en2", "::1"}, {"en2", "198.51.100.4"}};
    NetworkSampleBox box;
    // The first call only stores a baseline in the box.
    EXPECT_TRUE(NetworkMonitor::collect(box, 100, sources).empty());  // first sample: nothing to compare with

    // Over the 2 s to time 102: en2 1.5/1.5, en0 1.0 rx, en1 0.5 tx, en4 0.25 rx, en3 idle; lo0
    // and utun3 are large but filtered as noise, and en4 falls outside the three busiest.
    sources.counters = counters({{"lo0", {900 * MB, 900 * MB}}, {"en0", {1000 + 2 * MB, 0}}, {"en1", {0, MB}},
                                 {"en2", {3 * MB, 3 * MB}}, {"en3", {0, 0}}, {"en4", {MB / 2, 0}},
                                 {"utun3", {800 * MB, 0}}});
    const auto results = NetworkMonitor::collect(box, 102, sources);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].name, "en2");
    EXPECT_DOUBLE_EQ(results[0].rxRateMBs, 1.5);
    EXPECT_DOUBLE_EQ(results[0].txRateMBs, 1.5);
    // The loopback address listed first for en2 is skipped.
    EXPECT_EQ(results[0].ip, "198.51.100.4");  // loopback text skipped, the next address taken
    EXPECT_EQ(results[1].name, "en0");
    EXPECT_DOUBLE_EQ(results[1].rxRateMBs, 1.0);
    // en0 keeps the first listed address even though it is a link-local IPv6 one.
    EXPECT_EQ(results[1].ip, "fe80::1%en0");  // the first address the system lists, whatever its family
    EXPECT_EQ(results[2].name, "en1");
    // No address listed for en1 gives an empty string.
    EXPECT_EQ(results[2].ip, "");
}

TEST(NetworkMonitorTest, IntervalsAndNewInterfaces) {
    FakeMetricSources sources;
    sources.counters = counters({{"en0", {0, 0}}});
    sources.addresses = std::vector<InterfaceAddress>{};
    NetworkSampleBox box;
    NetworkMonitor::collect(box, 10, sources);

    // An interface seen for the first time is measured from zero.
    sources.counters = counters({{"en0", {MB, 0}}, {"en5", {4 * MB, 2 * MB}}});
    // en5 had no earlier sample, so it counts from zero: 4 MB and 2 MB over 2 s give 2.0 and 1.0,
    // ahead of en0 at 0.5.
    const auto first = NetworkMonitor::collect(box, 12, sources);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].name, "en5");
    EXPECT_DOUBLE_EQ(first[0].rxRateMBs, 2.0);
    EXPECT_DOUBLE_EQ(first[0].txRateMBs, 1.0);

    // Within 0.1 s the previous result comes back and the counters are not read.
    sources.counters = counters({{"en0", {100 * MB, 0}}});
    // 12.05 is within 0.1 s of 12, so the counters set just above are never read.
    EXPECT_EQ(NetworkMonitor::collect(box, 12.05, sources), first);
    // A failed read returns the previous result and keeps the previous sample.
    sources.counters.reset();
    // The failed read at 13 leaves the stored sample at time 12.
    EXPECT_EQ(NetworkMonitor::collect(box, 13, sources), first);
    sources.counters = counters({{"en0", {3 * MB, 0}}, {"en5", {4 * MB, 2 * MB}}});
    const auto later = NetworkMonitor::collect(box, 14, sources);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].name, "en0");
    EXPECT_DOUBLE_EQ(later[0].rxRateMBs, 1.0);  // (3 MB − 1 MB) over the 2 s since the last good read

    // A clock set back gives no rates, only a new baseline, instead of the old result until it
    // catches up again.
    sources.counters = counters({{"en0", {9 * MB, 0}}});
    // Time 5 is before the stored 14, so no rates come back and 5 becomes the new baseline.
    EXPECT_TRUE(NetworkMonitor::collect(box, 5, sources).empty());
    sources.counters = counters({{"en0", {10 * MB, 0}}});
    const auto afterSetBack = NetworkMonitor::collect(box, 6, sources);
    ASSERT_EQ(afterSetBack.size(), 1u);
    // (10 MB − 9 MB) over 1 s since the new baseline gives 1.0.
    EXPECT_DOUBLE_EQ(afterSetBack[0].rxRateMBs, 1.0);
}

TEST(NetworkMonitorTest, AddressCacheLifetime) {
    FakeMetricSources sources;
    sources.addresses = std::vector<InterfaceAddress>{{"en0", "192.0.2.1"}};
    NetworkSampleBox box;
    // The first lookup fills the cache from one address read.
    EXPECT_EQ(NetworkMonitor::resolveIP("en0", box, 100, sources), "192.0.2.1");
    EXPECT_EQ(sources.addressReads, 1);

    sources.addresses = std::vector<InterfaceAddress>{{"en0", "192.0.2.99"}};
    // 9.9 s after the last read is still within the cache lifetime.
    EXPECT_EQ(NetworkMonitor::resolveIP("en0", box, 109.9, sources), "192.0.2.1");  // cached
    EXPECT_EQ(sources.addressReads, 1);
    // At exactly 10 s the cache counts as stale and is read again.
    EXPECT_EQ(NetworkMonitor::resolveIP("en0", box, 110, sources), "192.0.2.99");  // ten seconds: rebuilt
    EXPECT_EQ(sources.addressReads, 2);

    // An interface without an address asks again on every lookup: it may have just got one.
    EXPECT_EQ(NetworkMonitor::resolveIP("en9", box, 111, sources), "");
    EXPECT_EQ(NetworkMonitor::resolveIP("en9", box, 111, sources), "");
    EXPECT_EQ(sources.addressReads, 4);

    // An unreadable address list leaves an empty cache, stamped.
    sources.addresses.reset();
    // Even with a failed read the stamp moves to 112, so the next lookup waits out the lifetime.
    NetworkMonitor::refreshIPCache(box, 112, sources);
    EXPECT_TRUE(box.cachedIPs.empty());
    EXPECT_EQ(box.lastIPAt, 112);
}

// ---- Disk throughput -------------------------------------------------------------------------

TEST(DiskIOMonitorTest, RateRules) {
    // Arguments are current read, current written, previous read, previous written and elapsed
    // seconds: (3 − 1) MB / 2 s and (4 − 2) MB / 2 s give 1.0 each.
    EXPECT_EQ(DiskIOMonitor::diskIORates(3 * MB, 4 * MB, MB, 2 * MB, 2), (DiskIOStatus{1.0, 1.0}));
    // The read counter fell, so read is 0; write is (5 − 1) MB over 1 s = 4.0.
    EXPECT_EQ(DiskIOMonitor::diskIORates(MB, 5 * MB, 2 * MB, MB, 1), (DiskIOStatus{0, 4.0}));  // read went back
    // Zero or negative elapsed time gives no rates at all.
    EXPECT_EQ(DiskIOMonitor::diskIORates(9 * MB, 9 * MB, 0, 0, 0), (DiskIOStatus{0, 0}));
    EXPECT_EQ(DiskIOMonitor::diskIORates(9 * MB, 9 * MB, 0, 0, -3), (DiskIOStatus{0, 0}));
}

TEST(DiskIOMonitorTest, NumbersOfTheStatisticsMaps) {
    // Integer −1 becomes UINT64_MAX, 2.9 truncates to 2, decimal text is parsed across the full
    // unsigned range, and text with junk, empty or negative text, booleans and negative reals give
    // 0.
    const plist::Value values[] = {int64_t{42}, int64_t{-1}, 2.9, std::string("18446744073709551615"), std::string("12x"),
                                   std::string(""), std::string("-4"), true, -3.0};
    const uint64_t expected[] = {42, UINT64_MAX, 2, UINT64_MAX, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(DiskIOMonitor::uint64(&values[i]), expected[i]) << i;
    // A missing value also reads as 0.
    EXPECT_EQ(DiskIOMonitor::uint64(nullptr), 0u);
}

TEST(DiskIOMonitorTest, CollectSumsDevicesAndKeepsTheSample) {
    FakeMetricSources sources;
    sources.storage = std::vector<plist::Dictionary>{
        {{"Bytes (Read)", int64_t{1000}}, {"Bytes (Written)", int64_t{2000}}},
        {{"Bytes (Read)", std::string("500")}},  // no write count: 0
    };
    DiskIOSampleBox box;
    // Totals of 1000 + 500 read and 2000 + 0 written become the stored sample; the first call has
    // no rates.
    EXPECT_EQ(DiskIOMonitor::collect(box, 50, sources), (DiskIOStatus{0, 0}));
    EXPECT_EQ(box.prev, (std::pair<uint64_t, uint64_t>{1500, 2000}));

    sources.storage = std::vector<plist::Dictionary>{
        {{"Bytes (Read)", int64_t{1000 + 4 * 1'048'576}}, {"Bytes (Written)", int64_t{2000}}},
        {{"Bytes (Read)", std::string("500")}},
    };
    // 4 MB more read over the 2 s since time 50 gives 2.0 MB/s.
    EXPECT_EQ(DiskIOMonitor::collect(box, 52, sources), (DiskIOStatus{2.0, 0}));
    // Same time again: no elapsed time, no rate; the sample still moves on.
    EXPECT_EQ(DiskIOMonitor::collect(box, 52, sources), (DiskIOStatus{0, 0}));

    sources.storage.reset();
    // A failed statistics read gives zero totals.
    EXPECT_EQ(DiskIOMonitor::readCumulativeBytes(sources), (std::pair<uint64_t, uint64_t>{0, 0}));
}

// ---- Graphics --------------------------------------------------------------------------------

constexpr const char* displaysSample = R"json({"SPDisplaysDataType": [
    {"_name": "Apple M2 Pro", "sppci_cores": "19", "spdisplays_metal": "Metal 3", "spdisplays_vendor": "Apple (0x106b)"},
    {"_name": "", "sppci_cores": "4"},
    {"sppci_cores": "4"},
    {"_name": "Radeon Pro 5500M", "sppci_cores": "24 cores", "spdisplays_vram": "8 GB", "spdisplays_vendor": "AMD (0x1002)"}
]})json";

TEST(GPUMonitorTest, ParseDisplaysJSON) {
    // Entries with an empty or missing _name are dropped, leaving two; a core count is taken only
    // from plain digits ("24 cores" gives 0), and the note joins metal support or "VRAM " plus
    // memory with the vendor, separated by a middle dot.
    const auto gpus = GPUMonitor::parseDisplaysJSON(displaysSample);
    ASSERT_TRUE(gpus);
    ASSERT_EQ(gpus->size(), 2u);
    EXPECT_EQ((*gpus)[0], (GPUStatus{"Apple M2 Pro", -1, 0, 0, 19, "Metal 3 \u00B7 Apple (0x106b)"}));
    EXPECT_EQ((*gpus)[1], (GPUStatus{"Radeon Pro 5500M", -1, 0, 0, 0, "VRAM 8 GB \u00B7 AMD (0x1002)"}));

    // Every malformed or empty report fails as a whole, including lists with no named entry,
    // non-object entries, a non-text name and truncated JSON.
    for (const char* bad : {"", "not json", "[]", "{}", R"({"SPDisplaysDataType": {}})", R"({"SPDisplaysDataType": []})",
                            R"({"SPDisplaysDataType": [{"_name": ""}]})", R"({"SPDisplaysDataType": [1, 2]})",
                            R"({"Other": [{"_name": "x"}]})", R"({"SPDisplaysDataType": [{"_name": 7}]})",
                            R"({"SPDisplaysDataType": [{"_name": "x"})"})
        EXPECT_FALSE(GPUMonitor::parseDisplaysJSON(bad)) << bad;
}

TEST(GPUMonitorTest, CachesTheListForSixHoursAndTheUsageForFiveSeconds) {
    FakeMetricSources sources;
    GPUSampleBox box;
    // No report yet: empty, and every collection tries again.
    EXPECT_TRUE(GPUMonitor::collect(box, 0, sources).empty());
    EXPECT_TRUE(GPUMonitor::collect(box, 1, sources).empty());
    EXPECT_EQ(sources.displayReads, 2);
    EXPECT_EQ(sources.acceleratorReads, 0);

    sources.displays = displaysSample;
    // The first device has no known key and is skipped; in the second, "Device Utilization %" is
    // taken over "GPU Activity(%)".
    sources.accelerators = std::vector<plist::Dictionary>{{{"Other", int64_t{5}}}, {{"GPU Activity(%)", 37.5}, {"Device Utilization %", int64_t{12}}}};
    auto gpus = GPUMonitor::collect(box, 10, sources);
    ASSERT_EQ(gpus.size(), 2u);
    EXPECT_EQ(gpus[0].usage, 12);   // the first key of the list wins within a device
    EXPECT_EQ(gpus[1].usage, -1);   // only the first processor shows a utilisation
    // Utilisation goes only into the returned copy; the cached list keeps −1.
    EXPECT_EQ(box.cachedGPU[0].usage, -1);

    // Within five seconds the utilisation is not read again; a failing report within six hours is not asked for.
    sources.accelerators = std::vector<plist::Dictionary>{{{"GPU Core Utilization", int64_t{90}}}};
    sources.displays = "broken";
    // 14.9 is within 5 s of 10, so the old 12 comes back; at 15 the new 90 is read.
    EXPECT_EQ(GPUMonitor::collect(box, 14.9, sources)[0].usage, 12);
    EXPECT_EQ(GPUMonitor::collect(box, 15, sources)[0].usage, 90);
    EXPECT_EQ(sources.displayReads, 3);
    EXPECT_EQ(sources.acceleratorReads, 2);

    // After six hours the list is refreshed; a failed refresh keeps the old list and its time.
    EXPECT_EQ(GPUMonitor::collect(box, 10 + 21'600, sources).size(), 2u);
    EXPECT_EQ(sources.displayReads, 4);
    EXPECT_EQ(box.lastInfoAt, 10);
    EXPECT_EQ(GPUMonitor::collect(box, 11 + 21'600, sources).size(), 2u);
    EXPECT_EQ(sources.displayReads, 5);

    sources.accelerators.reset();
    // A failed read gives −1, and a utilisation given as text is not taken as a number.
    EXPECT_EQ(GPUMonitor::captureGPUUsageViaIOKit(sources), -1);
    sources.accelerators = std::vector<plist::Dictionary>{{{"Device Utilization %", std::string("50")}}};
    EXPECT_EQ(GPUMonitor::captureGPUUsageViaIOKit(sources), -1);
}

// ---- Thermal ---------------------------------------------------------------------------------

TEST(ThermalMonitorTest, ParseFanSpeed) {
    // Each case pairs text with (speed, lines counted): "fan" and "speed" must share one line in
    // any case and be followed by a colon; digits after it are read with other characters skipped,
    // the first non-zero speed wins, and a number too large to fit gives nothing.
    const std::pair<const char*, std::pair<int64_t, int64_t>> cases[] = {
        {"Fan Speed: 1,200 rpm", {1200, 1}},
        {"Fan Speed (rpm): 0\nFan 2 speed: 1800", {1800, 2}},
        {"Fan Speed: none", {0, 0}},
        {"", {0, 0}},
        {"\n\nFAN SPEED:   950\n\n", {950, 1}},
        {"Fan Speed 1200", {0, 0}},                       // no colon
        {"Speed: 1200\nFan: 1300", {0, 0}},               // both words needed on one line
        {"Fan Speed: 1000\nFan Speed: 2000", {1000, 2}},  // the first turning fan
        {"Fan Speed: 99999999999999999999999", {0, 0}},   // not a number that fits
        {"Power Fan Speed: a7b", {7, 1}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ThermalMonitor::parseFanSpeed(text), expected) << text;
}

TEST(ThermalMonitorTest, StatusFromBatteryProperties) {
    using plist::Dictionary;
    struct Case {
        const char* name;
        Dictionary properties;
        ThermalStatus expected;
    };
    // Temperatures come as hundredths (3055 → 30.55) or degrees (29); milliwatt and millivolt
    // figures are divided by 1000; battery power is −voltage × current (12 V × −1.5 A → 18 W);
    // instant and raw readings come first, zeros and implausible figures fall back or are dropped,
    // and a fractional current is cut to whole milliamperes (−1500.9 → −1500 → 15 W).
    const Case cases[] = {
        {"nothing", {}, {}},
        {"temperature in hundredths", {{"Temperature", int64_t{3055}}}, {0, 30.55, 0, 0, 0, 0, 0}},
        {"temperature in degrees", {{"Temperature", int64_t{29}}}, {0, 29, 0, 0, 0, 0, 0}},
        {"negative temperature", {{"Temperature", int64_t{-5}}}, {}},
        {"adapter", {{"AdapterDetails", Dictionary{{"Watts", int64_t{96}}}}}, {0, 0, 0, 0, 0, 96, 0}},
        {"adapter without watts", {{"AdapterDetails", Dictionary{{"Watts", int64_t{0}}}}}, {}},
        {"system power from telemetry",
         {{"PowerTelemetryData", Dictionary{{"SystemPowerIn", int64_t{14500}}, {"SystemPower", int64_t{1}}}}},
         {0, 0, 0, 0, 14.5, 0, 0}},
        {"system power in 0 falls back",
         {{"PowerTelemetryData", Dictionary{{"SystemPowerIn", int64_t{0}}, {"SystemPower", int64_t{8000}}}}},
         {0, 0, 0, 0, 8, 0, 0}},
        {"system power from the properties", {{"SystemPower", int64_t{6000}}}, {0, 0, 0, 0, 6, 0, 0}},
        {"implausible system power", {{"SystemPower", int64_t{2'000'000}}}, {}},
        {"battery power from telemetry",
         {{"PowerTelemetryData", Dictionary{{"BatteryPower", int64_t{-12000}}}}, {"BatteryPower", int64_t{5000}}},
         {0, 0, 0, 0, 0, 0, -12}},
        {"battery power from voltage and current",
         {{"Voltage", int64_t{12000}}, {"Amperage", int64_t{-1500}}}, {0, 0, 0, 0, 0, 0, 18}},
        {"raw voltage and instant current first",
         {{"AppleRawBatteryVoltage", int64_t{11000}}, {"Voltage", int64_t{12000}}, {"InstantAmperage", int64_t{-1000}},
          {"Amperage", int64_t{-1500}}},
         {0, 0, 0, 0, 0, 0, 11}},
        {"instant current 0 falls back",
         {{"Voltage", int64_t{10000}}, {"InstantAmperage", int64_t{0}}, {"Amperage", int64_t{2000}}},
         {0, 0, 0, 0, 0, 0, -20}},
        {"implausible battery power figure falls back",
         {{"BatteryPower", int64_t{250'000}}, {"Voltage", int64_t{10000}}, {"Amperage", int64_t{-1000}}},
         {0, 0, 0, 0, 0, 0, 10}},
        {"implausible product", {{"Voltage", int64_t{100'000}}, {"Amperage", int64_t{-5000}}}, {}},
        {"no current", {{"Voltage", int64_t{12000}}}, {}},
        {"fractional current read as whole milliamperes", {{"Voltage", int64_t{10000}}, {"Amperage", -1500.9}},
         {0, 0, 0, 0, 0, 0, 15}},
        {"text is no number", {{"Temperature", "3055"}, {"Voltage", "12000"}, {"Amperage", int64_t{-1}}}, {}},
    };
    for (const auto& c : cases) {
        const auto status = ThermalMonitor::status(c.properties);
        EXPECT_NEAR(status.batteryTemp, c.expected.batteryTemp, 1e-9) << c.name;
        EXPECT_NEAR(status.systemPower, c.expected.systemPower, 1e-9) << c.name;
        EXPECT_NEAR(status.adapterPower, c.expected.adapterPower, 1e-9) << c.name;
        EXPECT_NEAR(status.batteryPower, c.expected.batteryPower, 1e-9) << c.name;
        // Properties alone never set the processor temperature or the fan fields; those come from
        // other sources.
        EXPECT_EQ(status.cpuTemp, 0) << c.name;
        EXPECT_EQ(status.fanSpeed, 0) << c.name;
        EXPECT_EQ(status.fanCount, 0) << c.name;
    }
}

TEST(ThermalMonitorTest, PowerReportCachedForFiveMinutesOnceObtained) {
    FakeMetricSources sources;
    ThermalSampleBox box;
    EXPECT_EQ(ThermalMonitor::collect(box, 0, sources), ThermalStatus{});  // no fan, no battery
    EXPECT_EQ(ThermalMonitor::collect(box, 1, sources), ThermalStatus{});
    // Until a report has been obtained there is nothing to cache, so each collection reads again.
    EXPECT_EQ(sources.powerReportReads, 2);  // nothing obtained yet: asked each time

    sources.powerText = "cpu_fan Fan 1 Speed: 2100 rpm\n";
    sources.battery = plist::Dictionary{{"Temperature", int64_t{3100}}};
    auto thermal = ThermalMonitor::collect(box, 10, sources);
    EXPECT_EQ(thermal.fanSpeed, 2100);
    EXPECT_EQ(thermal.fanCount, 1);
    // 3100 hundredths give 31 degrees.
    EXPECT_DOUBLE_EQ(thermal.batteryTemp, 31);

    sources.powerText = "cpu_fan Fan 1 Speed: 3000 rpm\n";
    sources.battery = plist::Dictionary{{"Temperature", int64_t{3300}}};
    thermal = ThermalMonitor::collect(box, 309.9, sources);
    // 309.9 is under 300 s after 10, so the cached report still gives 2100.
    EXPECT_EQ(thermal.fanSpeed, 2100);         // the report is still fresh
    EXPECT_DOUBLE_EQ(thermal.batteryTemp, 33);  // the battery is read every time
    EXPECT_EQ(ThermalMonitor::collect(box, 310, sources).fanSpeed, 3000);

    // An empty report later keeps the last good one.
    sources.powerText = "";
    // The empty report at 700 is not taken, and the stamp stays at 310.
    EXPECT_EQ(ThermalMonitor::collect(box, 700, sources).fanSpeed, 3000);
    EXPECT_EQ(box.lastAt, 310);

    // A clock set back does not keep a report for the time it takes to catch up.
    sources.powerText = "cpu_fan Fan 1 Speed: 1500 rpm\n";
    // Time 200 is before the stamp of 310, so the report is read again instead of being held.
    EXPECT_EQ(ThermalMonitor::collect(box, 200, sources).fanSpeed, 1500);
}

// ---- Processor temperature -------------------------------------------------------------------

TEST(CPUTemperatureMonitorTest, MeanOfValidReadingsAndSensorsSearchedOnce) {
    FakeMetricSources sources;
    CPUTempSampleBox box;
    // With no sensors the result is 0, and the box remembers that it has already searched.
    EXPECT_EQ(CPUTemperatureMonitor::read(box, sources), 0);  // no sensor at all: 0, and never searched again
    sources.sensors = {"a", "b"};
    sources.temperatures = {{"a", 50}, {"b", 60}};
    // Sensors that appear later are ignored by this box: still 0 and still one search.
    EXPECT_EQ(CPUTemperatureMonitor::read(box, sources), 0);
    EXPECT_EQ(sources.sensorSearches, 1);

    CPUTempSampleBox fresh;
    sources.sensors = {"a", "b", "c", "d", "e", "f"};
    // c at 0, d at 150 and e at −4 are dropped as invalid and f has no reading, so the mean is (50
    // + 61) / 2 = 55.5.
    sources.temperatures = {{"a", 50}, {"b", 61}, {"c", 0}, {"d", 150}, {"e", -4}};  // f gives no reading
    EXPECT_DOUBLE_EQ(CPUTemperatureMonitor::read(fresh, sources), 55.5);
    sources.temperatures["a"] = 70;
    // The sensor list is reused but readings are new each call: (70 + 61) / 2 = 65.5.
    EXPECT_DOUBLE_EQ(CPUTemperatureMonitor::read(fresh, sources), 65.5);
    EXPECT_EQ(sources.sensorSearches, 2);
}

// ---- Smart battery ---------------------------------------------------------------------------

TEST(SmartBatteryTest, HealthFromTheProperties) {
    using plist::Dictionary;
    struct Case {
        const char* name;
        Dictionary properties;
        SmartBattery::Health expected;
    };
    // Health is {cycles, capacity percent}, with capacity = round(100 × max / design) capped at
    // 100: 4500/5000 → 90, 5000/8000 = 62.5 → 63; a raw maximum comes first, nominal before
    // MaxCapacity, a MaxCapacity of 95 counts as a percentage and not a capacity, top-level keys
    // beat BatteryData, and cycles are truncated, clamped at 0 and saturated at INT64_MAX.
    const Case cases[] = {
        {"nothing", {}, {0, 0}},
        {"raw capacity", {{"AppleRawMaxCapacity", int64_t{4500}}, {"DesignCapacity", int64_t{5000}}, {"CycleCount", int64_t{120}}}, {120, 90}},
        {"percentage max capacity is no capacity", {{"MaxCapacity", int64_t{95}}, {"DesignCapacity", int64_t{5000}}}, {0, 0}},
        {"max capacity in mAh", {{"MaxCapacity", int64_t{4000}}, {"DesignCapacity", int64_t{5000}}}, {0, 80}},
        {"nominal before max", {{"NominalChargeCapacity", int64_t{4750}}, {"MaxCapacity", int64_t{4000}}, {"DesignCapacity", int64_t{5000}}}, {0, 95}},
        {"more than design", {{"AppleRawMaxCapacity", int64_t{5200}}, {"DesignCapacity", int64_t{5000}}}, {0, 100}},
        {"halves round away from zero", {{"AppleRawMaxCapacity", int64_t{5000}}, {"DesignCapacity", int64_t{8000}}}, {0, 63}},
        {"no design", {{"AppleRawMaxCapacity", int64_t{4500}}, {"DesignCapacity", int64_t{0}}}, {0, 0}},
        {"nested battery data",
         {{"BatteryData", Dictionary{{"CycleCount", int64_t{812}}, {"DesignCapacity", int64_t{6000}}, {"AppleRawMaxCapacity", 4800.0}}}},
         {812, 80}},
        {"top level wins", {{"CycleCount", int64_t{5}}, {"BatteryData", Dictionary{{"CycleCount", int64_t{812}}}}}, {5, 0}},
        {"negative and fractional cycles", {{"CycleCount", -3.0}}, {0, 0}},
        {"fractional cycles", {{"CycleCount", 99.9}}, {99, 0}},
        {"absurd cycles", {{"CycleCount", 1e300}}, {INT64_MAX, 0}},
        {"not a number", {{"CycleCount", "812"}, {"DesignCapacity", true}, {"AppleRawMaxCapacity", int64_t{4000}}}, {0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(SmartBattery::health(c.properties), c.expected) << c.name;

    FakeMetricSources none;
    // With no battery source there are no properties.
    EXPECT_FALSE(SmartBattery::properties(none));
}

TEST(SmartBatteryTest, NumberReaders) {
    const plist::Value integer = int64_t{-7}, real = -7.9, text = std::string("7"), flag = true, nan = std::nan("");
    // doubleValue accepts only integers and reals; text, booleans and null give nothing.
    EXPECT_EQ(SmartBattery::doubleValue(&integer), -7);
    EXPECT_EQ(SmartBattery::doubleValue(&real), -7.9);
    EXPECT_FALSE(SmartBattery::doubleValue(&text));
    EXPECT_FALSE(SmartBattery::doubleValue(&flag));
    EXPECT_FALSE(SmartBattery::doubleValue(nullptr));
    EXPECT_EQ(SmartBattery::signedValue(&integer), -7);
    // signedValue truncates toward zero (−7.9 → −7) and rejects NaN.
    EXPECT_EQ(SmartBattery::signedValue(&real), -7);
    EXPECT_FALSE(SmartBattery::signedValue(&text));
    EXPECT_FALSE(SmartBattery::signedValue(&nan));
}

}  // namespace
}  // namespace vantrel
