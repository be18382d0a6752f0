// Parsers of the Linux text sources behind the status figures. Everything here is pure: the text comes
// in, a record (or nothing) comes out, so the parsers can be fed recorded and hostile samples.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/MetricSources.hpp"

namespace vantrel::MetricText {

namespace {

constexpr std::string_view whitespace = " \t\r\n\f\v";

std::string_view trim(std::string_view text) {
    const auto start = text.find_first_not_of(whitespace);
    if (start == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(whitespace);
    return text.substr(start, end - start + 1);
}

// Calls `visit` for each line (without its line feed); a last line without a line feed counts too.
template <class Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        visit(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t position = 0;
    while (true) {
        const auto start = line.find_first_not_of(whitespace, position);
        if (start == std::string_view::npos) break;
        auto end = line.find_first_of(whitespace, start);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(start, end - start));
        position = end;
    }
    return out;
}

// A whole token as an unsigned decimal number; nothing on any other character or on overflow.
std::optional<uint64_t> unsignedNumber(std::string_view token) {
    uint64_t value = 0;
    if (token.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
}

std::optional<int64_t> signedNumber(std::string_view token) {
    int64_t value = 0;
    if (token.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
}

std::optional<double> decimalNumber(std::string_view token) {
    double value = 0;
    if (token.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<uint64_t> multiply(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

// Large unsigned counts go into property maps as integers while they fit, as decimal text beyond.
plist::Value countValue(uint64_t count) {
    if (count <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return plist::Value(static_cast<int64_t>(count));
    return plist::Value(std::to_string(count));
}

}  // namespace

std::optional<CPUTicks> parseProcessorTicks(std::string_view procStat) {
    std::optional<CPUTicks> result;
    forEachLine(procStat, [&](std::string_view line) {
        if (result) return;
        const auto parts = fields(line);
        if (parts.empty() || parts[0] != "cpu") return;
        // user nice system idle [iowait irq softirq steal guest guest_nice]; guest time is already
        // part of user time, so it is not added again.
        std::vector<uint64_t> values;
        for (size_t i = 1; i < parts.size() && i <= 8; ++i) {
            const auto value = unsignedNumber(parts[i]);
            if (!value) return;
            values.push_back(*value);
        }
        if (values.size() < 4) return;
        auto at = [&](size_t i) -> uint64_t { return i < values.size() ? values[i] : 0; };
        // The sums wrap like the 32-bit counters they stand for; only differences are ever used.
        CPUTicks ticks;
        ticks.user = static_cast<uint32_t>(at(0));
        ticks.nice = static_cast<uint32_t>(at(1));
        ticks.system = static_cast<uint32_t>(at(2) + at(5) + at(6) + at(7));
        ticks.idle = static_cast<uint32_t>(at(3) + at(4));
        result = ticks;
    });
    return result;
}

std::optional<int64_t> parseBootTime(std::string_view procStat) {
    std::optional<int64_t> result;
    forEachLine(procStat, [&](std::string_view line) {
        if (result) return;
        const auto parts = fields(line);
        if (parts.size() != 2 || parts[0] != "btime") return;
        result = signedNumber(parts[1]);
    });
    return result;
}

std::optional<MemoryInfo> parseMemoryInfo(std::string_view meminfo) {
    std::optional<uint64_t> total;
    std::optional<uint64_t> available;
    forEachLine(meminfo, [&](std::string_view line) {
        const auto parts = fields(line);
        if (parts.size() != 3 || parts[2] != "kB") return;
        std::optional<uint64_t>* target = nullptr;
        if (parts[0] == "MemTotal:") target = &total;
        else if (parts[0] == "MemAvailable:") target = &available;
        if (target == nullptr || target->has_value()) return;
        if (const auto kilobytes = unsignedNumber(parts[1])) *target = multiply(*kilobytes, 1024);
    });
    if (!total) return std::nullopt;
    return MemoryInfo{*total, available};
}

std::optional<VMStatistics> vmStatistics(const MemoryInfo& info, int64_t pageSize) {
    if (!info.availableBytes || pageSize <= 0) return std::nullopt;
    const uint64_t used = info.totalBytes - std::min(*info.availableBytes, info.totalBytes);
    VMStatistics statistics;
    statistics.pageSize = pageSize;
    statistics.internalPages = used / static_cast<uint64_t>(pageSize);
    return statistics;
}

std::optional<int> parseMemoryPressure(std::string_view pressure) {
    std::optional<double> some;
    std::optional<double> full;
    forEachLine(pressure, [&](std::string_view line) {
        const auto parts = fields(line);
        if (parts.size() < 2) return;
        std::optional<double>* target = parts[0] == "some" ? &some : parts[0] == "full" ? &full : nullptr;
        if (target == nullptr || target->has_value()) return;
        for (size_t i = 1; i < parts.size(); ++i) {
            constexpr std::string_view key = "avg10=";
            if (parts[i].substr(0, key.size()) == key) {
                *target = decimalNumber(parts[i].substr(key.size()));
                return;
            }
        }
    });
    if (!some) return std::nullopt;
    // Stall percentages over the last ten seconds. Full stalls (every runnable task waiting for
    // memory at once) are the kernel's sign of thrashing; partial stalls are the early warning.
    if (full && *full >= 10.0) return MemoryPressureLevel::critical;
    if (*some >= 10.0) return MemoryPressureLevel::warning;
    return MemoryPressureLevel::normal;
}

std::vector<DiskCounters> parseDiskStats(std::string_view diskstats) {
    std::vector<DiskCounters> disks;
    forEachLine(diskstats, [&](std::string_view line) {
        // major minor name reads merged sectorsRead msRead writes merged sectorsWritten ...
        const auto parts = fields(line);
        if (parts.size() < 10) return;
        if (!unsignedNumber(parts[0]) || !unsignedNumber(parts[1])) return;
        const auto read = unsignedNumber(parts[5]);
        const auto written = unsignedNumber(parts[9]);
        if (!read || !written) return;
        disks.push_back(DiskCounters{std::string(parts[2]), *read, *written});
    });
    return disks;
}

std::vector<plist::Dictionary> blockStorageStatistics(const std::vector<DiskCounters>& disks,
                                                      const std::set<std::string>& wholeDisks) {
    std::vector<plist::Dictionary> statistics;
    for (const auto& disk : disks) {
        if (wholeDisks.count(disk.name) == 0) continue;
        const auto read = multiply(disk.sectorsRead, 512);
        const auto written = multiply(disk.sectorsWritten, 512);
        if (!read || !written) continue;  // not a count a real disk can reach
        statistics.push_back(plist::Dictionary{{"Bytes (Read)", countValue(*read)},
                                               {"Bytes (Written)", countValue(*written)}});
    }
    return statistics;
}

std::optional<InterfaceCounters> parseNetworkDevices(std::string_view netdev) {
    InterfaceCounters counters;
    bool any = false;
    forEachLine(netdev, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;  // the two heading lines
        const auto name = trim(line.substr(0, colon));
        if (name.empty() || name.find_first_of(whitespace) != std::string_view::npos) return;
        const auto parts = fields(line.substr(colon + 1));
        if (parts.size() < 9) return;
        const auto received = unsignedNumber(parts[0]);
        const auto sent = unsignedNumber(parts[8]);
        if (!received || !sent) return;
        counters.received[std::string(name)] = *received;
        counters.sent[std::string(name)] = *sent;
        any = true;
    });
    if (!any) return std::nullopt;
    return counters;
}

PowerSupply parsePowerSupply(std::string_view uevent) {
    PowerSupply supply;
    forEachLine(uevent, [&](std::string_view line) {
        constexpr std::string_view prefix = "POWER_SUPPLY_";
        line = trim(line);
        if (line.substr(0, prefix.size()) != prefix) return;
        line.remove_prefix(prefix.size());
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) return;
        supply[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    });
    return supply;
}

namespace {

std::string value(const PowerSupply& supply, const std::string& key) {
    const auto found = supply.find(key);
    return found == supply.end() ? std::string() : found->second;
}

std::optional<int64_t> integer(const PowerSupply& supply, const std::string& key) {
    const auto found = supply.find(key);
    if (found == supply.end()) return std::nullopt;
    return parseInteger(found->second);
}

// A battery that powers the machine itself, not a peripheral's (those say SCOPE=Device).
bool isSystemBattery(const PowerSupply& supply) {
    return value(supply, "TYPE") == "Battery" && value(supply, "SCOPE") != "Device";
}

}  // namespace

std::vector<std::optional<plist::Dictionary>> powerSourceDescriptions(const std::vector<PowerSupply>& supplies) {
    bool adapterOnline = false;
    for (const auto& supply : supplies) {
        const auto type = value(supply, "TYPE");
        if (type != "Battery" && type != "UPS" && integer(supply, "ONLINE").value_or(0) > 0) adapterOnline = true;
    }
    std::vector<std::optional<plist::Dictionary>> sources;
    for (const auto& supply : supplies) {
        const auto type = value(supply, "TYPE");
        if (!isSystemBattery(supply) && type != "UPS") continue;
        plist::Dictionary description;
        description["Type"] = type == "UPS" ? "UPS" : "InternalBattery";
        // The charge in percent when the driver says it, else the present and full charge (or
        // energy) as they are: current ÷ max × 100 gives the same percentage.
        if (const auto capacity = integer(supply, "CAPACITY")) {
            description["Current Capacity"] = *capacity;
            description["Max Capacity"] = int64_t{100};
        } else if (const auto now = integer(supply, "CHARGE_NOW"), full = integer(supply, "CHARGE_FULL"); now && full) {
            description["Current Capacity"] = *now;
            description["Max Capacity"] = *full;
        } else if (const auto now = integer(supply, "ENERGY_NOW"), full = integer(supply, "ENERGY_FULL"); now && full) {
            description["Current Capacity"] = *now;
            description["Max Capacity"] = *full;
        }
        const auto status = value(supply, "STATUS");
        description["Is Charging"] = status == "Charging";
        description["Is Charged"] = status == "Full";
        // "Not charging" is what a battery held below full on an adapter reports.
        const bool onAdapter = adapterOnline || status == "Charging" || status == "Full" || status == "Not charging";
        description["Power Source State"] = onAdapter ? "AC Power" : "Battery Power";
        sources.emplace_back(std::move(description));
    }
    return sources;
}

std::optional<plist::Dictionary> smartBatteryProperties(const std::vector<PowerSupply>& supplies) {
    const auto battery = std::find_if(supplies.begin(), supplies.end(), isSystemBattery);
    if (battery == supplies.end()) return std::nullopt;
    const PowerSupply& supply = *battery;
    plist::Dictionary properties;
    if (const auto cycles = integer(supply, "CYCLE_COUNT")) properties["CycleCount"] = *cycles;
    // Design and present full capacity in one unit family: charge (µAh) when the driver gives the
    // design charge, else energy (µWh). Milli-units like the smart battery's own figures.
    const std::string family = integer(supply, "CHARGE_FULL_DESIGN") ? "CHARGE" : "ENERGY";
    if (const auto design = integer(supply, family + "_FULL_DESIGN")) properties["DesignCapacity"] = *design / 1000.0;
    if (const auto full = integer(supply, family + "_FULL")) properties["AppleRawMaxCapacity"] = *full / 1000.0;
    // Tenths of a degree here, hundredths in the smart battery's vocabulary.
    if (const auto temperature = integer(supply, "TEMP"); temperature && *temperature > -100000 && *temperature < 100000)
        properties["Temperature"] = *temperature * 10;
    const bool discharging = value(supply, "STATUS") == "Discharging";
    if (const auto voltage = integer(supply, "VOLTAGE_NOW")) properties["Voltage"] = *voltage / 1000.0;
    // Drivers disagree on the sign of the current; the status does not. Negative means draining, as
    // the smart battery reports it.
    if (const auto current = integer(supply, "CURRENT_NOW"); current && *current != std::numeric_limits<int64_t>::min()) {
        const int64_t milliamperes = std::abs(*current) / 1000;
        properties["Amperage"] = discharging ? -milliamperes : milliamperes;
    }
    // Power leaving the battery is positive, power going in negative.
    if (const auto power = integer(supply, "POWER_NOW"); power && *power != std::numeric_limits<int64_t>::min()) {
        const int64_t milliwatts = std::abs(*power) / 1000;
        properties["BatteryPower"] = discharging ? milliwatts : -milliwatts;
    }
    return properties;
}

std::optional<int64_t> parseInteger(std::string_view text) {
    return signedNumber(trim(text));
}

std::vector<std::string> dieSensors(std::string_view chipName, const std::vector<TemperatureSensor>& sensors) {
    static const std::set<std::string_view> processorChips = {"coretemp", "k10temp", "zenpower", "cpu_thermal"};
    if (processorChips.count(trim(chipName)) == 0) return {};
    std::vector<std::string> perDie;
    std::vector<std::string> all;
    for (const auto& sensor : sensors) {
        const std::string_view label = trim(sensor.label);
        if (label.substr(0, 5) == "Core " || label == "Tdie" || label.substr(0, 4) == "Tccd") perDie.push_back(sensor.input);
        all.push_back(sensor.input);
    }
    return perDie.empty() ? all : perDie;
}

std::optional<std::string> powerReport(const std::vector<FanReading>& fans) {
    std::string report;
    for (const auto& fan : fans) {
        if (fan.rpm < 0) continue;
        std::string chip = fan.chip;
        // A colon would end the label early for the reader of this report.
        std::replace(chip.begin(), chip.end(), ':', '_');
        std::replace(chip.begin(), chip.end(), '\n', ' ');
        report += chip + " Fan " + std::to_string(fan.index) + " Speed: " + std::to_string(fan.rpm) + " rpm\n";
    }
    if (report.empty()) return std::nullopt;
    return report;
}

namespace {

std::string vendorName(const std::string& vendorID) {
    if (vendorID == "0x1002") return "AMD";
    if (vendorID == "0x10de") return "NVIDIA";
    if (vendorID == "0x8086") return "Intel";
    return {};
}

std::string sizeText(uint64_t bytes) {
    constexpr uint64_t mebibyte = 1024 * 1024;
    constexpr uint64_t gibibyte = mebibyte * 1024;
    if (bytes >= gibibyte && bytes % gibibyte == 0) return std::to_string(bytes / gibibyte) + " GB";
    return std::to_string(bytes / mebibyte) + " MB";
}

}  // namespace

std::optional<std::string> displaysReport(const std::vector<GraphicsCard>& cards) {
    if (cards.empty()) return std::nullopt;
    auto list = nlohmann::json::array();
    for (const auto& card : cards) {
        const std::string vendor = vendorName(card.vendorID);
        std::string name = !vendor.empty() ? vendor : !card.driver.empty() ? card.driver : card.card;
        if (!card.deviceID.empty()) name += (name.empty() ? "" : " ") + card.deviceID;
        if (name.empty()) name = "Graphics";
        nlohmann::json entry = {{"_name", name}};
        if (card.vramBytes && *card.vramBytes > 0) entry["spdisplays_vram"] = sizeText(*card.vramBytes);
        if (!card.vendorID.empty())
            entry["spdisplays_vendor"] = vendor.empty() ? card.vendorID : vendor + " (" + card.vendorID + ")";
        list.push_back(std::move(entry));
    }
    // Sysfs text is not promised to be UTF-8; replace anything that is not rather than fail.
    return nlohmann::json{{"SPDisplaysDataType", list}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantrel::MetricText
