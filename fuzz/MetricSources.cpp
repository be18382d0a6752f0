// Feeds arbitrary bytes to every parser of the status sources' text: /proc and /sys files, the power
// report's fan lines and the graphics report. None may crash, hang or read out of bounds, whatever
// the kernel (or something posing as it) hands over.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "features/status/GPUMonitor.hpp"
#include "features/status/SmartBattery.hpp"
#include "features/status/ThermalMonitor.hpp"
#include "platform/MetricSources.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)MetricText::parseProcessorTicks(text);
    (void)MetricText::parseBootTime(text);
    if (const auto info = MetricText::parseMemoryInfo(text)) (void)MetricText::vmStatistics(*info, 4096);
    (void)MetricText::parseMemoryPressure(text);
    const auto disks = MetricText::parseDiskStats(text);
    std::set<std::string> all;
    for (const auto& disk : disks) all.insert(disk.name);
    (void)MetricText::blockStorageStatistics(disks, all);
    (void)MetricText::parseNetworkDevices(text);
    (void)MetricText::parseInteger(text);

    // A supply file, alone and beside an adapter, through to the figures the status shows.
    const auto supply = MetricText::parsePowerSupply(text);
    const std::vector<MetricText::PowerSupply> supplies = {MetricText::parsePowerSupply("POWER_SUPPLY_TYPE=Mains\n"), supply};
    (void)MetricText::powerSourceDescriptions(supplies);
    if (const auto properties = MetricText::smartBatteryProperties(supplies)) {
        (void)SmartBattery::health(*properties);
        (void)ThermalMonitor::status(*properties);
    }

    (void)ThermalMonitor::parseFanSpeed(text);
    (void)GPUMonitor::parseDisplaysJSON(text);
    return 0;
}
