#pragma once
// A plain-text log file that a privileged process appends to.

#include <string>
#include <string_view>

#include "platform/Expected.hpp"

namespace vantrel::LogFile {

// Creates the folder of `path` with its missing parents (0755, failures ignored), then appends
// `line` in one write to the file (created 0644 when missing). A symbolic link at `path` is never
// written through.
Expected<void> appendLine(const std::string& path, std::string_view line);

}  // namespace vantrel::LogFile
