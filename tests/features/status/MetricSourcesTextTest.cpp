// The Linux text parsers behind the status figures, fed recorded samples and broken ones.
#include <gtest/gtest.h>

#include "features/status/DiskIOMonitor.hpp"
#include "features/status/GPUMonitor.hpp"
#include "features/status/SmartBattery.hpp"
#include "features/status/ThermalMonitor.hpp"
#include "platform/MetricSources.hpp"

namespace vantrel {
namespace {

using namespace MetricText;

// Recorded on a two-processor virtual machine (kernel 6.x).
constexpr const char* procStatSample =
    "cpu  5257 0 4890 65900 291 0 182 0 0 0\n"
    "cpu0 1911 0 1790 34465 13 0 60 0 0 0\n"
    "cpu1 3346 0 3100 31435 277 0 122 0 0 0\n"
    "intr 382034 0 9 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "ctxt 612214\n"
    "btime 1797300500\n"
    "processes 3391\n"
    "procs_running 1\n"
    "procs_blocked 0\n";

// Only the aggregate "cpu " line is read. user and nice are copied as they are. system adds irq,
// softirq and steal. idle adds iowait. The two guest columns are not counted.
TEST(MetricTextTest, ProcessorTicksFoldTheKernelColumnsIntoFourCounters) {
    const auto ticks = parseProcessorTicks(procStatSample);
    ASSERT_TRUE(ticks);
    EXPECT_EQ(ticks->user, 5257u);
    EXPECT_EQ(ticks->nice, 0u);
    EXPECT_EQ(ticks->system, 4890u + 0u + 182u + 0u);  // system + irq + softirq + steal
    EXPECT_EQ(ticks->idle, 65900u + 291u);             // idle + iowait

    // Old kernels give only the first four columns.
    const auto old = parseProcessorTicks("cpu 10 20 30 40\n");
    ASSERT_TRUE(old);
    EXPECT_EQ(*old, (CPUTicks{10, 30, 40, 20}));
}

// Each counter is reduced modulo 2^32, after summing: user 4294967303 − 4294967296 = 7, and system
// 4294967295 + irq 2 = 4294967297, which becomes 1.
TEST(MetricTextTest, ProcessorTicksWrapAtThirtyTwoBits) {
    // 2^32 + 7 user ticks, and a system sum that crosses 2^32.
    const auto ticks = parseProcessorTicks("cpu 4294967303 1 4294967295 9 0 2 0 0\n");
    ASSERT_TRUE(ticks);
    EXPECT_EQ(ticks->user, 7u);
    EXPECT_EQ(ticks->system, 1u);  // 4294967295 + 2 wraps to 1
}

// Each text must give nothing. The cases are: no aggregate "cpu " line, fewer than four numbers,
// non-digits, a negative sign, or a value past 64 bits.
TEST(MetricTextTest, BrokenProcStatGivesNothing) {
    const char* broken[] = {
        "",
        "cpu  5257 0 48",                             // truncated after three columns
        "cpu  a b c d e",                             // not numbers
        "cpu  99999999999999999999999 0 0 0\n",       // beyond 64 bits
        "cpu  -5 0 0 0\n",                            // negative
        "cpu0 1 2 3 4\ncpu1 1 2 3 4\n",               // per-processor lines only
        "intr 1 2 3\nctxt 5\n",
        "cpu \x01\x02 3 4\n",                         // binary junk
    };
    for (const char* text : broken) EXPECT_FALSE(parseProcessorTicks(text)) << text;
}

// parseBootTime reads the number on the btime line. A missing line, a missing value, trailing
// non-digits, or a value past 64 bits each give nothing.
TEST(MetricTextTest, BootTime) {
    EXPECT_EQ(parseBootTime(procStatSample), 1797300500);
    EXPECT_FALSE(parseBootTime("cpu 1 2 3 4\n"));
    EXPECT_FALSE(parseBootTime("btime\n"));
    EXPECT_FALSE(parseBootTime("btime 17973x\n"));
    EXPECT_FALSE(parseBootTime("btime 99999999999999999999\n"));
}

constexpr const char* meminfoSample =
    "MemTotal:       24683548 kB\n"
    "MemFree:        24489860 kB\n"
    "MemAvailable:   24413696 kB\n"
    "Buffers:            1532 kB\n"
    "Cached:            44064 kB\n"
    "HugePages_Total:       0\n";

// Figures in kB are multiplied by 1024. vmStatistics puts the in-use bytes (total − available)
// into internalPages: (24683548 − 24413696) kB = 269852 kB, times 1024 / 4096 = 67463 pages. The
// purgeable, wired and compressor counts stay zero.
TEST(MetricTextTest, MemoryInfoAndItsPageCounts) {
    const auto info = parseMemoryInfo(meminfoSample);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->totalBytes, 24683548ull * 1024);
    EXPECT_EQ(info->availableBytes, 24413696ull * 1024);

    const auto vm = vmStatistics(*info, 4096);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->pageSize, 4096);
    EXPECT_EQ(vm->internalPages, (24683548ull - 24413696ull) * 1024 / 4096);
    EXPECT_EQ(vm->purgeablePages + vm->wiredPages + vm->compressorPages, 0u);

    // More available than installed (a broken kernel figure) is no memory in use, not a wrap.
    EXPECT_EQ(vmStatistics(MemoryInfo{1000 * 4096, 2000 * 4096}, 4096)->internalPages, 0u);
    // A page size of zero, or an unknown available figure, gives no statistics, so no division by
    // zero and no guessed usage.
    EXPECT_FALSE(vmStatistics(*info, 0));
    EXPECT_FALSE(vmStatistics(MemoryInfo{1 << 30, std::nullopt}, 4096));
}

// MemTotal alone is enough for a result: 1024 kB becomes 1048576 bytes, and availableBytes stays
// empty.
TEST(MetricTextTest, BrokenMeminfo) {
    // Without MemAvailable the total is still known, the use is not.
    const auto noAvailable = parseMemoryInfo("MemTotal: 1024 kB\nMemFree: 10 kB\n");
    ASSERT_TRUE(noAvailable);
    EXPECT_EQ(noAvailable->totalBytes, 1024u * 1024);
    EXPECT_FALSE(noAvailable->availableBytes);

    // A text with no MemTotal gives nothing even if other keys parse. The 18014398509481984 case
    // is 2^54 kB, which times 1024 is 2^64 bytes and overflows after the kB-to-byte step. A value
    // without its kB unit is rejected too.
    const char* broken[] = {
        "",
        "MemTotal:       2468",                      // truncated before the unit
        "MemTotal: 99999999999999999999 kB\n",      // beyond 64 bits
        "MemTotal: 18014398509481984 kB\n",         // fits, but not once turned into bytes
        "MemTotal: twelve kB\n",
        "MemFree: 10 kB\n",
    };
    for (const char* text : broken) EXPECT_FALSE(parseMemoryInfo(text)) << text;
}

// The cases fix the boundaries. A "some" avg10 of 9.99 stays normal even with "full" at 9.99, and
// 10.00 is the first warning value. A "some" line carrying a numeric avg10 is required, while the
// "full" line may be missing. Empty, cut-off, NaN, or full-only text gives no level.
TEST(MetricTextTest, MemoryPressureLevels) {
    struct Case {
        const char* text;
        std::optional<int> level;
    };
    const Case cases[] = {
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
         MemoryPressureLevel::normal},
        {"some avg10=9.99 avg60=0.00 avg300=0.00 total=5\nfull avg10=9.99 avg60=0 avg300=0 total=0\n",
         MemoryPressureLevel::normal},
        {"some avg10=10.00 avg60=2.00 avg300=0.50 total=99\nfull avg10=1.00 avg60=0 avg300=0 total=0\n",
         MemoryPressureLevel::warning},
        {"some avg10=45.10 avg60=20 avg300=5 total=99\nfull avg10=10.00 avg60=0 avg300=0 total=0\n",
         MemoryPressureLevel::critical},
        {"some avg10=12.00 avg60=0 avg300=0 total=1\n", MemoryPressureLevel::warning},  // kernels without "full"
        {"", std::nullopt},
        {"some avg10=", std::nullopt},
        {"some avg10=nan avg60=0\n", std::nullopt},
        {"some avg60=1.0\n", std::nullopt},
        {"full avg10=50.00\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseMemoryPressure(c.text), c.level) << c.text;
}

// In each line, the third number after the device name is sectors read and the seventh is sectors
// written. The nvme0n1 line has the shorter eleven-field layout and still parses.
constexpr const char* diskstatsSample =
    "   7       0 loop0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    " 254       0 vda 27501 6216 1982674 4407 20315 6551 1057280 4543 0 5232 10316 6421 8 248248 689 3764 675\n"
    " 254       1 vda1 27000 6216 1900000 4400 20000 6551 1000000 4500 0 5200 10300 6421 8 248248 689 0 0\n"
    " 253       0 zram0 10 0 80 0 20 0 160 0 0 0 0 0 0 0 0 0 0\n"
    " 259       0 nvme0n1 5 0 100 0 1 0 8 0 0 0 0\n";

// parseDiskStats keeps every line, loop, partition and zram included. blockStorageStatistics then
// keeps only the named whole disks, so vda1's sectors are never added to vda. Sectors are
// multiplied by 512 to give bytes: 1982674 × 512 for vda's reads.
TEST(MetricTextTest, DiskStatisticsCountWholeDisksOnce) {
    const auto disks = parseDiskStats(diskstatsSample);
    ASSERT_EQ(disks.size(), 5u);
    EXPECT_EQ(disks[1], (DiskCounters{"vda", 1982674, 1057280}));

    const auto statistics = blockStorageStatistics(disks, {"vda", "nvme0n1"});
    ASSERT_EQ(statistics.size(), 2u);
    EXPECT_EQ(DiskIOMonitor::uint64(&statistics[0].at("Bytes (Read)")), 1982674ull * 512);
    EXPECT_EQ(DiskIOMonitor::uint64(&statistics[0].at("Bytes (Written)")), 1057280ull * 512);
    EXPECT_EQ(DiskIOMonitor::uint64(&statistics[1].at("Bytes (Read)")), 100ull * 512);
}

// Bad lines fail at two stages. sda, too short, and sde, past 64 bits, are dropped by the parser.
// sdb's reads count "x" is skipped because only the sector columns matter. sdc's 2^55 sectors ×
// 512 = 2^64 bytes overflows and is dropped when the statistics are built. sdd's 2^54 × 512 = 2^63
// fits.
TEST(MetricTextTest, HugeAndBrokenDiskLines) {
    const std::string text =
        " 8 0 sda 1 0 10\n"                                                    // truncated
        " 8 16 sdb x 0 10 0 1 0 20 0 0 0 0\n"                                  // a count that is not a number is not used
        " 8 32 sdc 1 0 36028797018963968 0 1 0 8 0 0 0 0\n"                   // 2^55 sectors: 2^64 bytes, too many
        " 8 48 sdd 1 0 18014398509481984 0 1 0 8 0 0 0 0\n"                   // 2^54 sectors: 2^63 bytes
        " 8 64 sde 1 0 99999999999999999999999 0 1 0 8 0 0 0 0\n";            // beyond 64 bits
    const auto disks = parseDiskStats(text);
    ASSERT_EQ(disks.size(), 3u);  // sdb (reads column ignored), sdc, sdd
    const auto statistics = blockStorageStatistics(disks, {"sda", "sdb", "sdc", "sdd", "sde"});
    // The statistics keep parse order, so index 1 is sdd, after sdb.
    ASSERT_EQ(statistics.size(), 2u);  // sdc overflows and is left out
    // 2^63 does not fit a signed integer: it travels as text and is still read back exactly.
    EXPECT_NE(statistics[1].at("Bytes (Read)").asString(), nullptr);
    // DiskIOMonitor::uint64 accepts the text form, so the value above the signed 64-bit range
    // comes back exactly.
    EXPECT_EQ(DiskIOMonitor::uint64(&statistics[1].at("Bytes (Read)")), 9223372036854775808ull);
}

constexpr const char* netdevSample =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
    "compressed\n"
    "    lo:    3267      29    0    0    0     0          0         0     3267      29    0    0    0     0       0 "
    "         0\n"
    "  eth0: 50973649    2330    0    0    0     0          0         0   166696    2208    0    0    0     0       0 "
    "         0\n"
    "wlan0:123 4 0 0 0 0 0 0 456 7 0 0 0 0 0 0\n";

// The two heading lines are skipped. Received bytes are the first number after the colon and sent
// bytes the ninth. lo is kept by the parser, and the name ends at the colon even without a
// following space.
TEST(MetricTextTest, NetworkDeviceCounters) {
    const auto counters = parseNetworkDevices(netdevSample);
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->received.size(), 3u);
    EXPECT_EQ(counters->received.at("eth0"), 50973649u);
    EXPECT_EQ(counters->sent.at("eth0"), 166696u);
    EXPECT_EQ(counters->received.at("wlan0"), 123u);  // no space after the colon
    EXPECT_EQ(counters->sent.at("wlan0"), 456u);
    EXPECT_EQ(counters->sent.at("lo"), 3267u);
}

// Each text must give nothing: no device lines, a line with too few numbers, a number past 64
// bits, or an empty name before the colon.
TEST(MetricTextTest, BrokenNetworkDeviceText) {
    const char* broken[] = {
        "",
        "Inter-|   Receive  |  Transmit\n face |bytes    packets|bytes\n",  // headings only
        "  eth0: 50973649    2330    0    0",                                // truncated
        "  eth0: 99999999999999999999999 1 0 0 0 0 0 0 5 0 0 0 0 0 0 0\n",   // beyond 64 bits
        "  : 1 2 3 4 5 6 7 8 9 10\n",                                        // no name
    };
    for (const char* text : broken) EXPECT_FALSE(parseNetworkDevices(text)) << text;
    // One bad line does not spoil the good ones.
    const auto mixed = parseNetworkDevices("  eth0: 1 2\n  eth1: 10 0 0 0 0 0 0 0 20 0 0 0 0 0 0 0\n");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->received.count("eth0"), 0u);
    EXPECT_EQ(mixed->sent.at("eth1"), 20u);
}

// A laptop's supplies as their uevent files read.
constexpr const char* acUevent = "POWER_SUPPLY_NAME=AC\nPOWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=1\n";
// The POWER_SUPPLY_ prefix is stripped from each key, so later lookups use names such as
// "CYCLE_COUNT".
constexpr const char* batteryUevent =
    "POWER_SUPPLY_NAME=BAT0\n"
    "POWER_SUPPLY_TYPE=Battery\n"
    "POWER_SUPPLY_STATUS=Charging\n"
    "POWER_SUPPLY_PRESENT=1\n"
    "POWER_SUPPLY_TECHNOLOGY=Li-poly\n"
    "POWER_SUPPLY_CYCLE_COUNT=312\n"
    "POWER_SUPPLY_VOLTAGE_NOW=12100000\n"
    "POWER_SUPPLY_CURRENT_NOW=1500000\n"
    "POWER_SUPPLY_CHARGE_FULL_DESIGN=5000000\n"
    "POWER_SUPPLY_CHARGE_FULL=4550000\n"
    "POWER_SUPPLY_CHARGE_NOW=3640000\n"
    "POWER_SUPPLY_CAPACITY=80\n"
    "POWER_SUPPLY_TEMP=305\n";
// A battery with SCOPE=Device, which powers a peripheral, not the machine.
constexpr const char* mouseUevent =
    "POWER_SUPPLY_NAME=hidpp_battery_0\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_SCOPE=Device\n"
    "POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_CAPACITY=15\n";

// Only the laptop battery becomes a description: the Mains adapter and the device-scope battery
// are dropped. CAPACITY 80 becomes Current Capacity over a Max Capacity of 100, and
// STATUS=Charging sets Is Charging and clears Is Charged.
TEST(MetricTextTest, PowerSuppliesBecomePowerSourceDescriptions) {
    const std::vector<PowerSupply> supplies = {parsePowerSupply(acUevent), parsePowerSupply(batteryUevent),
                                               parsePowerSupply(mouseUevent)};
    EXPECT_EQ(supplies[1].at("CYCLE_COUNT"), "312");

    const auto sources = powerSourceDescriptions(supplies);
    ASSERT_EQ(sources.size(), 1u);  // the adapter is no power source, the mouse's battery not the machine's
    const auto& battery = *sources[0];
    EXPECT_EQ(*battery.at("Type").asString(), "InternalBattery");
    EXPECT_EQ(*battery.at("Current Capacity").asInteger(), 80);
    EXPECT_EQ(*battery.at("Max Capacity").asInteger(), 100);
    EXPECT_TRUE(*battery.at("Is Charging").asBool());
    EXPECT_FALSE(*battery.at("Is Charged").asBool());
    EXPECT_EQ(*battery.at("Power Source State").asString(), "AC Power");
}

// Without CAPACITY, the raw ENERGY_NOW and ENERGY_FULL figures become current and max capacity
// unscaled (30000000 of 40000000, i.e. 75 %). A discharging battery here reads "Battery Power".
TEST(MetricTextTest, BatteryWithoutPercentageUsesItsChargeFigures) {
    const auto supply = parsePowerSupply(
        "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_ENERGY_NOW=30000000\n"
        "POWER_SUPPLY_ENERGY_FULL=40000000\n");
    const auto sources = powerSourceDescriptions({supply});
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(*sources[0]->at("Current Capacity").asInteger(), 30000000);
    EXPECT_EQ(*sources[0]->at("Max Capacity").asInteger(), 40000000);
    EXPECT_EQ(*sources[0]->at("Power Source State").asString(), "Battery Power");

    // Nothing to say about the charge: no capacity keys at all.
    const auto bare = powerSourceDescriptions({parsePowerSupply("POWER_SUPPLY_TYPE=Battery\n")});
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0]->count("Current Capacity"), 0u);

    // A UPS-type supply is kept and labelled "UPS" rather than dropped like the adapter.
    const auto ups = powerSourceDescriptions({parsePowerSupply("POWER_SUPPLY_TYPE=UPS\nPOWER_SUPPLY_CAPACITY=99\n")});
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(*ups[0]->at("Type").asString(), "UPS");
}

// Micro-unit sysfs values are divided by 1000: 5000000 µAh gives 5000 mAh, 12100000 µV gives 12100
// mV. TEMP in tenths of °C is multiplied by 10: 305 gives 3050.
TEST(MetricTextTest, SmartBatteryPropertiesInTheBatteryUnits) {
    const auto properties = smartBatteryProperties({parsePowerSupply(acUevent), parsePowerSupply(batteryUevent)});
    ASSERT_TRUE(properties);
    const auto number = [&](const char* key) { return SmartBattery::doubleValue(&properties->at(key)); };
    EXPECT_EQ(number("CycleCount"), 312);
    EXPECT_EQ(number("DesignCapacity"), 5000);       // mAh
    EXPECT_EQ(number("AppleRawMaxCapacity"), 4550);  // mAh
    EXPECT_EQ(number("Temperature"), 3050);          // hundredths of °C
    EXPECT_EQ(number("Voltage"), 12100);             // mV
    EXPECT_EQ(number("Amperage"), 1500);             // mA, charging: positive

    // Health is the cycle count and the full charge as a share of design: 4550 / 5000 = 91 %.
    const auto health = SmartBattery::health(*properties);
    EXPECT_EQ(health, (SmartBattery::Health{312, 91}));
    // The temperature is 3050 / 100 = 30.5 °C. The power is 12100 mV × 1500 mA / −1000000 = −18.15
    // W, with the sign flipped so that charging reads negative.
    const auto thermal = ThermalMonitor::status(*properties);
    EXPECT_DOUBLE_EQ(thermal.batteryTemp, 30.5);
    EXPECT_DOUBLE_EQ(thermal.batteryPower, 12100.0 * 1500 / -1'000'000);  // power going in is negative

    // A draining battery reports a negative current whatever sign the driver used.
    auto draining = parsePowerSupply(batteryUevent);
    draining["STATUS"] = "Discharging";
    EXPECT_EQ(SmartBattery::doubleValue(&smartBatteryProperties({draining})->at("Amperage")), -1500);
}

// No supplies, or supplies with no system battery, give no properties at all. The adapter alone
// gives an empty description list.
TEST(MetricTextTest, NoBatteryAndBrokenSupplies) {
    EXPECT_FALSE(smartBatteryProperties({}));
    EXPECT_FALSE(smartBatteryProperties({parsePowerSupply(acUevent), parsePowerSupply(mouseUevent)}));
    EXPECT_TRUE(powerSourceDescriptions({parsePowerSupply(acUevent)}).empty());

    // Garbage values leave keys out instead of inventing figures.
    const auto garbage = parsePowerSupply(
        "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_CAPACITY=lots\nPOWER_SUPPLY_CYCLE_COUNT=99999999999999999999999\n"
        "POWER_SUPPLY_TEMP=\nPOWER_SUPPLY_CURRENT_NOW=-9223372036854775808\nnot a line\n=\nPOWER_SUPPLY_=x\n");
    const auto properties = smartBatteryProperties({garbage});
    ASSERT_TRUE(properties);
    EXPECT_TRUE(properties->empty());
    EXPECT_EQ(SmartBattery::health(*properties), (SmartBattery::Health{0, 0}));
    const auto sources = powerSourceDescriptions({garbage});
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0]->count("Current Capacity"), 0u);
}

// dieSensors returns the second field of the sensors it picks for a chip name. coretemp gives its
// Core sensors without the package. k10temp gives its Tccd sensors, and Tctl only when no Tccd
// exists. cpu_thermal, with its trailing newline from the name file ignored, gives its unlabelled
// sensor. nvme and acpitz give none.
TEST(MetricTextTest, DieSensorsOfProcessorChipsOnly) {
    const std::vector<TemperatureSensor> intel = {
        {"Package id 0", "t1"}, {"Core 0", "t2"}, {"Core 1", "t3"}};
    const std::vector<TemperatureSensor> amd = {{"Tctl", "a1"}, {"Tccd1", "a2"}, {"Tccd2", "a3"}};
    const std::vector<TemperatureSensor> unlabelled = {{"", "p1"}};
    EXPECT_EQ(dieSensors("coretemp", intel), (std::vector<std::string>{"t2", "t3"}));
    EXPECT_EQ(dieSensors("k10temp", amd), (std::vector<std::string>{"a2", "a3"}));
    EXPECT_EQ(dieSensors("k10temp", {{"Tctl", "a1"}}), (std::vector<std::string>{"a1"}));
    EXPECT_EQ(dieSensors("cpu_thermal\n", unlabelled), (std::vector<std::string>{"p1"}));
    EXPECT_TRUE(dieSensors("nvme", {{"Composite", "n1"}}).empty());
    EXPECT_TRUE(dieSensors("acpitz", unlabelled).empty());
}

// No fans give no report. Each fan entry is chip, index, RPM, and the entry with −1 RPM writes no
// line. parseFanSpeed therefore sees three lines and takes the first non-zero speed, 2400.
TEST(MetricTextTest, FanReportReadsBackThroughTheFanParser) {
    EXPECT_FALSE(powerReport({}));
    const auto report = powerReport({{"thinkpad", 1, 0}, {"thinkpad", 2, 2400}, {"odd:chip", 1, 1800}, {"x", 3, -1}});
    ASSERT_TRUE(report);
    // The first fan stands still; the first turning one gives the speed; all three lines count.
    EXPECT_EQ(ThermalMonitor::parseFanSpeed(*report), (std::pair<int64_t, int64_t>{2400, 3}));
}

// The JSON report is read back by GPUMonitor. A known vendor id names the card by vendor plus
// device id. An unknown vendor uses the driver name instead, and a card with no ids keeps its card
// name and an empty note. VRAM is shown in GB for 16 << 30 bytes and in MB for 3 << 20 bytes.
TEST(MetricTextTest, GraphicsReportReadsBackThroughTheDisplaysParser) {
    EXPECT_FALSE(displaysReport({}));
    const auto report = displaysReport({{"card0", "0x1002", "0x73bf", "amdgpu", 16ull << 30},
                                        {"card1", "", "", "", std::nullopt},
                                        {"card2", "0x1af4", "0x1050", "virtio-pci", 3ull << 20}});
    ASSERT_TRUE(report);
    const auto gpus = GPUMonitor::parseDisplaysJSON(*report);
    ASSERT_TRUE(gpus);
    ASSERT_EQ(gpus->size(), 3u);
    EXPECT_EQ((*gpus)[0].name, "AMD 0x73bf");
    EXPECT_EQ((*gpus)[0].note, "VRAM 16 GB \u00B7 AMD (0x1002)");
    EXPECT_EQ((*gpus)[1].name, "card1");
    EXPECT_EQ((*gpus)[1].note, "");
    EXPECT_EQ((*gpus)[2].name, "virtio-pci 0x1050");
    EXPECT_EQ((*gpus)[2].note, "VRAM 3 MB \u00B7 0x1af4");
}

// Surrounding whitespace and a sign are accepted. A fraction, a second number, empty text, or a
// value past 64 bits give nothing.
TEST(MetricTextTest, IntegersOfSysfsAttributes) {
    EXPECT_EQ(parseInteger("45000\n"), 45000);
    EXPECT_EQ(parseInteger("  -12 "), -12);
    EXPECT_FALSE(parseInteger(""));
    EXPECT_FALSE(parseInteger("4.5"));
    EXPECT_FALSE(parseInteger("12 13"));
    EXPECT_FALSE(parseInteger("99999999999999999999"));
}

}  // namespace
}  // namespace vantrel
