// The Linux sources reading a made-up kernel tree (proc and sys below a temporary folder): a laptop
// with battery, sensors, fans and a graphics card; an empty tree; a tree of broken files.
#include <gtest/gtest.h>

#include "features/status/GPUMonitor.hpp"
#include "features/status/MetricsCollector.hpp"
#include "features/status/ThermalMonitor.hpp"
#include "platform/MetricSources.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// The whole file is rewritten each time, and only vda's sectors-read field varies, so a second
// call stands for disk activity between samples. The loop device, the partition vda1 and the short
// nvme0n1 line check which rows count: only vda and nvme0n1 are kept, and bytes read are sectors
// times 512.
void writeDiskStats(test::TreeBuilder& tree, uint64_t vdaSectorsRead) {
    tree.file("proc/diskstats",
              "   7       0 loop0 10 0 999999 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              " 254       0 vda 27501 6216 " + std::to_string(vdaSectorsRead) + " 4407 20315 6551 1000 4543 0 5232 10316\n"
              " 254       1 vda1 27000 6216 777777 4400 20000 6551 1000000 4500 0 5200 10300\n"
              " 259       0 nvme0n1 5 0 100 0 1 0 8 0 0 0 0\n");
}

// A laptop as its kernel describes it.
void buildLaptop(test::TreeBuilder& tree) {
    // The aggregate cpu line gives the ticks checked below: user 5257, system 4890 + 182, idle
    // 65900 + 291, and 0. The short cpu0 line and btime share the file.
    tree.file("proc/stat", "cpu  5257 0 4890 65900 291 0 182 0 0 0\ncpu0 1 2 3 4\nbtime 1797300500\n");
    // Used memory is total minus available, and MemFree plays no part. 16384000 - 4096000 =
    // 12288000 kB, which is the 75 % checked later.
    tree.file("proc/meminfo", "MemTotal:       16384000 kB\nMemFree:  1000 kB\nMemAvailable:    4096000 kB\n");
    // An avg10 of 12.00 on the "some" line is expected to read as the warning level, which appears
    // as "warn" in the snapshot.
    tree.file("proc/pressure/memory", "some avg10=12.00 avg60=3.00 avg300=1.00 total=99\nfull avg10=0.50 avg60=0 avg300=0 total=1\n");
    writeDiskStats(tree, 1'000'000);
    // The two header lines are skipped. lo is left out of the snapshot. For wlan0 the ninth
    // number, 2000, is bytes sent.
    tree.file("proc/net/dev",
              "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n"
              "    lo: 500 5 0 0 0 0 0 0 500 5 0 0 0 0 0 0\n"
              " wlan0: 1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n");
    // Whole disks link into device folders, and the loop device links into a virtual folder. Only
    // vda and nvme0n1 survive into the storage statistics.
    tree.symlink("sys/block/vda", "../devices/pci0000:00/0000:00:04.0/virtio1/block/vda");
    tree.symlink("sys/block/nvme0n1", "../devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1");
    tree.symlink("sys/block/loop0", "../devices/virtual/block/loop0");

    // The adapter's uevent text lacks its type, as older kernels write it; the type file has it.
    tree.file("sys/class/power_supply/AC/uevent", "POWER_SUPPLY_NAME=AC\nPOWER_SUPPLY_ONLINE=1\n");
    tree.file("sys/class/power_supply/AC/type", "Mains\n");
    // The 91 % health in the snapshot is 4550000 / 5000000. A TEMP of 305 becomes 30.5 degrees.
    // Voltage times current, 12.1 V × 1.5 A, becomes -18.15 W while charging.
    tree.file("sys/class/power_supply/BAT0/uevent",
              "POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Charging\n"
              "POWER_SUPPLY_CYCLE_COUNT=312\nPOWER_SUPPLY_VOLTAGE_NOW=12100000\nPOWER_SUPPLY_CURRENT_NOW=1500000\n"
              "POWER_SUPPLY_CHARGE_FULL_DESIGN=5000000\nPOWER_SUPPLY_CHARGE_FULL=4550000\nPOWER_SUPPLY_CAPACITY=80\n"
              "POWER_SUPPLY_TEMP=305\n");
    // This peripheral battery has scope Device and no name; the snapshot lists only BAT0.
    tree.file("sys/class/power_supply/hidpp_battery_0/uevent",
              "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_SCOPE=Device\nPOWER_SUPPLY_CAPACITY=5\n");

    // Inputs are in millidegrees. The package sensor is skipped, and the two cores, 50 and 61,
    // average to the 55.5 checked later.
    tree.file("sys/class/hwmon/hwmon0/name", "coretemp\n");
    tree.file("sys/class/hwmon/hwmon0/temp1_label", "Package id 0\n");
    tree.file("sys/class/hwmon/hwmon0/temp1_input", "70000\n");
    tree.file("sys/class/hwmon/hwmon0/temp2_label", "Core 0\n");
    tree.file("sys/class/hwmon/hwmon0/temp2_input", "50000\n");
    tree.file("sys/class/hwmon/hwmon0/temp3_label", "Core 1\n");
    tree.file("sys/class/hwmon/hwmon0/temp3_input", "61000\n");
    // The stopped fan still counts, so parseFanSpeed reports speed 2400 across 2 fans.
    tree.file("sys/class/hwmon/hwmon1/name", "thinkpad\n");
    tree.file("sys/class/hwmon/hwmon1/fan1_input", "0\n");
    tree.file("sys/class/hwmon/hwmon1/fan2_input", "2400\n");
    // The disk sensor is not among the die temperature sensors.
    tree.file("sys/class/hwmon/hwmon2/name", "nvme\n");
    tree.file("sys/class/hwmon/hwmon2/temp1_input", "40000\n");

    // 17179869184 bytes is 16 GiB, shown as "VRAM 16 GB". The busy percent becomes usage 37. The
    // connector and render-node folders beside card0 are not listed as cards.
    tree.file("sys/class/drm/card0/device/vendor", "0x1002\n");
    tree.file("sys/class/drm/card0/device/device", "0x73bf\n");
    tree.file("sys/class/drm/card0/device/mem_info_vram_total", "17179869184\n");
    tree.file("sys/class/drm/card0/device/gpu_busy_percent", "37\n");
    tree.symlink("sys/class/drm/card0/device/driver", "../../../bus/pci/drivers/amdgpu");
    tree.folder("sys/class/drm/card0-eDP-1");
    tree.folder("sys/class/drm/renderD128");
}

// A trailing slash on the root here, and none in the collector tests, shows both forms resolve the
// same tree.
TEST(KernelFilesTest, EachSourceReadsItsFiles) {
    test::TemporaryFolder root("vantrel-kernel");
    test::TreeBuilder tree(root.path());
    buildLaptop(tree);
    const auto sources = MetricSources::readingFilesBelow(root.path() + "/");

    EXPECT_EQ(sources->processorTicks(), (CPUTicks{5257, 4890 + 182, 65900 + 291, 0}));
    EXPECT_EQ(sources->bootTime(), 1797300500);
    EXPECT_EQ(sources->physicalMemory(), 16384000ull * 1024);
    EXPECT_EQ(sources->memoryPressureLevel(), MemoryPressureLevel::warning);
    const auto vm = sources->vmStatistics();
    ASSERT_TRUE(vm);
    // The product of page size and internal pages is checked instead of either value alone, so any
    // page size that gives the used bytes passes.
    EXPECT_EQ(static_cast<uint64_t>(vm->pageSize) * vm->internalPages, (16384000ull - 4096000ull) * 1024);

    const auto power = sources->powerSources();
    ASSERT_TRUE(power);
    ASSERT_EQ(power->size(), 1u);
    EXPECT_EQ(*(*power)[0]->at("Power Source State").asString(), "AC Power");

    const auto sensors = sources->dieTemperatureSensors();
    // This counts the two core sensors; the package and disk sensors are left out.
    ASSERT_EQ(sensors.size(), 2u);  // the two cores; not the package, not the disk
    EXPECT_EQ(sources->temperature(sensors[0]), 50);
    EXPECT_EQ(sources->temperature(sensors[1]), 61);

    const auto storage = sources->blockStorageStatistics();
    ASSERT_TRUE(storage);
    ASSERT_EQ(storage->size(), 2u);  // vda and nvme0n1: no partition, no loop device
    EXPECT_EQ(*(*storage)[0].at("Bytes (Read)").asInteger(), 1'000'000 * 512);

    const auto report = sources->powerReport();
    ASSERT_TRUE(report);
    // parseFanSpeed works on the report this source builds from the hwmon fan files.
    EXPECT_EQ(ThermalMonitor::parseFanSpeed(*report), (std::pair<int64_t, int64_t>{2400, 2}));

    const auto counters = sources->interfaceCounters();
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->sent.at("wlan0"), 2000u);
}

TEST(KernelFilesTest, CollectorOnALaptop) {
    test::TemporaryFolder root("vantrel-kernel");
    test::TreeBuilder tree(root.path());
    buildLaptop(tree);
    // A shared atomic clock lets the test move time between samples. It starts an hour after
    // btime, so the later 10 s step gives uptime 3610.
    auto now = std::make_shared<std::atomic<int64_t>>(1797300500 + 3600);
    MetricsCollector collector(MetricSources::readingFilesBelow(root.path()),
                               [now] { return MetricsCollector::Date{seconds{now->load()}}; });
    collector.collect();
    // 2 × 2048 × 10 sectors × 512 bytes = 20971520 bytes. Over the 10 s step that is the readRate
    // of 2.0 checked below.
    writeDiskStats(tree, 1'000'000 + 2 * 2048 * 10);  // 20 MiB read in the next ten seconds
    *now += 10;
    const auto snapshot = collector.collect();

    EXPECT_EQ(snapshot.uptimeSeconds, 3610u);
    EXPECT_EQ(snapshot.memory.pressure, "warn");
    EXPECT_DOUBLE_EQ(snapshot.memory.usedPercent, 75);
    EXPECT_EQ(snapshot.batteries, (std::vector<BatteryStatus>{{80, "Charging", 312, 91}}));
    EXPECT_DOUBLE_EQ(snapshot.thermal.cpuTemp, 55.5);
    EXPECT_EQ(snapshot.thermal.fanSpeed, 2400);
    EXPECT_EQ(snapshot.thermal.fanCount, 2);
    EXPECT_DOUBLE_EQ(snapshot.thermal.batteryTemp, 30.5);
    EXPECT_DOUBLE_EQ(snapshot.thermal.batteryPower, 12100.0 * 1500 / -1'000'000);
    // The name combines the vendor and the device id. Fields the tree gives no file for are 0.
    EXPECT_EQ(snapshot.gpu, (std::vector<GPUStatus>{{"AMD 0x73bf", 37, 0, 0, 0, "VRAM 16 GB \u00B7 AMD (0x1002)"}}));
    EXPECT_DOUBLE_EQ(snapshot.diskIO.readRate, 2.0);
    EXPECT_EQ(snapshot.diskIO.writeRate, 0);
    // The counters did not move: wlan0 is listed with zero rates, loopback never.
    ASSERT_EQ(snapshot.network.size(), 1u);
    EXPECT_EQ(snapshot.network[0].name, "wlan0");
    // 75 % memory (−3.47) and pressure (−5) at most 91; the startup volume is this machine's own.
    EXPECT_LE(snapshot.healthScore, 91);
    EXPECT_NE(snapshot.healthScoreMsg.find("Memory Pressure"), std::string::npos) << snapshot.healthScoreMsg;
}

TEST(KernelFilesTest, NoKernelFilesAtAll) {
    test::TemporaryFolder root("vantrel-kernel");
    // With no files at all, every optional source is empty. Physical memory falls back to the
    // running system.
    const auto sources = MetricSources::readingFilesBelow(root.path());
    EXPECT_FALSE(sources->processorTicks());
    EXPECT_FALSE(sources->vmStatistics());
    EXPECT_FALSE(sources->memoryPressureLevel());
    EXPECT_FALSE(sources->bootTime());
    EXPECT_FALSE(sources->powerSources());
    EXPECT_FALSE(sources->smartBatteryProperties());
    EXPECT_TRUE(sources->dieTemperatureSensors().empty());
    EXPECT_FALSE(sources->blockStorageStatistics());
    EXPECT_FALSE(sources->displaysReport());
    EXPECT_FALSE(sources->acceleratorStatistics());
    EXPECT_FALSE(sources->powerReport());
    EXPECT_FALSE(sources->interfaceCounters());
    EXPECT_FALSE(sources->temperature(root.path() + "/nothing"));
    EXPECT_GT(sources->physicalMemory(), 0u);  // from the system when there is no meminfo

    // Two collections give any rate a previous sample. Every field should still stay neutral.
    MetricsCollector collector(sources);
    collector.collect();
    const auto snapshot = collector.collect();
    EXPECT_EQ(snapshot.cpu.usage, 0);
    EXPECT_EQ(snapshot.cpu.logicalCPU, 0);
    EXPECT_EQ(snapshot.memory.used, 0u);
    EXPECT_EQ(snapshot.memory.pressure, "normal");
    EXPECT_EQ(snapshot.uptimeSeconds, 0u);
    EXPECT_TRUE(snapshot.batteries.empty());
    EXPECT_TRUE(snapshot.gpu.empty());
    EXPECT_TRUE(snapshot.network.empty());
    EXPECT_EQ(snapshot.thermal, ThermalStatus{});
    EXPECT_EQ(snapshot.diskIO, (DiskIOStatus{0, 0}));
}

// Each file is cut short, overflows, holds NUL or non-UTF-8 bytes, is a folder where a link
// belongs, or is a file where a folder belongs. None of it may crash the collector or produce
// values beyond neutral ones.
TEST(KernelFilesTest, BrokenFilesGiveNeutralValues) {
    test::TemporaryFolder root("vantrel-kernel");
    test::TreeBuilder tree(root.path());
    tree.file("proc/stat", "cpu  5257 0 48");
    tree.file("proc/meminfo", "MemTotal: 99999999999999999999999 kB\nMemAvailable: x kB\n");
    tree.file("proc/pressure/memory", std::string("some avg10=\0\0\0", 14));
    tree.file("proc/diskstats", " 254 0 vda 1 2");
    tree.file("proc/net/dev", "eth0: 1 2 3\n");
    tree.folder("sys/block/vda");  // a folder where a link should be
    // The capacity overflows, yet the battery is still listed, with 0 %.
    tree.file("sys/class/power_supply/BAT0/uevent", "\xff\xfe\0\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_CAPACITY=9999999999999999999999\n"s);
    tree.folder("sys/class/power_supply/BAT1");  // no uevent at all
    tree.file("sys/class/hwmon/hwmon0/name", "coretemp\n");
    tree.file("sys/class/hwmon/hwmon0/temp1_input", "hot\n");
    tree.file("sys/class/hwmon/hwmon0/temp2_input", "999999999999999999999\n");
    tree.file("sys/class/hwmon/hwmon0/fan1_input", "-5\n");
    // A sensor folder without a name yields no temperature; the thermal status below stays
    // default.
    tree.folder("sys/class/hwmon/hwmon1");  // no name
    tree.file("sys/class/hwmon/hwmon1/temp1_input", "50000\n");
    tree.file("sys/class/drm/card0/device/vendor", "\"quoted\\\n");
    tree.file("sys/class/drm/card0/device/gpu_busy_percent", "lots\n");
    // A file in place of a card folder still counts: with card0 it makes up the two cards expected
    // below.
    tree.file("sys/class/drm/card7", "not a folder");

    MetricsCollector collector(MetricSources::readingFilesBelow(root.path()));
    collector.collect();
    const auto snapshot = collector.collect();
    EXPECT_EQ(snapshot.cpu.logicalCPU, 0);
    EXPECT_EQ(snapshot.memory.used, 0u);
    EXPECT_EQ(snapshot.memory.pressure, "normal");
    ASSERT_EQ(snapshot.batteries.size(), 1u);  // a battery whose charge cannot be read shows 0 %
    EXPECT_EQ(snapshot.batteries[0].percent, 0);
    EXPECT_EQ(snapshot.thermal, ThermalStatus{});
    EXPECT_TRUE(snapshot.network.empty());
    EXPECT_EQ(snapshot.diskIO, (DiskIOStatus{0, 0}));
    // The cards are listed, named by what little is known; no utilisation is made up.
    ASSERT_EQ(snapshot.gpu.size(), 2u);
    // An unreadable busy percent gives -1, not 0.
    EXPECT_EQ(snapshot.gpu[0].usage, -1);
    EXPECT_FALSE(snapshot.gpu[0].name.empty());
}

}  // namespace
}  // namespace vantrel
