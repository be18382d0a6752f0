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
    // The distribution's name and version (Linux, from os-release); when it gives a value the
    // "macOS" row shows it beside the kernel's version ("Debian GNU/Linux 12 (bookworm), kernel 6.1.0").
    std::function<std::optional<std::string>()> distribution;
    std::function<std::string()> hardwareModel;   // "unknown" when it cannot be read
    std::function<int64_t()> processorCount;
    std::function<int64_t()> physicalMemory;
    std::function<bool()> isAdministrator;
    std::function<bool()> launchAtLogin;
    std::function<bool()> fullDiskAccess;
    std::function<std::vector<std::string>()> deniedFolders;
    // Whether the system keeps Local Network privacy records. When it answers false (a Linux
    // desktop) the "Access" section says so in a row "Local Network privacy"; unset or true, the row
    // is not there.
    std::function<bool()> keepsLocalNetworkRecords;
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
