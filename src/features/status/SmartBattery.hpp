#pragma once
// The internal battery's own figures: its properties and what they say about its health.

#include <cstdint>
#include <optional>

#include "platform/MetricSources.hpp"
#include "platform/PropertyList.hpp"

namespace vantrel::SmartBattery {

struct Health {
    int64_t cycleCount = 0;
    int64_t capacityPercent = 0;  // full-charge capacity in percent of design, 0…100; 0 = unknown
    bool operator==(const Health&) const = default;
};

// The battery's properties; nothing on a machine without an internal battery.
std::optional<plist::Dictionary> properties(const MetricSources& sources = *MetricSources::system());
Health health(const plist::Dictionary& properties);

// A number's floating value; nothing when the value is absent or not a number.
std::optional<double> doubleValue(const plist::Value* value);
// A number read as a signed 64-bit integer (a fraction dropped, out-of-range values limited), as a
// floating value; nothing when the value is absent or not a number.
std::optional<double> signedValue(const plist::Value* value);

}  // namespace vantrel::SmartBattery
