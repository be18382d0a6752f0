#pragma once
// State of the thermal monitor: the last power report (the slow source of the fan speeds).

#include <optional>
#include <string>

namespace vantrel {

struct ThermalSampleBox {
    std::string cachedPower;
    std::optional<double> lastAt;  // seconds since 1970
};

}  // namespace vantrel
