#pragma once
// State of the graphics monitor: the graphics list and the utilisation reading, each with its age.

#include <optional>
#include <vector>

#include "features/status/MetricsSnapshot.hpp"

namespace vantrel {

struct GPUSampleBox {
    std::vector<GPUStatus> cachedGPU;  // last non-empty graphics list, every usage −1
    std::optional<double> lastInfoAt;  // seconds since 1970
    double cachedUsage = -1;
    std::optional<double> lastUsageAt;
};

}  // namespace vantrel
