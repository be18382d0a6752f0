#pragma once
// State of the processor temperature monitor: the die sensors, searched for once.

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct CPUTempSampleBox {
    // The sensor handles found; once set (even to an empty list) the search is never repeated,
    // because sensors do not come and go while the machine runs. The platform's sensor handles are
    // self-contained, so no separate sensor client is kept.
    std::optional<std::vector<std::string>> services;
};

}  // namespace vantrel
