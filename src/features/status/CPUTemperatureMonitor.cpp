/*
 * Averages the processor's die sensor temperatures, finding the sensors on the first call and
 * keeping that list in the box for every later call.
 */
#include "features/status/CPUTemperatureMonitor.hpp"

namespace vantrel::CPUTemperatureMonitor {

double read(CPUTempSampleBox& box, const MetricSources& sources) {
    if (!box.services) box.services = sources.dieTemperatureSensors();
    double sum = 0;
    int count = 0;
    for (const auto& sensor : *box.services) {
        const auto reading = sources.temperature(sensor);
        // Readings outside the valid range are skipped, so 40, 60 and 200 °C give (40 + 60) / 2 =
        // 50.
        if (reading && *reading > minimumValidTemperature && *reading < maximumValidTemperature) {
            sum += *reading;
            ++count;
        }
    }
    return count == 0 ? 0 : sum / count;
}

}  // namespace vantrel::CPUTemperatureMonitor
