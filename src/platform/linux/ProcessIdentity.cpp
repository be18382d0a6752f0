#include "platform/ProcessIdentity.hpp"

#include <unistd.h>

#include <cerrno>

namespace vantrel::ProcessIdentity {

int currentProcessID() { return static_cast<int>(::getpid()); }

std::optional<std::string> firstArgument() {
    // glibc keeps argument 0 as the process was started; it is empty when execve got no arguments.
    const char* name = program_invocation_name;
    if (name == nullptr || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

std::optional<std::string> mainBundleIdentifier() { return std::nullopt; }

std::optional<std::string> executablePath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace vantrel::ProcessIdentity
