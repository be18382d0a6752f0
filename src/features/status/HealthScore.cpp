/*
 * Scores a snapshot by starting at 100 and lowering it for processor load, memory use and
 * pressure, root disk fill, die temperature, disk throughput, battery wear and uptime, then clamps
 * to 0…100, truncates and builds a word followed by the labels of the thresholds crossed. band,
 * batteryHealth and formatUptime are separate pure helpers.
 */
#include "features/status/HealthScore.hpp"

#include <cmath>
#include <vector>

namespace vantrel::HealthScore {

const RGB& accentTeal() {
    static const RGB teal{0.42, 0.94, 0.86, 1.0};
    return teal;
}

Result calculate(const MetricsSnapshot& snapshot) {
    double s = 100;
    std::vector<std::string> issues;

    // Each step is piecewise: a gentle slope up to its threshold, then a steeper one (or a fixed
    // penalty) and a label. The steps jump at their upper thresholds on purpose: crossing one is
    // what earns the label.
    const double c = snapshot.cpu.usage;
    if (c > 85) {
        // This step assigns rather than adds, which comes to the same because s is still 100; 90 %
        // load gives 100 − 40 × 30 / 50 = 76, and 70 % gives 100 − 20 × 15 / 35 ≈ 91.4.
        s = 100 + ((c - 50) * -30) / 50;
        issues.emplace_back("High CPU");
    } else if (c > 50) {
        s = 100 + ((c - 50) * -15) / 35;
    }

    const double m = snapshot.memory.usedPercent;
    if (m > 88) {
        // 95 % memory costs 25 × 25 / 30 ≈ 20.8 points; 80 % costs 10 × 12.5 / 18 ≈ 6.9.
        s += ((m - 70) * -25) / 30;
        issues.emplace_back("High Memory");
    } else if (m > 70) {
        s += ((m - 70) * -12.5) / 18;
    }

    if (snapshot.memory.pressure == "warn") {
        s -= 5;
        issues.emplace_back("Memory Pressure");
    } else if (snapshot.memory.pressure == "critical") {
        s -= 15;
        issues.emplace_back("Critical Memory");
    }

    if (!snapshot.disks.empty()) {
        const double d = snapshot.disks.front().usedPercent;
        if (d > 93) {
            // A root disk 95 % full costs 15 points; one 90 % full costs 10 × 10 / 13 ≈ 7.7.
            s -= ((d - 80) * 20) / 20;
            issues.emplace_back("Disk Almost Full");
        } else if (d > 80) {
            s += ((d - 80) * -10) / 13;
        }
    }

    // 0 means no sensor gave a reading.
    const double t = snapshot.thermal.cpuTemp;
    if (t > 100) {
        s -= 15;
        issues.emplace_back("Overheating");
    } else if (t > 85) {
        // 95 °C costs 10 points; 85 °C or less costs nothing.
        s -= ((t - 85) * 15) / 15;
    }

    // Read plus write megabytes per second; 100 MB/s costs 50 × 10 / 100 = 5 points.
    const double r = snapshot.diskIO.readRate + snapshot.diskIO.writeRate;
    if (r > 150) {
        s -= 10;
        issues.emplace_back("Heavy Disk IO");
    } else if (r > 50) {
        s += ((r - 50) * -10) / 100;
    }

    if (!snapshot.batteries.empty()) {
        const auto& battery = snapshot.batteries.front();
        switch (batteryHealth(battery.cycleCount, battery.capacity)) {
            case BatteryHealth::danger:
                s -= 5;
                issues.emplace_back("Battery Service Soon");
                break;
            case BatteryHealth::warn:
                s -= 2;
                break;
            case BatteryHealth::ok:
                break;
        }
    }

    const uint64_t u = snapshot.uptimeSeconds;
    // The thresholds are 1,209,600 and 604,800 seconds (14 and 7 days) plus one second.
    if (u >= 1'209'601) {
        s -= 3;
        issues.emplace_back("Restart Recommended");
    } else if (u >= 604'801) {
        s -= 1;
    }

    // Every step compares before it adds, so a NaN figure never reaches s; the guard keeps the
    // conversion below defined whatever happens.
    if (std::isnan(s) || s < 0) s = 0;
    if (s >= 100) s = 100;
    // The conversion truncates, so 84.9 becomes 84 and reads "Good", not "Excellent".
    const auto score = static_cast<int64_t>(s);

    std::string word = score >= 85 ? "Excellent" : score >= 65 ? "Good" : score >= 45 ? "Fair" : "Needs Attention";
    if (!issues.empty()) {
        word += ": ";
        // Labels follow the order of the steps, for example "Fair: High CPU, Disk Almost Full".
        for (size_t i = 0; i < issues.size(); ++i) word += (i == 0 ? "" : ", ") + issues[i];
    }
    return Result{score, word};
}

Band band(int64_t score) {
    // The first band whose lower bound the score reaches wins; the two lowest bands share their
    // words and differ only in colour and symbol.
    if (score >= 90) return {"Great", "No urgent issues detected", Color::accentTeal, "checkmark.circle.fill"};
    if (score >= 75) return {"Good", "Minor pressure detected", Color::accentTeal, "checkmark.circle.fill"};
    if (score >= 60) return {"OK", "Some maintenance is worth reviewing", Color::yellow, "exclamationmark.circle.fill"};
    if (score >= 40) return {"Needs Maintenance", "Action recommended", Color::orange, "exclamationmark.triangle.fill"};
    return {"Needs Maintenance", "Action recommended", Color::red, "xmark.octagon.fill"};
}

BatteryHealth batteryHealth(int64_t cycles, int64_t capacity) {
    // A capacity of 0 or less is unknown and never counts.
    if (cycles > 900 || (capacity >= 1 && capacity <= 59)) return BatteryHealth::danger;
    // 850 cycles at 85 % capacity is warn, 500 cycles at 55 % is danger, and over 900 cycles is
    // danger whatever the capacity.
    if (cycles > 800 || (capacity >= 1 && capacity <= 79)) return BatteryHealth::warn;
    return BatteryHealth::ok;
}

std::string formatUptime(uint64_t seconds) {
    // 90,061 s gives "1d 1h", 3,720 s gives "1h 2m" and 59 s gives "0m"; remainders are truncated,
    // not rounded.
    if (seconds >= 86'400)
        return std::to_string(seconds / 86'400) + "d " + std::to_string((seconds % 86'400) / 3'600) + "h";
    if (seconds >= 3'600)
        return std::to_string(seconds / 3'600) + "h " + std::to_string((seconds % 3'600) / 60) + "m";
    return std::to_string(seconds / 60) + "m";
}

}  // namespace vantrel::HealthScore
