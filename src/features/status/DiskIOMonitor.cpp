/*
 * Turns the storage devices' cumulative byte counts into read and write rates by comparing them
 * with the previous sample kept in a DiskIOSampleBox. readCumulativeBytes sums every device
 * through uint64, and collect passes that sum, the stored one and the time between them to
 * diskIORates, then stores the new sample.
 */
#include "features/status/DiskIOMonitor.hpp"

#include <charconv>

namespace vantrel::DiskIOMonitor {

// Example: 10,485,760 more bytes read over 2 s give 10,485,760 / 1,048,576 / 2 = 5 MB/s.
DiskIOStatus diskIORates(uint64_t currentRead, uint64_t currentWrite, uint64_t previousRead, uint64_t previousWrite,
                         double elapsed) {
    DiskIOStatus rates;
    // The negated test also turns away a NaN elapsed time.
    if (!(elapsed > 0)) return rates;
    // A counter that went backwards (a device removed, counters reset) gives no rate rather than a
    // wrapped, enormous one.
    if (currentRead >= previousRead) rates.readRate = static_cast<double>(currentRead - previousRead) / megabyte / elapsed;
    if (currentWrite >= previousWrite)
        rates.writeRate = static_cast<double>(currentWrite - previousWrite) / megabyte / elapsed;
    return rates;
}

uint64_t uint64(const plist::Value* value) {
    if (value == nullptr) return 0;
    // Unsigned reading of the stored integer, as the device reports an unsigned count.
    if (const auto* integer = value->asInteger()) return static_cast<uint64_t>(*integer);
    if (const auto* real = value->asReal()) {
        // NaN and negative values fail the first test, and values of 2^64 or more cannot be
        // converted, so each gives 0; other reals lose their fraction.
        if (!(*real >= 0) || *real >= 18446744073709551616.0) return 0;
        return static_cast<uint64_t>(*real);
    }
    if (const auto* text = value->asString()) {
        uint64_t parsed = 0;
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), parsed);
        // The whole text must be digits, so "12abc", " 12", "+12" or a count above 2^64 − 1 all
        // give 0.
        if (text->empty() || error != std::errc() || end != text->data() + text->size()) return 0;
        return parsed;
    }
    return 0;
}

std::pair<uint64_t, uint64_t> readCumulativeBytes(const MetricSources& sources) {
    const auto devices = sources.blockStorageStatistics();
    if (!devices) return {0, 0};
    uint64_t read = 0;
    uint64_t written = 0;
    for (const auto& statistics : *devices) {
        const auto readValue = statistics.find("Bytes (Read)");
        const auto writtenValue = statistics.find("Bytes (Written)");
        // A device lacking either key adds 0 for that direction.
        read += uint64(readValue == statistics.end() ? nullptr : &readValue->second);
        written += uint64(writtenValue == statistics.end() ? nullptr : &writtenValue->second);
    }
    return {read, written};
}

DiskIOStatus collect(DiskIOSampleBox& box, double now, const MetricSources& sources) {
    const auto [read, written] = readCumulativeBytes(sources);
    DiskIOStatus rates;
    // Rates need an earlier sample stamped strictly before now, so the first call and a clock set
    // back both return zeros; the box is overwritten either way.
    if (box.prev && box.lastAt && *box.lastAt < now)
        rates = diskIORates(read, written, box.prev->first, box.prev->second, now - *box.lastAt);
    box.prev = std::pair{read, written};
    box.lastAt = now;
    return rates;
}

}  // namespace vantrel::DiskIOMonitor
