#pragma once
// State of the disk throughput monitor: the cumulative byte counts of the previous sample.

#include <cstdint>
#include <optional>
#include <utility>

namespace vantrel {

struct DiskIOSampleBox {
    std::optional<std::pair<uint64_t, uint64_t>> prev;  // (read, written) bytes
    std::optional<double> lastAt;                       // seconds since 1970
};

}  // namespace vantrel
