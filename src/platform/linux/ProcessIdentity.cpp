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

}  // namespace vantrel::ProcessIdentity
