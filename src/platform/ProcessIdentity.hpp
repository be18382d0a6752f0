#pragma once
// Who the running process is: its id, how it was started and, where the platform has such a thing,
// the identifier of its main application bundle.

#include <optional>
#include <string>

namespace vantrel::ProcessIdentity {

int currentProcessID();
// The process's first command-line argument (argument 0, the name it was started under) as given
// at start; absent when the process was started without one.
std::optional<std::string> firstArgument();
// The bundle identifier of the process's main bundle. Programs on Linux are not bundles, so there
// is none.
std::optional<std::string> mainBundleIdentifier();
// The full path of the running program file, absent when the system does not say.
std::optional<std::string> executablePath();

}  // namespace vantrel::ProcessIdentity
