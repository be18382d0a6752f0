#include "platform/SystemInfo.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace vantrel::SystemInfo {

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
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    if (count <= 0) return false;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        group entry{};
        group* found = nullptr;
        char buffer[4096];
        if (::getgrgid_r(groups[i], &entry, buffer, sizeof buffer, &found) == 0 && found) names.emplace_back(found->gr_name);
    }
    return isAdministrator(names);
}

}  // namespace vantrel::SystemInfo
