#pragma once
// `vantrel-cli status`: the machine's current health as text or JSON, measured over one second.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cli/Cli.hpp"
#include "features/status/MetricsCollector.hpp"
#include "features/status/MetricsSnapshot.hpp"

namespace vantrel::cli {

// What `status` measures with and how it waits; empty members mean the machine's own sources, the
// wall clock and a real one-second sleep. Tests supply their own.
struct StatusEnvironment {
    std::shared_ptr<const MetricSources> sources;
    MetricsCollector::Clock clock;
    std::function<void(std::chrono::nanoseconds)> wait;
};

void runStatus(Context& context, const StatusEnvironment& environment);

// The text output, every line ending in "\n".
std::string statusText(const MetricsSnapshot& snapshot);

}  // namespace vantrel::cli
