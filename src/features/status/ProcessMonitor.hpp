#pragma once
// The processes that use the most processor time or the most memory, for live status views. The
// listing comes from "/bin/ps" (its own percentages), the memory figure from the process's resource
// usage; a process that ends between the two is left out. Never fails: an empty list is "no data".

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ProcessRunner.hpp"

namespace vantrel::ProcessMonitor {

enum class SortMode { cpu, memory };

struct ProcessInfo {
    int64_t id = 0;  // equal to pid
    int64_t pid = 0;
    std::string command;
    double cpuPercent = 0;
    double memoryPercent = 0;
    int64_t residentBytes = 0;
    bool operator==(const ProcessInfo&) const = default;
};

// One parsed line of the listing.
struct RawRow {
    int64_t pid = 0;
    double cpuPercent = 0;
    std::string command;
    bool operator==(const RawRow&) const = default;
};

inline constexpr const char* listingProgram = "/bin/ps";
inline constexpr double listingTimeoutSeconds = 15;

// One line of "ps -axo pid=,pcpu=,comm=" output; absent when it does not have three fields with a
// decimal process id and a numeric percentage.
std::optional<RawRow> parseRow(std::string_view line);
// Every row of a listing, in listing order.
std::vector<RawRow> parseListing(std::string_view text);

// What `top` reads; the defaults are the machine's own.
struct Sources {
    ProcessRunner::Runner run;
    // The physical footprint of a process in bytes; absent when it ended or cannot be read.
    std::function<std::optional<int64_t>(int64_t pid)> footprint;
    // The machine's physical memory in bytes (read once per call).
    std::function<uint64_t()> physicalMemory;
};
Sources systemSources();

// The first `limit` processes, largest first by processor percentage or by resident bytes; equal
// keys keep listing order.
std::vector<ProcessInfo> top(SortMode sort, int64_t limit, const Sources& sources = systemSources());
// The same on a worker thread.
std::future<std::vector<ProcessInfo>> topAsync(SortMode sort, int64_t limit, Sources sources = systemSources());

}  // namespace vantrel::ProcessMonitor

template <>
struct std::hash<vantrel::ProcessMonitor::ProcessInfo> {
    std::size_t operator()(const vantrel::ProcessMonitor::ProcessInfo& p) const noexcept {
        std::size_t h = std::hash<int64_t>{}(p.id);
        const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<int64_t>{}(p.pid));
        mix(std::hash<std::string>{}(p.command));
        mix(std::hash<double>{}(p.cpuPercent));
        mix(std::hash<double>{}(p.memoryPercent));
        mix(std::hash<int64_t>{}(p.residentBytes));
        return h;
    }
};
