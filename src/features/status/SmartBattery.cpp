#include "features/status/SmartBattery.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::SmartBattery {

std::optional<plist::Dictionary> properties(const MetricSources& sources) { return sources.smartBatteryProperties(); }

std::optional<double> doubleValue(const plist::Value* value) {
    if (value == nullptr) return std::nullopt;
    if (const auto* integer = value->asInteger()) return static_cast<double>(*integer);
    if (const auto* real = value->asReal()) return *real;
    return std::nullopt;
}

std::optional<double> signedValue(const plist::Value* value) {
    if (value == nullptr) return std::nullopt;
    if (const auto* integer = value->asInteger()) return static_cast<double>(*integer);
    if (const auto* real = value->asReal()) {
        if (std::isnan(*real)) return std::nullopt;
        // Truncated toward zero and kept inside the 64-bit range, like a checked integer conversion.
        constexpr double limit = 9.2233720368547748e18;
        return std::clamp(std::trunc(*real), -limit, limit);
    }
    return std::nullopt;
}

namespace {

// The number under `key`, else under `key` in the nested "BatteryData" map.
std::optional<double> number(const plist::Dictionary& properties, const std::string& key) {
    if (const auto found = properties.find(key); found != properties.end())
        if (const auto value = doubleValue(&found->second)) return value;
    if (const auto data = properties.find("BatteryData"); data != properties.end())
        if (const auto* nested = data->second.asDictionary())
            if (const auto found = nested->find(key); found != nested->end()) return doubleValue(&found->second);
    return std::nullopt;
}

}  // namespace

Health health(const plist::Dictionary& properties) {
    Health health;
    const double cycles = number(properties, "CycleCount").value_or(0);
    // Whole cycles, never negative; a figure beyond any battery's life is held at the integer limit.
    if (cycles > 0) health.cycleCount = cycles >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(cycles);

    // The full-charge capacity in the design capacity's unit. A "MaxCapacity" of 100 or less is a
    // percentage, not a capacity, and says nothing about wear.
    std::optional<double> full = number(properties, "AppleRawMaxCapacity");
    if (!full) full = number(properties, "NominalChargeCapacity");
    if (!full) {
        if (const auto max = number(properties, "MaxCapacity"); max && *max > 100) full = max;
    }
    const double design = number(properties, "DesignCapacity").value_or(0);
    if (!full || !(design > 0)) return health;
    const double percent = std::round(*full / design * 100);  // halves away from zero
    if (std::isnan(percent)) return health;
    health.capacityPercent = static_cast<int64_t>(std::clamp(percent, 0.0, 100.0));
    return health;
}

}  // namespace vantrel::SmartBattery
