// The `scan` command.
#include "cli/ScanCommand.hpp"

#include <limits>
#include <ostream>

#include "cli/Cli.hpp"
#include "core/ByteSizeFormatter.hpp"
#include "core/FullDiskAccessCheck.hpp"
#include "core/ManagedPolicy.hpp"
#include "core/ScanCoverage.hpp"
#include "platform/Paths.hpp"

namespace vantrel::cli {

namespace {

// Counted in characters, not bytes.
constexpr std::size_t nameColumnWidth = 26;

// Counts never wrap around: a sum past the 64-bit range stays at the largest value.
int64_t saturatingAdd(int64_t a, int64_t b) {
    // The bound is tested before adding because signed overflow is undefined. With a = max − 5 and
    // b = 10, max − b is less than a, so the result is max.
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
    if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
    return a + b;
}

}  // namespace

// Each character's byte length comes from its lead byte: ≥0xF0 gives 4, ≥0xE0 gives 3, ≥0xC0 gives
// 2, and anything else gives 1, which includes a stray continuation byte. "User App Cache" is 14
// characters, so 12 spaces follow it.
std::string sectionNameColumn(const std::string& name) {
    // Characters, not bytes: a UTF-8 sequence is never split and counts as one.
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size() && characters < nameColumnWidth;) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(name[i]);
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        // If a sequence is cut short at the end of the string, `append` copies only the bytes that
        // remain.
        out.append(name, i, length);
        i += length;
        ++characters;
    }
    // The loop stops at 26 characters, so this subtraction cannot go below zero. A name that is
    // cut gets no padding.
    out.append(nameColumnWidth - characters, ' ');
    return out;
}

std::string scanHostName() {
    std::string host = Paths::hostName();
    if (host.empty()) host = Paths::networkHostName();
    return host.empty() ? "localhost" : host;
}

// The loop runs over `allSections` rather than the map, so the order and number of sections always
// come from CleanScanner.
ScanReport ScanReport::make(const std::map<CleanScanner::Section, SafeFileDeleter::Plan>& plans,
                            std::chrono::system_clock::time_point generatedAt, std::string host, bool fullDiskAccess) {
    ScanReport report;
    report.generatedAt = generatedAt;
    report.host = std::move(host);
    report.fullDiskAccess = fullDiskAccess;
    // A single empty plan, shared by reference by every section missing from the map.
    const auto empty = SafeFileDeleter::Plan::empty();
    for (const auto section : CleanScanner::allSections) {
        const auto found = plans.find(section);
        const SafeFileDeleter::Plan& plan = found != plans.end() ? found->second : empty;
        ScanSection entry;
        entry.id = CleanScanner::id(section);
        entry.name = CleanScanner::displayName(section);
        entry.items = static_cast<int64_t>(plan.items.size());
        entry.protectedItems = static_cast<int64_t>(plan.protectedItems.size());
        entry.bytes = plan.totalReclaimable;
        // Only the byte total saturates; `totalItems` uses a plain add of container sizes.
        report.totalBytes = saturatingAdd(report.totalBytes, entry.bytes);
        report.totalItems += entry.items;
        report.sections.push_back(std::move(entry));
    }
    return report;
}

nlohmann::json ScanReport::json() const {
    auto sectionList = nlohmann::json::array();
    for (const auto& section : sections) {
        sectionList.push_back({
            {"id", section.id},
            {"name", section.name},
            {"items", section.items},
            {"protectedItems", section.protectedItems},
            {"bytes", section.bytes},
        });
    }
    return {
        {"generatedAt", isoDate(generatedAt)},
        {"host", host},
        {"totalBytes", totalBytes},
        {"totalItems", totalItems},
        {"fullDiskAccess", fullDiskAccess},
        {"sections", sectionList},
    };
}

std::string ScanReport::text() const {
    std::string out = "Reclaimable: " + ByteSizeFormatter::format(totalBytes) + " in " + std::to_string(totalItems) +
                      " items\n";
    for (const auto& section : sections) {
        // Zero-item sections are hidden from the text but still counted in the header totals and
        // listed in the JSON.
        if (section.items <= 0) continue;
        // "items" even for one: the line is a column of figures, not a sentence.
        out += "  " + sectionNameColumn(section.name) + " " + ByteSizeFormatter::format(section.bytes) + "  (" +
               std::to_string(section.items) + " items)\n";
    }
    if (!fullDiskAccess)
        out += "Note: this terminal doesn't have Full Disk Access, so some locations were not readable.\n";
    return out;
}

// The policy check runs before any scanning takes place.
void runScan(Context& context) {
    if (ManagedPolicy::shared().isFeatureDisabled("clean")) fail(context, "Clean is disabled by your organisation.", 3);

    // The current user's home, with live detection of running applications and build tools. No coverage
    // recorder: unreadable places only make sections smaller, and the access note below says why.
    const auto plans = CleanScanner::scanAll(SafeFileDeleter::shared(), std::nullopt);
    // The timestamp is taken after `scanAll` returns, so it marks when the scan finished.
    const auto report =
        ScanReport::make(plans, std::chrono::system_clock::now(), scanHostName(), FullDiskAccessCheck::probe());

    if (context.json) {
        emit(context, report.json());
        return;
    }
    const std::string text = report.text();
    context.out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace vantrel::cli
