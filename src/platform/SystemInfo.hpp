#pragma once
// Facts about the installation for the support report: the system's version numbers, the hardware
// model, and whether the user belongs to the administrators.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::SystemInfo {

struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
};
// The operating system's version. On Linux that is the kernel release ("6.1.0-18-amd64" → 6.1.0),
// the closest counterpart of a system version number; zeros when it cannot be read.
Version operatingSystemVersion();
// The leading "major.minor.patch" numbers of a release text; missing numbers are 0.
Version parseVersion(std::string_view release);

// The distribution's name and version as os-release states them: PRETTY_NAME, else NAME and
// VERSION (or VERSION_ID); absent when neither is there. `text` is os-release content (shell-style
// KEY=VALUE lines, values optionally quoted with the shell's escapes).
std::optional<std::string> distributionName(std::string_view osReleaseText);
// The same read from `path`; by default /etc/os-release, then /usr/lib/os-release where the first
// is missing, as the os-release convention prescribes. Absent when no file can be read.
std::optional<std::string> distribution(const std::optional<std::string>& path = std::nullopt);

// The machine's model name; absent when the system does not say (many virtual machines). On Linux
// the firmware's product name.
std::optional<std::string> hardwareModel();

// Whether the current user may administer the machine. Linux has no fixed administrators' group
// number; membership of a group named "sudo", "wheel" or "admin" is the counterpart.
bool isAdministrator();
bool isAdministrator(const std::vector<std::string>& groupNames);

}  // namespace vantrel::SystemInfo
