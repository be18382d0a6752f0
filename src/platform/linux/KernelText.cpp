/*
 * Reads a whole file into a string through a raw descriptor, 8192 bytes at a time, and applies the
 * caller's limit as it goes.
 */
#include "platform/linux/KernelText.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::KernelText {

std::optional<std::string> read(const std::string& path, std::size_t limit, Overflow overflow) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    // A whole chunk is appended before this check, so keepStart can overshoot: with limit 100, the
    // first read alone may keep up to 8192 bytes.
    while (overflow != Overflow::keepStart || text.size() < limit) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            // A read cut short by a signal is tried again, not reported as a failure.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        if (overflow == Overflow::refuse && text.size() > limit) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

}  // namespace vantrel::KernelText
