/*
 * Builds a ThermalStatus from two sources: fan figures parsed from the power report text, and
 * battery temperature and power figures read from the smart battery's properties on every call.
 * `collect` keeps the report and its timestamp in the caller's ThermalSampleBox, and asks for a
 * new one only when the cache is empty, unstamped, stamped in the future, or at least fanCacheTTL
 * seconds old. It takes the battery figures from `status`, then writes the fan fields over them
 * and zeroes cpuTemp. Battery power comes from telemetry when plausible, otherwise from voltage
 * times current.
 */
#include "features/status/ThermalMonitor.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "features/status/SmartBattery.hpp"

namespace vantrel::ThermalMonitor {

ThermalStatus collect(ThermalSampleBox& box, double now, const MetricSources& sources) {
    // A report stamped later than now (the clock was set back) counts as expired.
    if (box.cachedPower.empty() || !box.lastAt || *box.lastAt > now || now - *box.lastAt >= fanCacheTTL) {
        // A failed or empty report keeps the previous one, and the next collection tries again.
        if (auto report = sources.powerReport(); report && !report->empty()) {
            box.cachedPower = std::move(*report);
            box.lastAt = now;
        }
    }
    // Both fan figures are zero only when no report was ever obtained; otherwise the cached text
    // is parsed again on every call, refreshed or not.
    const auto [speed, count] = box.cachedPower.empty() ? std::pair<int64_t, int64_t>{0, 0} : parseFanSpeed(box.cachedPower);

    ThermalStatus thermal;
    // Without battery properties the status stays default-constructed, so only the fan fields get
    // values.
    if (const auto properties = SmartBattery::properties(sources)) thermal = status(*properties);
    thermal.cpuTemp = 0;
    thermal.fanSpeed = speed;
    thermal.fanCount = count;
    return thermal;
}

// Reads line by line, and a final line without a newline is still read. Example: "Fan 0 Speed: 0"
// then "Fan 1 Speed: 1,500 rpm" yields (1500, 2): a stopped fan is counted but never chosen as the
// speed.
std::pair<int64_t, int64_t> parseFanSpeed(std::string_view text) {
    int64_t speed = 0;
    int64_t count = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) continue;

        // The lowercased copy is used only to match "fan" and "speed" in any case; the colon and
        // the value are taken from the original line.
        std::string lower(line);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto colon = line.find(':');
        if (lower.find("fan") == std::string::npos || lower.find("speed") == std::string::npos ||
            colon == std::string_view::npos)
            continue;
        std::string_view value = line.substr(colon + 1);
        constexpr std::string_view blanks = " \t\r\n\f\v";
        const auto start = value.find_first_not_of(blanks);
        value = start == std::string_view::npos ? std::string_view() : value.substr(start);
        // Only a space ends the value. Example: " 1,200 rpm" is trimmed to "1,200 rpm", cut to
        // "1,200", and reduced to the digits "1200".
        value = value.substr(0, value.find(' '));
        // "1,200" reads as 1200: only the digits count.
        std::string digits;
        for (const char c : value)
            if (c >= '0' && c <= '9') digits += c;
        int64_t parsed = 0;
        const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        // A value with no digits, or with more digits than int64_t holds (from_chars reports out
        // of range), is skipped and not counted.
        if (digits.empty() || error != std::errc() || last != digits.data() + digits.size()) continue;
        ++count;
        if (speed == 0) speed = parsed;
    }
    return {speed, count};
}

namespace {

const plist::Value* member(const plist::Dictionary& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

ThermalStatus status(const plist::Dictionary& properties) {
    using SmartBattery::doubleValue;
    using SmartBattery::signedValue;
    // The static empty map stands in for missing or non-dictionary telemetry, so every telemetry
    // lookup below runs unchanged and finds nothing.
    static const plist::Dictionary empty;
    const plist::Dictionary* telemetry = &empty;
    if (const auto* value = member(properties, "PowerTelemetryData"))
        if (const auto* map = value->asDictionary()) telemetry = map;

    ThermalStatus thermal;

    // Hundredths of a degree, or whole degrees from batteries that report them so.
    if (const auto t = doubleValue(member(properties, "Temperature")); t && *t > 0) thermal.batteryTemp = *t < 1000 ? *t : *t / 100;

    if (const auto* adapter = member(properties, "AdapterDetails"))
        if (const auto* details = adapter->asDictionary())
            if (const auto watts = doubleValue(member(*details, "Watts")); watts && *watts > 0) thermal.adapterPower = *watts;

    // Milliwatts; figures outside a plausible range are sensor noise.
    const auto systemIn = doubleValue(member(*telemetry, "SystemPowerIn"));
    // Example: 12345 mW becomes 12.345 W. A reading of exactly 0 fails the last test and falls
    // through to SystemPower, first in telemetry, then at the top level.
    if (systemIn && *systemIn >= 0 && *systemIn < 1'000'000 && *systemIn / 1000 != 0) {
        thermal.systemPower = *systemIn / 1000;
    } else {
        auto system = doubleValue(member(*telemetry, "SystemPower"));
        if (!system) system = doubleValue(member(properties, "SystemPower"));
        if (system && *system >= 0 && *system < 1'000'000) thermal.systemPower = *system / 1000;
    }

    auto battery = signedValue(member(*telemetry, "BatteryPower"));
    if (!battery) battery = signedValue(member(properties, "BatteryPower"));
    // The plausible range is under 200 W either way; a zero reading falls back to voltage and
    // current.
    if (battery && std::abs(*battery) < 200'000 && *battery / 1000 != 0) {
        thermal.batteryPower = *battery / 1000;
    } else {
        // Millivolts × milliamperes; the current is negative while the battery drains, and the
        // battery's power is reported positive then.
        auto voltage = doubleValue(member(properties, "AppleRawBatteryVoltage"));
        if (!voltage) voltage = doubleValue(member(properties, "Voltage"));
        auto current = signedValue(member(properties, "InstantAmperage"));
        // An InstantAmperage of zero counts as missing, so Amperage is tried instead.
        if (!current || *current == 0) current = signedValue(member(properties, "Amperage"));
        const double volts = voltage.value_or(0);
        if (current && volts > 0 && *current != 0) {
            // Example: 12000 mV and -1500 mA give 12000 × -1500 / -1,000,000 = 18 W, positive
            // while draining.
            const double power = volts * *current / -1'000'000;
            if (std::abs(power) < 200) thermal.batteryPower = power;
        }
    }
    return thermal;
}

}  // namespace vantrel::ThermalMonitor
