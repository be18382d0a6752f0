#pragma once
// Fans, battery temperature and power figures. The fan speeds come from the power report, which is
// slow to produce and therefore cached for five minutes once obtained; the battery figures come from
// the smart battery's properties on every collection.

#include <cstdint>
#include <utility>

#include "features/status/MetricsSnapshot.hpp"
#include "features/status/ThermalSampleBox.hpp"
#include "platform/MetricSources.hpp"
#include "platform/PropertyList.hpp"

namespace vantrel::ThermalMonitor {

inline constexpr double fanCacheTTL = 300;  // seconds

// `cpuTemp` is left 0: the collector fills it from the temperature monitor.
ThermalStatus collect(ThermalSampleBox& box, double now, const MetricSources& sources = *MetricSources::system());
// (speed of the first fan that turns, number of fan speed lines) from the power report text.
std::pair<int64_t, int64_t> parseFanSpeed(std::string_view text);
// Battery temperature and power figures from the smart battery's properties; `cpuTemp`, `fanSpeed`
// and `fanCount` are 0.
ThermalStatus status(const plist::Dictionary& batteryProperties);

}  // namespace vantrel::ThermalMonitor
