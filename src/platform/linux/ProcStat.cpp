/*
 * Reads a process's start time from /proc/<pid>/stat so a pid can be tied to one particular
 * process. startTime reads the file and startTimeFromStatLine parses it.
 */
#include "platform/linux/ProcStat.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>

namespace vantrel::ProcStat {

std::optional<uint64_t> startTimeFromStatLine(std::string_view line) {
    size_t close = line.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(close + 1);
    // After ")" come field 3 (state) onwards; the start time is field 22, the 20th of them.
    int field = 2;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        if (i >= rest.size()) break;
        size_t j = i;
        while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
        ++field;
        if (field == 22) {
            uint64_t value = 0;
            auto [ptr, ec] = std::from_chars(rest.data() + i, rest.data() + j, value);
            // The whole token must be digits that fit uint64_t.
            if (ec != std::errc() || ptr != rest.data() + j) return std::nullopt;
            return value;
        }
        i = j;
        if (i < rest.size() && rest[i] == '\n') break;
    }
    return std::nullopt;
}

std::optional<uint64_t> startTime(int pid) {
    if (pid <= 0) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[4096];
    // Uses a single read of at most 4095 bytes, which is enough to reach field 22 of a stat line.
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return startTimeFromStatLine(std::string_view(buffer, static_cast<size_t>(n)));
}

}  // namespace vantrel::ProcStat
