#pragma once
// A plain-text report for support requests: versions, machine, access, storage, the settings that
// change behaviour, the administrator policy in force and the state of the operation log. It only
// reads; nothing it does changes a setting or a file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ManagedPolicy.hpp"
#include "features/analyze/DiskScanner.hpp"
#include "platform/PreferenceStore.hpp"

namespace vantrel {

class OperationLog;

namespace DiagnosticsReport {

// Everything the report reads. `systemSources()` gives the machine's own.
struct Sources {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<ManagedPolicy()> policy;
    std::function<OperationLog&()> log;
    std::function<std::string()> systemVersion;  // "major.minor.patch"
    std::function<std::string()> hardwareModel;   // "unknown" when it cannot be read
    std::function<int64_t()> processorCount;
    std::function<int64_t()> physicalMemory;
    std::function<bool()> isAdministrator;
    std::function<bool()> launchAtLogin;
    std::function<bool()> fullDiskAccess;
    std::function<std::vector<std::string>()> deniedFolders;
    // The disk scanner's figures, so the report and the storage overview never disagree.
    std::function<std::optional<DiskScanner::VolumeInfo>()> startupVolume;
    std::function<int64_t()> exclusionCount;
    std::function<std::shared_ptr<PreferenceStore>()> store;
};
Sources systemSources();

std::string generate(const std::string& appVersion, const std::string& build);
std::string generate(const std::string& appVersion, const std::string& build, const Sources& sources);

}  // namespace DiagnosticsReport
}  // namespace vantrel
