#pragma once
// Whole-machine disk throughput from the storage devices' cumulative byte counts.

#include <cstdint>
#include <utility>

#include "features/status/DiskIOSampleBox.hpp"
#include "features/status/MetricsSnapshot.hpp"
#include "platform/MetricSources.hpp"
#include "platform/PropertyList.hpp"

namespace vantrel::DiskIOMonitor {

inline constexpr double megabyte = 1'048'576;

// Rates since the box's previous sample (0 on its first use); stores this sample in the box.
DiskIOStatus collect(DiskIOSampleBox& box, double now, const MetricSources& sources = *MetricSources::system());
// Binary megabytes per second in each direction; 0 for a direction whose counter went backwards,
// both 0 when `elapsed` ≤ 0.
DiskIOStatus diskIORates(uint64_t currentRead, uint64_t currentWrite, uint64_t previousRead, uint64_t previousWrite,
                         double elapsed);
// Bytes read and written by all storage devices since boot; (0, 0) when they cannot be listed.
std::pair<uint64_t, uint64_t> readCumulativeBytes(const MetricSources& sources = *MetricSources::system());
// A number as unsigned, a decimal integer text parsed, anything else 0.
uint64_t uint64(const plist::Value* value);

}  // namespace vantrel::DiskIOMonitor
