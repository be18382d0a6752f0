#pragma once
// The health score: one snapshot in, a whole number 0…100 and a message naming what lowered it out.
// Also the presentation band of a score, the battery-health class and the uptime text the product's
// interface shows. All pure functions, safe on any thread.

#include <cstdint>
#include <string>

#include "features/status/MetricsSnapshot.hpp"

namespace vantrel::HealthScore {

enum class BatteryHealth { ok, warn, danger };

// The colours of the bands: the product's accent teal (sRGB 0.42, 0.94, 0.86, opaque) and the
// platform's standard yellow, orange and red; the interface renders them.
enum class Color { accentTeal, yellow, orange, red };

struct RGB {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const RGB&) const = default;
};
// The accent teal's components.
const RGB& accentTeal();

struct Band {
    std::string word;
    std::string explanation;
    Color color = Color::accentTeal;
    std::string symbol;
    bool operator==(const Band&) const = default;
};

struct Result {
    int64_t score = 100;
    std::string message = "Excellent";
    bool operator==(const Result&) const = default;
};

Result calculate(const MetricsSnapshot& snapshot);
Band band(int64_t score);
BatteryHealth batteryHealth(int64_t cycles, int64_t capacity);
// "{d}d {h}h" from a day on, "{h}h {m}m" from an hour on, else "{m}m".
std::string formatUptime(uint64_t seconds);

}  // namespace vantrel::HealthScore
