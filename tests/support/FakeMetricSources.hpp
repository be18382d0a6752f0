/*
 * Implements every MetricSources query with a fixed answer taken from a public field that the test
 * sets beforehand. The queries that are slow on a real machine also bump an atomic counter: sensor
 * search, displays, accelerators, power report, addresses and volume. This lets tests check
 * caching and how often each is asked. volumeCapacity also remembers the path it was last asked
 * about. An empty optional stands for a failed query, so tests can feed both missing and present
 * data.
 */
#pragma once
// Metric sources that answer whatever a test sets, and count how often the slow ones are asked.

#include <atomic>

#include "platform/MetricSources.hpp"

namespace vantrel::testing {

class FakeMetricSources : public MetricSources {
public:
    // A test changes these only between collections, never while one runs.
    std::optional<CPUTicks> ticks;
    // Defaults give a plausible machine: 4 processors and a host name. Everything else starts
    // empty, so it reads as unavailable until a test sets it.
    int processors = 4;
    uint64_t memory = 0;
    std::optional<VMStatistics> vm;
    std::optional<int> pressure;
    std::optional<int64_t> boot;
    std::optional<VolumeCapacity> volume;
    // Two levels of failure: no list at all, or a list in which single sources are missing.
    std::optional<std::vector<std::optional<plist::Dictionary>>> power;
    std::optional<plist::Dictionary> battery;
    std::vector<std::string> sensors;
    std::map<std::string, double> temperatures;
    std::optional<std::vector<plist::Dictionary>> storage;
    std::optional<std::string> displays;
    std::optional<std::vector<plist::Dictionary>> accelerators;
    std::optional<std::string> powerText;
    std::optional<InterfaceCounters> counters;
    std::optional<std::vector<InterfaceAddress>> addresses;
    std::string host = "Test Machine";

    // Mutable and atomic because the const overrides increment them, possibly from collector
    // threads.
    mutable std::atomic<int> sensorSearches{0};
    mutable std::atomic<int> displayReads{0};
    mutable std::atomic<int> acceleratorReads{0};
    mutable std::atomic<int> powerReportReads{0};
    mutable std::atomic<int> addressReads{0};
    mutable std::atomic<int> volumeQueries{0};
    // A plain string, overwritten on each volume query.
    mutable std::string lastVolumePath;

    std::optional<CPUTicks> processorTicks() const override { return ticks; }
    int activeProcessorCount() const override { return processors; }
    uint64_t physicalMemory() const override { return memory; }
    std::optional<VMStatistics> vmStatistics() const override { return vm; }
    std::optional<int> memoryPressureLevel() const override { return pressure; }
    std::optional<int64_t> bootTime() const override { return boot; }
    std::optional<VolumeCapacity> volumeCapacity(const std::string& path) const override {
        ++volumeQueries;
        lastVolumePath = path;
        return volume;
    }
    std::optional<std::vector<std::optional<plist::Dictionary>>> powerSources() const override { return power; }
    std::optional<plist::Dictionary> smartBatteryProperties() const override { return battery; }
    std::vector<std::string> dieTemperatureSensors() const override {
        ++sensorSearches;
        return sensors;
    }
    std::optional<double> temperature(const std::string& sensor) const override {
        // A sensor with no entry answers nullopt, the same answer as a failed reading.
        const auto found = temperatures.find(sensor);
        if (found == temperatures.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::vector<plist::Dictionary>> blockStorageStatistics() const override { return storage; }
    std::optional<std::string> displaysReport() const override {
        ++displayReads;
        return displays;
    }
    std::optional<std::vector<plist::Dictionary>> acceleratorStatistics() const override {
        ++acceleratorReads;
        return accelerators;
    }
    std::optional<std::string> powerReport() const override {
        ++powerReportReads;
        return powerText;
    }
    std::optional<InterfaceCounters> interfaceCounters() const override { return counters; }
    std::optional<std::vector<InterfaceAddress>> interfaceAddresses() const override {
        ++addressReads;
        return addresses;
    }
    std::string hostName() const override { return host; }
};

}  // namespace vantrel::testing
