#pragma once
// The busiest network interfaces with their rates and first addresses. Counters are read at most
// every 0.1 seconds (in between the previous result is returned) and addresses cached for 10 seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/status/MetricsSnapshot.hpp"
#include "features/status/NetworkSampleBox.hpp"
#include "platform/MetricSources.hpp"

namespace vantrel::NetworkMonitor {

// Loopback, tunnels, bridges and the other interfaces that carry no traffic of the machine's own.
inline constexpr const char* noisePrefixes[] = {"lo", "awdl", "utun", "llw", "bridge", "gif", "stf", "xhc", "anpi", "ap"};
inline constexpr double counterInterval = 0.1;  // seconds
inline constexpr double addressCacheLifetime = 10;
inline constexpr size_t resultLimit = 3;
inline constexpr double megabyte = 1'048'576;

// At most three interfaces, busiest first; empty on the box's first use.
std::vector<NetworkStatus> collect(NetworkSampleBox& box, double now, const MetricSources& sources = *MetricSources::system());
bool isNoiseInterface(std::string_view name);
std::optional<InterfaceCounters> readInterfaceCounters(const MetricSources& sources = *MetricSources::system());
// (current − previous) / 1,048,576 / elapsed when elapsed > 0 and the counter did not go back, else 0.
double rateMBs(uint64_t current, uint64_t previous, double elapsed);
// The interface's first address, "" when it has none.
std::string resolveIP(const std::string& name, NetworkSampleBox& box, double now,
                      const MetricSources& sources = *MetricSources::system());
void refreshIPCache(NetworkSampleBox& box, double now, const MetricSources& sources = *MetricSources::system());

}  // namespace vantrel::NetworkMonitor
