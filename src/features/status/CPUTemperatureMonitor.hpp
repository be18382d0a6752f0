#pragma once
// The processor's mean die temperature from its die sensors.

#include "features/status/CPUTempSampleBox.hpp"
#include "platform/MetricSources.hpp"

namespace vantrel::CPUTemperatureMonitor {

// Readings outside this open range (°C) are sensor faults and ignored.
inline constexpr double minimumValidTemperature = 0;
inline constexpr double maximumValidTemperature = 150;

// Mean of the valid readings in °C; 0 when there is none. Finds the sensors on first use.
double read(CPUTempSampleBox& box, const MetricSources& sources = *MetricSources::system());

}  // namespace vantrel::CPUTemperatureMonitor
