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

// Whether something (a link counts, unfollowed) is at `path`.
bool exists(const std::string& path);
// Creates the folder of `path` with its missing parents, as appendLine does.
void makeFolderFor(const std::string& path);
// Removes the folder of `path` when it is empty; anything else is left alone.
void removeEmptyFolderOf(const std::string& path);

}  // namespace vantrel::LogFile
