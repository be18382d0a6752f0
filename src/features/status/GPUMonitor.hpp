#pragma once
// Graphics processors and the first one's utilisation. The graphics list is slow to produce and
// changes only with hardware, so it is refreshed every six hours once obtained; the utilisation at
// most every five seconds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/status/GPUSampleBox.hpp"
#include "features/status/MetricsSnapshot.hpp"
#include "platform/MetricSources.hpp"

namespace vantrel::GPUMonitor {

inline constexpr double infoTTL = 21'600;  // seconds
inline constexpr double usageTTL = 5;
// Looked up in each accelerator's performance statistics, in this order.
inline constexpr const char* utilisationKeys[] = {"Device Utilization %", "GPU Activity(%)", "GPU Core Utilization"};

std::vector<GPUStatus> collect(GPUSampleBox& box, double now, const MetricSources& sources = *MetricSources::system());
// The graphics report document, as the platform produces it.
std::optional<std::string> captureDisplaysJSON(const MetricSources& sources = *MetricSources::system());
// The graphics processors of a report; nothing when it is not a report or lists none.
std::optional<std::vector<GPUStatus>> parseDisplaysJSON(std::string_view bytes);
// The first utilisation figure any accelerator reports, in percent; −1 when none does.
double captureGPUUsageViaIOKit(const MetricSources& sources = *MetricSources::system());

}  // namespace vantrel::GPUMonitor
