#pragma once
// The running processes of this computer, as far as the scanners need them: the short name of
// every process, and the bundle identifiers of running applications.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::ProcessList {

// The longest short name kept for a process; longer names are cut here.
inline constexpr std::size_t maximumNameLength = 256;

// The ids of all running processes, in the order the system lists them. Absent when the list cannot be
// read at all; an empty list never comes back (a readable process table always holds this process).
std::optional<std::vector<int>> processIDs();
// The short name of one process (invalid UTF-8 repaired), absent when the process has gone or its
// name cannot be read.
std::optional<std::string> processName(int pid);

// The physical memory footprint of one process in bytes. Linux keeps no separate footprint figure;
// its closest reading is the resident set (resident pages of /proc/[pid]/statm times the page size).
// Absent when the process has ended meanwhile or its figures cannot be read.
std::optional<int64_t> physicalFootprint(int pid);
std::optional<int64_t> physicalFootprint(const std::string& root, int pid);
// The resident bytes from the text of a statm file (second field, in pages); absent for text that
// does not have that shape.
std::optional<int64_t> parseResidentBytes(std::string_view statm, int64_t pageSize);

// The bundle identifiers of running applications. Linux has no application bundles, so nobody
// running here carries one: the set is always empty.
std::set<std::string> runningApplicationBundleIDs();

// What identifies running applications on Linux, which has no bundle identifiers: the short name of
// every process (a browser runs as "firefox" or "chrome"), and the application ID of every running
// flatpak sandbox ("org.mozilla.firefox"). A process whose details cannot be read adds nothing.
std::set<std::string> runningApplicationIdentities();
std::set<std::string> runningApplicationIdentities(const std::string& root);
// The flatpak application ID of a process that runs in a flatpak sandbox: the sandbox's own
// description (/.flatpak-info inside the process's root), else the name of the scope its control
// group lives in. Absent for a process outside any sandbox or one that has ended.
std::optional<std::string> flatpakApplicationID(const std::string& root, int pid);
// The "name" of the [Application] group of a sandbox description; absent when there is none or it is
// not an application ID.
std::optional<std::string> parseFlatpakInfoName(std::string_view text);
// The application ID in a control-group file whose path ends in a scope "app-flatpak-ID-NUMBER.scope";
// absent otherwise.
std::optional<std::string> parseFlatpakControlGroup(std::string_view text);
// Whether `text` has the shape of an application ID: at least two dot-separated elements of ASCII
// letters, digits, "_" and "-", none empty, the first not starting with a digit, 255 bytes at most.
bool isApplicationID(std::string_view text);

// The same readings over another process-table root (tests build one in a temporary folder).
std::optional<std::vector<int>> processIDs(const std::string& root);
std::optional<std::string> processName(const std::string& root, int pid);

// Text parsing, separated from reading so it can be exercised directly.
// A process-table entry name that is a positive process id in plain decimal, else absent.
std::optional<int> parseProcessID(std::string_view entryName);
// A process's name from the text of its name file: one trailing newline dropped, cut to
// `maximumNameLength` bytes, invalid UTF-8 replaced by U+FFFD. Absent for an empty name.
std::optional<std::string> parseProcessName(std::string_view text);

}  // namespace vantrel::ProcessList
