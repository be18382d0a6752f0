#pragma once
// Whether this process holds the full-disk-access privilege: a probe file that only such a process
// can read is readable. On a system without the privilege (Linux) neither probe file exists and
// the answer is false.

#include <string>
#include <vector>

namespace vantrel::FullDiskAccessCheck {

inline constexpr const char* systemProbePath = "/Library/Application Support/com.apple.TCC/TCC.db";
inline constexpr const char* homeProbeSuffix = "/Library/Safari/CloudTabs.db";
inline constexpr const char* settingsAddress =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// The system probe file, then the current user's home followed by homeProbeSuffix.
std::vector<std::string> probePaths();
// True when the first probe file that exists can be opened for reading.
bool probe();
bool probe(const std::vector<std::string>& paths);
// Opens the privacy settings pane for full-disk access. There is no such pane on Linux: nothing is
// opened and the answer is false.
bool openSystemSettings();

}  // namespace vantrel::FullDiskAccessCheck
