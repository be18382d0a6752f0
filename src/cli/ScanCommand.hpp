#pragma once
// `vantrel-cli scan`: what the Clean area could reclaim, section by section, as text or JSON.
// Only measures; no plan it builds is ever executed.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/SafeFileDeleter.hpp"
#include "features/clean/CleanScanner.hpp"

namespace vantrel::cli {

struct ScanSection {
    std::string id;    // "userAppCache", …
    std::string name;  // "User App Cache", …
    int64_t items = 0;           // removable items of the section's plan
    int64_t protectedItems = 0;  // items the plan held back as protected
    int64_t bytes = 0;           // the plan's reclaimable total
};

struct ScanReport {
    std::chrono::system_clock::time_point generatedAt;
    std::string host;
    int64_t totalBytes = 0;
    int64_t totalItems = 0;
    bool fullDiskAccess = false;
    std::vector<ScanSection> sections;  // all seven, in section order

    // One section per Clean section in order; a section missing from `plans` (the scan stopped
    // before it) reports an empty plan. Totals count items, not protected items.
    static ScanReport make(const std::map<CleanScanner::Section, SafeFileDeleter::Plan>& plans,
                           std::chrono::system_clock::time_point generatedAt, std::string host, bool fullDiskAccess);

    nlohmann::json json() const;
    // The text output, every line ending in "\n".
    std::string text() const;
};

// The 26-character name column of the text output: padded with spaces, a longer name cut.
std::string sectionNameColumn(const std::string& name);
// The computer's user-visible name, else its network host name; never empty.
std::string scanHostName();

}  // namespace vantrel::cli
