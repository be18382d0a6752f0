#pragma once
// Where the status figures come from. Each source returns a typed record, or nothing when the
// machine cannot say; the status features turn "nothing" into their neutral values (0, −1, "",
// an empty list, "normal"). Records carry the figures in the shapes the status logic works in
// (processor ticks, memory page counts, property maps with the battery and power-source keys), so a
// macOS implementation fills them straight from its own services.
//
// On Linux the sources are text files under /proc and /sys plus statvfs and getifaddrs. Every text
// format has a pure parser in `MetricText` below that takes the text itself, so recorded and
// malformed samples can be fed to it; the readers only fetch the text and call the parser.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PropertyList.hpp"

namespace vantrel {

// Four cumulative processor tick counters. They wrap modulo 2^32 like the kernel counters they model.
struct CPUTicks {
    uint32_t user = 0;
    uint32_t system = 0;
    uint32_t idle = 0;
    uint32_t nice = 0;
    bool operator==(const CPUTicks&) const = default;
};

// Virtual-memory page counts. On Linux the memory in use (MemTotal − MemAvailable) is handed over as
// `internalPages`; the other three counts are 0 because that figure already accounts for them.
struct VMStatistics {
    int64_t pageSize = 0;
    uint64_t internalPages = 0;
    uint64_t purgeablePages = 0;
    uint64_t wiredPages = 0;
    uint64_t compressorPages = 0;
    bool operator==(const VMStatistics&) const = default;
};

// Capacities of a volume in bytes; any of them may be unknown.
struct VolumeCapacity {
    std::optional<int64_t> total;
    // What stays available for important work. Linux has no such figure: always absent there.
    std::optional<int64_t> availableForImportantUsage;
    std::optional<int64_t> available;
    bool operator==(const VolumeCapacity&) const = default;
};

// Cumulative received and sent bytes per interface name.
struct InterfaceCounters {
    std::map<std::string, uint64_t> received;
    std::map<std::string, uint64_t> sent;
    bool operator==(const InterfaceCounters&) const = default;
};

// One entry of the interface address list: an IPv4 or IPv6 address as numeric text.
struct InterfaceAddress {
    std::string name;
    std::string address;
    bool operator==(const InterfaceAddress&) const = default;
};

// Memory pressure levels, as the kernel's pressure query reports them.
namespace MemoryPressureLevel {
inline constexpr int normal = 1;
inline constexpr int warning = 2;
inline constexpr int critical = 4;
}  // namespace MemoryPressureLevel

class MetricSources {
public:
    virtual ~MetricSources() = default;

    // The machine's own sources (on Linux: /proc, /sys, statvfs, getifaddrs). Shared and thread-safe.
    static std::shared_ptr<const MetricSources> system();
    // The same sources with their files read below `root` instead of "/" (a recorded or made-up
    // kernel tree in tests). Volumes, the processor count, addresses, the host name and (without a
    // meminfo file there) the physical memory still come from the system.
    static std::shared_ptr<const MetricSources> readingFilesBelow(const std::string& root);

    // Processor load counters summed over all processors.
    virtual std::optional<CPUTicks> processorTicks() const = 0;
    // Processors online right now; at least 1.
    virtual int activeProcessorCount() const = 0;
    // Physical memory in bytes.
    virtual uint64_t physicalMemory() const = 0;
    virtual std::optional<VMStatistics> vmStatistics() const = 0;
    // One of MemoryPressureLevel, or nothing when the kernel offers no pressure figures.
    virtual std::optional<int> memoryPressureLevel() const = 0;
    // Boot time in seconds since 1970.
    virtual std::optional<int64_t> bootTime() const = 0;
    virtual std::optional<VolumeCapacity> volumeCapacity(const std::string& path) const = 0;

    // One description per power source (internal batteries and UPSs), in a stable order, with the
    // keys "Type" ("InternalBattery", "UPS"), "Current Capacity", "Max Capacity", "Is Charging",
    // "Is Charged" and "Power Source State" ("AC Power", "Battery Power"); any key may be missing and
    // a source may have no description. Nothing when the power-source list cannot be read.
    virtual std::optional<std::vector<std::optional<plist::Dictionary>>> powerSources() const = 0;
    // The internal battery's properties under the smart-battery keys ("CycleCount", "DesignCapacity",
    // "AppleRawMaxCapacity", "Temperature" in hundredths of °C, "Voltage" in mV, "Amperage" in mA,
    // "BatteryPower" in mW, ...). Nothing when the machine has no internal battery.
    virtual std::optional<plist::Dictionary> smartBatteryProperties() const = 0;

    // Handles of the processor die temperature sensors (searched anew on each call; callers cache).
    virtual std::vector<std::string> dieTemperatureSensors() const = 0;
    // One sensor's reading in °C.
    virtual std::optional<double> temperature(const std::string& sensor) const = 0;

    // One statistics map per storage device with "Bytes (Read)" and "Bytes (Written)" (cumulative
    // since boot). Nothing when the devices cannot be listed.
    virtual std::optional<std::vector<plist::Dictionary>> blockStorageStatistics() const = 0;

    // The graphics report: a JSON document {"SPDisplaysDataType": [{"_name": ..., "sppci_cores": ...,
    // "spdisplays_vram": ..., "spdisplays_metal": ..., "spdisplays_vendor": ...}, ...]}. Nothing when
    // the machine reports no graphics processor.
    virtual std::optional<std::string> displaysReport() const = 0;
    // One performance-statistics map per graphics processor ("Device Utilization %" and friends).
    virtual std::optional<std::vector<plist::Dictionary>> acceleratorStatistics() const = 0;
    // The power report as text; the status logic reads its "Fan ... Speed: N" lines. Nothing when the
    // machine reports no fan.
    virtual std::optional<std::string> powerReport() const = 0;

    virtual std::optional<InterfaceCounters> interfaceCounters() const = 0;
    // Every IPv4 and IPv6 address in the system's order; entries whose address could not be turned
    // into numeric text are left out. Nothing when the list cannot be read.
    virtual std::optional<std::vector<InterfaceAddress>> interfaceAddresses() const = 0;

    // The machine's name as shown to users.
    virtual std::string hostName() const = 0;
};

// Parsers of the Linux text sources. They take the text (any bytes, possibly truncated or garbage)
// and never fail loudly: a line that does not have the expected shape is skipped, a figure that
// cannot be read (not a number, out of range) makes the record absent.
namespace MetricText {

// The aggregate "cpu" line of /proc/stat folded into four counters: user, nice,
// system + irq + softirq + steal, idle + iowait (each modulo 2^32).
std::optional<CPUTicks> parseProcessorTicks(std::string_view procStat);
// The "btime" line of /proc/stat.
std::optional<int64_t> parseBootTime(std::string_view procStat);

struct MemoryInfo {
    uint64_t totalBytes = 0;
    std::optional<uint64_t> availableBytes;
    bool operator==(const MemoryInfo&) const = default;
};
// MemTotal and MemAvailable of /proc/meminfo (kB figures turned into bytes).
std::optional<MemoryInfo> parseMemoryInfo(std::string_view meminfo);
// The memory in use as page counts, or nothing when MemAvailable is unknown or pageSize ≤ 0.
std::optional<VMStatistics> vmStatistics(const MemoryInfo& info, int64_t pageSize);

// /proc/pressure/memory: "warning" when some task stalled on memory at least 10 % of the last
// 10 seconds, "critical" when all non-idle tasks stalled together at least 10 % of that time.
std::optional<int> parseMemoryPressure(std::string_view pressure);

struct DiskCounters {
    std::string name;
    uint64_t sectorsRead = 0;
    uint64_t sectorsWritten = 0;
    bool operator==(const DiskCounters&) const = default;
};
// Every well-formed line of /proc/diskstats. Sectors are always 512 bytes there.
std::vector<DiskCounters> parseDiskStats(std::string_view diskstats);
// Statistics maps for the devices named in `wholeDisks` (partitions and stacked devices would count
// the same bytes twice). Byte counts that do not fit a signed 64-bit number are given as decimal text.
std::vector<plist::Dictionary> blockStorageStatistics(const std::vector<DiskCounters>& disks,
                                                      const std::set<std::string>& wholeDisks);

// /proc/net/dev: received bytes (first column) and sent bytes (ninth column) per interface.
std::optional<InterfaceCounters> parseNetworkDevices(std::string_view netdev);

// A power supply as its uevent file describes it: POWER_SUPPLY_* keys without that prefix
// ("TYPE", "STATUS", "CAPACITY", "CHARGE_FULL", ...).
using PowerSupply = std::map<std::string, std::string>;
PowerSupply parsePowerSupply(std::string_view uevent);
// Power-source descriptions for the supplies (batteries of the system scope and UPSs; adapters only
// decide "Power Source State", device-scope batteries such as a mouse's are left out).
std::vector<std::optional<plist::Dictionary>> powerSourceDescriptions(const std::vector<PowerSupply>& supplies);
// Smart-battery properties of the first system-scope battery, in the smart battery's units.
std::optional<plist::Dictionary> smartBatteryProperties(const std::vector<PowerSupply>& supplies);

// A decimal integer of a sysfs attribute (surrounding white space allowed).
std::optional<int64_t> parseInteger(std::string_view text);

struct TemperatureSensor {
    std::string label;  // tempN_label, "" when absent
    std::string input;  // handle of tempN_input
};
// The die sensors of one hwmon chip: none unless the chip is a processor's (coretemp, k10temp,
// zenpower, cpu_thermal); of those the per-core / per-die sensors ("Core …", "Tdie", "Tccd…") when
// labelled so, otherwise all of the chip's sensors.
std::vector<std::string> dieSensors(std::string_view chipName, const std::vector<TemperatureSensor>& sensors);

struct FanReading {
    std::string chip;
    int index = 0;
    int64_t rpm = 0;
};
// "{chip} Fan {index} Speed: {rpm} rpm" per fan; nothing when there is no fan.
std::optional<std::string> powerReport(const std::vector<FanReading>& fans);

struct GraphicsCard {
    std::string card;      // "card0"
    std::string vendorID;  // "0x1002", "" when unknown
    std::string deviceID;  // "0x73bf", "" when unknown
    std::string driver;    // "amdgpu", "" when unknown
    std::optional<uint64_t> vramBytes;
};
// The graphics report document for the cards; nothing when there is none.
std::optional<std::string> displaysReport(const std::vector<GraphicsCard>& cards);

}  // namespace MetricText

}  // namespace vantrel
