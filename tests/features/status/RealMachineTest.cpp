// The collector on this machine's own sources, checked against the kernel's files and the system's
// own tools (df, ip) read at the same moments.
#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "features/status/MetricsCollector.hpp"
#include "features/status/NetworkMonitor.hpp"
#include "platform/Paths.hpp"

namespace vantrel {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// `df -B1 /`: total and available bytes.
std::pair<uint64_t, uint64_t> dfRoot() {
    std::istringstream lines(commandOutput("df -B1 / 2>/dev/null"));
    std::string line;
    std::getline(lines, line);  // heading
    std::getline(lines, line);
    const auto fields = words(line);
    if (fields.size() < 6) return {0, 0};
    return {std::stoull(fields[1]), std::stoull(fields[3])};
}

// Received + sent bytes per interface from the kernel's device table.
std::map<std::string, uint64_t> deviceTraffic() {
    std::map<std::string, uint64_t> traffic;
    std::istringstream lines(fileText("/proc/net/dev"));
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto name = words(line.substr(0, colon));
        const auto fields = words(line.substr(colon + 1));
        if (name.size() != 1 || fields.size() < 9) continue;
        traffic[name[0]] = std::stoull(fields[0]) + std::stoull(fields[8]);
    }
    return traffic;
}

// The first non-loopback address `ip addr` lists for the interface, without prefix length or scope.
std::string firstAddress(const std::string& name) {
    std::istringstream lines(commandOutput("ip -o addr show dev " + name + " 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        const auto fields = words(line);
        if (fields.size() < 4 || (fields[2] != "inet" && fields[2] != "inet6")) continue;
        const std::string address = fields[3].substr(0, fields[3].find('/'));
        if (address == "127.0.0.1" || address == "::1") continue;
        return address;
    }
    return "";
}

TEST(RealMachineTest, MemoryAndStartupVolumeAgreeWithTheKernelAndDf) {
    MetricsCollector collector;
    const auto before = dfRoot();
    const auto snapshot = collector.collect();
    const auto after = dfRoot();

    // MemTotal of /proc/meminfo, in bytes.
    uint64_t memTotal = 0;
    std::istringstream meminfo(fileText("/proc/meminfo"));
    for (std::string line; std::getline(meminfo, line);)
        if (line.rfind("MemTotal:", 0) == 0) memTotal = std::stoull(words(line)[1]) * 1024;
    ASSERT_GT(memTotal, 0u);
    EXPECT_EQ(snapshot.memory.total, memTotal);
    EXPECT_GT(snapshot.memory.used, 0u);
    EXPECT_LE(snapshot.memory.used, snapshot.memory.total);
    EXPECT_EQ(snapshot.memory.available, snapshot.memory.total - snapshot.memory.used);
    EXPECT_TRUE(snapshot.memory.pressure == "normal" || snapshot.memory.pressure == "warn" ||
                snapshot.memory.pressure == "critical")
        << snapshot.memory.pressure;

    ASSERT_GT(before.first, 0u) << "df gave no figures";
    ASSERT_EQ(snapshot.disks.size(), 1u);
    const auto& disk = snapshot.disks[0];
    EXPECT_EQ(disk.mount, "/");
    EXPECT_EQ(disk.total, before.first);
    // Other work writes to the disk while this runs: the collector's figure lies between the two df
    // readings, give or take what changes in the moments between the calls.
    const uint64_t slack = 64ull << 20;
    const uint64_t available = disk.total - disk.used;
    EXPECT_GE(available + slack, std::min(before.second, after.second));
    EXPECT_LE(available, std::max(before.second, after.second) + slack);
    EXPECT_NEAR(disk.usedPercent, static_cast<double>(disk.used) / static_cast<double>(disk.total) * 100, 1e-9);
}

TEST(RealMachineTest, UptimeProcessorsHostAndAbsentHardware) {
    MetricsCollector collector;
    const auto snapshot = collector.collect();
    const double procUptime = std::stod(fileText("/proc/uptime"));
    EXPECT_NEAR(static_cast<double>(snapshot.uptimeSeconds), procUptime, 2.0);

    const int processors = std::stoi(commandOutput("nproc"));
    EXPECT_EQ(snapshot.cpu.coreCount, processors);
    EXPECT_EQ(snapshot.cpu.logicalCPU, processors);
    EXPECT_EQ(snapshot.host, Paths::hostName());
    EXPECT_FALSE(snapshot.host.empty());

    // What this machine lacks is reported as absent, never made up.
    const auto listing = [](const char* folder) { return commandOutput(std::string("ls ") + folder + " 2>/dev/null"); };
    // What it has is reported, within the range its kind allows.
    if (commandOutput("grep -lx Battery /sys/class/power_supply/*/type 2>/dev/null").empty()) {
        EXPECT_TRUE(snapshot.batteries.empty());
    } else {
        ASSERT_FALSE(snapshot.batteries.empty());
        for (const auto& battery : snapshot.batteries) {
            EXPECT_GE(battery.percent, 0);
            EXPECT_LE(battery.percent, 100);
            EXPECT_FALSE(battery.status.empty());
        }
    }
    if (listing("/sys/class/hwmon").empty()) {
        EXPECT_EQ(snapshot.thermal.cpuTemp, 0);
        EXPECT_EQ(snapshot.thermal.fanSpeed, 0);
        EXPECT_EQ(snapshot.thermal.fanCount, 0);
    } else {
        EXPECT_GE(snapshot.thermal.cpuTemp, 0);
        EXPECT_LT(snapshot.thermal.cpuTemp, 150);
        EXPECT_GE(snapshot.thermal.fanCount, 0);
        if (snapshot.thermal.fanCount == 0) EXPECT_EQ(snapshot.thermal.fanSpeed, 0);
    }
    if (commandOutput("ls /sys/class/drm 2>/dev/null | grep -x 'card[0-9]*'").empty()) {
        EXPECT_TRUE(snapshot.gpu.empty());
    } else {
        // A card the system describes no further may be left out; what is listed has a usage in range.
        for (const auto& card : snapshot.gpu) {
            EXPECT_GE(card.usage, -1);
            EXPECT_LE(card.usage, 100);
        }
    }
}

TEST(RealMachineTest, ProcessorUsageOverASecond) {
    MetricsCollector collector;
    collector.collect();
    // Keep one processor busy for most of the second so the figure is clearly above idle.
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        volatile uint64_t n = 0;
        while (!stop) n = n + 1;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
    spinner.join();
    const auto snapshot = collector.collect();
    EXPECT_GT(snapshot.cpu.usage, 100.0 / snapshot.cpu.coreCount / 2) << "one busy processor of " << snapshot.cpu.coreCount;
    EXPECT_LE(snapshot.cpu.usage, 100.0);
}

TEST(RealMachineTest, BusiestInterfacesAndAddressesAgreeWithTheKernelAndIp) {
    MetricsCollector collector;
    collector.collect();
    const auto trafficBefore = deviceTraffic();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto trafficAfter = deviceTraffic();
    const auto snapshot = collector.collect();

    std::vector<std::string> candidates;
    for (const auto& [name, bytes] : trafficAfter)
        if (!NetworkMonitor::isNoiseInterface(name)) candidates.push_back(name);
    ASSERT_EQ(snapshot.network.size(), std::min<size_t>(3, candidates.size()));

    std::set<std::string> reported;
    for (size_t i = 0; i < snapshot.network.size(); ++i) {
        const auto& interface = snapshot.network[i];
        reported.insert(interface.name);
        EXPECT_EQ(trafficAfter.count(interface.name), 1u) << interface.name;
        EXPECT_FALSE(NetworkMonitor::isNoiseInterface(interface.name)) << interface.name;
        if (i > 0) {
            const auto& previous = snapshot.network[i - 1];
            EXPECT_GE(previous.rxRateMBs + previous.txRateMBs, interface.rxRateMBs + interface.txRateMBs);
        }
        // `ip` shows a link-local IPv6 address without the "%interface" zone.
        EXPECT_EQ(interface.ip.substr(0, interface.ip.find('%')), firstAddress(interface.name)) << interface.name;
    }
    // No interface left out carried clearly more traffic than the busiest one reported.
    if (!snapshot.network.empty()) {
        const double busiest = (snapshot.network[0].rxRateMBs + snapshot.network[0].txRateMBs) * 1'048'576;
        for (const auto& name : candidates) {
            if (reported.count(name) != 0 || trafficBefore.count(name) == 0) continue;
            const double bytes = static_cast<double>(trafficAfter.at(name) - trafficBefore.at(name));
            EXPECT_LE(bytes, busiest * 1.5 + 65'536) << name << " moved more than " << snapshot.network[0].name;
        }
    }
}

}  // namespace
}  // namespace vantrel
