#pragma once
// A plain-text log file that a privileged process appends to.

#include <string>
#include <string_view>

#include "platform/Expected.hpp"

namespace vantrel::LogFile {

// Creates the folder of `path` with its missing parents (0755, failures ignored), then appends
// `line` in one write to the file (created with `mode` when missing; a file that grants more than
// `mode` is narrowed to it). A symbolic link at `path` is never written through.
Expected<void> appendLine(const std::string& path, std::string_view line, unsigned mode = 0644);

}  // namespace vantrel::LogFile
