#pragma once
// State of the network monitor: the previous byte counters, the last result and the address cache.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/status/MetricsSnapshot.hpp"

namespace vantrel {

struct NetworkSampleBox {
    std::optional<std::map<std::string, std::pair<uint64_t, uint64_t>>> prev;  // name → (received, sent)
    std::optional<double> lastAt;  // seconds since 1970 of the previous counter read
    std::vector<NetworkStatus> lastResults;
    std::map<std::string, std::string> cachedIPs;
    std::optional<double> lastIPAt;
};

}  // namespace vantrel
