#pragma once
// Produces one MetricsSnapshot per `collect()`: eleven parts of the machine measured concurrently,
// assembled and scored. Rates and processor usage need a previous sample, so a collector keeps state
// between calls and a fresh one reports zero rates on its first call. Overlapping `collect()` calls on
// one collector are not supported; callers serialise them.

#include <chrono>
#include <functional>
#include <memory>

#include "features/status/CPUTempSampleBox.hpp"
#include "features/status/DiskIOSampleBox.hpp"
#include "features/status/GPUSampleBox.hpp"
#include "features/status/MetricsSnapshot.hpp"
#include "features/status/NetworkSampleBox.hpp"
#include "features/status/ThermalSampleBox.hpp"
#include "platform/MetricSources.hpp"

namespace vantrel {

class MetricsCollector {
public:
    using Date = MetricsSnapshot::Date;
    using Clock = std::function<Date()>;

    // An older previous processor sample gives usage 0.
    static constexpr std::chrono::seconds cpuRateWindow{60};
    // "Never sampled".
    static constexpr Date distantPast = Date::min();

    // The machine's own sources and the wall clock.
    MetricsCollector();
    // Injected sources and clock (tests drive both).
    explicit MetricsCollector(std::shared_ptr<const MetricSources> sources, Clock clock = {});
    ~MetricsCollector();
    MetricsCollector(const MetricsCollector&) = delete;
    MetricsCollector& operator=(const MetricsCollector&) = delete;

    // The process-wide collector, created on first use.
    static MetricsCollector& shared();

    // Never fails: a part that cannot be measured gives its neutral value.
    MetricsSnapshot collect();

    // The parts this collector measures itself (the other five are the monitors').
    CPUStatus collectCPU();
    MemoryStatus collectMemory() const;
    std::vector<DiskStatus> collectDisks() const;
    std::vector<BatteryStatus> collectBatteries() const;
    uint64_t collectUptime() const;
    std::string hostName() const;

    // State kept between collections.
    CPUTicks prevCPUTicks;
    Date lastCPUAt = distantPast;
    NetworkSampleBox networkBox;
    ThermalSampleBox thermalBox;
    GPUSampleBox gpuBox;
    DiskIOSampleBox diskIOBox;
    CPUTempSampleBox cpuTempBox;

private:
    class PartRunner;
    double nowSeconds() const;

    std::shared_ptr<const MetricSources> sources_;
    Clock clock_;
    // Worker threads that measure the parts, started on the first collection and kept for the
    // collector's life: starting ten threads per collection would cost more than the measuring.
    std::unique_ptr<PartRunner> runner_;
};

}  // namespace vantrel
