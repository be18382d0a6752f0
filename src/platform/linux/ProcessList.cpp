// Linux process table: every numeric folder of /proc is a process (threads live one level deeper,
// under task/, so they are not counted twice), and /proc/[pid]/comm holds its short name.
#include "platform/ProcessList.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>

#include "platform/UnicodeText.hpp"

namespace vantrel::ProcessList {

namespace {

constexpr const char* procRoot = "/proc";

// Reads at most `limit` bytes of a small file; absent on any error.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t n = ::read(fd, text.data() + filled, limit - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(filled);
    return text;
}

}  // namespace

std::optional<int> parseProcessID(std::string_view entryName) {
    if (entryName.empty() || entryName.size() > 10) return std::nullopt;
    for (const char c : entryName)
        if (c < '0' || c > '9') return std::nullopt;
    if (entryName.front() == '0') return std::nullopt;  // "0" and zero-padded names are not processes
    long long value = 0;
    const auto [end, ec] = std::from_chars(entryName.data(), entryName.data() + entryName.size(), value);
    if (ec != std::errc() || end != entryName.data() + entryName.size() || value <= 0 || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<std::string> parseProcessName(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.size() > maximumNameLength) text = text.substr(0, maximumNameLength);
    if (text.empty()) return std::nullopt;
    return UnicodeText::replacingInvalidUTF8(text);
}

std::optional<std::vector<int>> processIDs(const std::string& root) {
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<int> ids;
    bool failed = false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            failed = errno != 0;
            break;
        }
        if (auto pid = parseProcessID(entry->d_name)) ids.push_back(*pid);
    }
    ::closedir(dir);
    // A listing that broke off half-way, or a table without a single process (not even this one),
    // is not a reading of what runs.
    if (failed || ids.empty()) return std::nullopt;
    return ids;
}

std::optional<std::string> processName(const std::string& root, int pid) {
    if (pid <= 0) return std::nullopt;
    // comm is at most 16 bytes on Linux; read a little more than we keep so a longer text is still cut here.
    auto text = readSmallFile(root + "/" + std::to_string(pid) + "/comm", maximumNameLength + 1);
    if (!text) return std::nullopt;
    return parseProcessName(*text);
}

std::optional<int64_t> parseResidentBytes(std::string_view statm, int64_t pageSize) {
    if (pageSize <= 0) return std::nullopt;
    // "size resident shared text lib data dt": every field a page count.
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < statm.size() && statm[i] == ' ') ++i;
    };
    const auto field = [&]() -> std::optional<int64_t> {
        skipBlanks();
        const std::size_t start = i;
        while (i < statm.size() && statm[i] >= '0' && statm[i] <= '9') ++i;
        if (i == start || (i < statm.size() && statm[i] != ' ' && statm[i] != '\n')) return std::nullopt;
        int64_t value = 0;
        const auto [end, ec] = std::from_chars(statm.data() + start, statm.data() + i, value);
        if (ec != std::errc() || end != statm.data() + i) return std::nullopt;
        return value;
    };
    if (!field()) return std::nullopt;
    const auto resident = field();
    if (!resident || *resident > INT64_MAX / pageSize) return std::nullopt;
    return *resident * pageSize;
}

std::optional<int64_t> physicalFootprint(const std::string& root, int pid) {
    if (pid <= 0) return std::nullopt;
    auto text = readSmallFile(root + "/" + std::to_string(pid) + "/statm", 256);
    if (!text) return std::nullopt;
    static const int64_t pageSize = ::sysconf(_SC_PAGESIZE);
    return parseResidentBytes(*text, pageSize);
}

std::optional<int64_t> physicalFootprint(int pid) { return physicalFootprint(procRoot, pid); }

std::optional<std::vector<int>> processIDs() { return processIDs(procRoot); }

std::optional<std::string> processName(int pid) { return processName(procRoot, pid); }

bool isApplicationID(std::string_view text) {
    if (text.empty() || text.size() > 255 || (text.front() >= '0' && text.front() <= '9')) return false;
    std::size_t elements = 1;
    char previous = '.';
    for (const char c : text) {
        if (c == '.') {
            if (previous == '.') return false;
            ++elements;
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-')) {
            return false;
        }
        previous = c;
    }
    return previous != '.' && elements >= 2;
}

std::optional<std::string> parseFlatpakInfoName(std::string_view text) {
    // A key file: "[Group]" lines, then "key=value" lines; blanks around "=" are allowed.
    const auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
        return s;
    };
    bool inApplication = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inApplication = line == "[Application]";
            continue;
        }
        if (!inApplication) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || trim(line.substr(0, equals)) != "name") continue;
        const std::string_view value = trim(line.substr(equals + 1));
        if (isApplicationID(value)) return std::string(value);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> parseFlatpakControlGroup(std::string_view text) {
    constexpr std::string_view prefix = "app-flatpak-";
    constexpr std::string_view suffix = ".scope";
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // "hierarchy:controllers:/path/…/app-flatpak-ID-NUMBER.scope"
        const auto slash = line.rfind('/');
        if (slash == std::string_view::npos) continue;
        std::string_view scope = line.substr(slash + 1);
        if (scope.size() <= prefix.size() + suffix.size() || scope.substr(0, prefix.size()) != prefix ||
            scope.substr(scope.size() - suffix.size()) != suffix)
            continue;
        scope = scope.substr(prefix.size(), scope.size() - prefix.size() - suffix.size());
        const auto dash = scope.rfind('-');
        if (dash == std::string_view::npos || dash + 1 == scope.size()) continue;
        bool number = true;
        for (const char c : scope.substr(dash + 1)) number = number && c >= '0' && c <= '9';
        if (!number) continue;
        const std::string_view id = scope.substr(0, dash);
        if (isApplicationID(id)) return std::string(id);
    }
    return std::nullopt;
}

std::optional<std::string> flatpakApplicationID(const std::string& root, int pid) {
    if (pid <= 0) return std::nullopt;
    const std::string process = root + "/" + std::to_string(pid);
    // The description is small; a longer file is not one flatpak wrote.
    if (auto info = readSmallFile(process + "/root/.flatpak-info", 64 * 1024))
        if (auto id = parseFlatpakInfoName(*info)) return id;
    // Another user's sandbox root cannot be entered; its scope name still says what runs there.
    if (auto groups = readSmallFile(process + "/cgroup", 16 * 1024)) return parseFlatpakControlGroup(*groups);
    return std::nullopt;
}

std::set<std::string> runningApplicationIdentities(const std::string& root) {
    std::set<std::string> identities;
    const auto ids = processIDs(root);
    if (!ids) return identities;
    for (const int pid : *ids) {
        if (auto name = processName(root, pid)) identities.insert(std::move(*name));
        if (auto app = flatpakApplicationID(root, pid)) identities.insert(std::move(*app));
    }
    return identities;
}

std::set<std::string> runningApplicationIdentities() { return runningApplicationIdentities(procRoot); }

std::set<std::string> runningApplicationBundleIDs() {
    // No application bundles on Linux, hence no bundle identifiers: nothing to skip for a running app.
    return {};
}

}  // namespace vantrel::ProcessList
