/*
 * Reports facts about the running Linux machine: the kernel version from the uname release string,
 * the hardware model from the DMI product name, whether the caller administers the machine, and
 * the distribution name from os-release. The functions share no state and can be called in any
 * order. The text-taking overloads (parseVersion, distributionName, isAdministrator with names)
 * hold the parsing, and the others feed them what the system reports. Each reader gives an empty
 * or default result when the system cannot be read.
 */
#include "platform/SystemInfo.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "platform/AtomicFile.hpp"

namespace vantrel::SystemInfo {

// Takes up to three leading dot-separated numbers and stops at the first other character, so
// "6.5.0-14-generic" gives 6, 5, 0 and "5.15-rc1" gives 5, 15 with patch left at its default; a
// number too large for int also stops the parse.
Version parseVersion(std::string_view release) {
    Version version;
    int* parts[] = {&version.major, &version.minor, &version.patch};
    size_t i = 0;
    for (int* part : parts) {
        const size_t start = i;
        while (i < release.size() && release[i] >= '0' && release[i] <= '9') ++i;
        if (i == start) break;
        int value = 0;
        if (std::from_chars(release.data() + start, release.data() + i, value).ec != std::errc()) break;
        *part = value;
        if (i >= release.size() || release[i] != '.') break;
        ++i;
    }
    return version;
}

Version operatingSystemVersion() {
    utsname name{};
    if (::uname(&name) != 0) return {};
    return parseVersion(name.release);
}

std::optional<std::string> hardwareModel() {
    const int fd = ::open("/sys/class/dmi/id/product_name", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[256] = {};
    // One read of at most 255 bytes, leaving room for the terminating zero; a longer name is cut.
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::string text(buffer, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

bool isAdministrator(const std::vector<std::string>& groupNames) {
    return std::any_of(groupNames.begin(), groupNames.end(),
                       [](const std::string& g) { return g == "sudo" || g == "wheel" || g == "admin"; });
}

bool isAdministrator() {
    // The superuser administers the machine whatever groups it is in.
    if (::geteuid() == 0) return true;
    // Asked for the count first: a user in more groups than a fixed buffer holds is still judged by
    // all of them.
    const int wanted = ::getgroups(0, nullptr);
    if (wanted <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(wanted));
    // The group list may change between the two calls, so only the returned count is trusted.
    const int count = ::getgroups(wanted, groups.data());
    if (count <= 0) return false;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        group entry{};
        group* found = nullptr;
        char buffer[4096];
        // A group whose entry does not fit the buffer, or has no name, is skipped and so cannot
        // make the user an administrator.
        if (::getgrgid_r(groups[static_cast<size_t>(i)], &entry, buffer, sizeof buffer, &found) == 0 && found)
            names.emplace_back(found->gr_name);
    }
    return isAdministrator(names);
}

namespace {

// One value of os-release: unquoted, with the shell escapes inside double quotes undone.
std::string osReleaseValue(std::string_view raw) {
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.remove_suffix(1);
    // Quotes are removed only when the same quote both opens and closes the value; single-quoted
    // text is taken literally.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        const char quote = raw.front();
        raw = raw.substr(1, raw.size() - 2);
        if (quote == '\'') return std::string(raw);
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            // A backslash is dropped only before a double quote, backslash, dollar or backtick, so
            // "a\"b" gives a"b while "a\nb" keeps its backslash.
            if (raw[i] == '\\' && i + 1 < raw.size() && std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos) ++i;
            out += raw[i];
        }
        return out;
    }
    return std::string(raw);
}

}  // namespace

std::optional<std::string> distributionName(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        line.remove_prefix(first);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        std::string value = osReleaseValue(line.substr(equals + 1));
        // One line of plain text in a report: no control characters from a foreign file.
        std::erase_if(value, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
        // The first occurrence of a key wins; empty values are never stored, so an empty
        // PRETTY_NAME falls back to NAME.
        if (!value.empty()) values.emplace(std::string(line.substr(0, equals)), std::move(value));
    }
    if (auto pretty = values.find("PRETTY_NAME"); pretty != values.end()) return pretty->second;
    const auto name = values.find("NAME");
    if (name == values.end()) return std::nullopt;
    // With NAME=Foo and VERSION_ID=12 but no VERSION, the result is "Foo 12".
    for (const char* key : {"VERSION", "VERSION_ID"})
        if (auto version = values.find(key); version != values.end()) return name->second + " " + version->second;
    return name->second;
}

std::optional<std::string> distribution(const std::optional<std::string>& path) {
    const std::vector<std::string> candidates =
        path ? std::vector<std::string>{*path} : std::vector<std::string>{"/etc/os-release", "/usr/lib/os-release"};
    for (const auto& candidate : candidates)
        if (auto text = readWholeFile(candidate, 64 * 1024)) return distributionName(*text);
    return std::nullopt;
}

}  // namespace vantrel::SystemInfo
