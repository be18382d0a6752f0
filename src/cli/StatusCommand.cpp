// `vantrel-cli status`: a fresh collector, a discarded first collection (rates and processor load
// need a previous sample), one second, and the second collection printed.
#include "cli/StatusCommand.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include "core/ByteSizeFormatter.hpp"

namespace vantrel::cli {

namespace {

// Truncated toward zero. The collector keeps its percentages finite; should one not be, the line
// shows 0 rather than an arbitrary number.
std::string wholeNumber(double value) {
    if (std::isnan(value)) return "0";
    constexpr double limit = 9.2e18;
    return std::to_string(static_cast<int64_t>(std::clamp(std::trunc(value), -limit, limit)));
}

int64_t byteCount(uint64_t bytes) {
    return bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                               : static_cast<int64_t>(bytes);
}

}  // namespace

std::string statusText(const MetricsSnapshot& snapshot) {
    std::string text;
    text += "Health: " + std::to_string(snapshot.healthScore) + "/100 \u2014 " + snapshot.healthScoreMsg + "\n";
    text += "CPU: " + wholeNumber(snapshot.cpu.usage) + "%\n";
    text += "Memory: " + wholeNumber(snapshot.memory.usedPercent) + "% used, pressure " + snapshot.memory.pressure + "\n";
    if (!snapshot.disks.empty()) {
        const auto& disk = snapshot.disks.front();
        // A volume that reports more used than total space has nothing free.
        const uint64_t free = disk.used > disk.total ? 0 : disk.total - disk.used;
        text += "Disk: " + ByteSizeFormatter::format(byteCount(free)) + " free of " +
                ByteSizeFormatter::format(byteCount(disk.total)) + "\n";
    }
    if (!snapshot.batteries.empty()) {
        const auto& battery = snapshot.batteries.front();
        text += "Battery: " + wholeNumber(battery.percent) + "% " + battery.status;
        if (battery.capacity > 0) text += ", health " + std::to_string(battery.capacity) + "%";
        if (battery.cycleCount > 0) text += ", " + std::to_string(battery.cycleCount) + " cycles";
        text += "\n";
    }
    return text;
}

void runStatus(Context& context, const StatusEnvironment& environment) {
    // Not the shared collector: its previous samples could be of any age.
    MetricsCollector collector(environment.sources, environment.clock);
    (void)collector.collect();
    const std::chrono::nanoseconds second{1'000'000'000};
    if (environment.wait) environment.wait(second);
    else std::this_thread::sleep_for(second);
    const MetricsSnapshot snapshot = collector.collect();
    if (context.json) {
        emit(context, toJSON(snapshot));
        return;
    }
    const std::string text = statusText(snapshot);
    context.out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void runStatus(Context& context) { runStatus(context, StatusEnvironment{}); }

}  // namespace vantrel::cli
