#include "features/status/NetworkMonitor.hpp"

#include <algorithm>

namespace vantrel::NetworkMonitor {

bool isNoiseInterface(std::string_view name) {
    for (const char* prefix : noisePrefixes)
        if (name.substr(0, std::char_traits<char>::length(prefix)) == prefix) return true;
    return false;
}

std::optional<InterfaceCounters> readInterfaceCounters(const MetricSources& sources) {
    auto counters = sources.interfaceCounters();
    if (!counters || counters->received.empty()) return std::nullopt;
    return counters;
}

double rateMBs(uint64_t current, uint64_t previous, double elapsed) {
    if (!(elapsed > 0) || current < previous) return 0;
    return static_cast<double>(current - previous) / megabyte / elapsed;
}

void refreshIPCache(NetworkSampleBox& box, double now, const MetricSources& sources) {
    std::map<std::string, std::string> addresses;
    if (const auto list = sources.interfaceAddresses()) {
        for (const auto& entry : *list) {
            if (addresses.count(entry.name) != 0) continue;
            // Loopback addresses say nothing about how the machine is reached.
            if (entry.address.empty() || entry.address == "::1" || entry.address == "127.0.0.1") continue;
            addresses[entry.name] = entry.address;
        }
    }
    box.cachedIPs = std::move(addresses);
    box.lastIPAt = now;
}

std::string resolveIP(const std::string& name, NetworkSampleBox& box, double now, const MetricSources& sources) {
    if (box.lastIPAt && *box.lastIPAt <= now && now - *box.lastIPAt < addressCacheLifetime)
        if (const auto found = box.cachedIPs.find(name); found != box.cachedIPs.end()) return found->second;
    // An interface without an address triggers a refresh on each lookup: it may just have got one.
    refreshIPCache(box, now, sources);
    const auto found = box.cachedIPs.find(name);
    return found == box.cachedIPs.end() ? std::string() : found->second;
}

std::vector<NetworkStatus> collect(NetworkSampleBox& box, double now, const MetricSources& sources) {
    // A clock set back does not freeze the figures until it catches up again: a sample from the
    // "future" is no recent sample, and the counters are read for a new baseline.
    if (box.lastAt && *box.lastAt <= now && now - *box.lastAt < counterInterval) return box.lastResults;
    const auto counters = readInterfaceCounters(sources);
    if (!counters) return box.lastResults;

    std::map<std::string, std::pair<uint64_t, uint64_t>> current;
    for (const auto& [name, received] : counters->received) {
        if (isNoiseInterface(name)) continue;
        const auto sent = counters->sent.find(name);
        current[name] = {received, sent == counters->sent.end() ? 0 : sent->second};
    }

    const double elapsed = box.lastAt && *box.lastAt < now ? now - *box.lastAt : 0;
    std::vector<NetworkStatus> results;
    if (box.prev && elapsed > 0) {
        for (const auto& [name, bytes] : current) {
            // An interface that appeared since the previous sample is measured from zero.
            std::pair<uint64_t, uint64_t> previous{0, 0};
            if (const auto found = box.prev->find(name); found != box.prev->end()) previous = found->second;
            NetworkStatus status;
            status.name = name;
            status.rxRateMBs = rateMBs(bytes.first, previous.first, elapsed);
            status.txRateMBs = rateMBs(bytes.second, previous.second, elapsed);
            status.ip = resolveIP(name, box, now, sources);
            results.push_back(std::move(status));
        }
        std::stable_sort(results.begin(), results.end(), [](const NetworkStatus& a, const NetworkStatus& b) {
            return a.rxRateMBs + a.txRateMBs > b.rxRateMBs + b.txRateMBs;
        });
        if (results.size() > resultLimit) results.resize(resultLimit);
    }
    box.prev = std::move(current);
    box.lastAt = now;
    box.lastResults = results;
    return results;
}

}  // namespace vantrel::NetworkMonitor
