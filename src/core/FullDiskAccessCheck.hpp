#pragma once
// Whether this process holds the full-disk-access privilege: a probe file that only such a process
// can read is readable. On a system without such a privilege (Linux) nothing is closed behind it,
// so the answer is that it is granted; unreadable places are then reported with their real reason
// (permission, missing, unavailable) in the scan's coverage.

#include <string>
#include <vector>

namespace vantrel::FullDiskAccessCheck {

inline constexpr const char* systemProbePath = "/Library/Application Support/com.apple.TCC/TCC.db";
inline constexpr const char* homeProbeSuffix = "/Library/Safari/CloudTabs.db";
inline constexpr const char* settingsAddress =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// The system probe file, then the current user's home followed by homeProbeSuffix.
std::vector<std::string> probePaths();
// True on a system without the gate; otherwise probe(probePaths()).
bool probe();
// True when a probe file, tried in order, exists and can be opened for reading.
bool probe(const std::vector<std::string>& paths);
// Opens the privacy settings pane for full-disk access. There is no such pane on Linux: nothing is
// opened and the answer is false.
bool openSystemSettings();

}  // namespace vantrel::FullDiskAccessCheck
